/*
 * Uploads a firmware or web-page file to a camera over HTTP, with the request shaped by the
 * camera's family. UploadFirmware first checks the family, the file and the address. It then
 * builds an HttpUpload for the MO_I and binary families, or hands the upload to a CGI camera
 * client for the other families. FromHttp or FromCgi turns the answer from either path into one
 * THttpUpgradeResult: an error kind, the HTTP status where one is known, and a line for the log.
 */
#include "upgrade/HttpUpgrade.h"

#include "discovery/CgiCamera.h"
#include "discovery/CtpSession.h"
#include "discovery/DevInfo.h"
#include "protocols/HttpFetch.h"

#include <arpa/inet.h>

namespace qm::upgrade {

namespace {

// A failure result; its status stays 0 unless the failure came with an HTTP status.
THttpUpgradeResult Fail(THttpUpgradeError error, std::string detail, long status = 0) {
    THttpUpgradeResult r;
    r.error = error;
    r.httpStatus = status;
    r.detail = std::move(detail);
    return r;
}

THttpUpgradeResult FromHttp(const http::HttpResult& answer) {
    // The checks run in this order, so a cancelled upload reports Cancelled even if it also failed
    // to open or got a bad status.
    if (answer.cancelled) return Fail(THttpUpgradeError::Cancelled, "stopped");
    if (!answer.opened) return Fail(THttpUpgradeError::NoAnswer, answer.error);
    // Only an answer that opened and passes Ok() counts as success; its status, for example 200,
    // is kept.
    if (!answer.Ok())
        return Fail(THttpUpgradeError::HttpStatus, "HTTP status " + std::to_string(answer.status),
                    answer.status);
    THttpUpgradeResult r;
    r.httpStatus = answer.status;
    return r;
}

THttpUpgradeResult FromCgi(const cgi::TCgiResult& result) {
    THttpUpgradeResult r;
    r.httpStatus = result.HttpStatus;
    // The name of the CGI error becomes the detail, and it is cleared on success. Any CGI error
    // without its own case below becomes Refused.
    r.detail = std::string(cgi::ToString(result.Error));
    switch (result.Error) {
    case cgi::TCgiError::None:
        r.detail.clear();
        break;
    case cgi::TCgiError::BadTarget:
        r.error = THttpUpgradeError::BadTarget;
        break;
    case cgi::TCgiError::UnsafeValue:
        r.error = THttpUpgradeError::UnsafeValue;
        break;
    case cgi::TCgiError::NoFile:
        r.error = THttpUpgradeError::BadFile;
        break;
    case cgi::TCgiError::NoAnswer:
        r.error = THttpUpgradeError::NoAnswer;
        break;
    case cgi::TCgiError::HttpStatus:
        r.error = THttpUpgradeError::HttpStatus;
        break;
    case cgi::TCgiError::Cancelled:
        r.error = THttpUpgradeError::Cancelled;
        break;
    default:
        r.error = THttpUpgradeError::Refused;
        break;
    }
    return r;
}

} // namespace

std::string_view ToString(THttpUpgradeError error) {
    switch (error) {
    case THttpUpgradeError::None:
        return "None";
    case THttpUpgradeError::BadFile:
        return "BadFile";
    case THttpUpgradeError::BadTarget:
        return "BadTarget";
    case THttpUpgradeError::UnsafeValue:
        return "UnsafeValue";
    case THttpUpgradeError::NoAnswer:
        return "NoAnswer";
    case THttpUpgradeError::HttpStatus:
        return "HttpStatus";
    case THttpUpgradeError::Refused:
        return "Refused";
    case THttpUpgradeError::Cancelled:
        return "Cancelled";
    }
    // For a value outside the enum.
    return "?";
}

THttpUpgradeResult UploadFirmware(const THttpUpgradeTarget& target, TFirmwarePart part,
                                  const std::string& path, const cgi::TCgiCamera* cgiClient,
                                  std::chrono::milliseconds timeout, const http::UploadProgress& progress) {
    // Every part other than System takes the web-page paths (upgrade_htmls) below.
    const bool system = part == TFirmwarePart::System;
    // The CTP family is turned away before the file is checked.
    if (target.family == dfCtp) return Fail(THttpUpgradeError::BadTarget, "CTP cameras take no HTTP upload");
    switch (CheckUploadFile(target.family, part, path)) {
    case TFileCheck::Ok:
        break;
    case TFileCheck::Unreadable:
        return Fail(THttpUpgradeError::BadFile, "the file cannot be read");
    case TFileCheck::WrongKind:
        return Fail(THttpUpgradeError::BadFile, "the file is not firmware of that kind");
    }
    in_addr address{};
    // inet_pton accepts only a dotted IPv4 address, so a host name such as "camera.local" fails
    // here, and so does port 0.
    if (target.port == 0 || inet_pton(AF_INET, target.host.c_str(), &address) != 1)
        return Fail(THttpUpgradeError::BadTarget, "not a dotted IPv4 address and port: " + target.host);
    const std::string user(ctp::TrimText(target.user));
    const std::string password(ctp::TrimText(target.password));
    const std::string base =
        "http://" + target.host + (target.port == 80 ? std::string() : ":" + std::to_string(target.port));

    if (target.family == dfMoI || target.family == dfBinary) {
        http::HttpUpload up;
        up.filePath = path;
        up.fieldName = "file";
        // One timeout bounds both the connection and each pause in the exchange; the milliseconds
        // are narrowed to int.
        up.connectTimeoutMs = static_cast<int>(timeout.count());
        up.idleTimeoutMs = static_cast<int>(timeout.count());
        if (target.family == dfMoI) {
            // The account goes into the query as it is; the camera reads it unencoded.
            if (!cgi::IsUrlSafe(user) || !cgi::IsUrlSafe(password))
                return Fail(THttpUpgradeError::UnsafeValue, "the account cannot go into the URL");
            up.url = base + (system ? "/upgrade_firmware.cgi" : "/upgrade_htmls.cgi") + "?user=" + user +
                     "&pwd=" + password + "&next_url=reboot.htm";
            up.partType = "application/octet-stream";
            up.cookies = true;
            up.headers = {"User-Agent: Mozilla/3.0 (compatible; Indy Library)", "Accept: text/html, */*"};
        } else {
            up.url = base + (system ? "/cgi-bin/upgrade_firmware.cgi" : "/cgi-bin/upgrade_htmls.cgi") +
                     "?next_url=reboot.htm";
            up.partType = "application/x-zip-compressed";
            up.headers = {"Accept: image/gif, image/jpeg, image/pjpeg, image/pjpeg, "
                          "application/x-shockwave-flash, */*"};
            up.acceptEncoding = "gzip,deflate";
            // The binary family gives the trimmed account to the HTTP layer instead of putting it
            // in the URL, so it skips the URL-safety check that MO_I needs.
            up.user = user;
            up.password = password;
        }
        up.progress = progress;
        return FromHttp(http::HttpPostFile(up));
    }

    // The CGI family and the vendor library's cameras take the CGI client's upload.
    const cgi::TCgiCamera defaultClient;
    // The client is only read. When none is given, a default-constructed client lives for the
    // length of this call.
    const cgi::TCgiCamera& client = cgiClient ? *cgiClient : defaultClient;
    cgi::TCgiTarget cgiTarget;
    cgiTarget.Mac = target.mac;
    cgiTarget.IP = target.host;
    cgiTarget.HttpPort = target.port;
    cgiTarget.Version = target.version;
    cgiTarget.User = user;
    cgiTarget.Password = password;
    // The System part goes to UpgradeFirmware and the web part to UpgradeWebUi; both report
    // through the same progress callback.
    return FromCgi(system ? client.UpgradeFirmware(cgiTarget, path, progress)
                          : client.UpgradeWebUi(cgiTarget, path, progress));
}

} // namespace qm::upgrade
