#pragma once
// Wi-Fi of CTP cameras: "iwlist", "cfgwnic -list" and "cfgwnic" over a logged-in control session, then
// "restart". A scan entry names its security by three numbers and the camera's settings by two
// texts; the page shows both as one index of its security list.

#include "discovery/CtpSession.h"

#include <optional>
#include <string>
#include <utility>

namespace qm::family {

// The security index (0..5) a scan entry stands for, from its encryption flag (ScanField3), its
// authentication number (ScanField4) and its cipher number (ScanField5); none when they do not say
// (a WPA entry whose cipher is neither TKIP nor AES).
std::optional<int> CtpSecurityIndex(const ctp::TWiFi2& ap);
// The index a camera's own settings stand for; none for a pair the list does not have.
std::optional<int> CtpSecurityIndex(const ctp::TDEVWiFi& config);
// Authentication mode and encryption type written for a security index 0..5:
// "NONE"/"", "WEP"/"WEPAUTO", "WPAPSK"/"AES", "WPAPSK"/"TKIP", "WPA2PSK"/"AES", "WPA2PSK"/"TKIP".
std::pair<std::string, std::string> CtpSecurityNames(int security);

} // namespace qm::family
