/*
 * Drives the CGI camera client against a fake camera on loopback. The pure grammar helpers come
 * first: reading var statements, whole integers, version order and DDNS status. Then come the
 * exact requests each operation sends, how answers are read, the per-camera caches keyed by MAC,
 * values refused before any request, misbehaving servers and multipart uploads. FakeCamera maps
 * request paths to handlers that tests swap between calls, and the server's request counts prove
 * what was sent and what came from a cache. FastConfig keeps time-outs long for normal runs;
 * ShortConfig shortens them for faults that must wait them out.
 */
#include "discovery/CgiCamera.h"

#include "support/HttpTestServer.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qm::cgi;
using qm::test::Handler;
using qm::test::HttpTestServer;
using qm::test::Reply;
using qm::test::SeenRequest;
namespace canned = qm::test::canned;
using namespace std::chrono_literals;

// ---- Grammar ------------------------------------------------------------------------------------------

TEST(CgiGrammar, ValuesAreDecodedByTheGrammarAndMatchedByWholeName) {
    struct Case {
        const char* answer;
        const char* name;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"var wifi_ssid=\"home\";", "wifi_ssid", "home"},
        {"var wifi_ssid='home';", "wifi_ssid", "home"},
        {"var s='say \"hi\"';", "s", "say \"hi\""},
        {"var s=\"a\\\"b\\\\c\\x41\\n\\'\";", "s", "a\"b\\cA\n'"},
        {"var s=\"semi;colon\";", "s", "semi;colon"},
        {"var  n = -5 ;", "n", "-5"},
        {"var e=\"\";var f=;", "e", ""},
        {"var e=\"\";var f=;", "f", ""},
        {"factory_index=10;", "factory_index", "10"},
        {"var a=1;\r\nvar a=2;", "a", "1"},
        // Whole names: a prefix of another name, or a name inside another statement's value, is no match.
        {"var wifi_key1_bits=64;var wifi_key1=\"k\";", "wifi_key1", "k"},
        {"var wifi_key1_bits=64;var wifi_key1=\"k\";", "wifi_key1_bits", "64"},
        {"var wifi_key1_bits=64;", "wifi_key1", std::nullopt},
        {"var wifi_ssid=\"wifi_key1=x;\";var wifi_key1=\"real\";", "wifi_key1", "real"},
        {"var wifi_ssid=\"wifi_key1=x;\";", "wifi_ssid", "wifi_key1=x;"},
        {"var ap_ssid[10]='ten';var ap_ssid[1]='one';", "ap_ssid[1]", "one"},
        // Missing, broken or not a value: nothing, and the next statement still reads.
        {"var x=1;", "y", std::nullopt},
        {"var x=1;", "X", std::nullopt},
        {"var x=\"a\"", "x", std::nullopt},
        {"var x=12", "x", std::nullopt},
        {"var x=\"a\"+\"b\";var y=2;", "x", std::nullopt},
        {"var x=\"a\"+\"b\";var y=2;", "y", "2"},
        {"var x=\"unterminated\nvar y=2;", "y", "2"},
        {"var x=1\nvar y=2;", "y", "2"},
        {"<html>var x=1;</html>", "x", std::nullopt},
        {"", "x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " / " + c.name);
        // Each case reads one name from its own answer, so a miss on one name cannot hide behind
        // another case.
        EXPECT_EQ(CgiValue(c.answer, c.name), c.value);
    }
}

TEST(CgiGrammar, IntegersAreWholeDecimalNumbers) {
    struct Case {
        const char* answer;
        std::optional<int> value;
    };
    // A value counts only if the whole text, once quotes and surrounding blanks are removed, is an
    // optionally signed decimal within int range. 99999999999 exceeds 2147483647, so it gives
    // nothing rather than a wrapped number. A missing name also gives nothing.
    const Case cases[] = {
        {"var n=12;", 12},
        {"var n=-5;", -5},
        {"var n=+7;", 7},
        {"var n='3';", 3},
        {"var n=\" 4 \";", 4},
        {"var n=abc;", std::nullopt},
        {"var n=1.5;", std::nullopt},
        {"var n=12abc;", std::nullopt},
        {"var n=99999999999;", std::nullopt},
        {"var n=;", std::nullopt},
        {"var m=1;", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(CgiInt(c.answer, "n"), c.value);
    }
}

TEST(CgiGrammar, OnlyATextThatBeginsWithAVarStatementIsACameraAnswer) {
    EXPECT_TRUE(IsCgiAnswer("var a=1;"));
    EXPECT_TRUE(IsCgiAnswer(" \r\nvar wifi_ssid='x';\r\nvar b=2;"));
    EXPECT_FALSE(IsCgiAnswer(""));
    EXPECT_FALSE(IsCgiAnswer("a=1;")); // no "var": a settings file, not a program's answer
    EXPECT_FALSE(IsCgiAnswer("<html><body>401 Unauthorized</body></html>"));
    // Any leading text other than blanks rules the answer out, even with a statement later on.
    EXPECT_FALSE(IsCgiAnswer("garbage var a=1;"));
    // An unclosed string makes the text no answer.
    EXPECT_FALSE(IsCgiAnswer("var a=\"open"));
    // The literal starts with a zero byte, so its length of 11 (three bytes plus "var a=1;") is
    // given explicitly; as a plain C string it would be empty.
    EXPECT_FALSE(IsCgiAnswer(std::string("\x00\xff\x10var a=1;", 11)));
}

TEST(CgiGrammar, VersionsCompareNumericallyPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"48.10.0.1", "48.2.0.121", 1},  {"48.1.9.9", "48.2.0.121", -1},
        {"48.2.0.121", "48.2.0.121", 0}, {"48.2.0.9", "48.2.0.121", -1},
        {"48.2", "48.2.0.0", 0},         {"48.2.1", "48.2.0.121", 1},
        {"", "48.2.0.121", -1},          {"48.2.0.121a", "48.2.0.121", 0},
        {"49", "48.99.99.99", 1},        {"48.99999999999999999999999", "48.3", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(CompareVersions(c.a, c.b), c.order);
        // Swapping the arguments must negate the result, so every case is checked in both
        // directions.
        EXPECT_EQ(CompareVersions(c.b, c.a), -c.order);
    }
}

TEST(CgiGrammar, DdnsStatusFollowsTheFirstMissingSetting) {
    // Fields in order: index, server, port, id, password, status. The status field holds -1 yet
    // the result is dsReady, so the status passed in does not decide it.
    const TFactoryDdns ready{"10", "ddns.example", "808", "cam123", "pw", -1};
    EXPECT_EQ(DdnsStatusOf(ready), dsReady);
    struct Case {
        const char* what;
        std::function<void(TFactoryDdns&)> change;
        int status;
    };
    // The checks run in the order index, then server and port, then id. Cases that clear two
    // fields show that the earlier check wins: "no index" also clears the server and still gives
    // dsNoIndex. An index other than "10" gives dsOtherIndex, and a port of "0" counts as missing.
    const Case cases[] = {
        {"no index",
         [](TFactoryDdns& d) {
             d.DdnsIndex.clear();
             d.DdnsServerName.clear();
         },
         dsNoIndex},
        {"other index",
         [](TFactoryDdns& d) {
             d.DdnsIndex = "3";
             d.DdnsId.clear();
         },
         dsOtherIndex},
        {"no server", [](TFactoryDdns& d) { d.DdnsServerName.clear(); }, dsNoServer},
        {"no port", [](TFactoryDdns& d) { d.DdnsServerPort.clear(); }, dsNoServer},
        {"port 0",
         [](TFactoryDdns& d) {
             d.DdnsServerPort = "0";
             d.DdnsId.clear();
         },
         dsNoServer},
        {"no id", [](TFactoryDdns& d) { d.DdnsId.clear(); }, dsNoId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TFactoryDdns d = ready;
        c.change(d);
        EXPECT_EQ(DdnsStatusOf(d), c.status);
    }
}

TEST(CgiTargetTest, BaseUrlLeavesOutPort80AndTargetsCopyTheCamera) {
    qm::TDevInfo dev;
    dev.Mac = "00:11:22:33:44:55";
    dev.IP = "192.168.1.20";
    dev.HttpPort = 80;
    dev.Version = "48.2.0.121";
    const TCgiTarget t = CgiTarget(dev, "admin", "pw");
    // Port 80 is left out of the URL; 8080 is kept.
    EXPECT_EQ(BaseUrl(t), "http://192.168.1.20");
    EXPECT_EQ(t.Mac, dev.Mac);
    EXPECT_EQ(t.Version, dev.Version);
    EXPECT_EQ(t.User, "admin");
    EXPECT_EQ(t.Password, "pw");
    dev.HttpPort = 8080;
    EXPECT_EQ(BaseUrl(CgiTarget(dev, "", "")), "http://192.168.1.20:8080");
}

// ---- A camera on loopback -----------------------------------------------------------------------------

const std::string kParams =
    "var wifi_enable=1;\r\nvar wifi_ssid=\"home\";\r\nvar wifi_mode=0;\r\nvar wifi_encrypt=4;\r\n"
    "var wifi_authtype=2;\r\nvar wifi_defkey=1;\r\nvar wifi_keyformat=1;\r\n"
    "var wifi_key1_bits=64;\r\nvar wifi_key1=\"k1\";\r\nvar wifi_key2=\"\";\r\n"
    "var wifi_key2_bits=-1;\r\nvar wifi_wpa_psk=\"passphrase\";\r\n";
const std::string kFactory =
    "var factory_index=10;\r\nvar factory_server=\"ddns.example\";\r\nvar factory_port=808;\r\n"
    "var factory_user=\"cam123\";\r\nvar factory_passwd=\"idpw\";\r\n";
const std::string kScanResult =
    "var ap_number=2;\r\nvar ap_ssid[0]=\" office \";\r\nvar ap_mac[0]=\"00:AA:BB:CC:DD:EE\";\r\n"
    "var ap_security[0]=3;\r\nvar ap_dbm0[0]=' 70 ';\r\nvar ap_dbm1[0]='-40';\r\n"
    "var ap_mode[0]=0;\r\nvar ap_ssid[1]=\"guest\";\r\nvar ap_dbm0[1]='55';\r\n"
    "var ap_mode[1]=1;\r\n";

// Answers each program by its path; every path not set gets a 404 page.
class FakeCamera {
  public:
    // Every program the tests use gets its normal reply; only /reboot.cgi requires Basic
    // authorization for admin/secret. The scan paths carry a double slash because the client's
    // requests arrive that way, as the expected targets below show. The server starts last, once
    // every handler is in place.
    explicit FakeCamera(std::string mac = "00:11:22:33:44:55") : mac_(std::move(mac)) {
        Answer("/get_params.cgi", kParams);
        Answer("//wifi_scan.cgi", "var result=\"ok\";");
        Answer("//get_wifi_scan_result.cgi", kScanResult);
        Answer("/set_wifi.cgi", "<html><meta http-equiv=\"refresh\" content=\"0;url=rebootme.htm\"></html>");
        Set("/reboot.cgi", canned::BasicAuth("admin", "secret", "<html>restarting</html>"));
        Answer("/get_factory_param.cgi", kFactory);
        Answer("/set_ddns.cgi", "var result=\"ok\";");
        Answer("/get_status.cgi", "var sys_ver=\"48.10.0.1\";\r\nvar alias=\"cam\";\r\n");
        Answer("/upgrade_firmware.cgi", "var result=\"ok\";");
        Answer("/upgrade_htmls.cgi", "var result=\"ok\";");
        EXPECT_TRUE(server_.Start([this](const SeenRequest& req) { return Serve(req); }));
    }

    // Handlers can be replaced while the server is answering, so the map is guarded by the same
    // mutex that Serve takes.
    void Set(const std::string& path, Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_[path] = std::move(handler);
    }
    void Set(const std::string& path, Reply reply) { Set(path, canned::Always(std::move(reply))); }
    void Answer(const std::string& path, std::string body) {
        Set(path, canned::Status(200, std::move(body)));
    }
    // Every program answers the same.
    void SetAll(Reply reply) {
        // Both the registered handlers and the fallback get the reply, so paths never registered
        // answer the same way.
        std::lock_guard lock(mutex_);
        for (auto& [path, handler] : handlers_)
            handler = canned::Always(reply);
        fallback_ = canned::Always(std::move(reply));
    }

    // The account matches what reboot.cgi's Basic check accepts; the port is whatever the server
    // was given.
    TCgiTarget Target() const {
        TCgiTarget t;
        t.Mac = mac_;
        t.IP = "127.0.0.1";
        t.HttpPort = server_.Port();
        t.User = "admin";
        t.Password = "secret";
        return t;
    }
    HttpTestServer& Server() { return server_; }
    // Request targets in arrival order, query strings included.
    std::vector<std::string> Targets() const {
        std::vector<std::string> out;
        for (const SeenRequest& r : server_.Requests())
            out.push_back(r.target);
        return out;
    }

  private:
    // The handler is copied under the lock and called outside it, so a slow handler does not block
    // Set on the test thread. Unknown paths use the fallback, and when there is no fallback they
    // get a 404.
    Reply Serve(const SeenRequest& req) {
        Handler h;
        {
            std::lock_guard lock(mutex_);
            const auto it = handlers_.find(req.Path());
            h = it != handlers_.end() ? it->second : fallback_;
        }
        return h ? h(req) : canned::Status(404);
    }

    std::string mac_;
    // Guards handlers_ and fallback_.
    std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    Handler fallback_;
    HttpTestServer server_; // last: stops before the handlers go
};

TCgiConfig FastConfig() {
    TCgiConfig c;
    c.probeTimeout = c.settingTimeout = c.statusTimeout = c.uploadTimeout = 5000ms; // only a fault waits this
    // A scan pause of 1 ms keeps the scans in these tests from adding noticeable time.
    c.scanPause = 1ms;
    return c;
}

// For the fault tests: a silent or cut reply ends at a 300 ms time-out instead of 5 s.
TCgiConfig ShortConfig() {
    TCgiConfig c = FastConfig();
    c.probeTimeout = c.settingTimeout = c.statusTimeout = c.uploadTimeout = 300ms;
    return c;
}

// The PSK has blanks on both sides; the requests test expects "wpa_psk=passphrase", so the client
// trims it before sending.
TCgiWifiParams SomeWifi() {
    TCgiWifiParams p;
    p.WifiEnable = 1;
    p.WifiSsid = "home";
    p.WifiEncrypt = 4;
    p.WifiAuthType = 2;
    p.WifiDefKey = 1;
    p.WifiKeyFormat = 1;
    p.WifiKey1 = "k1";
    p.WifiKey1Bits = 64;
    p.WifiWpaPsk = " passphrase ";
    return p;
}

// The server name has blanks. The request carries "proxy_svr=ddns.example", while the cache keeps
// the value as given, as the DDNS cache test checks.
TFactoryDdns SomeDdns() {
    return TFactoryDdns{"10", " ddns.example ", "808", "cam123", "idpw", dsReady};
}

// Builds the expected header independently of the client under test.
std::string Auth(const std::string& user, const std::string& password) {
    return "Basic " + canned::Base64(user + ":" + password);
}

// ---- Requests as the camera sees them ----------------------------------------------------------------

TEST(CgiCameraRequests, EachOperationSendsItsExactUrlAndOnlyTheRestartCarriesAuthorization) {
    FakeCamera cam;
    TCgiCamera client(FastConfig());
    TCgiTarget target = cam.Target();
    target.User = " admin "; // the account is trimmed
    // A trailing tab is trimmed too.
    target.Password = "secret\t";

    struct Case {
        const char* name;
        std::function<TCgiResult()> call;
        std::vector<std::string> targets;
        std::vector<bool> auth;
    };
    // SetWifi sends set_wifi.cgi and then reboot.cgi, and only the reboot carries Authorization.
    // SetDdns puts the DDNS id and password into user and pwd, and the camera account into
    // loginuse and loginpas. Wireless fields not set in SomeWifi go out empty or as 0.
    const Case cases[] = {
        {"CheckLogin",
         [&] { return client.CheckLogin(target); },
         {"/get_params.cgi?user=admin&pwd=secret"},
         {false}},
        {"ScanWifi",
         [&] { return TCgiResult(client.ScanWifi(target)); },
         {"//wifi_scan.cgi?user=admin&pwd=secret", "//get_wifi_scan_result.cgi?user=admin&pwd=secret"},
         {false, false}},
        {"GetWifiParams",
         [&] { return TCgiResult(client.GetWifiParams(target)); },
         {"/get_params.cgi?user=admin&pwd=secret"},
         {false}},
        {"SetWifi",
         [&] { return client.SetWifi(target, SomeWifi()); },
         {"/set_wifi.cgi?next_url=rebootme.htm&user=admin&pwd=secret&channel=5&enable=1&ssid=home&mode=0"
          "&encrypt=4&authtype=2&keyformat=1&defkey=1&key1=k1&key2=&key3=&key4=&key1_bits=64&key2_bits=0"
          "&key3_bits=0&key4_bits=0&wpa_psk=passphrase",
          "/reboot.cgi?next_url=reboot.htm"},
         {false, true}},
        {"GetFactoryDdns",
         [&] { return TCgiResult(client.GetFactoryDdns(target, false)); },
         {"/get_factory_param.cgi?user=admin&pwd=secret"},
         {false}},
        {"SetDdns",
         [&] { return client.SetDdns(target, SomeDdns()); },
         {"/set_ddns.cgi?service=11&user=cam123&pwd=idpw&host=&proxy_svr=ddns.example&proxy_port=808"
          "&restart_dyndns=&loginuse=admin&loginpas=secret"},
         {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting before each call lets the loop check only the requests that call added, on one
        // server shared by all cases.
        const std::size_t before = cam.Server().RequestCount();
        const TCgiResult r = c.call();
        EXPECT_TRUE(r.Ok()) << ToString(r.Error) << " " << r.HttpStatus;
        EXPECT_EQ(r.HttpStatus, 200);
        const std::vector<SeenRequest> seen = cam.Server().Requests();
        ASSERT_EQ(seen.size(), before + c.targets.size());
        for (std::size_t i = 0; i < c.targets.size(); ++i) {
            const SeenRequest& req = seen[before + i];
            EXPECT_EQ(req.method, "GET");
            EXPECT_EQ(req.target, c.targets[i]);
            // Every request carries this fixed User-Agent.
            EXPECT_EQ(req.Header("User-Agent"), "MyIP");
            if (c.auth[i]) {
                EXPECT_EQ(req.Header("Authorization"), Auth("admin", "secret"));
            } else {
                EXPECT_FALSE(req.HasHeader("Authorization"));
            }
        }
    }
}

TEST(CgiCameraRequests, ValuesGoIntoTheUrlAsTheyAre) {
    FakeCamera cam;
    TCgiCamera client(FastConfig());
    TCgiWifiParams p = SomeWifi();
    p.WifiSsid = "Caf\xC3\xA9+;=/'\"x"; // UTF-8, and characters a camera reads literally
    p.WifiWpaPsk = "a+b=c";
    ASSERT_TRUE(client.SetWifi(cam.Target(), p).Ok());
    const std::string target = cam.Server().Requests().at(0).target;
    // No percent-encoding takes place: the bytes appear in the target unchanged. The unsafe-value
    // cases show that %, &, #, ?, blanks and control characters are refused instead.
    EXPECT_NE(target.find("&ssid=Caf\xC3\xA9+;=/'\"x&mode="), std::string::npos) << target;
    EXPECT_NE(target.find("&wpa_psk=a+b=c"), std::string::npos) << target;
}

// ---- Answers read ---------------------------------------------------------------------------------------

TEST(CgiCameraAnswers, WirelessSettingsAreReadByName) {
    FakeCamera cam;
    TCgiCamera client(FastConfig());
    const TCgiWifiResult r = client.GetWifiParams(cam.Target());
    ASSERT_TRUE(r.Ok()) << ToString(r.Error);
    TCgiWifiParams expected;
    expected.WifiEnable = 1;
    expected.WifiSsid = "home";
    expected.WifiEncrypt = 4;
    expected.WifiAuthType = 2;
    expected.WifiDefKey = 1;
    expected.WifiKeyFormat = 1;
    expected.WifiKey1 = "k1"; // not the "wifi_key1_bits" before it
    expected.WifiKey1Bits = 64;
    // -1 is read from the answer; it is not a default.
    expected.WifiKey2Bits = -1;
    expected.WifiWpaPsk = "passphrase";
    EXPECT_EQ(r.Params, expected); // missing variables are empty or 0
}

TEST(CgiCameraAnswers, DdnsReadGivesTheStatusOfTheValues) {
    FakeCamera cam;
    TCgiCamera client(FastConfig());
    struct Case {
        std::string answer;
        int status;
    };
    // Ok() holds in every case. A readable answer that lacks settings is a successful read, and
    // its status names the first setting that is missing.
    const Case cases[] = {
        {kFactory, dsReady},
        {"var factory_index=;var factory_server=\"x\";", dsNoIndex},
        {"var factory_index=3;", dsOtherIndex},
        {"var factory_index=10;var factory_server=\"x\";var factory_port=0;var factory_user=\"u\";",
         dsNoServer},
        {"var factory_index=10;var factory_port=808;var factory_user=\"u\";", dsNoServer},
        {"var factory_index=10;var factory_server=\"x\";var factory_port=808;", dsNoId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Answer swaps the handler on the running camera, so all cases share one server.
        cam.Answer("/get_factory_param.cgi", c.answer);
        const TCgiDdnsResult r = client.GetFactoryDdns(cam.Target(), false);
        EXPECT_TRUE(r.Ok()) << ToString(r.Error);
        EXPECT_EQ(r.Ddns.DdnsStatus, c.status);
    }
    cam.Answer("/get_factory_param.cgi", kFactory);
    const TCgiDdnsResult r = client.GetFactoryDdns(cam.Target(), false);
    // The values come back unchanged from the camera's answer.
    EXPECT_EQ(r.Ddns, (TFactoryDdns{"10", "ddns.example", "808", "cam123", "idpw", dsReady}));
}

TEST(CgiCameraAnswers, ScanListsEveryAnnouncedAccessPointAndNoMore) {
    FakeCamera cam;
    TCgiCamera client(FastConfig());
    const TCgiScanResult r = client.ScanWifi(cam.Target());
    ASSERT_TRUE(r.Ok()) << ToString(r.Error);
    ASSERT_EQ(r.AccessPoints.size(), 2u);
    // Field order: SSID, mode, security, dbm0, dbm1, MAC. The camera's " office " and ' 70 ' come
    // back trimmed, and DisplayText is the SSID followed by dbm0 in parentheses.
    EXPECT_EQ(r.AccessPoints[0], (TWiFiRecord{"office", 0, 3, "70", "-40", "00:AA:BB:CC:DD:EE"}));
    EXPECT_EQ(r.AccessPoints[0].DisplayText(), "office(70)");
    // The camera said nothing of guest's security: unknown, not "open" and not the neighbour's.
    EXPECT_EQ(r.AccessPoints[1], (TWiFiRecord{"guest", 1, std::nullopt, "55", "", ""}));

    struct Case {
        const char* what;
        std::string answer;
        TCgiError error;
        std::vector<std::string> texts; // display texts when listed
    };
    // The announced count decides the list. A shortfall leaves empty records, and indexes at or
    // past the count, even one too long for any integer, are skipped. A count that is not a number
    // lists nothing without an error. A negative count, a non-numeric or empty index, or a text
    // that is no camera answer gives BadAnswer.
    const Case cases[] = {
        {"a third announced without statements",
         "var ap_number=3;var ap_ssid[0]='a';var ap_dbm0[0]='1';var ap_ssid[1]='b';var ap_dbm0[1]='2';",
         TCgiError::None,
         {"a(1)", "b(2)", "()"}},
        {"indexes beyond the count are skipped",
         "var ap_number=1;var ap_ssid[0]='a';var ap_ssid[1]='b';"
         "var ap_ssid[99999999999999999999]='c';",
         TCgiError::None,
         {"a()"}},
        {"no access points", "var ap_number=0;var ap_ssid[0]='a';", TCgiError::None, {}},
        {"a count that is not a number", "var ap_number=many;", TCgiError::None, {}},
        {"a negative count", "var ap_number=-1;", TCgiError::BadAnswer, {}},
        {"an index that is not a number",
         "var ap_number=2;var ap_ssid[0]='a';var ap_ssid[x]='b';",
         TCgiError::BadAnswer,
         {}},
        {"an empty index", "var ap_number=2;var ap_ssid[]='b';", TCgiError::BadAnswer, {}},
        {"not a camera answer", "<html>ap_number=1</html>", TCgiError::BadAnswer, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cam.Answer("//get_wifi_scan_result.cgi", c.answer);
        const TCgiScanResult s = client.ScanWifi(cam.Target());
        EXPECT_EQ(s.Error, c.error) << ToString(s.Error);
        std::vector<std::string> texts;
        for (const TWiFiRecord& ap : s.AccessPoints)
            texts.push_back(ap.DisplayText());
        EXPECT_EQ(texts, c.texts);
    }
}

// The count comes from the camera; it must not drive an allocation or a loop unbounded.
TEST(CgiCameraAnswers, AHugeAnnouncedCountIsBounded) {
    FakeCamera cam;
    TCgiCamera client(FastConfig());
    // 2147483647 is the largest int. The list is capped at kMaxAccessPoints, and the record with
    // index 5 still lands at position 5.
    cam.Answer("//get_wifi_scan_result.cgi",
               "var ap_number=2147483647;var ap_ssid[5]='five';var ap_ssid[100]='x';");
    const TCgiScanResult s = client.ScanWifi(cam.Target());
    ASSERT_TRUE(s.Ok()) << ToString(s.Error);
    ASSERT_EQ(s.AccessPoints.size(), static_cast<std::size_t>(kMaxAccessPoints));
    EXPECT_EQ(s.AccessPoints[5].ApSsid, "five");
}

TEST(CgiCameraAnswers, AScanThatDidNotStartIsNotRead) {
    FakeCamera cam;
    TCgiCamera client(FastConfig());
    // A start answer other than "ok" stops the scan before any results are asked for.
    cam.Answer("//wifi_scan.cgi", "var result=\"busy\";");
    const TCgiScanResult s = client.ScanWifi(cam.Target());
    EXPECT_EQ(s.Error, TCgiError::BadAnswer);
    EXPECT_TRUE(s.AccessPoints.empty());
    // Only the start request reached the camera.
    EXPECT_EQ(cam.Targets(), std::vector<std::string>{"//wifi_scan.cgi?user=admin&pwd=secret"});
}

TEST(CgiCameraAnswers, WirelessWriteOutcomes) {
    TCgiCamera client(FastConfig());
    {
        SCOPED_TRACE("settings not taken: no restart request");
        FakeCamera cam;
        // The write is not taken, so no restart request follows: one request in all.
        cam.Answer("/set_wifi.cgi", "var result=\"error\";");
        EXPECT_EQ(client.SetWifi(cam.Target(), SomeWifi()).Error, TCgiError::Refused);
        EXPECT_EQ(cam.Server().RequestCount(), 1u);
    }
    {
        SCOPED_TRACE("restart refused");
        FakeCamera cam;
        TCgiTarget t = cam.Target();
        t.Password = "wrong";
        // A body of just "rebootme.htm" counts as accepted. The wrong password fails only at
        // reboot.cgi, whose Basic check answers 401; this is reported as RestartFailed with that
        // status.
        cam.Answer("/set_wifi.cgi", "rebootme.htm");
        const TCgiResult r = client.SetWifi(t, SomeWifi());
        EXPECT_EQ(r.Error, TCgiError::RestartFailed);
        EXPECT_EQ(r.HttpStatus, 401);
        EXPECT_EQ(cam.Server().RequestCount(), 2u);
    }
    {
        SCOPED_TRACE("an empty password: the restart goes without authorization, as every other GET");
        FakeCamera cam;
        // Here reboot.cgi answers without checking credentials.
        cam.Answer("/reboot.cgi", "restarting");
        TCgiTarget t = cam.Target();
        t.Password.clear();
        EXPECT_TRUE(client.SetWifi(t, SomeWifi()).Ok());
        const auto seen = cam.Server().Requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].Path(), "/reboot.cgi");
        EXPECT_FALSE(seen[1].HasHeader("Authorization"));
    }
    {
        SCOPED_TRACE("DDNS write refused");
        FakeCamera cam;
        cam.Answer("/set_ddns.cgi", "var result=\"error\";");
        EXPECT_EQ(client.SetDdns(cam.Target(), SomeDdns()).Error, TCgiError::Refused);
    }
}

// ---- Per-camera caches ----------------------------------------------------------------------------------

TEST(CgiCameraCache, WirelessSettingsBelongToTheirCamera) {
    // Two cameras on separate ports, with different MACs, share one client, so its caches must be
    // keyed by MAC.
    FakeCamera first("00:11:22:33:44:01");
    FakeCamera second("00:11:22:33:44:02");
    second.Answer("/get_params.cgi", "var wifi_ssid=\"second-net\";var wifi_wpa_psk=\"second-key\";");
    TCgiCamera client(FastConfig());

    ASSERT_EQ(client.GetWifiParams(first.Target()).Params.WifiSsid, "home");
    const TCgiWifiResult two = client.GetWifiParams(second.Target());
    ASSERT_TRUE(two.Ok());
    EXPECT_EQ(two.Params.WifiSsid, "second-net");
    EXPECT_EQ(two.Params.WifiWpaPsk, "second-key");

    // Read again from the cache, each camera its own.
    EXPECT_EQ(client.GetWifiParams(first.Target()).Params.WifiSsid, "home");
    EXPECT_EQ(client.GetWifiParams(second.Target()).Params.WifiSsid, "second-net");
    // The repeated reads were served from the cache: still one request per camera.
    EXPECT_EQ(first.Server().RequestCount(), 1u);
    EXPECT_EQ(second.Server().RequestCount(), 1u);
    // The same camera by another spelling of its MAC.
    TCgiTarget dashed = first.Target();
    // The MAC spelled with dashes finds the same entry.
    dashed.Mac = "00-11-22-33-44-01";
    EXPECT_EQ(client.GetWifiParams(dashed).Params.WifiSsid, "home");
    EXPECT_EQ(first.Server().RequestCount(), 1u);

    // Writing to the second camera sends its own key and keeps what was taken.
    TCgiWifiParams p = client.GetWifiParams(second.Target()).Params;
    p.WifiSsid = "changed";
    second.Answer("/set_wifi.cgi", "rebootme.htm");
    ASSERT_TRUE(client.SetWifi(second.Target(), p).Ok());
    // Index 1, because index 0 is the first read. The cached PSK is sent although only the SSID
    // was changed.
    const std::string sent = second.Server().Requests().at(1).target;
    EXPECT_NE(sent.find("&ssid=changed&"), std::string::npos) << sent;
    EXPECT_NE(sent.find("&wpa_psk=second-key"), std::string::npos) << sent;
    // After a write is taken, the cache holds the written values, and the other camera's entry is
    // untouched.
    EXPECT_EQ(client.CachedWifi(second.Target().Mac)->WifiSsid, "changed");
    EXPECT_EQ(client.CachedWifi(first.Target().Mac)->WifiSsid, "home");

    // A failed read drops that camera's entry, and the next read asks the camera again.
    first.Set("/get_params.cgi", canned::Status(500));
    // With true this read reaches the camera despite the cached entry: the request count goes from
    // 1 to 2.
    const TCgiWifiResult failed = client.GetWifiParams(first.Target(), true);
    EXPECT_EQ(failed.Error, TCgiError::HttpStatus);
    EXPECT_EQ(failed.HttpStatus, 500);
    EXPECT_FALSE(client.CachedWifi(first.Target().Mac));
    EXPECT_TRUE(client.CachedWifi(second.Target().Mac));
    first.Answer("/get_params.cgi", "var wifi_ssid=\"fresh\";");
    EXPECT_EQ(client.GetWifiParams(first.Target()).Params.WifiSsid, "fresh");
    // The first read, the failed read and the fresh read.
    EXPECT_EQ(first.Server().RequestCount(), 3u);

    // A camera without a MAC is never cached.
    TCgiTarget anonymous = second.Target();
    // With no MAC, both reads below reach the camera.
    anonymous.Mac.clear();
    client.GetWifiParams(anonymous);
    client.GetWifiParams(anonymous);
    EXPECT_EQ(second.Server().RequestCount(), 5u); // read, write, restart, and these two
}

TEST(CgiCameraCache, DdnsSettingsBelongToTheirCameraAndAFailedReadLeavesNothing) {
    FakeCamera first("00:11:22:33:44:01");
    FakeCamera second("00:11:22:33:44:02");
    second.Answer("/get_factory_param.cgi", "var factory_index=;");
    TCgiCamera client(FastConfig());

    EXPECT_EQ(client.GetFactoryDdns(first.Target(), true).Ddns.DdnsId, "cam123");
    const TCgiDdnsResult two = client.GetFactoryDdns(second.Target(), true); // not the first camera's
    EXPECT_EQ(two.Ddns.DdnsStatus, dsNoIndex);
    EXPECT_EQ(two.Ddns.DdnsId, "");
    EXPECT_EQ(second.Server().RequestCount(), 1u);
    // This read, also passed true, comes from the entry: the request count stays at 1.
    EXPECT_EQ(client.GetFactoryDdns(first.Target(), true).Ddns.DdnsId, "cam123");
    EXPECT_EQ(first.Server().RequestCount(), 1u);

    // A write that was taken becomes the camera's entry.
    ASSERT_TRUE(client.SetDdns(second.Target(), SomeDdns()).Ok());
    const TCgiDdnsResult cached = client.GetFactoryDdns(second.Target(), true);
    // The cache keeps the blanks, although the request carried the trimmed name.
    EXPECT_EQ(cached.Ddns.DdnsServerName, " ddns.example ");
    EXPECT_EQ(cached.Ddns.DdnsStatus, dsReady);
    // Only the set_ddns request was added; the read after it was served from the entry.
    EXPECT_EQ(second.Server().RequestCount(), 2u);

    // Failed reads: the first camera's values are gone, not shown as the answer of the failure.
    first.Set("/get_factory_param.cgi", canned::Status(200, "<html>not here</html>"));
    // With false the read asks the camera although an entry exists. The html answer fails, and the
    // failure drops the entry.
    const TCgiDdnsResult bad = client.GetFactoryDdns(first.Target(), false);
    EXPECT_EQ(bad.Error, TCgiError::BadAnswer);
    // Every field is empty and the status is dsBadAnswer; the earlier values are not returned.
    EXPECT_EQ(bad.Ddns, (TFactoryDdns{"", "", "", "", "", dsBadAnswer}));
    EXPECT_FALSE(client.CachedDdns(first.Target().Mac));
    // Nothing is cached, so this read asks the camera again and fails the same way.
    EXPECT_EQ(client.GetFactoryDdns(first.Target(), true).Ddns.DdnsStatus, dsBadAnswer);
    EXPECT_EQ(first.Server().RequestCount(), 3u); // asked again, nothing cached

    // Forget drops this camera's entry.
    client.Forget(second.Target().Mac);
    EXPECT_FALSE(client.CachedDdns(second.Target().Mac));
}

// ---- Values that cannot go into a URL -------------------------------------------------------------------

TEST(CgiCameraUnsafe, AValueThatWouldChangeTheRequestIsRefusedAndNothingIsSent) {
    FakeCamera cam;
    TCgiCamera client(FastConfig());
    // A real file lets the upgrade reach its value check instead of failing with NoFile.
    const std::string file = (std::filesystem::temp_directory_path() / "qm-cgi-unsafe.zip").string();
    std::ofstream(file) << "PK";

    struct Case {
        const char* what;
        std::function<TCgiResult(const TCgiTarget&)> call;
        std::function<void(TCgiTarget&)> changeTarget;
        TCgiError error;
        const char* field;
    };
    // Each builder starts from the valid SomeWifi or SomeDdns values and changes one field, so the
    // only unsafe value is the one under test.
    auto setWifi = [&client](std::function<void(TCgiWifiParams&)> change) {
        return [&client, change](const TCgiTarget& t) {
            TCgiWifiParams p = SomeWifi();
            change(p);
            return client.SetWifi(t, p);
        };
    };
    auto setDdns = [&client](std::function<void(TFactoryDdns&)> change) {
        return [&client, change](const TCgiTarget& t) {
            TFactoryDdns d = SomeDdns();
            change(d);
            return client.SetDdns(t, d);
        };
    };
    auto login = [&client](const TCgiTarget& t) { return client.CheckLogin(t); };
    auto keep = [](TCgiTarget&) {};
    // Refused characters: &, #, ?, %, blank, tab, CR, LF and DEL. Field names the URL parameter
    // that would carry the value, so the DDNS id reports "user" and the upgrade password
    // "loginpas". An address with a path or a user part, or port 0, gives BadTarget with no field.
    const Case cases[] = {
        {"user with &", login, [](TCgiTarget& t) { t.User = "ad&min"; }, TCgiError::UnsafeValue, "user"},
        {"password with #", login, [](TCgiTarget& t) { t.Password = "a#b"; }, TCgiError::UnsafeValue, "pwd"},
        {"password with ?", [&](const TCgiTarget& t) { return TCgiResult(client.ScanWifi(t)); },
         [](TCgiTarget& t) { t.Password = "a?b"; }, TCgiError::UnsafeValue, "pwd"},
        {"password with %", [&](const TCgiTarget& t) { return TCgiResult(client.GetWifiParams(t, true)); },
         [](TCgiTarget& t) { t.Password = "100%"; }, TCgiError::UnsafeValue, "pwd"},
        {"ssid with a blank", setWifi([](TCgiWifiParams& p) { p.WifiSsid = "my net"; }), keep,
         TCgiError::UnsafeValue, "ssid"},
        {"ssid with a tab", setWifi([](TCgiWifiParams& p) { p.WifiSsid = "a\tb"; }), keep,
         TCgiError::UnsafeValue, "ssid"},
        {"key with a line break", setWifi([](TCgiWifiParams& p) { p.WifiKey3 = "a\r\nHost: x"; }), keep,
         TCgiError::UnsafeValue, "key3"},
        {"wpa key with &", setWifi([](TCgiWifiParams& p) { p.WifiWpaPsk = "a&enable=0"; }), keep,
         TCgiError::UnsafeValue, "wpa_psk"},
        {"ddns id with &", setDdns([](TFactoryDdns& d) { d.DdnsId = "x&service=1"; }), keep,
         TCgiError::UnsafeValue, "user"},
        {"ddns server with DEL", setDdns([](TFactoryDdns& d) { d.DdnsServerName = "a\x7f"; }), keep,
         TCgiError::UnsafeValue, "proxy_svr"},
        {"ddns read, user with #",
         [&](const TCgiTarget& t) { return TCgiResult(client.GetFactoryDdns(t, false)); },
         [](TCgiTarget& t) { t.User = "#"; }, TCgiError::UnsafeValue, "user"},
        {"upgrade, password with a blank",
         [&](const TCgiTarget& t) { return client.UpgradeFirmware(t, file); },
         [](TCgiTarget& t) { t.Password = "a b"; }, TCgiError::UnsafeValue, "loginpas"},
        {"address with a path", login, [](TCgiTarget& t) { t.IP = "127.0.0.1/x"; }, TCgiError::BadTarget, ""},
        {"address with a user part", login, [](TCgiTarget& t) { t.IP = "evil@127.0.0.1"; },
         TCgiError::BadTarget, ""},
        {"port 0", login, [](TCgiTarget& t) { t.HttpPort = 0; }, TCgiError::BadTarget, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TCgiTarget t = cam.Target();
        c.changeTarget(t);
        const TCgiResult r = c.call(t);
        EXPECT_EQ(r.Error, c.error) << ToString(r.Error);
        EXPECT_EQ(r.Field, c.field);
        // Status 0, since no request was made.
        EXPECT_EQ(r.HttpStatus, 0);
    }
    // No case sent anything to the camera.
    EXPECT_EQ(cam.Server().RequestCount(), 0u);
    std::filesystem::remove(file);
}

// ---- Cameras that misbehave -----------------------------------------------------------------------------

TEST(CgiCameraFaults, EveryOperationFailsOnAnAnswerThatIsNotTheCamerasOwn) {
    // The server fakes these replies: no answer at all, raw bytes that are not HTTP, a body cut
    // after 40 bytes, a 600 KiB body with and without Content-Length, and a 302 redirect, which
    // counts as an HTTP status error.
    Reply silence;
    silence.kind = Reply::Kind::Silence;
    Reply garbage;
    garbage.kind = Reply::Kind::Raw;
    garbage.body = std::string("\x16\x03\x01\x00\xa5garbage\r\n\r\n", 16);
    Reply cut = canned::Status(200, kParams + kFactory + "var result=\"ok\";rebootme.htm");
    cut.kind = Reply::Kind::CutBody;
    cut.cutAt = 40;
    // 600 * 1024 = 614400 blanks follow a start that looks valid; the client must give up with
    // NoAnswer rather than take it.
    Reply huge = canned::Status(200, "var result=\"ok\";rebootme.htm" + std::string(600 * 1024, ' '));
    Reply hugeUnsized = huge;
    hugeUnsized.noContentLength = true;
    Reply redirect = canned::Status(302);
    redirect.headers.emplace_back("Location", "/elsewhere.cgi");

    struct Case {
        const char* what;
        Reply reply;
        TCgiError read;  // reads: login, wireless, scan, DDNS
        TCgiError write; // wireless and DDNS writes
        int ddnsStatus;
    };
    // Reads are login, wireless read, scan and DDNS read; writes are the wireless and DDNS writes.
    // The DDNS status separates 401 (dsBadAnswer) from 404, redirect and transport failures
    // (dsNoAnswer). A 200 page from another web server is BadAnswer to reads but Refused to
    // writes.
    const Case cases[] = {
        {"401 page", canned::Status(401), TCgiError::HttpStatus, TCgiError::HttpStatus, dsBadAnswer},
        {"404 page", canned::Status(404), TCgiError::HttpStatus, TCgiError::HttpStatus, dsNoAnswer},
        {"redirect", redirect, TCgiError::HttpStatus, TCgiError::HttpStatus, dsNoAnswer},
        {"another web server", canned::Status(200, "<html><body>Welcome</body></html>"), TCgiError::BadAnswer,
         TCgiError::Refused, dsBadAnswer},
        {"Auth Failed", canned::Status(200, "var result=\"Auth Failed\";ok rebootme"), TCgiError::AuthFailed,
         TCgiError::AuthFailed, dsBadAnswer},
        {"garbage", garbage, TCgiError::NoAnswer, TCgiError::NoAnswer, dsNoAnswer},
        {"half an answer", cut, TCgiError::NoAnswer, TCgiError::NoAnswer, dsNoAnswer},
        {"huge answer", huge, TCgiError::NoAnswer, TCgiError::NoAnswer, dsNoAnswer},
        {"huge answer, unsized", hugeUnsized, TCgiError::NoAnswer, TCgiError::NoAnswer, dsNoAnswer},
        {"silence", silence, TCgiError::NoAnswer, TCgiError::NoAnswer, dsNoAnswer},
    };
    // One client serves every case, showing that a failure leaves no cached state behind.
    TCgiCamera client(ShortConfig());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeCamera cam;
        // Every path, registered or not, gives this reply.
        cam.SetAll(c.reply);
        const TCgiTarget t = cam.Target();
        const auto start = std::chrono::steady_clock::now();

        EXPECT_EQ(client.CheckLogin(t).Error, c.read);
        const TCgiWifiResult wifi = client.GetWifiParams(t);
        EXPECT_EQ(wifi.Error, c.read);
        EXPECT_EQ(wifi.Params, TCgiWifiParams{});
        const TCgiScanResult scan = client.ScanWifi(t);
        EXPECT_EQ(scan.Error, c.read);
        EXPECT_TRUE(scan.AccessPoints.empty());
        const TCgiDdnsResult ddns = client.GetFactoryDdns(t, true);
        EXPECT_EQ(ddns.Error, c.read);
        EXPECT_EQ(ddns.Ddns.DdnsStatus, c.ddnsStatus);
        EXPECT_EQ(client.SetWifi(t, SomeWifi()).Error, c.write);
        EXPECT_EQ(client.SetDdns(t, SomeDdns()).Error, c.write);
        // No failure leaves a cache entry.
        EXPECT_FALSE(client.CachedWifi(t.Mac));
        EXPECT_FALSE(client.CachedDdns(t.Mac));
        // Six requests (the scan stops after its first, no restart follows), none waiting past its time-out.
        EXPECT_EQ(cam.Server().RequestCount(), 6u);
        // 6 * 2s = 12 s bounds the six requests together, while each should end at the 300 ms
        // time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 6 * 2s);
    }
}

TEST(CgiCameraFaults, NothingListeningIsNoAnswer) {
    TCgiTarget t;
    {
        FakeCamera gone;
        // The camera is destroyed at the end of the block, so nothing listens on its port any
        // more.
        t = gone.Target();
    }
    TCgiCamera client(FastConfig());
    EXPECT_EQ(client.CheckLogin(t).Error, TCgiError::NoAnswer);
    // With no connection, the DDNS status is dsNoAnswer.
    EXPECT_EQ(client.GetFactoryDdns(t, false).Ddns.DdnsStatus, dsNoAnswer);
}

TEST(CgiCameraFaults, LoginCountsOnlyForACameraAnswerWithoutAuthFailed) {
    FakeCamera cam;
    TCgiCamera client(FastConfig());
    EXPECT_TRUE(client.CheckLogin(cam.Target()).Ok());
    // "Auth Failed" in the answer decides the result even next to valid settings.
    cam.Answer("/get_params.cgi", kParams + "var result=\"Auth Failed\";");
    EXPECT_EQ(client.CheckLogin(cam.Target()).Error, TCgiError::AuthFailed);
    cam.Set("/get_params.cgi", canned::BasicAuth("admin", "secret", kParams)); // wants a header it never gets
    const TCgiResult r = client.CheckLogin(cam.Target());
    // Reads send no Authorization, so the 401 comes back as HttpStatus.
    EXPECT_EQ(r.Error, TCgiError::HttpStatus);
    EXPECT_EQ(r.HttpStatus, 401);
}

// ---- Uploads ---------------------------------------------------------------------------------------------

class CgiCameraUpload : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory name joins the run's random seed and the test name, so tests and runs do
        // not share files; TearDown removes the whole directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("qm-cgi-upload-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        content_ = canned::PatternBody(70000); // every byte value, NUL included
        // The blank in the name must reach filename= unchanged.
        file_ = (dir_ / "fw 1.zip").string();
        std::ofstream(file_, std::ios::binary) << content_;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::string file_;
    std::string content_;
};

// The one part of a multipart/form-data body as the server received it.
struct FormPart {
    std::string headers;
    std::string content;
    int parts = 0;
};

// Returns the first part's headers and content, plus the number of parts. If the boundary is
// missing, the body does not open with it, or no closing delimiter follows the headers, the text
// fields stay empty. Example: one part gives two boundary matches, its opening and the closing
// one, so parts becomes 1.
FormPart ParseForm(const SeenRequest& req) {
    FormPart out;
    const std::string type = req.Header("Content-Type");
    const std::size_t at = type.find("boundary=");
    if (type.rfind("multipart/form-data;", 0) != 0 || at == std::string::npos) return out;
    // 9 is the length of "boundary=".
    const std::string boundary = "--" + type.substr(at + 9);
    const std::string& body = req.body;
    // p + 1 moves past the current match, so each occurrence is counted once.
    for (std::size_t p = body.find(boundary); p != std::string::npos; p = body.find(boundary, p + 1))
        ++out.parts;
    // With no match at all, parts becomes -1.
    --out.parts; // the closing boundary
    if (body.rfind(boundary + "\r\n", 0) != 0) return out;
    const std::size_t headEnd = body.find("\r\n\r\n");
    const std::size_t close = body.rfind("\r\n" + boundary + "--");
    // close < headEnd + 4 keeps the content length below from going negative and wrapping in
    // substr.
    if (headEnd == std::string::npos || close == std::string::npos || close < headEnd + 4) return out;
    // The headers lie between the CRLF ending the boundary line and the blank line. The content
    // runs from after the blank line to the CRLF before the closing delimiter.
    out.headers = body.substr(boundary.size() + 2, headEnd - boundary.size() - 2);
    out.content = body.substr(headEnd + 4, close - headEnd - 4);
    return out;
}

TEST_F(CgiCameraUpload, PostsTheFileAsOneFormPartWithTheCameraHeaders) {
    FakeCamera cam;
    TCgiCamera client(FastConfig());
    TCgiTarget t = cam.Target();
    t.Version = "48.1.9.9"; // before the upload port
    // The trailing blank is trimmed in loginuse.
    t.User = "admin ";
    const TCgiResult r = client.UpgradeFirmware(t, file_);
    ASSERT_TRUE(r.Ok()) << ToString(r.Error);
    ASSERT_EQ(cam.Server().RequestCount(), 1u);
    const SeenRequest req = cam.Server().Requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.version, "HTTP/1.1");
    EXPECT_EQ(req.target, "/upgrade_firmware.cgi?loginuse=admin&loginpas=secret");
    // The exact Accept header, including the repeated image/pjpeg.
    EXPECT_EQ(req.Header("Accept"),
              "image/gif, image/jpeg, image/pjpeg, image/pjpeg, application/x-shockwave-flash, */*");
    EXPECT_EQ(req.Header("Accept-Encoding"), "gzip,deflate");
    EXPECT_EQ(req.Header("Authorization"), Auth("admin", "secret"));
    // No Expect header, so the body goes out without waiting for a 100 Continue.
    EXPECT_FALSE(req.HasHeader("Expect"));

    const FormPart part = ParseForm(req);
    EXPECT_EQ(part.parts, 1);
    EXPECT_EQ(part.headers, "Content-Disposition: form-data; name=\"file\"; filename=\"fw 1.zip\"\r\n"
                            "Content-Type: application/x-zip-compressed");
    EXPECT_EQ(part.content.size(), content_.size());
    // Compared with EXPECT_TRUE, so a mismatch does not print 70000 bytes.
    EXPECT_TRUE(part.content == content_);

    ASSERT_TRUE(client.UpgradeWebUi(t, file_).Ok());
    // The same account parameters go to upgrade_htmls.cgi.
    EXPECT_EQ(cam.Server().Requests().at(1).target, "/upgrade_htmls.cgi?loginuse=admin&loginpas=secret");
}

TEST_F(CgiCameraUpload, TheVersionPicksThePortNumerically) {
    FakeCamera cam;
    // A second fake server plays the upload port; its request count shows where each upload went.
    FakeCamera uploadPort;
    TCgiConfig config = FastConfig();
    config.uploadPort = uploadPort.Server().Port();
    TCgiCamera client(config);

    struct Case {
        const char* version; // empty: asked from the camera, which says 48.10.0.1
        bool onUploadPort;
    };
    for (const Case c : {Case{"48.10.0.1", true}, Case{"48.2.0.121", true}, Case{"48.2.0.9", false},
                         Case{"48.1.9.9", false}, Case{"", true}}) {
        SCOPED_TRACE(c.version);
        TCgiTarget t = cam.Target();
        t.Version = c.version;
        const std::size_t camBefore = cam.Server().RequestCount();
        const std::size_t portBefore = uploadPort.Server().RequestCount();
        ASSERT_TRUE(client.UpgradeFirmware(t, file_).Ok());
        // One status request is expected only when the version is empty.
        const std::size_t asked = *c.version ? 0 : 1;
        EXPECT_EQ(cam.Server().RequestCount() - camBefore, asked + (c.onUploadPort ? 0 : 1));
        EXPECT_EQ(uploadPort.Server().RequestCount() - portBefore, c.onUploadPort ? 1u : 0u);
        if (asked) {
            EXPECT_EQ(cam.Server().Requests()[camBefore].target, "/get_status.cgi?user=admin&pwd=secret");
        }
    }

    // A camera that cannot tell its version gets the upload on its web port.
    cam.Set("/get_status.cgi", canned::Status(404));
    const std::size_t portBefore = uploadPort.Server().RequestCount();
    // Target() leaves Version empty, so the client asks, gets a 404, and uploads on the web port.
    ASSERT_TRUE(client.UpgradeFirmware(cam.Target(), file_).Ok());
    EXPECT_EQ(uploadPort.Server().RequestCount(), portBefore);
    EXPECT_EQ(cam.Server().Requests().back().Path(), "/upgrade_firmware.cgi");
}

TEST_F(CgiCameraUpload, FailuresOfTheUpload) {
    Reply silence;
    silence.kind = Reply::Kind::Silence;
    TCgiCamera client(ShortConfig());
    FakeCamera cam;
    TCgiTarget t = cam.Target();
    // A known version below the threshold keeps every upload on the web port, with no status
    // request.
    t.Version = "1.0";

    // A missing file and a directory both give NoFile before any request.
    EXPECT_EQ(client.UpgradeFirmware(t, (dir_ / "missing.zip").string()).Error, TCgiError::NoFile);
    EXPECT_EQ(client.UpgradeFirmware(t, dir_.string()).Error, TCgiError::NoFile);
    EXPECT_EQ(cam.Server().RequestCount(), 0u);

    cam.Set("/upgrade_firmware.cgi", canned::Status(500));
    TCgiResult r = client.UpgradeFirmware(t, file_);
    EXPECT_EQ(r.Error, TCgiError::HttpStatus);
    EXPECT_EQ(r.HttpStatus, 500);

    cam.Answer("/upgrade_firmware.cgi", "var result=\"Auth Failed\";");
    EXPECT_EQ(client.UpgradeFirmware(t, file_).Error, TCgiError::AuthFailed);

    cam.Set("/upgrade_firmware.cgi", silence);
    r = client.UpgradeFirmware(t, file_);
    EXPECT_EQ(r.Error, TCgiError::NoAnswer);
    EXPECT_EQ(r.HttpStatus, 0);
    // Requests 0 and 1 are the uploads answered with 500 and with Auth Failed. Index 2 is the
    // silent one, received in full even though the client reported NoAnswer.
    ASSERT_TRUE(cam.Server().WaitForRequests(3, 5s)); // the silent camera did get the whole upload
    EXPECT_TRUE(ParseForm(cam.Server().Requests()[2]).content == content_);
}

} // namespace
