#pragma once
// The HTTP side of the simulated cameras, without sockets: where a request ends in the bytes of a
// connection, what a request says (path, query, account, uploaded file) and how an answer is
// written. The CTP sessions frame their commands the same way and use FindFrame too.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::camsim::http {

// The longest head (request line and header lines) a camera reads.
inline constexpr std::size_t kMaxHead = 16384;

// Where the first request in the bytes of a connection ends: a head of CR LF terminated lines
// closed by an empty line, then as many body bytes as its Content-Length header says.
struct Frame {
    enum class State { Incomplete, Complete, Bad };
    State state = State::Incomplete;
    bool headComplete = false;
    std::size_t headLength = 0;  // up to the closing "\r\n\r\n", which is not counted
    std::size_t bodyOffset = 0;  // headLength + 4
    std::size_t bodyLength = 0;  // Content-Length, 0 without one
    bool chunked = false;        // "Transfer-Encoding: chunked" (not taken by the cameras)
    bool expectContinue = false; // "Expect: 100-continue"
};

// Bad: a head longer than kMaxHead, a header line without ":", a Content-Length that is not a
// decimal number or given twice with different values, or none at all when lengthRequired.
Frame FindFrame(std::string_view bytes, bool lengthRequired);

struct Request {
    std::string method;
    // The path of the request target, without query; runs of "/" count as one ("//get_params.cgi"
    // is "/get_params.cgi"). An absolute target ("http://host:port/path") gives its path.
    std::string path;
    // The query's name=value pairs in order, %XX sequences decoded. Nothing else is decoded: "+"
    // stays "+", as the cameras take values the way the program sends them (unescaped).
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> headers; // names as sent
    std::string_view body;
};

// None when the request line is not "METHOD TARGET HTTP/1.x" or a header line has no ":".
std::optional<Request> ParseRequest(std::string_view head, std::string_view body);

// The first header of that name (compared without case), its value without surrounding blanks.
std::optional<std::string> HeaderValue(const Request& request, std::string_view name);
// The first query value of that name (compared exactly).
std::optional<std::string> QueryValue(const Request& request, std::string_view name);

// The account of an "Authorization: Basic" header. valid is false when the header's value does not
// decode (not Base64, or no ":" in the decoded text).
struct BasicAuth {
    bool valid = false;
    std::string user;
    std::string password;
};
// None when the request has no Authorization header of the Basic scheme.
std::optional<BasicAuth> BasicCredentials(const Request& request);

// Standard Base64 with "=" padding; CR and LF between groups are skipped. None for anything else.
std::optional<std::string> Base64Decode(std::string_view text);

// The file of a "multipart/form-data" upload: the part whose name is "file".
struct Upload {
    std::string filename;
    std::string contentType; // of the part; empty when it has none
    std::string_view content;
};
// None (with *why) when the Content-Type is not multipart/form-data with a boundary, the body is
// not a sequence of parts closed by the final boundary, or it has no part named "file" with a
// file name and content.
std::optional<Upload> ParseUpload(const Request& request, std::string* why);

// A whole answer: status line, the extra header lines (each ending in "\r\n"), Content-Type,
// Content-Length and "Connection: close", a blank line, the body.
std::string Response(int status, std::string_view body, std::string_view contentType = "text/plain",
                     std::string_view extraHeaders = {});
// "OK", "Unauthorized", ...; "Error" for a status the cameras do not use.
std::string_view ReasonPhrase(int status);

} // namespace qm::camsim::http
