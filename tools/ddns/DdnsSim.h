#pragma once
// The answers of the stand-in DDNS web service, without sockets: the account file, the query of a
// request and the reply to each of the three questions.
//
//   GET /func/getremote.asp?id=ID          "1" + public address | "0IDS_SERVER_NOID" | "0IDS_SERVER_OFFLINE"
//   GET /api/checkauth.asp?id=ID&pwd=PWD   "1" | "0ERRIDS_SERVER_NOID" | "0ERRIDS_SERVER_NOAUTH"
//   GET /api/checkurl.asp?url=URL          "1" when http://ADDRESS/oem.txt answered 200, else "0"
//
// The reachability question makes the service fetch a file, so it only ever fetches
// "http://" + ADDRESS + "/oem.txt" with ADDRESS a dotted IPv4 address and an optional ":port": no
// host name, user, other path or scheme, so a request cannot make it fetch anything else.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::ddnssim {

// ---- Account file -----------------------------------------------------------------------------------
//
// One account a line: "ID PASSWORD STATE PUBLIC-ADDRESS", fields separated by blanks or tabs, STATE
// "online" or "offline". The public address (host and port as the service sees the camera, e.g.
// "203.0.113.7:8080") is required for an online account and may be left out for an offline one.
// Empty lines and lines starting with "#" are skipped. IDs and passwords are compared exactly; the
// first line of an ID wins.

struct Account {
    std::string id;
    std::string password;
    bool online = false;
    std::string publicAddress;
};

struct AccountFile {
    std::vector<Account> accounts;     // the good lines, in order
    std::vector<std::string> problems; // "line N: why" for each line that was skipped
};

AccountFile ParseAccounts(std::string_view text);
// none when the file cannot be read (error says why).
std::optional<AccountFile> ReadAccountFile(const std::string& path, std::string* error = nullptr);
const Account* FindAccount(const std::vector<Account>& accounts, std::string_view id);

// ---- Requests ---------------------------------------------------------------------------------------

// "%HH" decoded (an invalid escape stays as it is) and "+" read as a blank, as form values are.
std::string DecodeQueryValue(std::string_view text);
// The decoded value of the first parameter of that name in the query (the text after "?");
// none when there is no such parameter.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name);

// True for a dotted IPv4 address (four decimal parts 0..255) with an optional ":port" (1..65535).
bool IsFetchAddress(std::string_view address);
// The ADDRESS of "http://" + ADDRESS + "/oem.txt" when it passes IsFetchAddress; none otherwise.
std::optional<std::string> FetchAddressOf(std::string_view url);

struct Answer {
    int status = 200;
    std::string body;
};

// Whether "http://" + address + "/oem.txt" answered with status 200. Only called with an address
// that passed IsFetchAddress.
using Fetcher = std::function<bool(const std::string& address)>;

// The answer to a GET of target (path and query as in the request line): one of the three questions
// with status 200, or 404 for any other path.
Answer AnswerRequest(std::string_view target, const std::vector<Account>& accounts, const Fetcher& fetch);

// GET of "http://" + address + "/oem.txt" with libcurl: no proxy, no redirects, the body read and
// dropped; connect and whole exchange within timeoutMs. Gives the status (200 only for a complete
// answer) or 0 when nothing complete answered. cancel, when given and set, ends the fetch early.
long FetchOemStatus(const std::string& address, int timeoutMs, const std::atomic<bool>* cancel = nullptr);

} // namespace qm::ddnssim
