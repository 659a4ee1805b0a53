/*
 * Checks the HTTP client against a local HttpTestServer whose handler picks a canned reply for
 * each request path; each test then inspects both the returned HttpResult and the requests the
 * server recorded. HttpGetText returns the body, UrlReachable reports only whether an HTTP answer
 * came and with which status, and HttpGet takes a whole HttpRequest with body limit, credentials
 * and cancel flag. The cases cover status reporting, Basic authorization, large and truncated
 * bodies, time-outs, cancellation, peers that do not speak HTTP, proxy variables and redirects.
 */
#include "protocols/HttpFetch.h"

#include "protocols/CancelFlag.h"
#include "support/HttpTestServer.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace {

using namespace qm::http;
using qm::test::HttpTestServer;
using qm::test::Reply;
namespace canned = qm::test::canned;

constexpr int kTimeoutMs = 5000;     // generous: only a fault makes a request wait this long
constexpr int kShortTimeoutMs = 300; // for the server that never answers

// Every request gets the long time-out, so only the URL and the body limit vary; leaving maxBody
// out keeps whatever limit a default HttpRequest carries.
HttpRequest Request(const std::string& url, std::size_t maxBody = HttpRequest{}.maxBody) {
    HttpRequest req;
    req.url = url;
    req.timeoutMs = kTimeoutMs;
    req.maxBody = maxBody;
    return req;
}

TEST(HttpGet, ReportsTheStatusAndBodyOfEveryAnswer) {
    HttpTestServer server([](const qm::test::SeenRequest& req) {
        if (req.Path() == "/ok") return canned::Status(200, "var ok=1;");
        if (req.Path() == "/login") return canned::Status(401);
        return canned::Status(404);
    });
    struct Case {
        const char* path;
        long status;
        bool ok;
    };
    // Each path is checked through both calls: opened is true for any status, while Ok() holds
    // only for the 200 answer.
    for (const Case c : {Case{"/ok", 200, true}, Case{"/login", 401, false}, Case{"/missing", 404, false}}) {
        SCOPED_TRACE(c.path);
        const HttpResult r = HttpGetText(server.Url(c.path), kTimeoutMs);
        EXPECT_TRUE(r.opened) << r.error;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.Ok(), c.ok);
        EXPECT_FALSE(r.body.empty()); // an error page still comes back, for callers that want it
        const HttpResult reach = UrlReachable(server.Url(c.path), kTimeoutMs);
        EXPECT_TRUE(reach.opened) << reach.error; // any status is an answer
        EXPECT_EQ(reach.status, c.status);
        EXPECT_TRUE(reach.body.empty());
    }
    // The body text is checked once outside the loop, since only /ok has a known body; the first
    // recorded request shows the method and User-Agent the client sends.
    EXPECT_EQ(HttpGetText(server.Url("/ok"), kTimeoutMs).body, "var ok=1;");
    const auto seen = server.Requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].Header("User-Agent"), "MyIP");
}

// HttpGetText sends the header only when both user and password are non-empty, while UrlReachable
// and HttpGet send it when either one is set; expected headers are compared as whole strings.
TEST(HttpGet, SendsBasicAuthorizationByTheRulesOfEachCall) {
    HttpTestServer server(canned::Always(canned::Status(200, "x")));
    struct Case {
        const char* name;
        std::function<HttpResult(const std::string&)> call;
        std::optional<std::string> header; // none: no Authorization header
    };
    const Case cases[] = {
        {"text, both", [](const std::string& u) { return HttpGetText(u, kTimeoutMs, "user", "pass"); },
         "Basic dXNlcjpwYXNz"},
        {"text, user only", [](const std::string& u) { return HttpGetText(u, kTimeoutMs, "user", ""); },
         std::nullopt},
        {"text, password only", [](const std::string& u) { return HttpGetText(u, kTimeoutMs, "", "pass"); },
         std::nullopt},
        {"text, none", [](const std::string& u) { return HttpGetText(u, kTimeoutMs); }, std::nullopt},
        {"reach, user only", [](const std::string& u) { return UrlReachable(u, kTimeoutMs, "user", ""); },
         "Basic dXNlcjo="},
        {"reach, password only", [](const std::string& u) { return UrlReachable(u, kTimeoutMs, "", "pass"); },
         "Basic OnBhc3M="},
        {"reach, none", [](const std::string& u) { return UrlReachable(u, kTimeoutMs); }, std::nullopt},
        {"get, user only",
         [](const std::string& u) {
             HttpRequest req = Request(u);
             req.user = "user";
             return HttpGet(req);
         },
         "Basic dXNlcjo="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server keeps every request across cases, so counting first ties each check to the
        // single request this case made.
        const std::size_t before = server.RequestCount();
        EXPECT_TRUE(c.call(server.Url("/auth")).opened);
        const auto seen = server.Requests();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().HasHeader("Authorization"), c.header.has_value());
        if (c.header) {
            EXPECT_EQ(seen.back().Header("Authorization"), *c.header);
        }
    }
}

// Credentials of 58 bytes and more encode past 76 characters; the header must stay one line.
TEST(HttpGet, LongCredentialsStayInOneHeaderLine) {
    const std::string user = "operator-with-a-rather-long-name";
    const std::string password = "and-an-even-longer-password-0123456789";
    // Here 32 + 1 + 38 = 71 bytes, which Base64 turns into 24 groups of 4, that is 96 characters,
    // well past 76.
    ASSERT_GE(user.size() + 1 + password.size(), 58u);
    HttpTestServer server(canned::BasicAuth(user, password, "welcome"));
    const HttpResult r = HttpGetText(server.Url("/get_params.cgi"), kTimeoutMs, user, password);
    EXPECT_TRUE(r.Ok()) << r.status << " " << r.error;
    EXPECT_EQ(r.body, "welcome");
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    // Every header the server recorded must have both a key and a value; a header broken over two
    // lines fails here.
    for (const auto& [key, value] : seen[0].headers)
        EXPECT_FALSE(key.empty() || value.empty()) << "broken header line: " << key << value;

    // A wrong password gets 401, so the handler really checks the credentials and does not accept
    // any.
    EXPECT_EQ(HttpGetText(server.Url("/"), kTimeoutMs, user, "wrong").status, 401);
}

// A 300 KiB body goes out twice: once with Content-Length and once without, where the client must
// read until the connection closes.
TEST(HttpGet, ReadsABodyLargerThanOneReadWholeWithItsZeroBytes) {
    const std::string big = canned::PatternBody(300 * 1024);
    HttpTestServer server([&big](const qm::test::SeenRequest& req) {
        Reply r = canned::Status(200, big);
        r.noContentLength = req.Path() == "/until-close";
        return r;
    });
    for (const char* path : {"/sized", "/until-close"}) {
        SCOPED_TRACE(path);
        const HttpResult r = HttpGet(Request(server.Url(path)));
        ASSERT_TRUE(r.Ok()) << r.error;
        EXPECT_EQ(r.body.size(), big.size());
        // EXPECT_TRUE with == compares every byte but does not print both 300 KiB bodies when they
        // differ.
        EXPECT_TRUE(r.body == big);
    }
}

TEST(HttpGet, RefusesABodyOverTheLimitInsteadOfCuttingIt) {
    const std::string big = canned::PatternBody(300 * 1024);
    HttpTestServer server([&big](const qm::test::SeenRequest& req) {
        Reply r = canned::Status(200, big);
        r.noContentLength = req.Path() == "/until-close";
        return r;
    });
    for (const char* path : {"/sized", "/until-close"}) {
        SCOPED_TRACE(path);
        // The limit of 100000 is below the 307200-byte body: the status line still gives 200, but
        // the result is not opened, the body is dropped and the error names the reason.
        const HttpResult r = HttpGet(Request(server.Url(path), 100000));
        EXPECT_FALSE(r.opened);
        EXPECT_FALSE(r.Ok());
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.body.empty());
        EXPECT_NE(r.error.find("larger"), std::string::npos) << r.error;
    }
    // A limit equal to the body size is accepted even without Content-Length, so the limit is
    // inclusive.
    const HttpResult exact = HttpGet(Request(server.Url("/until-close"), big.size()));
    EXPECT_TRUE(exact.Ok()) << exact.error;
}

TEST(HttpGet, ABodyCutShortByTheServerIsAFailure) {
    // The 10000-byte body stops after 4000 bytes, so the status 200 arrives but the body never
    // completes.
    Reply cut = canned::Status(200, canned::PatternBody(10000));
    cut.kind = Reply::Kind::CutBody;
    cut.cutAt = 4000;
    HttpTestServer server(canned::Always(cut));
    const HttpResult r = HttpGetText(server.Url("/get_status.cgi"), kTimeoutMs);
    EXPECT_FALSE(r.opened);
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
    EXPECT_FALSE(r.error.empty());
    // The status line came, so the address did answer.
    EXPECT_TRUE(UrlReachable(server.Url("/"), kTimeoutMs).opened);
}

// The silent server accepts the connection but never answers, so only the 300 ms time-out ends
// each call.
TEST(HttpGet, ASilentServerEndsInATimeOut) {
    Reply silence;
    silence.kind = Reply::Kind::Silence;
    HttpTestServer server(canned::Always(silence));
    for (const HttpResult& r :
         {HttpGetText(server.Url("/"), kShortTimeoutMs), UrlReachable(server.Url("/"), kShortTimeoutMs)}) {
        EXPECT_FALSE(r.opened);
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.error.empty());
    }
    // Both requests reached the server, so the failures came from waiting for an answer, not from
    // connecting.
    EXPECT_TRUE(server.WaitForRequests(2, std::chrono::seconds(5))); // both were sent, neither answered
}

// The time-out is 60 s, so only the flag can end the call quickly; the raiser thread waits until
// the server holds the request and then raises it.
TEST(HttpGet, ARaisedCancelFlagEndsTheWaitForASilentServer) {
    Reply silence;
    silence.kind = Reply::Kind::Silence;
    HttpTestServer server(canned::Always(silence));
    qm::TCancelFlag cancel;
    HttpRequest req = Request(server.Url("/"));
    req.timeoutMs = 60000;
    req.cancel = &cancel;
    std::thread raiser([&] {
        server.WaitForRequests(1, std::chrono::seconds(5));
        cancel.Raise();
    });
    const auto start = std::chrono::steady_clock::now();
    const HttpResult r = HttpGet(req);
    raiser.join();
    // Thirty seconds is half the time-out, so passing this bound shows the flag ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
        << "the time-out ended it, not the flag";
    EXPECT_FALSE(r.opened);
    EXPECT_TRUE(r.cancelled);
    // Raised before the call: nothing is sent.
    const HttpResult again = HttpGet(req);
    EXPECT_TRUE(again.cancelled);
    EXPECT_FALSE(server.WaitForRequests(2, std::chrono::milliseconds(200)));
}

// The server is destroyed at the end of the inner scope, so the saved URL points at a port where
// nothing answers.
TEST(HttpGet, NothingListeningOrNoHttpIsNoAnswer) {
    std::string url;
    {
        HttpTestServer gone(canned::Always(canned::Status(200)));
        url = gone.Url("/");
    }
    EXPECT_FALSE(HttpGetText(url, kTimeoutMs).opened);
    EXPECT_FALSE(UrlReachable(url, kTimeoutMs).opened);

    // A raw reply whose status line does not begin with the HTTP protocol token must count as no
    // answer, with status 0.
    Reply garbage;
    garbage.kind = Reply::Kind::Raw;
    garbage.body = "CTP/1.0 500 what\r\n\r\n";
    HttpTestServer server(canned::Always(garbage));
    const HttpResult r = HttpGetText(server.Url("/"), kTimeoutMs);
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(UrlReachable(server.Url("/"), kTimeoutMs).opened);

    EXPECT_FALSE(HttpGetText("file:///etc/hostname", kTimeoutMs).opened); // HTTP only
}

// A proxy from the environment must not see requests meant for cameras on the LAN.
TEST(HttpGet, NeverGoesThroughAProxy) {
    HttpTestServer proxy(canned::Always(canned::Status(200, "from the proxy")));
    HttpTestServer camera(canned::Always(canned::Status(200, "from the camera")));
    // Sets a variable for the scope and restores the old value, or unsets the variable if there
    // was none.
    struct EnvGuard {
        const char* name;
        std::optional<std::string> old;
        EnvGuard(const char* n, const std::string& v) : name(n) {
            if (const char* o = std::getenv(n)) old = o;
            setenv(n, v.c_str(), 1);
        }
        ~EnvGuard() { old ? setenv(name, old->c_str(), 1) : unsetenv(name); }
    };
    EnvGuard http("http_proxy", proxy.Url(""));
    EnvGuard all("ALL_PROXY", proxy.Url(""));
    // An empty NO_PROXY exempts no host, so only the client's own refusal can keep the proxy out.
    EnvGuard none("NO_PROXY", "");

    EXPECT_EQ(HttpGetText(camera.Url("/"), kTimeoutMs).body, "from the camera");
    EXPECT_TRUE(UrlReachable(camera.Url("/"), kTimeoutMs).opened);
    // Both requests went straight to the camera, and the proxy saw none.
    EXPECT_EQ(camera.RequestCount(), 2u);
    EXPECT_EQ(proxy.RequestCount(), 0u);
}

// HttpGetText follows the 302 to /new for the body, while UrlReachable reports the 302 itself
// without following it.
TEST(HttpGet, FollowsARedirectForTheBody) {
    HttpTestServer server([](const qm::test::SeenRequest& req) {
        if (req.Path() == "/old") {
            Reply r = canned::Status(302);
            r.headers.emplace_back("Location", "/new");
            return r;
        }
        return canned::Status(200, "moved here");
    });
    const HttpResult r = HttpGetText(server.Url("/old"), kTimeoutMs);
    EXPECT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(r.body, "moved here");
    EXPECT_EQ(UrlReachable(server.Url("/old"), kTimeoutMs).status, 302);
}

} // namespace
