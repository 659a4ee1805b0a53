/*
 * Holds the service's logic apart from its sockets. ParseAccounts turns the account file's text
 * into accounts plus messages for skipped lines. AnswerRequest maps a request target and those
 * accounts to an answer body. The only network work here is FetchOemStatus, a libcurl GET of
 * "/oem.txt". AnswerRequest takes the fetch as a parameter and only calls it for an address that
 * FetchAddressOf accepts.
 */
#include "ddns/DdnsSim.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace qm::ddnssim {
namespace {

// The one path that checkurl accepts in a URL and that FetchOemStatus requests.
constexpr std::string_view kOemFile = "/oem.txt";

// Runs of spaces and tabs separate fields and never make empty ones: "a\t\tb " gives "a" and "b".
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t begin = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > begin) fields.push_back(line.substr(begin, i - begin));
    }
    return fields;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDecimal(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Returning the full size tells curl the body was consumed; libcurl treats a smaller return as an
// error and aborts the transfer.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// A nonzero return makes libcurl abort the transfer; with no flag given the transfer is never
// cancelled here.
int CheckCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel && cancel->load() ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

} // namespace

// lineNumber counts every line, blank and comment ones included, so problem messages name real
// file lines.
AccountFile ParseAccounts(std::string_view text) {
    AccountFile file;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still parsed.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string_view> f = Fields(line);
        // Only a first field beginning with '#' makes a comment line; a '#' in a later field is
        // just part of that field.
        if (f.empty() || f[0].starts_with('#')) continue;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (f.size() < 3 || f.size() > 4) {
            file.problems.push_back(where + "expected \"id password online|offline public-address\"");
            continue;
        }
        Account account;
        account.id = f[0];
        account.password = f[1];
        if (f[2] == "online") {
            account.online = true;
        } else if (f[2] != "offline") {
            file.problems.push_back(where + "state \"" + std::string(f[2]) +
                                    "\" is neither online nor offline");
            continue;
        }
        // An offline account may carry an address, but an online one must, since getremote answers
        // with it.
        if (f.size() == 4)
            account.publicAddress = f[3];
        else if (account.online) {
            file.problems.push_back(where + "an online account needs its public address");
            continue;
        }
        // A later line with the same id is reported and skipped, so the first line wins.
        if (FindAccount(file.accounts, account.id)) {
            file.problems.push_back(where + "account \"" + account.id + "\" again; the first line is used");
            continue;
        }
        file.accounts.push_back(std::move(account));
    }
    return file;
}

// Binary mode keeps CR bytes, which ParseAccounts strips. An empty file is readable and gives no
// accounts and no problems.
std::optional<AccountFile> ReadAccountFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read the account file " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseAccounts(text.str());
}

// The first match wins; the pointer stays valid only while the vector is not changed.
const Account* FindAccount(const std::vector<Account>& accounts, std::string_view id) {
    for (const Account& account : accounts)
        if (account.id == id) return &account;
    return nullptr;
}

// '+' becomes a space and %XX becomes one byte; a '%' without two hex digits after it is copied
// unchanged. For example, "a%2Bb+c" gives "a+b c".
std::string DecodeQueryValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
                   HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Names are decoded before comparing and the first match wins. A name without '=' gives an empty
// value, and a missing name gives none; for example, in "id=x&pwd" the name pwd gives "".
std::optional<std::string> QueryValue(std::string_view query, std::string_view name) {
    while (true) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        const std::size_t eq = pair.find('=');
        if (DecodeQueryValue(pair.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string() : DecodeQueryValue(pair.substr(eq + 1));
        if (end == std::string_view::npos) return std::nullopt;
        query.remove_prefix(end + 1);
    }
}

bool IsFetchAddress(std::string_view address) {
    const std::size_t colon = address.find(':');
    const std::string host(address.substr(0, colon));
    // inet_pton takes exactly four decimal parts, each 0..255, and nothing else.
    in_addr parsed{};
    if (host.empty() || inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
    // This second check rejects any character other than digits and dots in the host.
    for (const char c : host)
        if (c != '.' && (c < '0' || c > '9')) return false;
    if (colon == std::string_view::npos) return true;
    const std::string_view port = address.substr(colon + 1);
    if (!IsDecimal(port) || port.size() > 5) return false;
    const int number = std::stoi(std::string(port));
    return number >= 1 && number <= 65535;
}

std::optional<std::string> FetchAddressOf(std::string_view url) {
    constexpr std::string_view kScheme = "http://";
    if (!url.starts_with(kScheme) || !url.ends_with(kOemFile) ||
        url.size() < kScheme.size() + kOemFile.size())
        return std::nullopt;
    const std::string_view address =
        url.substr(kScheme.size(), url.size() - kScheme.size() - kOemFile.size());
    if (!IsFetchAddress(address)) return std::nullopt;
    return std::string(address);
}

Answer AnswerRequest(std::string_view target, const std::vector<Account>& accounts, const Fetcher& fetch) {
    const std::size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

    Answer answer;
    if (path == "/func/getremote.asp") {
        // A missing id compares as "". An account from ParseAccounts never has an empty id, so a
        // missing id gives NOID.
        const Account* account = FindAccount(accounts, QueryValue(query, "id").value_or(""));
        if (!account)
            answer.body = "0IDS_SERVER_NOID";
        else if (!account->online)
            answer.body = "0IDS_SERVER_OFFLINE";
        else
            answer.body = "1" + account->publicAddress;
    } else if (path == "/api/checkauth.asp") {
        const Account* account = FindAccount(accounts, QueryValue(query, "id").value_or(""));
        if (!account)
            answer.body = "0ERRIDS_SERVER_NOID";
        else if (account->password != QueryValue(query, "pwd").value_or(""))
            answer.body = "0ERRIDS_SERVER_NOAUTH";
        else
            answer.body = "1";
    } else if (path == "/api/checkurl.asp") {
        const std::optional<std::string> address = FetchAddressOf(QueryValue(query, "url").value_or(""));
        // Short-circuiting calls fetch only with a valid address and a non-empty Fetcher; every
        // other case answers "0".
        answer.body = address && fetch && fetch(*address) ? "1" : "0";
    } else {
        answer.status = 404;
        answer.body = "not found";
    }
    return answer;
}

// Gives the HTTP status, or 0 for any failure: no handle, a connect error, a timeout or a cancel.
long FetchOemStatus(const std::string& address, int timeoutMs, const std::atomic<bool>* cancel) {
    static std::once_flag once;
    // call_once runs curl_global_init a single time even when connection threads fetch at once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return 0;
    CURL* c = curl.get();
    const std::string url = "http://" + address + std::string(kOemFile);
    // A timeout of zero or less falls back to 2000 ms, which bounds both the connect and the whole
    // transfer.
    const long ms = timeoutMs > 0 ? timeoutMs : 2000;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // Only http is allowed, redirects are not followed and proxies are bypassed, so the request
    // goes straight to the named address.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which the threads of this
    // process must not receive.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
    // Progress must be switched on, or libcurl never calls CheckCancel.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CheckCancel);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, cancel);
    if (curl_easy_perform(c) != CURLE_OK) return 0;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

} // namespace qm::ddnssim
