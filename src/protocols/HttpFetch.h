#pragma once
// Simple HTTP GET on libcurl. Each call opens and closes its own handle; safe from any thread.
// Requests never use a proxy: every peer of this program is on the LAN (cameras) or named by it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qm {
class TCancelFlag;
}

namespace qm::http {

struct HttpResult {
    // A connection was made and an HTTP answer with a status line came back; for a GET that reads
    // the body, the whole body too. A body that was cut or exceeded maxBody leaves it false (status
    // still set, body empty).
    bool opened = false;
    long status = 0;        // the HTTP status code of the (last) answer; 0 when nothing answered
    std::string body;       // the whole body (not cut at the first read or at a NUL byte)
    std::string error;      // why, when !opened
    bool cancelled = false; // stopped by the request's cancel flag, or an upload by its progress callback
    bool Ok() const { return opened && status >= 200 && status < 300; }
};

struct HttpRequest {
    std::string url;
    int timeoutMs = 5000; // connect time-out, and the limit for the whole exchange; <= 0: 5000
    std::string user;     // basic authorization when user given (see authWhenEitherGiven)
    std::string password;
    bool authWhenEitherGiven = false; // also when only password given (UrlReachable: either one)
    std::size_t maxBody = 512000;     // a larger body is refused, not cut
    bool followRedirects = true;      // false: a 3xx answer is the result
    std::string userAgent;            // empty: the program's own ("MyIP")
    std::string accept;               // an Accept header when given
    bool cookies = false;             // cookie engine on (cookies set by the answers are sent back)
    // When given and raised (before or during the exchange), the exchange ends within a fraction of a
    // second: !opened, cancelled set. Not owned; it must outlive the call.
    const TCancelFlag* cancel = nullptr;
};

// GET the url and read the whole body; redirects (at most 5) are followed.
HttpResult HttpGet(const HttpRequest& req);

// GET with an authorization header only when both user and password are given.
HttpResult HttpGetText(const std::string& url, int timeoutMs, const std::string& user = {},
                       const std::string& password = {});

// Whether the url answered at all (any status, redirects not followed): opened and status; the body
// is not read. The header is sent when user or password is given (an empty password gives "user:").
HttpResult UrlReachable(const std::string& url, int timeoutMs, const std::string& user = {},
                        const std::string& password = {});

// A multipart/form-data POST of one file, for uploads to cameras. Redirects are not followed; the
// answer's body is read whole (up to maxBody) and its status reported as for a GET.
// Told now and then, on the uploading thread, how many bytes of an upload went out and how many there
// are in all (0 while not known); returning false stops the upload.
using UploadProgress = std::function<bool(std::uint64_t sent, std::uint64_t total)>;

struct HttpUpload {
    std::string url;
    std::string filePath;                              // the one part's content; its file name is the part's
    std::string fieldName = "file";                    // the part's form field name
    std::string partType = "application/octet-stream"; // the part's content type
    std::vector<std::string> headers;                  // extra request header lines, "Name: value"
    std::string acceptEncoding;                        // when given: sent, and the answer decoded by it
    std::string user;                                  // basic authorization when user given
    std::string password;
    bool cookies = false;         // cookie engine on for the exchange
    int connectTimeoutMs = 60000; // <= 0: 60000
    int idleTimeoutMs = 60000;    // longest pause with no byte moving either way; <= 0: 60000
    std::size_t maxBody = 512000;
    UploadProgress progress; // none: not told
};

// Sends the upload. A file that cannot be read gives !opened and nothing is sent.
HttpResult HttpPostFile(const HttpUpload& upload);

// "Basic " credential text of user + ":" + password, Base64 on one line.
std::string BasicAuthValue(const std::string& user, const std::string& password);

} // namespace qm::http
