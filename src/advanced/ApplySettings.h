#pragma once
// Writes new network settings to a camera with its family's own command.

#include "families/Family.h"

#include <functional>
#include <string>

class QWidget;

namespace qm {

class TAsyncWait;
class TfrmMain;
struct TDevInfo;
// Told on the window's thread how the write ended: Done when the settings went out (and, for a family
// whose camera confirms them, were confirmed), else why not.
using TSettingsSent = std::function<void(family::TOutcome)>;

// Sends `next` (a copy of the found record with the new values) to the camera `found` by its family's
// command, through the adapter it was found through. Every write also sets the DNS servers 8.8.8.8 and
// 208.67.222.222. The account is the wizard's CamUser / CamPwd; for a family whose account is tried
// first (CGI) and askLogin, it is tried at the camera's current address and, when the camera refuses
// it, the login dialog asks for another (which then replaces CamUser / CamPwd). A family the wizard
// does not write (the vendor library's) is not sent to. The exchange runs on wait's worker; done
// follows on the window's thread (Cancelled at once while wait is busy).
void ApplyDeviceSettings(TfrmMain& main, const TDevInfo& found, const TDevInfo& next, bool askLogin,
                         TAsyncWait& wait, TSettingsSent done);

// The command alone, with the account given (trimmed by the caller): what ApplyDeviceSettings sends
// once it knows the account. The editor of the advanced window asks the user for the account itself.
void SendDeviceSettings(TfrmMain& main, const TDevInfo& found, const TDevInfo& next,
                        const family::TAccount& account, TAsyncWait& wait, TSettingsSent done);

} // namespace qm
