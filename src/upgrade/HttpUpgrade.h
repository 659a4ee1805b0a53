#pragma once
// Firmware uploads by HTTP for the families that take them: a multipart/form-data POST of the file
// as the one part "file". Blocks the calling thread for at most the time-outs; shows nothing.
//
//   MO_I        base + "/upgrade_firmware.cgi" or "/upgrade_htmls.cgi" + "?user=U&pwd=P&next_url=reboot.htm",
//               part type "application/octet-stream"; the file must carry the part's magic value
//   binary      base + "/cgi-bin/upgrade_firmware.cgi" or "/cgi-bin/upgrade_htmls.cgi"
//               + "?next_url=reboot.htm", basic authorization, part type "application/x-zip-compressed"
//   CGI, vendor library   the CGI camera client's UpgradeFirmware / UpgradeWebUi
// where base is "http://" host, with ":" port when the port is not 80. The CTP family is not uploaded
// by HTTP (see SocketUpgrade.h).

#include "protocols/HttpFetch.h"
#include "upgrade/UpgradePackage.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::cgi {
class TCgiCamera;
}

namespace qm::upgrade {

struct THttpUpgradeTarget {
    int family = 0;          // TDevFamily code
    std::string host;        // dotted IPv4 address
    std::uint16_t port = 80; // HTTP port
    std::string user;        // camera account; surrounding blanks are trimmed
    std::string password;
    std::string mac;     // CGI family: the client's cache key (may be empty)
    std::string version; // CGI family: firmware version; empty: asked from the camera
};

enum class THttpUpgradeError {
    None,
    BadFile,     // unreadable, shorter than 4 bytes, or the wrong magic (the dialog's "incorrect file")
    BadTarget,   // host not a dotted IPv4 address, port 0, or a family that does not upload by HTTP
    UnsafeValue, // the account cannot go into the URL unencoded; nothing sent
    NoAnswer,    // no complete answer in time
    HttpStatus,  // an answer with a status other than 2xx (httpStatus)
    Refused,     // the camera answered but did not take it
    Cancelled,   // the progress callback stopped the upload
};

struct THttpUpgradeResult {
    THttpUpgradeError error = THttpUpgradeError::None;
    long httpStatus = 0;
    std::string detail; // one English line for logs
    bool Ok() const { return error == THttpUpgradeError::None; }
};

std::string_view ToString(THttpUpgradeError error);

// Uploads the file at path as part of the camera's firmware. cgiClient serves the CGI and vendor-library
// families (a client with default settings when null). timeout: connect time-out and the longest pause
// in the exchange for the MO_I and binary uploads. progress is told how the upload goes (from the
// uploading thread) and can stop it (Cancelled).
THttpUpgradeResult UploadFirmware(const THttpUpgradeTarget& target, TFirmwarePart part,
                                  const std::string& path, const qm::cgi::TCgiCamera* cgiClient = nullptr,
                                  std::chrono::milliseconds timeout = std::chrono::milliseconds(60000),
                                  const http::UploadProgress& progress = {});

} // namespace qm::upgrade
