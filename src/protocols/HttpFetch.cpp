/*
 * Performs HTTP GETs and multipart file uploads with libcurl, using one easy handle per call.
 * HttpGet, HttpGetText and UrlReachable all go through Perform, which sets the same no-proxy,
 * time-out and callback options and fills an HttpResult; for UrlReachable it stops as soon as the
 * final headers are in. HttpPostFile sets up its own handle with a MIME form, and an idle watch
 * takes the place of a whole-exchange time-out. Each call keeps its transfer state in locals that
 * the callbacks reach through their user pointer, and GlobalInit runs curl_global_init once before
 * the first handle is made.
 */
#include "protocols/HttpFetch.h"

#include "protocols/Base64.h"
#include "protocols/CancelFlag.h"

#include <chrono>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace qm::http {
namespace {

// Used when a request's timeoutMs is zero or below; it then limits both connecting and the whole
// exchange.
constexpr int kDefaultTimeoutMs = 5000;
// A chain of more redirects than this ends the transfer with a libcurl error instead of an answer.
constexpr long kMaxRedirects = 5;

// libcurl needs its global init before handles are used; call_once runs it a single time even when
// several worker threads start requests together.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr free the easy handle and the header list on every return path.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State shared by one curl_easy_perform and its callbacks; it lives on the caller's stack and must
// outlive the perform call.
struct Transfer {
    std::string body;
    std::size_t maxBody = 0;
    bool bodyTooLarge = false;
    bool headersOnly = false; // stop once the final answer's headers are in
    bool stoppedAtHeaders = false;
    // OnHeader needs the handle to read the status of the header block it is in.
    CURL* curl = nullptr;
    const TCancelFlag* cancel = nullptr;
    bool cancelled = false;
};

// Asked by libcurl several times a second, also while it waits for a connection or an answer.
int OnGetProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A transfer without a cancel flag is never aborted here. A raised flag sets cancelled, so the
    // caller reports "cancelled" instead of libcurl's abort error.
    auto* t = static_cast<Transfer*>(user);
    if (!t->cancel || !t->cancel->Raised()) return 0;
    t->cancelled = true;
    return 1; // aborts the transfer
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Compares against the room left instead of adding to the size, so nothing can overflow: with
    // maxBody 100 and 90 bytes kept, a 20-byte chunk exceeds the 10 bytes of room. Returning less
    // than n makes libcurl fail the transfer with a write error.
    if (n > t->maxBody - t->body.size()) {
        t->bodyTooLarge = true;
        return 0; // aborts the transfer
    }
    t->body.append(data, n);
    return n;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->headersOnly) return n;
    // The empty line ends a header block; 1xx blocks are interim and another block follows.
    const std::string_view line(data, n);
    // At each block's blank line the status is read. A 100 Continue block leaves it below 200, so
    // the next block is awaited; any final status of 200 or more, 3xx and 4xx included, stops the
    // transfer as stoppedAtHeaders.
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) {
            t->stoppedAtHeaders = true;
            return 0; // aborts the transfer: the answer is known, the body is not wanted
        }
    }
    return n;
}

// A cancelled request wins over every other outcome. In headersOnly mode, opened means that some
// status line arrived. Otherwise opened needs CURLE_OK, and the body is moved into the result.
HttpResult Perform(const HttpRequest& req, bool sendAuth, bool headersOnly) {
    GlobalInit();
    HttpResult result;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.error = "cannot create an HTTP handle";
        return result;
    }
    CURL* c = curl.get();

    Transfer t;
    t.maxBody = req.maxBody;
    t.headersOnly = headersOnly;
    t.curl = c;
    t.cancel = req.cancel;
    // Checked before any option is set, so a request cancelled beforehand opens no connection.
    if (req.cancel && req.cancel->Raised()) {
        result.cancelled = true;
        result.error = "cancelled";
        return result;
    }

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // curl_slist_append returns the list's head, which is the new item only when the list was
    // empty. Releasing and resetting moves ownership to that head without freeing the old one,
    // which is part of it. A failed append leaves the list as it was, and that header is not sent.
    auto addHeader = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    if (sendAuth) addHeader("Authorization: " + BasicAuthValue(req.user, req.password));
    if (!req.accept.empty()) addHeader("Accept: " + req.accept);

    const long timeoutMs = req.timeoutMs > 0 ? req.timeoutMs : kDefaultTimeoutMs;
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // Only http and https are allowed, for the first URL and for any redirect, so a URL or
    // Location naming another scheme fails instead of being fetched.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Cameras sit on the LAN: a proxy configured for the Internet (environment or system) would
    // either fail to reach them or see the camera's credentials.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_USERAGENT, req.userAgent.empty() ? "MyIP" : req.userAgent.c_str());
    // An empty file name turns on libcurl's in-memory cookie engine: cookies set by one answer go
    // with later requests of this handle, such as a redirect, and end with it.
    if (req.cookies) curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L); // time-outs without SIGALRM: safe in worker threads
    // Both limits get the same value: with 5000 ms, a camera that takes 4 s to connect has only 1
    // s left for its whole answer.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
    // errorText must outlive curl_easy_perform. When libcurl writes a message there, it is
    // preferred below over curl_easy_strerror.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Progress callbacks are off by default and are turned on only when there is a flag to poll.
    if (req.cancel) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnGetProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    }
    // A headersOnly request never follows a redirect: the 3xx status is itself the answer.
    if (!headersOnly && req.followRedirects) {
        // A custom Authorization header is not passed on when a redirect leads to another host.
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    }
    // No cap is set in headersOnly mode, since the body is never read there.
    if (!headersOnly) {
        // Refuses at once when Content-Length announces too much; OnBody checks what really comes.
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.maxBody));
    }

    const CURLcode rc = curl_easy_perform(c);
    // Read even on failure, because an exchange aborted after its headers still got a status, and
    // headersOnly mode relies on it.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    // Checked first, since the abort from OnGetProgress would otherwise show as a generic libcurl
    // error.
    if (t.cancelled) {
        result.cancelled = true;
        result.error = "cancelled";
        return result;
    }

    // OnHeader's own abort makes rc an error, so rc is not looked at when a status arrived; a 401
    // is an opened answer with status 401.
    if (headersOnly) {
        // Any status line is an answer, even when the rest of the exchange failed.
        result.opened = result.status > 0;
        if (!result.opened) result.error = errorText[0] ? errorText : curl_easy_strerror(rc);
        return result;
    }
    // opened only says that the exchange completed; a 404 or 500 body comes back too, with its
    // status for the caller to judge.
    if (rc == CURLE_OK) {
        result.opened = true;
        result.body = std::move(t.body);
        return result;
    }
    // The streamed cap in OnBody and libcurl's Content-Length check end in the same message.
    if (t.bodyTooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        result.error = "the answer's body is larger than " + std::to_string(req.maxBody) + " bytes";
    else
        result.error = errorText[0] ? errorText : curl_easy_strerror(rc);
    return result;
}

struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// Ends an upload that has moved no byte, either way, for longer than the idle limit: a plain
// whole-exchange limit would also end a large upload that is still making progress.
struct IdleWatch {
    using Clock = std::chrono::steady_clock;
    // An upload is ended when no byte has moved in either direction for longer than this.
    std::chrono::milliseconds limit{};
    Clock::time_point lastMove = Clock::now();
    // The counters seen last; a change in either one resets lastMove.
    curl_off_t lastDown = 0, lastUp = 0;
    bool expired = false;
    const UploadProgress* progress = nullptr; // an upload's, when it has one
    bool cancelled = false;
};

// The caller's progress function is asked first, and returning false stops the upload. Then any
// change in the counters restarts the idle clock. With a 60 s limit, an upload stuck at 4096 sent
// bytes from second 10 ends, as expired, at the first callback after second 70.
int OnProgress(void* user, curl_off_t, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
    auto* w = static_cast<IdleWatch*>(user);
    if (w->progress && *w->progress &&
        !(*w->progress)(static_cast<std::uint64_t>(ulNow), static_cast<std::uint64_t>(ulTotal))) {
        w->cancelled = true;
        return 1; // aborts the transfer
    }
    const auto now = IdleWatch::Clock::now();
    if (dlNow != w->lastDown || ulNow != w->lastUp) {
        w->lastDown = dlNow;
        w->lastUp = ulNow;
        w->lastMove = now;
        return 0;
    }
    if (now - w->lastMove > w->limit) {
        w->expired = true;
        return 1; // aborts the transfer
    }
    return 0;
}

// A missing file or a folder gets a plain message here instead of a libcurl error in the middle of
// an upload. The error_code overload keeps is_regular_file from throwing.
bool Readable(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
    return std::ifstream(path, std::ios::binary).is_open();
}

} // namespace

// Base64 of "user:password" after "Basic "; an empty password still gives "user:" with its colon.
std::string BasicAuthValue(const std::string& user, const std::string& password) {
    return "Basic " + b64::Encode(user + ":" + password);
}

HttpResult HttpGet(const HttpRequest& req) {
    // A user alone is enough for an Authorization header; a password alone counts only when
    // authWhenEitherGiven is set.
    const bool sendAuth = !req.user.empty() || (req.authWhenEitherGiven && !req.password.empty());
    return Perform(req, sendAuth, false);
}

HttpResult HttpGetText(const std::string& url, int timeoutMs, const std::string& user,
                       const std::string& password) {
    HttpRequest req;
    req.url = url;
    req.timeoutMs = timeoutMs;
    // Credentials go along only when both are given; with either one empty, the request carries no
    // Authorization header.
    if (!user.empty() && !password.empty()) {
        req.user = user;
        req.password = password;
    }
    return HttpGet(req);
}

HttpResult UrlReachable(const std::string& url, int timeoutMs, const std::string& user,
                        const std::string& password) {
    HttpRequest req;
    req.url = url;
    req.timeoutMs = timeoutMs;
    req.user = user;
    req.password = password;
    req.authWhenEitherGiven = true;
    // Unlike HttpGetText, a user or a password alone is sent. The request ends once the final
    // status is known, so the result has a status but no body.
    const bool sendAuth = !user.empty() || !password.empty();
    return Perform(req, sendAuth, true);
}

// Sends one file as a single multipart/form-data part named up.fieldName and returns the reply
// body like HttpGet. Unlike Perform, there is a connect limit and an idle watch but no
// whole-exchange time-out, and no redirect is followed. The caller's progress function, not a
// TCancelFlag, stops the upload.
HttpResult HttpPostFile(const HttpUpload& up) {
    GlobalInit();
    HttpResult result;
    // Checked before a handle exists, so an unreadable file never starts a connection.
    if (!Readable(up.filePath)) {
        result.error = "cannot read the file " + up.filePath;
        return result;
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.error = "cannot create an HTTP handle";
        return result;
    }
    CURL* c = curl.get();

    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(c));
    // A missing form or part, or any failing setter, ends the call with an error before anything
    // is sent.
    curl_mimepart* part = mime ? curl_mime_addpart(mime.get()) : nullptr;
    // The file name of the part is the file's own name, without its folder.
    if (!part || curl_mime_name(part, up.fieldName.c_str()) != CURLE_OK ||
        curl_mime_filedata(part, up.filePath.c_str()) != CURLE_OK ||
        curl_mime_type(part, up.partType.c_str()) != CURLE_OK) {
        result.error = "cannot build the form for " + up.filePath;
        return result;
    }

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto addHeader = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    for (const std::string& line : up.headers)
        addHeader(line);
    // The caller's lines go first. Authorization is added only when a user is named, even when the
    // password is empty.
    if (!up.user.empty()) addHeader("Authorization: " + BasicAuthValue(up.user, up.password));
    // Cameras answer a request that waits for "100 Continue" late or never.
    addHeader("Expect:");

    // headersOnly stays false, so OnHeader lets every header through and the reply body is kept up
    // to maxBody.
    Transfer t;
    t.maxBody = up.maxBody;
    t.curl = c;
    IdleWatch watch;
    // Zero or negative limits fall back to 60 s, both for idling and for connecting.
    watch.limit = std::chrono::milliseconds(up.idleTimeoutMs > 0 ? up.idleTimeoutMs : 60000);
    watch.progress = &up.progress;
    const long connectMs = up.connectTimeoutMs > 0 ? up.connectTimeoutMs : 60000;
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, up.url.c_str());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_USERAGENT, "MyIP");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(up.maxBody));
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // A non-empty acceptEncoding turns on libcurl's decoding of the reply, so OnBody's cap applies
    // to the decoded bytes.
    if (!up.acceptEncoding.empty()) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, up.acceptEncoding.c_str());
    if (up.cookies) curl_easy_setopt(c, CURLOPT_COOKIEFILE, ""); // in memory only, for this exchange

    const CURLcode rc = curl_easy_perform(c);
    // Read even on failure, so an upload that fails after the answer began still reports the
    // status it got.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    // Success only needs the exchange to finish; a non-2xx status comes back with its body for the
    // caller to judge.
    if (rc == CURLE_OK) {
        result.opened = true;
        result.body = std::move(t.body);
        return result;
    }
    // A stop by the progress function and an idle expiry both abort through OnProgress with the
    // same libcurl code, so the watch's flags are checked before the general error text.
    if (watch.cancelled) {
        result.cancelled = true;
        result.error = "stopped";
    } else if (watch.expired)
        result.error = "no data moved for " + std::to_string(watch.limit.count()) + " ms";
    else if (t.bodyTooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        result.error = "the answer's body is larger than " + std::to_string(up.maxBody) + " bytes";
    else
        result.error = errorText[0] ? errorText : curl_easy_strerror(rc);
    return result;
}

} // namespace qm::http
