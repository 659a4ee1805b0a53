#pragma once
// Writes new network settings to a camera with its family's own command.

#include <string>

class QWidget;

namespace qm {

class TfrmMain;
struct TDevInfo;

// Sends `next` (a copy of the found record with the new values) to the camera `found` by its family's
// command: MO_I and binary setting datagrams and the CTP "CMD setip" from the discovery manager's
// listeners, the CGI "DH" setting from the CGI client's own socket. Every write also sets the DNS
// servers 8.8.8.8 and 208.67.222.222. The account is the wizard's CamUser / CamPwd; for a CGI camera
// with askLogin it is tried first and, when the camera refuses it, the login dialog asks for another
// (which then replaces CamUser / CamPwd). True when the command was sent, and for the CGI family when
// the camera confirmed it. The vendor library's family and unknown ones fail without sending.
bool ApplyDeviceSettings(TfrmMain& main, const TDevInfo& found, const TDevInfo& next, bool askLogin,
                         QWidget* parent = nullptr);

// The command alone, with the account given (trimmed by the caller): what ApplyDeviceSettings sends
// once it knows the account. The editor of the advanced window asks the user for the account itself.
bool SendDeviceSettings(TfrmMain& main, const TDevInfo& found, const TDevInfo& next, const std::string& user,
                        const std::string& password, QWidget* parent = nullptr);

} // namespace qm
