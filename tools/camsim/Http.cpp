/*
 * Frames, parses and writes HTTP messages on plain byte views, with no sockets. FindFrame is
 * applied first to a connection's buffered bytes to find where one request's head and body end.
 * ParseRequest then splits that head and body into method, path, query and headers, and
 * HeaderValue, QueryValue, BasicCredentials and ParseUpload read from the resulting Request.
 * Request::body and Upload::content are views into the caller's body bytes, so those bytes must
 * outlive them. Response and ReasonPhrase build the answer text, and the helpers in the unnamed
 * namespace compare without case, trim blanks and tabs, and split heads into lines.
 */
#include "camsim/Http.h"

#include <algorithm>
#include <cctype>

namespace qm::camsim::http {

namespace {

// Compares byte by byte after std::tolower. The cast to unsigned char keeps bytes above 127 from
// being passed as negative values, which std::tolower does not accept.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Tries each start offset in turn, so "Keep-Alive, CHUNKED" contains "chunked". The size check up
// front keeps the loop bound from being tested against a shorter text.
bool ContainsNoCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (EqualNoCase(text.substr(i, part.size()), part)) return true;
    return false;
}

// Strips only spaces and tabs, not CR or LF; values reach it after heads are already split at
// "\r\n".
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The lines of a head, split at "\r\n".
std::vector<std::string_view> Lines(std::string_view head) {
    // A head without "\r\n" gives one line, and an empty head gives one empty line, so lines[0]
    // always exists for the request line.
    std::vector<std::string_view> lines;
    for (;;) {
        const std::size_t end = head.find("\r\n");
        lines.push_back(head.substr(0, end));
        if (end == std::string_view::npos) return lines;
        head.remove_prefix(end + 2);
    }
}

// -1 marks a character that is not a hex digit; PercentDecode checks both digits for it before
// using either.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX decoded; a "%" not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 < size asks for both digits to be present. In "%4" the "%" and "4" are copied as
        // they are, while "%41" becomes "A" and the two digits are skipped.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// A header parameter ("boundary=x", "name=\"file\""): its value without quotes.
std::optional<std::string> Parameter(std::string_view header, std::string_view name) {
    // Walks only the ";"-separated items after the first ";", so the leading type
    // ("multipart/form-data", "form-data") is never taken as a parameter. Names compare without
    // case, and the first match wins.
    std::size_t start = header.find(';');
    while (start != std::string_view::npos) {
        std::string_view rest = header.substr(start + 1);
        const std::size_t end = rest.find(';');
        std::string_view item = Trim(rest.substr(0, end));
        const std::size_t eq = item.find('=');
        if (eq != std::string_view::npos && EqualNoCase(Trim(item.substr(0, eq)), name)) {
            std::string_view value = Trim(item.substr(eq + 1));
            // Only a value that both starts and ends with a quote loses them; backslashes and
            // inner quotes stay as they stand.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
        // end is relative to rest, which begins one past start, so the next ";" sits at start + 1
        // + end.
        start = end == std::string_view::npos ? end : start + 1 + end;
    }
    return std::nullopt;
}

} // namespace

// Looks only at the first request in bytes; what follows its body is left for a later call. Header
// lines after the request line are checked in order, and the first bad one ends the scan.
Frame FindFrame(std::string_view bytes, bool lengthRequired) {
    Frame frame;
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        // The closing "\r\n\r\n" may still come while the head is within its limit.
        frame.state = bytes.size() > kMaxHead + 3 ? Frame::State::Bad : Frame::State::Incomplete;
        return frame;
    }
    // A terminator found past kMaxHead is Bad even when the whole request has already arrived.
    if (end > kMaxHead) {
        frame.state = Frame::State::Bad;
        return frame;
    }
    frame.headComplete = true;
    frame.headLength = end;
    frame.bodyOffset = end + 4;
    std::optional<std::size_t> length;
    const std::vector<std::string_view> lines = Lines(bytes.substr(0, end));
    // Starts at 1 to skip the request line, which ParseRequest checks later.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos) {
            frame.state = Frame::State::Bad;
            return frame;
        }
        const std::string_view name = Trim(lines[i].substr(0, colon));
        const std::string_view value = Trim(lines[i].substr(colon + 1));
        if (EqualNoCase(name, "Content-Length")) {
            // At most 12 digits keeps the value below 10^12, so std::stoull can neither throw nor
            // overflow here; an empty or signed value is Bad.
            if (value.empty() || value.size() > 12 ||
                value.find_first_not_of("0123456789") != std::string_view::npos) {
                frame.state = Frame::State::Bad;
                return frame;
            }
            const std::size_t n = std::stoull(std::string(value));
            // Repeated Content-Length headers are taken only when they agree: "5" and "5" frame 5
            // body bytes, while "5" and "6" make the frame Bad.
            if (length && *length != n) {
                frame.state = Frame::State::Bad;
                return frame;
            }
            length = n;
        } else if (EqualNoCase(name, "Transfer-Encoding")) {
            frame.chunked = frame.chunked || ContainsNoCase(value, "chunked");
        } else if (EqualNoCase(name, "Expect")) {
            frame.expectContinue = frame.expectContinue || ContainsNoCase(value, "100-continue");
        }
    }
    // Without lengthRequired, a head with no Content-Length frames an empty body.
    if (!length && lengthRequired) {
        frame.state = Frame::State::Bad;
        return frame;
    }
    frame.bodyLength = length.value_or(0);
    // Complete once at least bodyLength bytes follow the head. With the head ending at 100 and
    // Content-Length 10, bodyOffset is 104, so 114 buffered bytes are Complete and 113 are
    // Incomplete.
    frame.state = bytes.size() - frame.bodyOffset >= frame.bodyLength ? Frame::State::Complete
                                                                      : Frame::State::Incomplete;
    return frame;
}

std::optional<Request> ParseRequest(std::string_view head, std::string_view body) {
    const std::vector<std::string_view> lines = Lines(head);
    const std::string_view line = lines[0];
    // The method runs to the first blank and the version starts after the last one. A target
    // containing a blank is refused below, so "GET /a b HTTP/1.1" gives none.
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first == std::string_view::npos || first == last) return std::nullopt;
    const std::string_view version = line.substr(last + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
    Request request;
    request.method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, last - first - 1);
    if (request.method.empty() || target.empty() || target.find(' ') != std::string_view::npos)
        return std::nullopt;
    if (target.starts_with("http://")) {
        const std::size_t slash = target.find('/', 7);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    // target is known to be non-empty here. Anything not starting with "/", such as "*", is
    // refused.
    if (target.front() != '/') return std::nullopt;
    const std::size_t question = target.find('?');
    // Runs of "/" are collapsed before percent decoding, so encoded "%2F" sequences decode to "/"
    // afterwards and are not merged.
    for (char c : target.substr(0, question))
        if (c != '/' || request.path.empty() || request.path.back() != '/') request.path.push_back(c);
    request.path = PercentDecode(request.path);
    if (question != std::string_view::npos) {
        std::string_view query = target.substr(question + 1);
        while (!query.empty()) {
            const std::size_t amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            // Empty pairs from "&&" or a trailing "&" are skipped, and a pair without "=" gets an
            // empty value.
            if (!pair.empty()) {
                const std::size_t eq = pair.find('=');
                request.query.emplace_back(PercentDecode(pair.substr(0, eq)),
                                           eq == std::string_view::npos ? std::string()
                                                                        : PercentDecode(pair.substr(eq + 1)));
            }
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    // Names and values are kept trimmed and in order, repeats included; HeaderValue later takes
    // the first match.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        request.headers.emplace_back(Trim(lines[i].substr(0, colon)), Trim(lines[i].substr(colon + 1)));
    }
    request.body = body;
    return request;
}

std::optional<std::string> HeaderValue(const Request& request, std::string_view name) {
    for (const auto& [key, value] : request.headers)
        if (EqualNoCase(key, name)) return value;
    return std::nullopt;
}

// The compare is exact and case-sensitive, unlike HeaderValue.
std::optional<std::string> QueryValue(const Request& request, std::string_view name) {
    for (const auto& [key, value] : request.query)
        if (key == name) return value;
    return std::nullopt;
}

// Gives none only when there is no Authorization header or its scheme is not "Basic". A Basic
// header that does not decode still yields an account with valid false, so callers can tell that
// one was given.
std::optional<BasicAuth> BasicCredentials(const Request& request) {
    const auto header = HeaderValue(request, "Authorization");
    if (!header) return std::nullopt;
    const std::string_view value = *header;
    const std::size_t blank = value.find(' ');
    // With no blank the whole value is the scheme, so a bare "Basic" passes here and then has
    // nothing to decode.
    if (!EqualNoCase(value.substr(0, blank), "Basic")) return std::nullopt;
    BasicAuth auth;
    const auto decoded =
        blank == std::string_view::npos ? std::nullopt : Base64Decode(Trim(value.substr(blank)));
    if (!decoded) return auth;
    // Only the first ":" splits, so the password may itself contain ":".
    const std::size_t colon = decoded->find(':');
    if (colon == std::string::npos) return auth;
    auth.valid = true;
    auth.user = decoded->substr(0, colon);
    auth.password = decoded->substr(colon + 1);
    return auth;
}

// Each group of four digits yields three bytes, fewer with padding: "TWE=" gives "Ma" and "TQ=="
// gives "M".
std::optional<std::string> Base64Decode(std::string_view text) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string digits;
    for (char c : text)
        if (c != '\r' && c != '\n') digits.push_back(c);
    // The length is counted after CR and LF are dropped. Any other blank fails the alphabet
    // lookup, and a length that is not a multiple of four is refused here.
    if (digits.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 4) {
        unsigned value = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = digits[i + j];
            // "=" only at the end of the last group, and at most two of them.
            if (c == '=') {
                if (i + 4 != digits.size() || j < 2) return std::nullopt;
                ++padding;
                // A padding digit still shifts value by six, keeping the real bytes in the top
                // positions of the 24 bits.
                value <<= 6;
                continue;
            }
            // A data digit after "=" in the same group, as in "TQ=A", is refused.
            if (padding) return std::nullopt;
            const std::size_t index = kAlphabet.find(c);
            if (index == std::string_view::npos) return std::nullopt;
            value = (value << 6) | static_cast<unsigned>(index);
        }
        out.push_back(static_cast<char>((value >> 16) & 0xFF));
        if (padding < 2) out.push_back(static_cast<char>((value >> 8) & 0xFF));
        if (padding < 1) out.push_back(static_cast<char>(value & 0xFF));
    }
    return out;
}

// Reads the parts in order until the final boundary. Every part must be well-formed form-data even
// after the file is found, and only the first part named "file" is kept.
std::optional<Upload> ParseUpload(const Request& request, std::string* why) {
    auto fail = [&](std::string reason) -> std::optional<Upload> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    const auto type = HeaderValue(request, "Content-Type");
    if (!type ||
        !EqualNoCase(Trim(std::string_view(*type).substr(0, type->find(';'))), "multipart/form-data"))
        return fail("the body is not multipart/form-data");
    const auto boundary = Parameter(*type, "boundary");
    if (!boundary || boundary->empty()) return fail("multipart/form-data without a boundary");
    // The boundary parameter is prefixed with "--", as each delimiter line in the body carries it.
    const std::string delimiter = "--" + *boundary;

    std::string_view body = request.body;
    // No preamble is accepted: the body must open with the delimiter line itself.
    if (!body.starts_with(delimiter + "\r\n")) return fail("the body does not begin with its boundary");
    body.remove_prefix(delimiter.size() + 2);
    std::optional<Upload> upload;
    for (;;) {
        const std::size_t headEnd = body.find("\r\n\r\n");
        if (headEnd == std::string_view::npos) return fail("a part without a blank line after its headers");
        // A part's content runs up to the CR LF before the next delimiter, so that CR LF belongs
        // to the delimiter, not to the file.
        const std::size_t next = body.find("\r\n" + delimiter, headEnd + 4);
        if (next == std::string_view::npos) return fail("a part without a boundary after it");
        std::string disposition, contentType;
        for (std::string_view line : Lines(body.substr(0, headEnd))) {
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return fail("a part header without \":\"");
            const std::string_view name = Trim(line.substr(0, colon));
            if (EqualNoCase(name, "Content-Disposition")) disposition = Trim(line.substr(colon + 1));
            if (EqualNoCase(name, "Content-Type")) contentType = Trim(line.substr(colon + 1));
        }
        if (!EqualNoCase(Trim(std::string_view(disposition).substr(0, disposition.find(';'))), "form-data"))
            return fail("a part that is not form-data");
        // A later part also named "file" is still checked but does not replace the first.
        if (Parameter(disposition, "name") == "file" && !upload) {
            const auto filename = Parameter(disposition, "filename");
            if (!filename || filename->empty()) return fail("the \"file\" part has no file name");
            upload = Upload{*filename, contentType, body.substr(headEnd + 4, next - headEnd - 4)};
        }
        // Skips the CR LF and the delimiter, leaving either "--" for the final boundary or the CR
        // LF before the next part's headers.
        body.remove_prefix(next + 2 + delimiter.size());
        if (body.starts_with("--")) break; // the final boundary
        if (!body.starts_with("\r\n")) return fail("a boundary followed by neither CR LF nor \"--\"");
        body.remove_prefix(2);
    }
    if (!upload) return fail("no part named \"file\"");
    // A file part with no bytes between its headers and the next boundary counts as no upload.
    if (upload->content.empty()) return fail("the uploaded file is empty");
    return upload;
}

// Names only the statuses these cameras send; Response uses it for every status line.
std::string_view ReasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    }
    return "Error";
}

// extraHeaders go out as given, before Content-Type, so each of their lines must already end in
// "\r\n". Every answer asks for the connection to close.
std::string Response(int status, std::string_view body, std::string_view contentType,
                     std::string_view extraHeaders) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(ReasonPhrase(status)) + "\r\n";
    out += extraHeaders;
    out += "Content-Type: " + std::string(contentType) + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

} // namespace qm::camsim::http
