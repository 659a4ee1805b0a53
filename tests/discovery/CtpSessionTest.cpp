// The CTP control session: framing, reply reading and the connection pool, against a fake camera on
// 127.0.0.1 that can misbehave.

#include "discovery/CtpSession.h"

#include "support/CtpTestServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qm::ctp;
using namespace qm::test;
using namespace std::chrono_literals;

namespace {

using Kind = CtpReply::Kind;

// Reply time-outs short enough for the time-out cases, long enough for a loaded machine (sanitizers)
// to answer the normal ones.
constexpr TCtpTimeouts kTest{1000, 800};

// Compares statuses by their names, so a failing check prints a readable name instead of a number.
std::string S(TCtpStatus s) {
    return std::string(StatusName(s));
}

// Copies a canned reply and sets how the fake server delivers it; pauseMs is the delay used by the
// timed kinds such as Split, Slow and Answer.
CtpReply With(CtpReply r, Kind kind, int pauseMs = 0) {
    r.kind = kind;
    r.pauseMs = pauseMs;
    return r;
}

} // namespace

// ---- Framing --------------------------------------------------------------------------------------

TEST(CtpFraming, RequestBytes) {
    std::string out;
    // With no options the body is only the closing empty line "\r\n", hence Content-Length 2.
    ASSERT_EQ(BuildRequest("keepalive", {}, out), TCtpStatus::Ok);
    EXPECT_EQ(out, "CMD keepalive CTP/1.0\r\nContent-Length:2\r\n\r\n\r\n");

    // The length counts the whole body, its closing empty line included.
    const TCtpOption list[] = {{"list", std::nullopt}};
    ASSERT_EQ(BuildRequest("getoraystate", list, out), TCtpStatus::Ok);
    // The length is 9: "-list\r\n" is 7 bytes and the closing "\r\n" adds 2.
    EXPECT_EQ(out, "CMD getoraystate CTP/1.0\r\nContent-Length:9\r\n\r\n-list\r\n\r\n");

    // An empty value still has its blank; a missing one has none.
    const TCtpOption empty[] = {{"ssid", ""}, {"key", "a b"}};
    ASSERT_EQ(BuildRequest("cfgwnic", empty, out), TCtpStatus::Ok);
    // The length is 20: "-ssid \r\n" is 8 bytes, "-key a b\r\n" is 10, and the closing line adds
    // 2.
    EXPECT_EQ(out, "CMD cfgwnic CTP/1.0\r\nContent-Length:20\r\n\r\n-ssid \r\n-key a b\r\n\r\n");
}

TEST(CtpFraming, BuildRequestRefusesWhatWouldAddLines) {
    const std::string before = "unchanged";
    struct Case {
        const char* name;
        std::string_view command;
        TCtpOption option;
    } cases[] = {
        {"LF in a value", "cfgwnic", {"ssid", "home\n-key x"}},
        {"CR in a value", "cfgwnic", {"ssid", "home\r"}},
        {"NUL in a value", "cfgwnic", {"key", std::string_view("a\0b", 3)}},
        {"blank in an option name", "cfgwnic", {"ss id", "x"}},
        {"empty option name", "cfgwnic", {"", "x"}},
        {"blank in the command", "cfg usr", {"login", "a:b"}},
        {"CR LF in the command", "keepalive\r\n", {"x", std::nullopt}},
    };
    // Each case must fail with BadValue and leave out exactly as it was, so validation happens
    // before anything is written to the output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = before;
        EXPECT_EQ(S(BuildRequest(c.command, std::span(&c.option, 1), out)), "BadValue");
        EXPECT_EQ(out, before);
    }
}

// ---- Reply parsing (no socket) --------------------------------------------------------------------

TEST(CtpReplyParse, StatusLineAndLengthFrameTheReply) {
    struct Case {
        const char* name;
        std::string data;
        bool closed;
        TReplyParse expect;
        int status = 0;
        std::string body = "";
        std::size_t consumed = 0;
    } cases[] = {
        {"whole reply", "CTP/1.0 200 OK\r\nContent-Length:9\r\n\r\n-status 3", false, TReplyParse::Complete,
         200, "-status 3", 45},
        {"length with a blank, any case", "CTP/1.0 200 OK\r\ncontent-length: 2\r\nX-A:b\r\n\r\nab", false,
         TReplyParse::Complete, 200, "ab", 46},
        {"no reason phrase", "CTP/1.0 200\r\nContent-Length:0\r\n\r\n", false, TReplyParse::Complete, 200, "",
         33},
        {"bytes after the reply are not part of it", "CTP/1.0 200 OK\r\nContent-Length:1\r\n\r\nxCTP", false,
         TReplyParse::Complete, 200, "x", 37},
        {"200 in the body of an error",
         "CTP/1.0 401 Unauthorized\r\nContent-Length:14\r\n\r\n-info 200 OK\r\n", false,
         TReplyParse::Complete, 401, "-info 200 OK\r\n", 61},
        {"no length: open connection waits", "CTP/1.0 200 OK\r\n\r\n-a 1\r\n", false,
         TReplyParse::Incomplete},
        {"no length: the close ends the body", "CTP/1.0 200 OK\r\n\r\n-a 1\r\n", true, TReplyParse::Complete,
         200, "-a 1\r\n", 24},
        {"body shorter than announced", "CTP/1.0 200 OK\r\nContent-Length:10\r\n\r\n-a", true,
         TReplyParse::Incomplete},
        {"not CTP", "HTTP/1.1 200 OK\r\nContent-Length:0\r\n\r\n", false, TReplyParse::Malformed},
        {"garbage is refused from its first bytes", "hel", false, TReplyParse::Malformed},
        {"binary garbage", std::string("\0\x01\x02", 3), false, TReplyParse::Malformed},
        {"no status code", "CTP/1.0 OK\r\n\r\n", false, TReplyParse::Malformed},
        {"four-digit status", "CTP/1.0 2000 OK\r\n\r\n", false, TReplyParse::Malformed},
        {"version not a number", "CTP/x 200 OK\r\n\r\n", false, TReplyParse::Malformed},
        {"length not a number", "CTP/1.0 200 OK\r\nContent-Length:1x\r\n\r\n", false, TReplyParse::Malformed},
        {"negative length", "CTP/1.0 200 OK\r\nContent-Length:-1\r\n\r\n", false, TReplyParse::Malformed},
        {"two different lengths", "CTP/1.0 200 OK\r\nContent-Length:1\r\nContent-Length:2\r\n\r\nab", false,
         TReplyParse::Malformed},
        {"length over the limit",
         "CTP/1.0 200 OK\r\nContent-Length:" + std::to_string(kMaxReplyBody + 1) + "\r\n\r\n", false,
         TReplyParse::Malformed},
        {"header line without a colon", "CTP/1.0 200 OK\r\nbroken\r\n\r\n", false, TReplyParse::Malformed},
        {"head without an end over the limit", "CTP/1.0 200 OK\r\n" + std::string(kMaxReplyHead, 'x'), false,
         TReplyParse::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCtpReply reply;
        std::size_t consumed = 0;
        // Non-Complete cases check only the result, because reply and consumed are not compared
        // for them.
        ASSERT_EQ(ParseReply(c.data, c.closed, reply, consumed), c.expect);
        if (c.expect != TReplyParse::Complete) continue;
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(consumed, c.consumed);
    }
}

TEST(CtpReplyParse, EveryCutOfAReplyWaitsForMore) {
    // The body is 13 bytes: "-status 3\r\n" is 11 and the closing "\r\n" adds 2.
    const std::string whole = "CTP/1.0 200 OK\r\nContent-Length:13\r\n\r\n-status 3\r\n\r\n";
    // Every strict prefix, the empty one included, must be Incomplete while the connection is
    // open. This keeps the early Malformed check (as for "hel") from firing on the start of a
    // valid reply.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        TCtpReply reply;
        std::size_t consumed = 0;
        EXPECT_EQ(ParseReply(std::string_view(whole).substr(0, n), false, reply, consumed),
                  TReplyParse::Incomplete)
            << n;
    }
}

// ---- Decoders (no socket) -------------------------------------------------------------------------

TEST(CtpDecode, OrayState) {
    EXPECT_EQ(DecodeOrayState("-status 3\r\n\r\n"), 3);
    EXPECT_EQ(DecodeOrayState("-status 2\r\n-status 4\r\n"), 4);               // the last line wins
    EXPECT_EQ(DecodeOrayState("-status 2\r\n-status busy\r\n"), std::nullopt); // ... even a bad one
    // Option names match whole: "-state" and "-statusx" are not "-status", so neither gives a
    // value.
    EXPECT_EQ(DecodeOrayState("-state 3\r\n-statusx 1\r\n"), std::nullopt);
    EXPECT_EQ(DecodeOrayState(""), std::nullopt);
}

TEST(CtpDecode, WifiConfigLinesAreMatchedByWholeOptionName) {
    // A key or SSID containing another option's text must not overwrite that option.
    const TDEVWiFi w = DecodeWifiConfig("-enable 1\r\n-ssid  my-key -enable net \r\n-authmode WPA2PSK\r\n"
                                        "-encryptype AES\r\n-key pa-ssid-x 9\r\n-dhcpen yes\r\n\r\n");
    EXPECT_EQ(w, (TDEVWiFi{1, "my-key -enable net", "WPA2PSK", "AES", "pa-ssid-x 9", 0}));
    EXPECT_EQ(DecodeWifiConfig(""), TDEVWiFi{});
}

TEST(CtpDecode, WifiScan) {
    // DecodeWifiScan appends to the list: the "kept" entry stays at index 0.
    std::vector<TWiFi2> list = {{"kept", 0, 0, 0, 0, ""}};
    DecodeWifiScan("Home Net,00:11:22:33:44:55,6,1,3,0, 78 \r\n"
                   ",00:11:22:33:44:66,1,1,1,1,50\r\n" // no SSID: skipped
                   "Cafe,x,11,n/a,2,4,40,extra\r\n"
                   "Short,x,3\r\n",
                   list);
    // The line without an SSID is dropped, so four entries remain: the kept one and three decoded
    // ones.
    ASSERT_EQ(list.size(), 4u);
    // The MAC column is not stored. Of the columns after the channel, a non-number gives 0 ("n/a"
    // in the Cafe line), the last field takes the rest of the line commas included, and a short
    // line leaves the missing fields at their defaults.
    EXPECT_EQ(list[1], (TWiFi2{"Home Net", 6, 1, 3, 0, "78"}));
    EXPECT_EQ(list[2], (TWiFi2{"Cafe", 11, 0, 2, 4, "40,extra"}));
    EXPECT_EQ(list[3], (TWiFi2{"Short", 3, 0, 0, 0, ""}));
    EXPECT_EQ(list[1].DisplayText(), "Home Net(78%)");
}

// ---- Exchanges with the fake camera ----------------------------------------------------------------

class CtpSessionTest : public ::testing::Test {
  protected:
    // The fake camera accepts admin/pw and answers each listed command with its canned body once
    // the connection is logged in.
    ctpcanned::CtpCamera camera{
        "admin",
        "pw",
        {{"getoraystate", "-status 3\r\n\r\n"},
         {"cfgwnic", "-enable 1\r\n-ssid Home\r\n-authmode WPA2PSK\r\n-encryptype AES\r\n"
                     "-key abc\r\n-dhcpen 1\r\n\r\n"},
         {"iwlist", "Home,m,6,1,3,0,78\r\nCafe,m,11,0,0,0,40\r\n\r\n"},
         {"restart", "\r\n"}}};
    CtpTestServer server{camera.Handler()};
    // Each test gets its own pool with the short kTest time-outs, so kept connections never carry
    // over between tests.
    TCtpPool pool{kTest};

    TCtpSession Session() { return pool.GetSession(server.Host(), server.Port()); }
};

TEST_F(CtpSessionTest, LoginRightAndWrongOnOneConnection) {
    auto s = Session();
    ASSERT_TRUE(s) << S(s.Status());
    // The wrong login is refused on the wire. The following read is refused too, because the
    // connection is not logged in, and the failed read sets state to 5.
    EXPECT_EQ(S(Login(*s, "admin", "nope")), "Refused");
    int state = -1;
    EXPECT_EQ(S(GetOrayState(*s, state)), "Refused");
    EXPECT_EQ(state, 5);
    EXPECT_EQ(S(Login(*s, " admin ", "\tpw ")), "Ok"); // both trimmed
    EXPECT_EQ(S(GetOrayState(*s, state)), "Ok");
    EXPECT_EQ(state, 3);
    EXPECT_TRUE(s->IsOpen()); // a refusal is a proper answer: the connection stays usable

    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 4u);
    // Four requests are seen: two logins and two reads, so index 2 is the good login. User and
    // password are sent as one "user:password" value; "-login admin:pw\r\n" is 17 bytes plus 2 for
    // the closing line, giving 19.
    EXPECT_EQ(seen[2].raw, "CMD cfgusr CTP/1.0\r\nContent-Length:19\r\n\r\n-login admin:pw\r\n\r\n");
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST_F(CtpSessionTest, WirelessCommands) {
    auto s = Session();
    ASSERT_TRUE(s);
    ASSERT_EQ(S(Login(*s, "admin", "pw")), "Ok");

    TDEVWiFi w;
    ASSERT_EQ(S(GetWifiConfig(*s, w)), "Ok");
    EXPECT_EQ(w, (TDEVWiFi{1, "Home", "WPA2PSK", "AES", "abc", 1}));

    std::vector<TWiFi2> aps;
    ASSERT_EQ(S(ScanWifiCtp(*s, aps)), "Ok");
    ASSERT_EQ(aps.size(), 2u);
    EXPECT_EQ(aps[1].DisplayText(), "Cafe(40%)");

    // The SSID and key are trimmed before sending, and no -dhcpen line goes out. The body is 11 +
    // 16 + 19 + 17 + 17 + 2 = 82 bytes.
    ASSERT_EQ(S(SetWifiConfig(*s, {1, " Home Net ", "WPA2PSK", "AES", "s3cret key ", 0})), "Ok");
    EXPECT_EQ(
        server.Requests().back().raw,
        "CMD cfgwnic CTP/1.0\r\nContent-Length:82\r\n\r\n"
        "-enable 1\r\n-ssid Home Net\r\n-authmode WPA2PSK\r\n-encryptype AES\r\n-key s3cret key\r\n\r\n");
}

TEST_F(CtpSessionTest, CommandsWithoutWhatTheyAskFor) {
    // The handler answers 200 to everything, but without the fields the client asks for. The only
    // scan line has no SSID.
    server.SetHandler([](const CtpRequest& r) {
        if (r.command == "getoraystate") return ctpcanned::Ok("-state 3\r\n\r\n");
        if (r.command == "iwlist") return ctpcanned::Ok(",m,1,1,1,1,10\r\n\r\n");
        return ctpcanned::Ok();
    });
    auto s = Session();
    ASSERT_TRUE(s);
    int state = -1;
    // A 200 without a "-status" line is NoData, not Ok, and the state is still set to 5 as on any
    // failed read.
    EXPECT_EQ(S(GetOrayState(*s, state)), "NoData");
    EXPECT_EQ(state, 5);
    std::vector<TWiFi2> aps;
    EXPECT_EQ(S(ScanWifiCtp(*s, aps)), "NoData");
    EXPECT_TRUE(aps.empty());
}

TEST_F(CtpSessionTest, UserValuesThatWouldBreakTheFramingAreRefusedBeforeSending) {
    auto s = Session();
    ASSERT_TRUE(s);
    // The NUL is inside the string, so the length 3 must be passed explicitly.
    const std::string nul("p\0w", 3);
    struct Case {
        const char* name;
        std::function<TCtpStatus(TCTPSocket&)> run;
    } cases[] = {
        {"LF in the user", [](TCTPSocket& k) { return Login(k, "ad\nmin", "pw"); }},
        {"CR LF and an option in the password",
         [](TCTPSocket& k) { return Login(k, "admin", "x\r\n-login admin:pw"); }},
        {"trailing CR LF in the password", [](TCTPSocket& k) { return Login(k, "admin", "pw\r\n"); }},
        {"NUL in the password", [&](TCTPSocket& k) { return Login(k, "admin", nul); }},
        {"colon in the user", [](TCTPSocket& k) { return Login(k, "admin:pw", "x"); }},
        {"LF in the SSID",
         [](TCTPSocket& k) {
             return SetWifiConfig(k, {1, "home\n-enable 0", "WPA2PSK", "AES", "k", 0});
         }},
        {"CR in the key",
         [](TCTPSocket& k) {
             return SetWifiConfig(k, {1, "home", "WPA2PSK", "AES", "k\rx", 0});
         }},
        {"LF in the auth mode",
         [](TCTPSocket& k) {
             return SetWifiConfig(k, {1, "home", "WPA\n", "AES", "k", 0});
         }},
        {"CR in the cipher",
         [](TCTPSocket& k) {
             return SetWifiConfig(k, {1, "home", "WPA2PSK", "\rAES", "k", 0});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(S(c.run(*s)), "BadValue");
    }
    // No case reached the camera, and the connection stays usable afterwards, because the values
    // are checked before anything is sent.
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_EQ(S(Login(*s, "admin", "pw")), "Ok"); // the connection was left as it was
}

// Each mode replaces the camera's answer to the first login. Whatever it did, a wrong password is
// refused afterwards, and a connection that gave a bad, cut or late reply is not kept.
TEST_F(CtpSessionTest, MisbehavingRepliesAreNeverTakenForSuccess) {
    const CtpReply ok = ctpcanned::Ok();
    CtpReply longer = ok;
    // The announced length is 10 bytes more than the body sent, so the client waits for bytes that
    // never come.
    longer.contentLength = ok.body.size() + 10;
    CtpReply shorter = ctpcanned::Ok("-a 1\r\n\r\n");
    // Only 2 bytes are announced, but the whole body is sent, so the rest arrives as unasked
    // bytes.
    shorter.contentLength = 2;
    CtpReply errorWith200 = ctpcanned::Status(401, "Unauthorized", "-error 200 OK\r\n\r\n");
    // With no length, only the close ends the body, so the reply is complete but the connection is
    // spent.
    CtpReply untilClose = ctpcanned::Ok("-a 1\r\n");
    untilClose.noContentLength = true;
    untilClose.closeAfter = true;
    CtpReply garbage = With(ctpcanned::Ok("hello camera\r\n\r\n"), Kind::Raw);
    CtpReply cutHead = With(ctpcanned::Ok("CTP/1.0 200"), Kind::Raw);
    cutHead.closeAfter = true;
    CtpReply mid = With(ctpcanned::Ok("-status 3\r\n-x 200 OK\r\n\r\n"), Kind::CloseMidReply);

    struct Case {
        const char* name;
        CtpReply reply;
        const char* expect;
        bool kept;
    } cases[] = {
        {"split in two writes", With(ok, Kind::Split, 200), "Ok", true},
        {"slow, within the time-out", With(ok, Kind::Slow, 2), "Ok", true},
        {"slow beyond the total time-out", With(ok, Kind::Slow, 40), "Timeout", false},
        {"late", With(ok, Kind::Answer, 2000), "Timeout", false},
        {"silence", With(ok, Kind::Silence), "Timeout", false},
        {"length longer than the body", longer, "Timeout", false},
        {"length shorter than the body", shorter, "BadReply", false},
        {"garbage", garbage, "BadReply", false},
        {"closed in the status line", cutHead, "Closed", false},
        {"closed mid-reply", mid, "Closed", false},
        {"200 in the body of an error", errorWith200, "Refused", true},
        {"no length, ended by the close", untilClose, "Ok", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctpcanned::CtpCamera cam("admin", "pw");
        std::atomic<bool> first{true};
        CtpTestServer srv([&](const CtpRequest& r) {
            // Only the first login gets the misbehaving reply; every later request, on any
            // connection, gets the normal camera's answer.
            if (r.command == "cfgusr" && first.exchange(false)) return c.reply;
            return cam.Answer(r);
        });
        TCtpPool p(kTest);
        {
            auto s = p.GetSession(srv.Host(), srv.Port());
            ASSERT_TRUE(s);
            EXPECT_EQ(S(Login(*s, "admin", "pw")), c.expect);
            // Whether the connection stays open decides whether it can go back to the pool.
            EXPECT_EQ(s->IsOpen(), c.kept);
            if (!c.kept) {
                EXPECT_EQ(S(Login(*s, "admin", "nope")), "Closed"); // a closed one stays closed
            }
        }
        // When the session ends, an open connection goes back to the pool as idle, and a closed
        // one is dropped.
        EXPECT_EQ(p.IdleCount(), c.kept ? 1u : 0u);
        auto again = p.GetSession(srv.Host(), srv.Port());
        ASSERT_TRUE(again);
        EXPECT_EQ(S(Login(*again, "admin", "nope")), "Refused");
        // A reused connection keeps the count at 1. A dropped one forces a new connection, so the
        // count is 2.
        EXPECT_EQ(srv.ConnectionCount(), c.kept ? 1 : 2);
    }
}

// With one receive per request, the rest of a split reply became the answer to the next request.
TEST_F(CtpSessionTest, SplitRepliesBelongToTheirOwnRequests) {
    // Every reply arrives in two writes 50 ms apart. The Ok, Refused, Ok, Refused sequence only
    // lines up if each exchange reads until its own reply is complete.
    server.SetHandler([this](const CtpRequest& r) { return With(camera.Answer(r), Kind::Split, 50); });
    auto s = Session();
    ASSERT_TRUE(s);
    EXPECT_EQ(S(Login(*s, "admin", "pw")), "Ok");
    EXPECT_EQ(S(Login(*s, "admin", "wrong")), "Refused");
    EXPECT_EQ(S(Keepalive(*s)), "Ok");
    EXPECT_EQ(S(Login(*s, "admin", "wrong")), "Refused");
    EXPECT_EQ(server.ConnectionCount(), 1);
}

// A camera that answers twice: the second, unasked "200" must not become the answer to the next login.
TEST_F(CtpSessionTest, UnaskedBytesBetweenRequestsCloseTheConnection) {
    server.SetHandler([this](const CtpRequest& r) {
        CtpReply reply = camera.Answer(r);
        if (r.index == 0) {
            // After the first reply, a second 200 head arrives 50 ms later with nothing asked for.
            reply.extra = ctpcanned::Ok().Head() + "\r\n";
            reply.extraPauseMs = 50;
        }
        return reply;
    });
    auto s = Session();
    ASSERT_TRUE(s);
    EXPECT_EQ(S(Login(*s, "admin", "wrong")), "Refused");
    // Waits until the extra bytes are on the wire, so the next login finds them already waiting.
    ASSERT_TRUE(server.WaitForExtras(1, 5s));
    EXPECT_EQ(S(Login(*s, "admin", "wrong")), "BadReply");
    EXPECT_FALSE(s->IsOpen());
    // The request count stays at 1: the unasked bytes are found and the connection is closed
    // before the second login is sent.
    EXPECT_EQ(server.RequestCount(), 1u); // found before sending
}

// A reply that comes after its time-out must not be read as the answer to a later request.
TEST_F(CtpSessionTest, LateReplyClosesTheConnection) {
    server.SetHandler([this](const CtpRequest& r) {
        // The 1500 ms delay outlasts the kTest time-outs, so the reply lands after the client has
        // given up.
        if (r.command == "getoraystate") return With(ctpcanned::Ok("-status 1\r\n\r\n"), Kind::Answer, 1500);
        return camera.Answer(r);
    });
    auto s = Session();
    ASSERT_TRUE(s);
    int state = 0;
    EXPECT_EQ(S(GetOrayState(*s, state)), "Timeout");
    EXPECT_EQ(state, 5);
    // The timed-out connection was closed, so the late "-status 1" is never read as the answer to
    // this login.
    EXPECT_EQ(S(Login(*s, "admin", "wrong")), "Closed");
    s.Reset();
    auto fresh = Session();
    ASSERT_TRUE(fresh);
    // A fresh session opens a new connection, which is not logged in, so the wrong password is
    // refused normally.
    EXPECT_EQ(S(Login(*fresh, "admin", "wrong")), "Refused");
}

// ---- The pool --------------------------------------------------------------------------------------

TEST_F(CtpSessionTest, PoolKeepsALiveConnectionAndReplacesADroppedOne) {
    {
        auto s = Session();
        ASSERT_TRUE(s);
        ASSERT_EQ(S(Login(*s, "admin", "pw")), "Ok");
    }
    // Ending the logged-in session returned its connection to the pool.
    EXPECT_EQ(pool.IdleCount(), 1u);
    {
        // Three requests are seen: the login, a keepalive sent when the idle connection is lent
        // out again, and the read, all on the first connection.
        auto s = Session(); // checked with a keepalive on the kept connection
        ASSERT_TRUE(s);
        EXPECT_EQ(pool.IdleCount(), 0u);
        int state = 0;
        EXPECT_EQ(S(GetOrayState(*s, state)), "Ok"); // still logged in: the same connection
        auto seen = server.Requests();
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[1].command, "keepalive");
        EXPECT_EQ(seen[1].raw, "CMD keepalive CTP/1.0\r\nContent-Length:2\r\n\r\n\r\n");
    }
    EXPECT_EQ(server.ConnectionCount(), 1);

    // The server closes every connection, so the pool's idle one is now dead on the server side.
    server.DropConnections();
    ASSERT_TRUE(server.WaitForOpenConnections(0, 5s));
    {
        auto s = Session();
        ASSERT_TRUE(s);
        int state = 0;
        // The dead idle connection was replaced: the new one is not logged in and the connection
        // count rises to 2.
        EXPECT_EQ(S(GetOrayState(*s, state)), "Refused"); // a new connection is not logged in
        EXPECT_EQ(server.ConnectionCount(), 2);
        // ReleaseSession empties the handle. Afterwards the pool holds nothing idle and the server
        // sees no open connection, so the connection is closed rather than kept.
        pool.ReleaseSession(s);
        EXPECT_FALSE(s);
    }
    EXPECT_EQ(pool.IdleCount(), 0u);
    EXPECT_TRUE(server.WaitForOpenConnections(0, 5s));
}

TEST(CtpPool, NoSessionForANameOrARefusedConnection) {
    TCtpPool pool(kTest);
    // Only dotted IPv4 literals are accepted. A name, an empty string, five parts, an octet of 256
    // and a leading blank all fail with BadHost before any connect.
    for (const char* host : {"camera.local", "", "127.0.0.1.5", "127.0.0.256", " 127.0.0.1"}) {
        SCOPED_TRACE(host);
        auto s = pool.GetSession(host, 80);
        EXPECT_FALSE(s);
        EXPECT_EQ(S(s.Status()), "BadHost");
    }

    // A port that is bound but not listening refuses connections.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // Port 0 lets the system pick a free port, and getsockname then reads which one was chosen.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    auto s = pool.GetSession("127.0.0.1", ntohs(sa.sin_port));
    // The failure may show either from GetSession or from the first request, so the check takes
    // whichever one applies.
    EXPECT_EQ(S(s ? Keepalive(*s) : s.Status()), "ConnectFailed");
    s.Reset();
    EXPECT_EQ(pool.IdleCount(), 0u);
    close(fd);
}

// Callers on several threads each log in with their own account and read a state that depends on it:
// a connection lent to two callers at once, or a reply read by the wrong one, shows as a wrong value.
TEST(CtpPool, ConcurrentCallersNeverShareAConnection) {
    std::mutex m;
    std::map<int, int> userOf; // connection -> logged-in account number
    CtpTestServer server([&](const CtpRequest& r) {
        CtpReply reply = ctpcanned::Status(401, "Unauthorized");
        std::lock_guard lock(m);
        if (r.command == "keepalive") {
            reply = ctpcanned::Ok();
        } else if (r.command == "cfgusr") {
            const std::string login = r.Option("login").value_or("");
            // Threads are numbered 0..5, so in "userN:pwN" the digit N is login[4]. The size check
            // keeps shorter logins from reading past the end.
            const int n = login.size() > 5 ? login[4] - '0' : -1;
            // The login counts only if it matches the exact pattern for that digit. Any other
            // login clears the connection's account.
            if (login == "user" + std::to_string(n) + ":pw" + std::to_string(n)) {
                userOf[r.connection] = n;
                reply = ctpcanned::Ok();
            } else {
                userOf.erase(r.connection);
            }
        } else if (r.command == "getoraystate" && userOf.contains(r.connection)) {
            reply = ctpcanned::Ok("-status " + std::to_string(userOf[r.connection]) + "\r\n\r\n");
        }
        // Every other request is answered in two writes, so split replies also mix with the
        // threads' interleaving.
        if (r.index % 2 == 1) reply = With(reply, Kind::Split, 1);
        return reply;
    });
    // The second argument caps idle connections, which is why at most 2 may remain idle at the
    // end.
    TCtpPool pool({1000, 5000}, 2);
    constexpr int kThreads = 6, kRounds = 15;
    std::atomic<int> good{0};
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                auto s = pool.GetSession(server.Host(), server.Port());
                int state = -1;
                TCtpStatus login =
                    s ? Login(*s, "user" + std::to_string(t), "pw" + std::to_string(t)) : s.Status();
                TCtpStatus read = login == TCtpStatus::Ok ? GetOrayState(*s, state) : login;
                // A state other than t means this thread read a reply meant for another account's
                // connection.
                if (read == TCtpStatus::Ok && state == t) {
                    ++good;
                } else {
                    std::lock_guard lock(m);
                    failures.push_back("thread " + std::to_string(t) + ": " + S(read) + " state " +
                                       std::to_string(state));
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good, kThreads * kRounds);
    // gtest builds the streamed message only when the check fails, so front() is reached only when
    // failures is not empty.
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_LE(pool.IdleCount(), 2u);
}

// ---- Restart ---------------------------------------------------------------------------------------

TEST_F(CtpSessionTest, RestartGoesOutOnTheLoggedInConnection) {
    {
        auto s = Session();
        ASSERT_TRUE(s);
        ASSERT_EQ(S(Login(*s, "admin", "pw")), "Ok");
    }
    std::promise<TCtpStatus> done;
    // The restart runs on a pool worker and reports its outcome through the callback, which the
    // promise turns into a future the test can wait on.
    ASSERT_TRUE(pool.RestartCamera(server.Host(), server.Port(), [&](TCtpStatus s) { done.set_value(s); }));
    auto outcome = done.get_future();
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(S(outcome.get()), "Ok"); // 401 if it had gone out on a connection that is not logged in
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].raw, "CMD restart CTP/1.0\r\nContent-Length:2\r\n\r\n\r\n");
    // The restart used the idle connection that had logged in. On any other connection the camera
    // would have answered 401, not Ok.
    EXPECT_EQ(seen[2].connection, 1);
}

TEST(CtpPool, ItsEndCancelsAndJoinsTheRestartWorker) {
    CtpTestServer server([](const CtpRequest& r) {
        // The restart is never answered, so only cancellation can end its wait within the test's
        // time.
        return r.command == "restart" ? With(ctpcanned::Ok(), Kind::Silence) : ctpcanned::Ok();
    });
    std::promise<TCtpStatus> done;
    auto outcome = done.get_future();
    TCtpSession outliving;
    const auto start = std::chrono::steady_clock::now();
    {
        TCtpPool pool; // the real time-outs: only the cancel can end the restart's wait early
        // This session is taken before the shutdown and ended only after the pool is gone.
        outliving = pool.GetSession(server.Host(), server.Port());
        ASSERT_TRUE(outliving);
        ASSERT_TRUE(
            pool.RestartCamera(server.Host(), server.Port(), [&](TCtpStatus s) { done.set_value(s); }));
        // Shutdown only runs once the restart is known to be on the wire and waiting for its
        // reply.
        ASSERT_TRUE(server.WaitForRequests(1, 10s));
        ASSERT_EQ(server.Requests()[0].command, "restart");
        pool.Shutdown();
        // The worker was joined: its outcome is there without waiting.
        ASSERT_EQ(outcome.wait_for(0s), std::future_status::ready);
        EXPECT_EQ(S(outcome.get()), "Cancelled");
        // After Shutdown the pool refuses new restarts and answers new sessions with Cancelled.
        EXPECT_FALSE(pool.RestartCamera(server.Host(), server.Port()));
        EXPECT_EQ(S(pool.GetSession(server.Host(), server.Port()).Status()), "Cancelled");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s); // far below the 60 s reply time-out
    // A session may outlive its pool; ending it just closes its connection.
    EXPECT_EQ(S(Keepalive(*outliving)), "Cancelled");
    outliving.Reset();
    // Resetting the outliving session closes its connection, so the server ends with no open
    // connections.
    EXPECT_TRUE(server.WaitForOpenConnections(0, 5s));
}
