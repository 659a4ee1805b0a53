#pragma once
// A camera's address on the Internet as the advanced window's editor shows it, and the check of its
// DDNS account with the service behind that address.

#include "discovery/DevInfo.h"
#include "protocols/DdnsService.h"

#include <QString>
#include <string>

namespace qm {

class TCancelFlag;

// The suffix of an Internet address when the camera names a DDNS server without a domain.
inline constexpr const char* kDefaultDdnsDomain = ".ddns.quillmoor.net";

// The editor's Internet address of a camera: "http://" + DdnsUser + the server's domain (from its first
// "." up to a ":"), with ":" + HttpPort when the camera's port is mapped one to one and not 80; the
// default domain when the server has none. Empty without DDNS server or user.
QString EditorOuterUrl(const TDevInfo& record);
// The address after a DDNS change: a server name without "user" in it is the domain itself.
QString ChangedOuterUrl(const TDevInfo& record);

// The outcome of the Internet address check: a message key and, for unknown answers, what came back.
struct TOuterCheck {
    const char* key = "IDS_UNKNOWERR";
    QString detail;
};
// Asks the service about account / password: registration status first, the account check when the
// camera is offline. Blocks for up to two time-outs, or until cancel (when given) is raised; touches no
// window.
TOuterCheck CheckOuterAccount(const ddns::TDdnsService& service, const std::string& account,
                              const std::string& password, const TCancelFlag* cancel = nullptr);

} // namespace qm
