// The stand-in DDNS web service on loopback: its account file, the answer to each question, the
// reachability fetch (only of a dotted IPv4 address, only "/oem.txt"), bad requests, the program's
// command line, and the wizard's client talking to it.

#include "ddns/DdnsSim.h"

#include "ddns/DdnsServer.h"
#include "protocols/DdnsService.h"
#include "protocols/HttpFetch.h"
#include "support/HttpTestServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so the program under test runs with this process's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace qm::ddnssim;
using Clock = std::chrono::steady_clock;
using qm::test::HttpTestServer;
using qm::test::Reply;
namespace canned = qm::test::canned;
namespace fs = std::filesystem;

constexpr int kTimeoutMs = 5000;     // generous: only a fault makes a request wait this long
// This is far below kTimeoutMs, so a silent camera gets an answer of "0" well before the test's
// own HTTP client gives up.
constexpr int kFetchTimeoutMs = 300; // the service's fetch of a silent "/oem.txt"

// The fields are id, password, online or offline, and an optional public address. The third id and
// password contain "&", "#", "%" and "+", so query encoding is tested in both directions.
const char* const kAccounts = "# id password state public-address\n"
                              "CAM001 secret online 203.0.113.7:8080\n"
                              "CAM002 pw2 offline\n"
                              "a&b#c%d p&w#%+ online 198.51.100.20\n";

// Makes a fresh directory with mkdtemp and removes it with its contents at the end. path_ stays
// empty when mkdtemp fails, which every user asserts against. File truncates, so writing the same
// name again replaces the account file in the middle of a test.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "qm-ddns-test-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    fs::path File(const std::string& name, const std::string& text) const {
        const fs::path file = path_ / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        return file;
    }
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

// ---- Pure parts ----------------------------------------------------------------------------------------

TEST(DdnsSimAccounts, ReadsGoodLinesAndNamesEveryBadOne) {
    const AccountFile file = ParseAccounts("# comment\r\n"
                                           "\n"
                                           "  A1\tpw1  online 203.0.113.1:81\r\n"
                                           "A2 pw2 offline\n"
                                           "A3 pw3 offline 203.0.113.3\n"
                                           "A4 pw4 online\n"
                                           "A5 pw5 away 203.0.113.5\n"
                                           "A6 pw6\n"
                                           "A7 pw7 online 203.0.113.7 extra\n"
                                           "A1 other offline\n"
                                           "A8 pw8 Online 203.0.113.8");
    ASSERT_EQ(file.accounts.size(), 3u);
    EXPECT_EQ(file.accounts[0].id, "A1");
    EXPECT_EQ(file.accounts[0].password, "pw1");
    EXPECT_TRUE(file.accounts[0].online);
    EXPECT_EQ(file.accounts[0].publicAddress, "203.0.113.1:81");
    EXPECT_FALSE(file.accounts[1].online);
    EXPECT_EQ(file.accounts[2].publicAddress, "203.0.113.3");
    const std::vector<std::string> lines = {
        "line 6:", "line 7:", "line 8:", "line 9:", "line 10:", "line 11:"};
    ASSERT_EQ(file.problems.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(file.problems[i].starts_with(lines[i])) << file.problems[i];
    EXPECT_EQ(FindAccount(file.accounts, "A1")->password, "pw1"); // the first line of an id wins
    // Ids are matched case-sensitively.
    EXPECT_EQ(FindAccount(file.accounts, "a1"), nullptr);
}

TEST(DdnsSimRequests, DecodesQueryValuesAsFormValues) {
    // "+" becomes a blank, and hex digits may be either case.
    EXPECT_EQ(DecodeQueryValue("a%26b%23c%25d%20e+f"), "a&b#c%d e f");
    EXPECT_EQ(DecodeQueryValue("%zz%4%"), "%zz%4%"); // invalid escapes stay
    EXPECT_EQ(DecodeQueryValue("%4a%4A"), "JJ");
    // An encoded "%3D" inside a value does not split it, and the first "id=" wins over the later
    // one. A name with no "=" reads as empty; only a name that never appears gives nullopt.
    const std::string_view query = "id=a%26pwd%3Db&pwd=x%26y&empty=&bare&id=second";
    EXPECT_EQ(QueryValue(query, "id"), "a&pwd=b");
    EXPECT_EQ(QueryValue(query, "pwd"), "x&y");
    EXPECT_EQ(QueryValue(query, "empty"), "");
    EXPECT_EQ(QueryValue(query, "bare"), "");
    EXPECT_EQ(QueryValue(query, "url"), std::nullopt);
    EXPECT_EQ(QueryValue("", "id"), std::nullopt);
}

TEST(DdnsSimRequests, FetchesOnlyADottedIPv4AddressWithAnOptionalPort) {
    struct Case {
        const char* url;
        const char* address; // nullptr: refused
    };
    // The address keeps the port as written. Ports run from 1 to 65535, digits only. The scheme
    // must be lowercase "http" and the host four decimal octets of at most 255. The path must be
    // exactly "/oem.txt", with no user, query or fragment.
    const Case cases[] = {
        {"http://203.0.113.7/oem.txt", "203.0.113.7"},
        {"http://203.0.113.7:8080/oem.txt", "203.0.113.7:8080"},
        {"http://127.0.0.1:65535/oem.txt", "127.0.0.1:65535"},
        {"http://203.0.113.7:0/oem.txt", nullptr},
        {"http://203.0.113.7:65536/oem.txt", nullptr},
        {"http://203.0.113.7:/oem.txt", nullptr},
        {"http://203.0.113.7:+80/oem.txt", nullptr},
        {"http://localhost/oem.txt", nullptr},
        {"http://ddns.example.net:80/oem.txt", nullptr},
        {"http://user@203.0.113.7/oem.txt", nullptr},
        {"http://203.0.113.7/x/oem.txt", nullptr},
        {"http://203.0.113.7/oem.txt?x=1", nullptr},
        {"http://203.0.113.7/oem.txt#x", nullptr},
        {"https://203.0.113.7/oem.txt", nullptr},
        {"HTTP://203.0.113.7/oem.txt", nullptr},
        {"http://203.0.113.256/oem.txt", nullptr},
        {"http://203.0.113/oem.txt", nullptr},
        {"http://0x7f.0.0.1/oem.txt", nullptr},
        {"http://[::1]:80/oem.txt", nullptr},
        {"http:///oem.txt", nullptr},
        {"http://oem.txt", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<std::string> address = FetchAddressOf(c.url);
        if (c.address)
            EXPECT_EQ(address, c.address);
        else
            EXPECT_EQ(address, std::nullopt);
    }
}

// ---- The server ----------------------------------------------------------------------------------------

class DdnsSimServer : public ::testing::Test {
  protected:
    // Each test gets its own directory and account file. Port 0 lets the server pick a free port,
    // which is read back with Port().
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        accountsPath = dir.File("accounts.txt", kAccounts);
        ServerOptions options;
        options.port = 0;
        options.accountsPath = accountsPath.string();
        options.fetchTimeoutMs = kFetchTimeoutMs;
        server = std::make_unique<DdnsServer>(options);
        std::string error;
        ASSERT_TRUE(server->Start(&error)) << error;
    }

    // Get returns the result even on failure, so a test can inspect the status. Body's checks are
    // non-fatal, so a loop of cases reports every wrong one.
    qm::http::HttpResult Get(const std::string& target) const {
        return qm::http::HttpGetText("http://127.0.0.1:" + std::to_string(server->Port()) + target,
                                     kTimeoutMs);
    }
    std::string Body(const std::string& target) const {
        const qm::http::HttpResult r = Get(target);
        EXPECT_TRUE(r.opened) << target << ": " << r.error;
        EXPECT_EQ(r.status, 200) << target;
        return r.body;
    }

    TempDir dir;
    fs::path accountsPath;
    std::unique_ptr<DdnsServer> server;
};

TEST_F(DdnsSimServer, AnswersRegistrationAndAccountQuestionsFromTheFile) {
    struct Case {
        const char* target;
        const char* body;
    };
    // Every body starts with "1" or "0". Written unencoded, "a&b#c%d" becomes the id "a", because
    // "&" starts the next parameter and "#" starts a fragment. In the last password "+" decodes to
    // a blank, so it no longer matches the file's "+".
    const Case cases[] = {
        {"/func/getremote.asp?id=CAM001", "1203.0.113.7:8080"},
        {"/func/getremote.asp?id=CAM002", "0IDS_SERVER_OFFLINE"},
        {"/func/getremote.asp?id=cam001", "0IDS_SERVER_NOID"},
        {"/func/getremote.asp?id=", "0IDS_SERVER_NOID"},
        {"/func/getremote.asp", "0IDS_SERVER_NOID"},
        {"/func/getremote.asp?id=a%26b%23c%25d", "1198.51.100.20"},
        {"/func/getremote.asp?id=a&b#c%d", "0IDS_SERVER_NOID"}, // unencoded: "a", then a fragment
        {"/api/checkauth.asp?id=CAM002&pwd=pw2", "1"},
        {"/api/checkauth.asp?id=CAM001&pwd=secret", "1"},
        {"/api/checkauth.asp?id=CAM002&pwd=PW2", "0ERRIDS_SERVER_NOAUTH"},
        {"/api/checkauth.asp?id=CAM002", "0ERRIDS_SERVER_NOAUTH"},
        {"/api/checkauth.asp?id=nobody&pwd=pw2", "0ERRIDS_SERVER_NOID"},
        {"/api/checkauth.asp?id=a%26b%23c%25d&pwd=p%26w%23%25%2B", "1"},
        {"/api/checkauth.asp?id=a%26b%23c%25d&pwd=p%26w%23%25+", "0ERRIDS_SERVER_NOAUTH"}, // "+" is a blank
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(Body(c.target), c.body);
    }
    // Paths are matched case-sensitively: "GetRemote" is not a known question and gets 404, not an
    // answer body.
    const qm::http::HttpResult other = Get("/func/GetRemote.asp?id=CAM001");
    EXPECT_TRUE(other.opened);
    EXPECT_EQ(other.status, 404);
}

TEST_F(DdnsSimServer, ReadsTheAccountFileAgainForEveryRequest) {
    EXPECT_EQ(Body("/func/getremote.asp?id=CAM002"), "0IDS_SERVER_OFFLINE");
    // The rewritten file drops CAM001, so the next request already answers NOID for it.
    dir.File("accounts.txt", "CAM002 pw2 online 203.0.113.2:81\n");
    EXPECT_EQ(Body("/func/getremote.asp?id=CAM002"), "1203.0.113.2:81");
    EXPECT_EQ(Body("/func/getremote.asp?id=CAM001"), "0IDS_SERVER_NOID");
    // A file that cannot be read leaves the last good accounts in use.
    fs::remove(accountsPath);
    EXPECT_EQ(Body("/func/getremote.asp?id=CAM002"), "1203.0.113.2:81");
}

TEST_F(DdnsSimServer, AnswersReachabilityByReallyFetchingOemTxt) {
    // There are four targets. One camera serves "oem" at "/oem.txt". One answers 404 with body
    // "1", so the status, not the body, must decide. One never answers. The last is a port whose
    // server was stopped at the end of its scope.
    HttpTestServer camera([](const qm::test::SeenRequest& req) {
        return req.target == "/oem.txt" ? canned::Status(200, "oem") : canned::Status(404);
    });
    HttpTestServer missing(canned::Always(canned::Status(404, "1")));
    Reply silence;
    silence.kind = Reply::Kind::Silence;
    HttpTestServer silent(canned::Always(silence));
    std::uint16_t closedPort = 0;
    {
        HttpTestServer gone(canned::Always(canned::Status(200)));
        closedPort = gone.Port();
    }
    auto ask = [&](std::uint16_t port) {
        return Body("/api/checkurl.asp?url=" +
                    qm::ddns::EncodeQueryValue("http://127.0.0.1:" + std::to_string(port) + "/oem.txt"));
    };
    EXPECT_EQ(ask(camera.Port()), "1");
    ASSERT_EQ(camera.RequestCount(), 1u);
    EXPECT_EQ(camera.Requests()[0].target, "/oem.txt");
    EXPECT_EQ(ask(missing.Port()), "0");
    EXPECT_EQ(missing.RequestCount(), 1u);
    EXPECT_EQ(ask(silent.Port()), "0");
    // The silent server did receive the fetch, so its "0" came from the fetch time-out and not
    // from a refusal.
    EXPECT_TRUE(silent.WaitForRequests(1, 2s));
    EXPECT_EQ(ask(closedPort), "0");
    // The url written unencoded in the query works too, as form values go.
    EXPECT_EQ(Body("/api/checkurl.asp?url=http://127.0.0.1:" + std::to_string(camera.Port()) + "/oem.txt"),
              "1");
    // The unencoded url also reached the camera, as its second request.
    EXPECT_EQ(camera.RequestCount(), 2u);

    // None of these may make the service fetch anything.
    const std::string port = std::to_string(camera.Port());
    // Two of these end in "/oem.txt" after a query or fragment mark, so the path must match
    // exactly, not just by its end.
    const std::string refused[] = {
        "http://localhost:" + port + "/oem.txt",
        "http://user@127.0.0.1:" + port + "/oem.txt",
        "http://127.0.0.1:" + port + "/x/oem.txt",
        "http://127.0.0.1:" + port + "/oem.txt?/oem.txt",
        "http://127.0.0.1:" + port + "/oem.txt#/oem.txt",
        "http://127.0.0.1:" + port + "/",
        "file:///etc/passwd#/oem.txt",
        "",
    };
    for (const std::string& url : refused) {
        SCOPED_TRACE(url);
        EXPECT_EQ(Body("/api/checkurl.asp?url=" + qm::ddns::EncodeQueryValue(url)), "0");
    }
    EXPECT_EQ(Body("/api/checkurl.asp"), "0");
    // Still 2: no refused url reached the camera.
    EXPECT_EQ(camera.RequestCount(), 2u);
}

// Sends raw bytes and reads until the server closes; empty when it closed without a word.
std::string RawExchange(std::uint16_t port, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        // Each poll waits up to five seconds, and the loop stops after five seconds in all, so a
        // server that never closes costs at most that long.
        for (const auto end = Clock::now() + 5s; Clock::now() < end;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) break;
            char buf[1024];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer;
}

TEST_F(DdnsSimServer, RefusesBadRequestsAndIsNotHeldUpByASilentClient) {
    // A client that connects and says nothing.
    const int idle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server->Port());
    // The idle connection stays open through every case below, so each answer shows the server is
    // not waiting on it.
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        std::string request;
        const char* statusLine; // nullptr: closed without an answer
    };
    // A bare-LF HTTP/1.0 request is still answered 200. A non-GET method gets 405. An
    // absolute-form target, a blank inside the target, or a request longer than kMaxRequestBytes
    // with no end of head gets 400.
    const Case cases[] = {
        {"GET /func/getremote.asp?id=CAM001 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
        {"GET /func/getremote.asp?id=CAM001 HTTP/1.0\n\n", "HTTP/1.1 200 OK\r\n"},
        {"POST /func/getremote.asp?id=CAM001 HTTP/1.1\r\n\r\n", "HTTP/1.1 405 "},
        {"garbage\r\n\r\n", "HTTP/1.1 400 "},
        {"GET http://127.0.0.1/func/getremote.asp?id=CAM001 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /func/getremote.asp?id=CAM 001 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /" + std::string(DdnsServer::kMaxRequestBytes + 10, 'a'), "HTTP/1.1 400 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 60));
        const std::string answer = RawExchange(server->Port(), c.request);
        EXPECT_TRUE(answer.starts_with(c.statusLine)) << answer;
    }
    // These are the exact bytes. Content-Length 17 is the size of "1203.0.113.7:8080": 1 plus 11
    // plus 5 characters. The server also announces that it closes the connection.
    EXPECT_EQ(RawExchange(server->Port(), "GET /func/getremote.asp?id=CAM001 HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 17\r\nConnection: close\r\n\r\n"
              "1203.0.113.7:8080");
    server->Stop(); // also ends the silent connection's wait
    close(idle);
}

// The wizard's client and the stand-in service agree on every question, values with "&", "#", "%"
// and "+" included.
TEST_F(DdnsSimServer, AnswersTheWizardsClient) {
    using namespace qm::ddns;
    // The client encodes the values itself. A trailing blank in a password or an id is kept, so
    // "p&w#% " is a wrong password and "CAM002 " is no account.
    const TDdnsService service("127.0.0.1", server->Port(), kTimeoutMs);
    const TRegistration online = service.RegistrationStatus("a&b#c%d");
    EXPECT_EQ(online.State, TRegistrationState::Online);
    EXPECT_EQ(online.PublicAddress, "198.51.100.20");
    EXPECT_EQ(service.RegistrationStatus("CAM002").State, TRegistrationState::Offline);
    EXPECT_EQ(service.RegistrationStatus("a").State, TRegistrationState::NoAccount);
    EXPECT_EQ(service.CheckAccount("a&b#c%d", "p&w#%+"), TAccountCheck::Correct);
    EXPECT_EQ(service.CheckAccount("a&b#c%d", "p&w#% "), TAccountCheck::WrongPassword);
    EXPECT_EQ(service.CheckAccount("CAM002 ", "pw2"), TAccountCheck::NoAccount);

    HttpTestServer camera(canned::Always(canned::Status(200, "oem")));
    EXPECT_EQ(service.CheckReachable("127.0.0.1:" + std::to_string(camera.Port())), TReachability::Open);
    EXPECT_EQ(camera.RequestCount(), 1u);
    // A named host is refused before any fetch: the camera's count stays at 1.
    EXPECT_EQ(service.CheckReachable("localhost:" + std::to_string(camera.Port())), TReachability::Closed);
    EXPECT_EQ(camera.RequestCount(), 1u);
}

// ---- The program ---------------------------------------------------------------------------------------

struct Program {
    // -1 means there is no child to kill or reap.
    pid_t pid = -1;
    int out = -1; // its stdout
    int err = -1; // its stderr

    // QM_DDNS_PATH becomes argv[0] and is the path posix_spawn runs, with no PATH search. argv
    // points into args, which lives until the call ends. The pipes are close-on-exec, so only the
    // dup2 copies on 1 and 2 survive in the child. Closing the write ends here lets reads see end
    // of stream once the program ends. After a failed spawn pid is -1, but out and err stay open
    // until the destructor.
    bool Spawn(std::vector<std::string> args) {
        args.insert(args.begin(), QM_DDNS_PATH);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int outPipe[2], errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(outPipe[1]);
        close(errPipe[1]);
        out = outPipe[0];
        err = errPipe[0];
        if (spawned != 0) pid = -1;
        return spawned == 0;
    }
    // Reads fd until text holds needle, the stream ends, or the time is up.
    static std::string ReadUntil(int fd, std::string_view needle, std::chrono::milliseconds limit) {
        std::string text;
        // Each poll waits only for the time left, so the whole read is bounded by limit. Whatever
        // arrived is returned, even without needle.
        for (const auto end = Clock::now() + limit; text.find(needle) == std::string::npos;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) break;
            char buf[512];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text;
    }
    // The exit code, or -1 when it did not end by itself within the limit (it is killed then).
    int Wait(std::chrono::milliseconds limit) {
        // Checks for the exit at least every 50 ms and reads stderr meanwhile, so a program
        // writing a lot cannot block on a full pipe.
        for (const auto end = Clock::now() + limit; Clock::now() < end;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                // A death by signal reads as 128 plus the signal number; SIGTERM gives 143. So an
                // expected 0 after SIGTERM shows the program caught the signal and exited by
                // itself.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // Bounded wait for the exit: the stderr pipe closes when the program ends.
            pollfd p{err, POLLIN, 0};
            poll(&p, 1, 50);
            char buf[512];
            if (p.revents & POLLIN) [[maybe_unused]]
                const ssize_t n = read(err, buf, sizeof buf);
        }
        return -1;
    }
    // Kills and reaps a program that is still running, so no child outlives the test.
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {out, err})
            if (fd >= 0) close(fd);
    }
};

TEST(DdnsSimProgram, PrintsItsAddressServesAndEndsOnSigterm) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const fs::path accounts = dir.File("accounts.txt", std::string(kAccounts) + "bad line\n");
    Program program;
    ASSERT_TRUE(program.Spawn({"--accounts", accounts.string(), "--listen", "127.0.0.1", "--port", "0"}));
    // The first stdout line announces the listening address. Ten seconds allows for a slow start.
    const std::string ready = Program::ReadUntil(program.out, "\n", 10s);
    const std::string prefix = "qm-ddns: ready on 127.0.0.1:";
    ASSERT_TRUE(ready.starts_with(prefix) && ready.ends_with("\n")) << ready;
    // atoi reads the digits after the prefix and stops at the newline.
    const int port = std::atoi(ready.c_str() + prefix.size());
    ASSERT_GT(port, 0);
    EXPECT_NE(Program::ReadUntil(program.err, "line 5:", 5s).find("line 5:"), std::string::npos);

    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(qm::http::HttpGetText(base + "/func/getremote.asp?id=CAM001", kTimeoutMs).body,
              "1203.0.113.7:8080");
    // SIGHUP reads the file again and reports its bad lines; the program goes on.
    dir.File("accounts.txt", "CAM001 secret offline\nworse\n");
    ASSERT_EQ(kill(program.pid, SIGHUP), 0);
    EXPECT_NE(Program::ReadUntil(program.err, "line 2:", 5s).find("line 2:"), std::string::npos);
    EXPECT_EQ(qm::http::HttpGetText(base + "/func/getremote.asp?id=CAM001", kTimeoutMs).body,
              "0IDS_SERVER_OFFLINE");

    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    // 0 within ten seconds means the program ended by itself after SIGTERM. -1 would mean the wait
    // ran out and the destructor kills it.
    EXPECT_EQ(program.Wait(10s), 0);
}

TEST(DdnsSimProgram, RefusesABadCommandLineOrAMissingAccountFile) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string missing = (dir.Path() / "none.txt").string();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // Exit code 2 means a command-line error: no arguments, no --accounts, a port out of range or
    // not a number, or an unknown option. Exit code 1 means the options parse but the account file
    // is missing or "localhost" is given to --listen.
    const Case cases[] = {
        {{}, 2},
        {{"--port", "0"}, 2},
        {{"--accounts", missing, "--port", "65536"}, 2},
        {{"--accounts", missing, "--port", "x"}, 2},
        {{"--accounts", missing, "--bogus"}, 2},
        {{"--accounts", missing, "--port", "0"}, 1},
        {{"--accounts", dir.File("a.txt", kAccounts).string(), "--listen", "localhost", "--port", "0"}, 1},
    };
    for (const Case& c : cases) {
        std::string line;
        // The arguments joined with blanks label each case in a failure message.
        for (const std::string& arg : c.args)
            line += arg + " ";
        SCOPED_TRACE(line);
        Program program;
        ASSERT_TRUE(program.Spawn(c.args));
        EXPECT_EQ(program.Wait(10s), c.exitCode);
        EXPECT_EQ(Program::ReadUntil(program.out, "ready", 2s), ""); // ends at once: the pipe is closed
    }
}

} // namespace
