// The DDNS web service client against a real HTTP server on loopback: the exact request targets
// (values from outside encoded), the meaning of every reply, a silent or missing service, and hosts
// that are refused before anything is sent.

#include "protocols/DdnsService.h"

#include "support/HttpTestServer.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace qm::ddns;
using qm::test::HttpTestServer;
using qm::test::Reply;
using qm::test::SeenRequest;
namespace canned = qm::test::canned;

constexpr int kTimeoutMs = 5000;     // generous: only a fault makes a request wait this long
constexpr int kShortTimeoutMs = 300; // for the service that never answers

TDdnsService Service(const HttpTestServer& server, int timeoutMs = kTimeoutMs) {
    return TDdnsService("127.0.0.1", server.Port(), timeoutMs);
}

TEST(DdnsServiceUrls, UsePort808AndEncodeOnlyWhatWouldChangeTheRequest) {
    // A client built from a host alone gets port 808 and a 20000 ms timeout.
    EXPECT_EQ(TDdnsService("ddns.example.net").Port(), 808);
    EXPECT_EQ(TDdnsService("ddns.example.net").TimeoutMs(), 20000);
    EXPECT_EQ(RegistrationUrl("ddns.example.net", "ABC123"),
              "http://ddns.example.net:808/func/getremote.asp?id=ABC123");
    EXPECT_EQ(AccountCheckUrl("10.1.2.3", "id", "pw"), "http://10.1.2.3:808/api/checkauth.asp?id=id&pwd=pw");
    EXPECT_EQ(ReachabilityUrl("ddns.example.net", "203.0.113.9:81"),
              "http://ddns.example.net:808/api/checkurl.asp?url=http://203.0.113.9:81/oem.txt");

    EXPECT_EQ(EncodeQueryValue("aZ09-._~:/=?@!"), "aZ09-._~:/=?@!");
    // Only characters that would end the value or change its meaning are encoded: '&' (a new
    // parameter), '#' (a fragment), '%' (an escape), space and '+'. For example "e+f" becomes
    // "e%2Bf", while the '=' and '?' in "f=g?h" stay as they are.
    EXPECT_EQ(EncodeQueryValue("a&b#c%d e+f=g?h/i"), "a%26b%23c%25d%20e%2Bf=g?h/i");
    // The explicit length 5 keeps the embedded NUL. Control and high bytes come out as '%' and two
    // uppercase hex digits, so 0xFF becomes %FF.
    EXPECT_EQ(EncodeQueryValue(std::string("\r\n\x00\xFF\x7F", 5)), "%0D%0A%00%FF%7F");
}

TEST(DdnsService, SendsExactlyTheThreeRequestTargets) {
    HttpTestServer server(canned::Always(canned::Status(200, "1")));
    const TDdnsService service = Service(server);
    // Each argument carries '&', '#', '%' or a space that, sent raw, would add a parameter, cut
    // the target at a fragment or read as an escape.
    service.RegistrationStatus("cam 01&x=1#frag%41");
    service.CheckAccount("a&pwd=b", "p#w% d&");
    service.CheckReachable("203.0.113.9:8080");

    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 3u);
    // "cam 01&x=1#frag%41" becomes %20, %26, %23 and %25 in turn. The '=' stays, so "x=1" remains
    // inside the id value instead of forming a parameter.
    EXPECT_EQ(seen[0].target, "/func/getremote.asp?id=cam%2001%26x=1%23frag%2541");
    // The id "a&pwd=b" cannot forge a second pwd: its '&' becomes %26, so only the real pwd
    // separator is a bare '&'.
    EXPECT_EQ(seen[1].target, "/api/checkauth.asp?id=a%26pwd=b&pwd=p%23w%25%20d%26");
    EXPECT_EQ(seen[2].target, "/api/checkurl.asp?url=http://203.0.113.9:8080/oem.txt");
    for (const SeenRequest& req : seen) {
        EXPECT_EQ(req.method, "GET");
        // Credentials travel only in the query string, never in an Authorization header.
        EXPECT_FALSE(req.HasHeader("Authorization"));
    }
}

// A registration reply starting with '1' is Online, and whatever follows is the public address. A
// '0' followed by exactly IDS_SERVER_NOID or IDS_SERVER_OFFLINE gives NoAccount or Offline.
// Anything else, including a leading space, another first digit or an empty body, is Unknown.
TEST(DdnsService, ReadsEveryRegistrationReply) {
    struct Case {
        const char* reply;
        TRegistrationState state;
        const char* address;
    };
    const Case cases[] = {
        {"1203.0.113.9:8080", TRegistrationState::Online, "203.0.113.9:8080"},
        {"1", TRegistrationState::Online, ""},
        {"0IDS_SERVER_NOID", TRegistrationState::NoAccount, ""},
        {"0IDS_SERVER_OFFLINE", TRegistrationState::Offline, ""},
        {"0IDS_SERVER_OFFLINE\r\n", TRegistrationState::Unknown, ""}, // the code is compared whole
        {"0ids_server_offline", TRegistrationState::Unknown, ""},     // and case-sensitive
        {"0IDS_SERVER_NOIDX", TRegistrationState::Unknown, ""},
        {"2IDS_SERVER_OFFLINE", TRegistrationState::Unknown, ""},
        {" 1203.0.113.9", TRegistrationState::Unknown, ""},
        {"", TRegistrationState::Unknown, ""},
    };
    HttpTestServer server;
    // The server starts with a placeholder handler; SetHandler then swaps in each case's body
    // without restarting it.
    ASSERT_TRUE(server.Start(canned::Always(canned::Status(200))));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("reply \"") + c.reply + "\"");
        server.SetHandler(canned::Always(canned::Status(200, c.reply)));
        const TRegistration r = Service(server).RegistrationStatus("ABC");
        // Both sides go through ToString, so a mismatch is reported as ToString's text rather than
        // a raw enum value.
        EXPECT_EQ(ToString(r.State), ToString(c.state));
        EXPECT_EQ(r.PublicAddress, c.address);
    }
}

// An account reply whose first character is '1' is Correct, whatever follows. Otherwise the first
// character is skipped, and the rest must be exactly ERRIDS_SERVER_NOID or ERRIDS_SERVER_NOAUTH.
// For reachability, a leading '1' means Open even with a trailing CRLF, and every other body is
// Closed.
TEST(DdnsService, ReadsEveryAccountCheckAndReachabilityReply) {
    struct AuthCase {
        const char* reply;
        TAccountCheck check;
    };
    const AuthCase authCases[] = {
        {"1", TAccountCheck::Correct},
        {"1anything", TAccountCheck::Correct},
        {"0ERRIDS_SERVER_NOID", TAccountCheck::NoAccount},
        {"xERRIDS_SERVER_NOID", TAccountCheck::NoAccount}, // any first character carries the code
        {"0ERRIDS_SERVER_NOAUTH", TAccountCheck::WrongPassword},
        {"0ERRIDS_SERVER_NOAUTH\n", TAccountCheck::Unknown},
        {"0errids_server_noauth", TAccountCheck::Unknown},
        {"ERRIDS_SERVER_NOAUTH", TAccountCheck::Unknown},
        {"0", TAccountCheck::Unknown},
        {"", TAccountCheck::Unknown},
    };
    struct ReachCase {
        const char* reply;
        TReachability reach;
    };
    const ReachCase reachCases[] = {
        {"1", TReachability::Open},  {"1\r\n", TReachability::Open}, {"0", TReachability::Closed},
        {"", TReachability::Closed}, {" 1", TReachability::Closed},
    };
    HttpTestServer server;
    ASSERT_TRUE(server.Start(canned::Always(canned::Status(200))));
    for (const AuthCase& c : authCases) {
        SCOPED_TRACE(std::string("account check reply \"") + c.reply + "\"");
        server.SetHandler(canned::Always(canned::Status(200, c.reply)));
        EXPECT_EQ(ToString(Service(server).CheckAccount("ABC", "pw")), ToString(c.check));
    }
    for (const ReachCase& c : reachCases) {
        SCOPED_TRACE(std::string("reachability reply \"") + c.reply + "\"");
        server.SetHandler(canned::Always(canned::Status(200, c.reply)));
        EXPECT_EQ(ToString(Service(server).CheckReachable("203.0.113.9:81")), ToString(c.reach));
    }
}

TEST(DdnsService, AnErrorPageIsAnUnknownReplyNeverACode) {
    // A web server's error page that happens to begin with a code's character.
    for (const int status : {404, 500, 302}) {
        SCOPED_TRACE(status);
        Reply page = canned::Status(status, "1 Not here");
        // The Location header points at a real endpoint, so following the 302 would reach this
        // server again and raise the request count.
        page.headers.push_back({"Location", "/func/getremote.asp?id=ABC"});
        HttpTestServer server(canned::Always(page));
        const TDdnsService service = Service(server);
        EXPECT_EQ(service.RegistrationStatus("ABC").State, TRegistrationState::Unknown);
        EXPECT_EQ(service.CheckAccount("ABC", "pw"), TAccountCheck::Unknown);
        // Reachability reads the error page as Closed, not as a code.
        EXPECT_EQ(service.CheckReachable("203.0.113.9:81"), TReachability::Closed);
        EXPECT_EQ(server.RequestCount(), 3u); // a redirect is not followed
    }
}

TEST(DdnsService, NoAnswerIsKeptApartFromEveryReply) {
    Reply silence;
    silence.kind = Reply::Kind::Silence;
    Reply cut = canned::Status(200, "1203.0.113.9:8080");
    // The body is cut off partway, so what arrives still starts with '1'. Read as a reply, it
    // would give Online with a wrong address; it must instead count as no answer.
    cut.kind = Reply::Kind::CutBody;
    cut.cutAt = 3;
    for (const Reply& reply : {silence, cut}) {
        SCOPED_TRACE(reply.kind == Reply::Kind::Silence ? "silence" : "cut body");
        HttpTestServer server(canned::Always(reply));
        // The short timeout bounds how long the silent server can hold each call.
        const TDdnsService service = Service(server, kShortTimeoutMs);
        EXPECT_EQ(service.RegistrationStatus("ABC").State, TRegistrationState::NoAnswer);
        EXPECT_EQ(service.CheckAccount("ABC", "pw"), TAccountCheck::NoAnswer);
        EXPECT_EQ(service.CheckReachable("203.0.113.9:81"), TReachability::NoAnswer);
    }

    // Nothing listening: a port that was free a moment ago.
    std::uint16_t closedPort = 0;
    {
        HttpTestServer gone(canned::Always(canned::Status(200, "1")));
        // The server is destroyed at the end of this block, so its port has nothing listening.
        // Connecting is refused, and that must also give NoAnswer.
        closedPort = gone.Port();
    }
    const TDdnsService service("127.0.0.1", closedPort, kTimeoutMs);
    EXPECT_EQ(service.RegistrationStatus("ABC").State, TRegistrationState::NoAnswer);
    EXPECT_EQ(service.CheckAccount("ABC", "pw"), TAccountCheck::NoAnswer);
    EXPECT_EQ(service.CheckReachable("203.0.113.9:81"), TReachability::NoAnswer);
}

TEST(DdnsService, RefusesAHostThatIsNotAPlainNameWithoutSendingAnything) {
    HttpTestServer server(canned::Always(canned::Status(200, "1")));
    // The hosts below embed the live server's port, so an unchecked URL would actually reach it.
    const std::string port = std::to_string(server.Port());
    // Each of these, put into the URL as it is, would reach the test server.
    const std::string reaching[] = {
        "127.0.0.1:" + port + "/steal?",
        "127.0.0.1:" + port + "#",
        "user@127.0.0.1",
        "127.0.0.1/",
        "127.0.0.1 ",
        "localhost\r\nX-Injected: 1",
    };
    for (const std::string& host : reaching) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(IsServiceHost(host));
        const TDdnsService service(host, server.Port(), kTimeoutMs);
        // Validation happens at construction. Every call then returns BadHost, and RegistrationUrl
        // yields an empty optional.
        EXPECT_FALSE(service.HostAccepted());
        EXPECT_EQ(service.RegistrationStatus("ABC").State, TRegistrationState::BadHost);
        EXPECT_EQ(service.CheckAccount("ABC", "pw"), TAccountCheck::BadHost);
        EXPECT_EQ(service.CheckReachable("203.0.113.9:81"), TReachability::BadHost);
        EXPECT_FALSE(RegistrationUrl(host, "ABC").has_value());
    }
    // A count of zero shows the refusal happens before any connection is made.
    EXPECT_EQ(server.RequestCount(), 0u);

    struct Case {
        std::string host;
        bool accepted;
    };
    // A host is accepted only as dot-separated labels of ASCII letters, digits and hyphens. Empty
    // labels, leading or trailing dots, ports, brackets, underscores and non-ASCII bytes are
    // rejected.
    const Case cases[] = {
        {"ddns.example.net", true},
        {"DDNS-1.Example.net", true},
        {"10.0.0.1", true},
        {"localhost", true},
        {"", false},
        {".example.net", false},
        {"example.net.", false},
        {"a..b", false},
        {"[::1]", false},
        {"ddns.example.net:808", false},
        {"a_b.example", false},
        {"h\xC3\xA9.example", false},
        {std::string(253, 'a'), true},
        {std::string(254, 'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(IsServiceHost(c.host), c.accepted);
    }
    // A plain name is used as it is.
    EXPECT_EQ(Service(server).RegistrationStatus("ABC").State, TRegistrationState::Online);
    EXPECT_EQ(server.RequestCount(), 1u);
}

} // namespace
