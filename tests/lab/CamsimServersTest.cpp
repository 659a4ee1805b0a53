// The simulated cameras' control interfaces in process, on loopback: HTTP of the CGI, MO_I and
// binary cameras, the CTP control session with its misbehaving modes, and the "CMD setip"
// broadcast of CTP cameras. Requests and expected answers are written out here from the protocol
// descriptions, not taken from the simulator.

#include "camsim/Simulator.h"

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qm::camsim::Simulator;
using qm::camsim::SimulatorOptions;
using qm::camsim::TcpPorts;

// "admin:admin" and "admin:wrong" in Base64.
const std::string kBasicAdmin = "Authorization: Basic YWRtaW46YWRtaW4=\r\n";
// Both headers end in CR LF, so either can be passed unchanged as the headers argument of Get or
// Post, which places it before the blank line.
const std::string kBasicWrong = "Authorization: Basic YWRtaW46d3Jvbmc=\r\n";

// A TCP connection to the simulator.
class Tcp {
  public:
    // Connects at construction and records the outcome instead of failing the test, so a caller
    // can check connected() and treat a refused connection as a result.
    explicit Tcp(std::uint16_t port, const std::string& address = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        // A blocking connect; on loopback it either succeeds or is refused at once, and a refusal
        // only leaves connected_ false.
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    // Closing the descriptor ends the session for the simulator; copies are deleted so two objects
    // never close the same descriptor.
    ~Tcp() { close(fd_); }
    Tcp(const Tcp&) = delete;
    Tcp& operator=(const Tcp&) = delete;

    bool connected() const { return connected_; }
    // Set only by Read, when recv reports an orderly close or an error; a read that merely timed
    // out leaves it false.
    bool closed() const { return closed_; } // the simulator closed its side

    // MSG_NOSIGNAL turns a write to a connection the simulator already closed into an error return
    // instead of a SIGPIPE that would end the test process; the assertion requires the whole
    // buffer to go out in one call.
    void Send(const std::string& bytes) {
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // What arrives until done says the bytes are complete, the peer closes or limit passes.
    std::string Read(std::chrono::milliseconds limit,
                     const std::function<bool(const std::string&)>& done = {}) {
        std::string got;
        const auto end = Clock::now() + limit;
        // done is asked before each wait, first with an empty string, so a predicate that is
        // already satisfied returns without polling at all.
        while (!closed_ && !(done && done(got))) {
            // The remaining time is recomputed each round, so several partial receives together
            // never wait longer than limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            // A poll result other than 1 (time up or an error) returns what arrived so far and
            // keeps closed_ false; this is how a test tells a silent peer from one that closed.
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) break;
            char buf[65536];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            // recv returns 0 on an orderly close and a negative value on an error; both end the
            // read and mark the connection closed.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Without a done predicate this stops only at a close or after 3 s, so for answers sent with
    // Connection: close it returns as soon as the simulator closes.
    std::string ReadToEnd() { return Read(3s); }
    // One CTP answer: its head and the body its Content-Length announces.
    std::string ReadCtpAnswer(std::chrono::milliseconds limit = 3s) {
        // Complete once the blank line is found and the announced body follows it. Example:
        // "CTP/1.0 200 OK\r\nContent-Length:2\r\n\r\n\r\n" has the blank line at 32, so 32 + 4 + 2
        // = 38 bytes are needed, which is its whole length; stoul reads the digits after the 15
        // characters of "Content-Length:" and stops at the CR.
        return Read(limit, [](const std::string& got) {
            const std::size_t head = got.find("\r\n\r\n");
            const std::size_t length = got.find("Content-Length:");
            return head != std::string::npos && length != std::string::npos &&
                   got.size() >= head + 4 + std::stoul(got.substr(length + 15));
        });
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

// status stays 0 when the bytes are not a complete HTTP/1.1 head, for example when a silent camera
// sent nothing.
struct HttpAnswer {
    int status = 0;
    std::string head; // status line and header lines
    std::string body;
};

// The status is the three characters after the 9 of "HTTP/1.1 "; the body is everything after the
// blank line, not checked against Content-Length, so a test that compares it exactly also checks
// that nothing extra was sent.
HttpAnswer ParseHttp(const std::string& raw) {
    HttpAnswer answer;
    const std::size_t end = raw.find("\r\n\r\n");
    if (!raw.starts_with("HTTP/1.1 ") || end == std::string::npos) return answer;
    answer.status = std::stoi(raw.substr(9, 3));
    answer.head = raw.substr(0, end);
    answer.body = raw.substr(end + 4);
    return answer;
}

// Extra headers must each end in CR LF; the request has no body and ends at the blank line.
std::string Get(const std::string& target, const std::string& headers = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: camera\r\n" + headers + "\r\n";
}

// A CTP request: "CMD <command> CTP/1.0", "Content-Length:" with the body length, a blank line,
// the body: one "-option" line each, closed by an empty line.
std::string Ctp(const std::string& command, const std::vector<std::string>& options = {}) {
    // Example: Ctp("cfgusr", {"login admin:tulve"}) gives the body "-login admin:tulve\r\n\r\n",
    // 18 + 2 + 2 = 22 bytes, so the header says "Content-Length:22"; with no options the body is
    // just "\r\n" and the length 2.
    std::string body;
    for (const std::string& option : options)
        body += "-" + option + "\r\n";
    body += "\r\n";
    return "CMD " + command + " CTP/1.0\r\nContent-Length:" + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body passed in includes its closing empty line; there is no blank after "Content-Length:",
// matching the answers compared byte for byte.
std::string CtpOk(const std::string& body) {
    return "CTP/1.0 200 OK\r\nContent-Length:" + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// How the program reads a value of a "var" answer: the first occurrence of key, the text from the
// second character after it up to the next ";", without quotes (only single ones when asked).
std::string CgiValue(const std::string& answer, const std::string& key, bool singleQuotesOnly = false) {
    // Example: in "var wifi_ssid=\"Home Net\";\r\n" the key "var wifi_ssid" is followed by "=",
    // which is skipped; the text up to ";" is "\"Home Net\"", and dropping the quotes gives Home
    // Net. Keys without "var ", such as "factory_server", work the same way.
    const std::size_t at = answer.find(key);
    // "<missing>" when the key or a later ";" is absent; no expected value equals it, so a missing
    // field fails the comparison.
    if (at == std::string::npos) return "<missing>";
    const std::size_t semicolon = answer.find(';', at);
    if (semicolon == std::string::npos) return "<missing>";
    std::string value;
    for (char c : answer.substr(at + key.size() + 1, semicolon - at - key.size() - 1))
        if (c != '\'' && (singleQuotesOnly || c != '"')) value.push_back(c);
    return value;
}

// A multipart/form-data body with one part.
std::string Multipart(const std::string& boundary, const std::string& disposition,
                      const std::string& content) {
    // One part, then the closing delimiter "--boundary--\r\n"; the "no final boundary" case
    // removes its last four characters ("--\r\n") and adds CR LF, leaving an ordinary delimiter
    // and no closing one.
    return "--" + boundary + "\r\nContent-Disposition: " + disposition +
           "\r\nContent-Type: application/x-zip-compressed\r\n\r\n" + content + "\r\n--" + boundary +
           "--\r\n";
}

// Content-Length is taken from the body, and extra headers go between it and the blank line, so
// "Expect: 100-continue" ends up in the head.
std::string Post(const std::string& target, const std::string& contentType, const std::string& body,
                 const std::string& headers = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: camera\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

// Cameras are addressed by these MACs, both in listener names ("http/<mac>") and in control
// commands such as "show" and "set".
const std::string kCgi = "02:00:00:00:09:01";
const std::string kMoi = "02:00:00:00:02:01";
const std::string kBinary = "02:00:00:00:08:01";
const std::string kCtpCam = "02:00:00:00:05:01";

// One camera of each family, with the account admin/admin (CTP: admin/tulve) and two access points.
const std::vector<std::string> kCameras = {
    "family=cgi,mac=" + kCgi +
        ",name=Porch,ddns=ddns.example.test,ddnsuser=cam0815,ddnspswd=secret,ddnsport=808,ddnsindex=10,"
        "aps=Home:80:4;Cafe:33:0:1",
    "family=moi,mac=" + kMoi +
        ",name=Hall,ddns=moi.example.test,ddnsuser=moi77,ddnspswd=pw77,ddnsport=808,ddnsservice=7,aps=Home:"
        "80:4;"
        "Cafe:33:0:1",
    "family=binary,mac=" + kBinary + ",name=Yard,aps=Home:80:4;Cafe:33:0:1",
    "family=ctp,mac=" + kCtpCam +
        ",sn=CTPSN1,ip=192.168.77.60,password=tulve,ddnsstate=3,aps=Home:80:4;Cafe:33:0:1,wifi=1,ssid=Home,"
        "authmode=WPA2PSK,encryptype=AES,psk=k3y,ctpdelay=300",
};

// Each test gets a fresh simulator built from kCameras, so passwords, restarts and counters
// changed by one test never reach the next.
class ServersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SimulatorOptions options;
        options.listenAddress = "127.0.0.1";
        // Port 0 lets the system pick free ports; the tests find them through Port.
        options.ctpPort = options.moiPort = options.binaryPort = options.cgiPort = 0;
        // A short restart pause keeps every wait in BackOn well under its 3 s limit.
        options.restartPauseMs = 300;
        // With PerCamera every camera has its own HTTP listener on listenAddress, found as
        // "http/<mac>".
        options.tcp = TcpPorts::PerCamera;
        sim_ = std::make_unique<Simulator>(options);
        for (const std::string& spec : kCameras) {
            std::string error;
            auto camera = sim_->MakeCamera(spec, &error);
            ASSERT_TRUE(camera) << spec << ": " << error;
            // An ASSERT in SetUp stops the test before its body runs if a camera is refused.
            ASSERT_TRUE(sim_->cameras().Add(*camera));
        }
        std::string error;
        // Started only after all cameras are added, so each of them has a listener from the start.
        ASSERT_TRUE(sim_->Start(&error)) << error;
    }

    // 0 means no such listener; EXPECT rather than ASSERT lets the caller go on, and its connect
    // then fails visibly.
    std::uint16_t PortOf(const std::string& mac) {
        const std::uint16_t port = sim_->Port("http/" + mac);
        EXPECT_NE(port, 0) << mac;
        return port;
    }
    // One connection per request, read until the simulator closes it, because every HTTP answer
    // ends with Connection: close.
    HttpAnswer Http(const std::string& mac, const std::string& request) {
        Tcp tcp(PortOf(mac));
        EXPECT_TRUE(tcp.connected());
        tcp.Send(request);
        return ParseHttp(tcp.ReadToEnd());
    }
    std::string State(const std::string& mac) {
        const std::string list = sim_->Execute("list");
        const std::size_t at = list.find("/" + mac + "/");
        if (at == std::string::npos) return "<none>";
        const std::size_t begin = list.find('/', at + mac.size() + 2) + 1;
        return list.substr(begin, list.find(' ', begin) - begin);
    }
    // Waits (at most 3 s) until the camera answers again after a restart.
    bool BackOn(const std::string& mac) {
        for (const auto end = Clock::now() + 3s; Clock::now() < end;) {
            if (State(mac) == "on") return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Held by pointer so SetUp can build it from options; it is destroyed with the fixture after
    // each test.
    std::unique_ptr<Simulator> sim_;
};

TEST_F(ServersTest, PathMethodAndAccountDecideTheStatus) {
    struct Case {
        std::string mac;
        std::string request;
        int status;
    };
    // Each case is sent on a new connection of the named camera; the account can come from the
    // query (user/pwd, loginuse/loginpas or cam_user/cam_pwd), from Basic, or both.
    const Case cases[] = {
        {kCgi, Get("/get_params.cgi?user=admin&pwd=admin"), 200},
        {kCgi, Get("/get_params.cgi?user=admin&pwd=wrong"), 401},
        {kCgi, Get("/get_params.cgi?user=admin"), 401},
        {kCgi, Get("/get_params.cgi"), 401},
        {kCgi, Get("/get_params.cgi", kBasicAdmin), 200},
        {kCgi, Get("/get_params.cgi", kBasicWrong), 401},
        {kCgi, Get("/get_params.cgi", "Authorization: Basic !!notbase64\r\n"), 401},
        {kCgi, Get("/get_params.cgi?user=admin&pwd=admin", kBasicWrong), 401}, // every account must fit
        {kCgi, Get("/get_params.cgi?loginuse=admin&loginpas=admin"), 200},
        {kCgi, Get("//get_params.cgi?user=admin&pwd=admin"), 200}, // the scan base's "//"
        {kCgi, Get("/get_status.cgi"), 200},                       // open, as is "/"
        {kCgi, Get("/"), 200},
        {kCgi, Get("/get_factory_param.cgi?user=admin&pwd=admin"), 200},
        {kCgi, Get("/cgi-bin/wifi_scan.cgi?loginuse=admin&loginpas=admin"), 404},
        {kCgi, Get("/nothing.cgi?user=admin&pwd=admin"), 404},
        {kCgi, "POST /get_params.cgi?user=admin&pwd=admin HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405},
        {kCgi, Get("/upgrade_firmware.cgi?loginuse=admin&loginpas=admin"), 405},
        {kCgi, "GET /get_params.cgi\r\n\r\n", 400},
        {kCgi, "POST /upgrade_htmls.cgi HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
        // "user" and "pwd" of a DDNS change are the DDNS account; the camera's is loginuse/loginpas.
        {kCgi, Get("/set_ddns.cgi?service=11&user=admin&pwd=admin&host=&proxy_svr=s&proxy_port=808"), 401},
        {kMoi, Get("/get_params.cgi?user=admin&pwd=admin", kBasicAdmin), 200},
        {kMoi, Get("/get_params.cgi?user=admin&pwd=wrong", kBasicWrong), 401},
        {kMoi, Get("/wifi_scan.cgi?user=admin&pwd=admin&next_url=wireless.htm", kBasicAdmin), 200},
        {kMoi, Get("/get_factory_param.cgi?user=admin&pwd=admin"), 404},
        {kMoi, Get("/set_ddns.cgi?cam_user=admin&cam_pwd=wrong&service=7&user=a&pwd=b"), 401},
        {kBinary, Get("/get_params.cgi?user=admin&pwd=admin", kBasicAdmin), 200},
        {kBinary, Get("/get_params.cgi?user=admin&pwd=wrong", kBasicWrong), 401},
        {kBinary,
         Get("/cgi-bin/wifi_scan.cgi?loginuse=admin&loginpas=admin&next_url=wireless.htm", kBasicAdmin), 200},
        {kBinary, Get("/wifi_scan.cgi?user=admin&pwd=admin"), 404},
        {kBinary, Get("/get_status.cgi"), 200},
    };
    // Each case is checked on its own, so one wrong status does not hide the rest.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mac + " " + c.request);
        const HttpAnswer answer = Http(c.mac, c.request);
        EXPECT_EQ(answer.status, c.status) << answer.head;
        // Every answer, refusals and errors included, must announce that the connection closes.
        EXPECT_NE(answer.head.find("\r\nConnection: close"), std::string::npos);
        if (c.status == 401) {
            // What the program looks for: "Auth Failed" and "Una" in a refusal, never "var" or
            // "ok" (a success mark).
            EXPECT_EQ(answer.body, "401 Unauthorized: Auth Failed\r\n");
            EXPECT_NE(answer.head.find("\r\nWWW-Authenticate: Basic"), std::string::npos);
        }
    }
    // cgi.denied=7 matches the seven 401 cases of the CGI camera and moi.denied=2 the two of the
    // MO_I camera; uploads stay 0 because no form was sent.
    const std::string stats = sim_->Execute("stats");
    EXPECT_NE(stats.find(" cgi.http=19 cgi.denied=7 cgi.uploads=0"), std::string::npos) << stats;
    EXPECT_NE(stats.find(" moi.http=5 moi.denied=2 moi.uploads=0"), std::string::npos) << stats;
}

// The exact bytes of one whole answer.
TEST_F(ServersTest, FactoryParametersAnswerWordForWord) {
    // ReadToEnd returns only after the close, so the comparison also proves that nothing follows
    // the body.
    Tcp tcp(PortOf(kCgi));
    tcp.Send(Get("/get_factory_param.cgi?user=admin&pwd=admin"));
    const std::string body = "var factory_index=10;\r\n"
                             "var factory_server=\"ddns.example.test\";\r\n"
                             "var factory_port=808;\r\n"
                             "var factory_user=\"cam0815\";\r\n"
                             "var factory_passwd=\"secret\";\r\n";
    // Content-Length is derived from the expected body, so a body of another size also fails the
    // comparison.
    EXPECT_EQ(tcp.ReadToEnd(), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_TRUE(tcp.closed());
}

// The wireless values the program writes come back in the next read, each under its own name
// (a name that is the beginning of another, "wifi_key1" of "wifi_key1_bits", comes first).
TEST_F(ServersTest, WirelessSettingsReadBackThroughTheVarGrammar) {
    // %20 in the SSID is expected back as a blank, while the "+" of the key is expected unchanged.
    const HttpAnswer set = Http(kCgi, Get("/set_wifi.cgi?next_url=rebootme.htm&user=admin&pwd=admin&channel=5"
                                          "&enable=1&ssid=Home%20Net&mode=1&encrypt=4&authtype=1&keyformat=1"
                                          "&defkey=2&key1=k1&key2=k2&key3=k3&key4=k4&key1_bits=1&key2_bits=0"
                                          "&key3_bits=1&key4_bits=0&wpa_psk=pass+word"));
    EXPECT_EQ(set.status, 200);
    EXPECT_NE(set.body.find("reboot"), std::string::npos) << set.body;
    EXPECT_EQ(State(kCgi), "on") << "the settings wait for the restart request";

    // Read on a new connection, after the setting answer's connection has closed.
    const std::string params = Http(kCgi, Get("/get_params.cgi?user=admin&pwd=admin")).body;
    const std::pair<const char*, const char*> expected[] = {
        {"var wifi_enable", "1"},          {"var wifi_ssid", "Home Net"}, {"var wifi_mode", "1"},
        {"var wifi_encrypt", "4"},         {"var wifi_authtype", "1"},    {"var wifi_defkey", "2"},
        {"var wifi_keyformat", "1"},       {"var wifi_key1", "k1"},       {"var wifi_key2", "k2"},
        {"var wifi_key3", "k3"},           {"var wifi_key4", "k4"},       {"var wifi_key1_bits", "1"},
        {"var wifi_key2_bits", "0"},       {"var wifi_key3_bits", "1"},   {"var wifi_key4_bits", "0"},
        {"var wifi_wpa_psk", "pass+word"}, // taken as sent: "+" is no blank
    };
    // CgiValue takes the first match, which is correct for "var wifi_key1" only because it is
    // listed before "var wifi_key1_bits".
    for (const auto& [key, value] : expected)
        EXPECT_EQ(CgiValue(params, key), value) << key << " in\n" << params;
    // Checked on the raw text because CgiValue removes the quotes it would have to see.
    EXPECT_NE(params.find("var wifi_ssid=\"Home Net\";\r\n"), std::string::npos)
        << "CGI texts in double quotes";
    // The stored camera, shown by the control command, must carry the same values.
    EXPECT_NE(sim_->Execute("show " + kCgi).find(",wifi=1,ssid=Home Net,channel=5,wifimode=1,encrypt=4,"),
              std::string::npos)
        << sim_->Execute("show " + kCgi);

    // An MO_I camera's DDNS values as its DDNS check reads them: only single quotes removed.
    const std::string moi = Http(kMoi, Get("/get_params.cgi?user=admin&pwd=admin")).body;
    // The expected values are the ddnsservice, ddns, ddnsport, ddnsuser and ddnspswd fields of the
    // MO_I camera's spec.
    const std::pair<const char*, const char*> ddns[] = {{"var ddns_service", "7"},
                                                        {"var ddns_proxy_svr", "moi.example.test"},
                                                        {"var ddns_proxy_port", "808"},
                                                        {"var ddns_user", "moi77"},
                                                        {"var ddns_pwd", "pw77"}};
    for (const auto& [key, value] : ddns)
        EXPECT_EQ(CgiValue(moi, key, true), value) << key << " in\n" << moi;
}

// open is the text after each SSID index ("]" or "] ") and q the quote character of the family;
// everything else is the same, so the three families are compared against one template.
TEST_F(ServersTest, ScanResultsOfEachFamily) {
    // Two access points: "Home" signal 80, WPA2-PSK (AES), infrastructure; "Cafe" 33, open, ad hoc.
    auto entries = [](const std::string& open, const std::string& q) {
        return "var ap_number=2;\r\n"
               "var ap_ssid[0" +
               open + "=" + q + "Home" + q + ";\r\nvar ap_mac[0]=" + q + "02:AC:00:00:00:01" + q +
               ";\r\nvar ap_security[0]=4;\r\nvar ap_dbm0[0]='80';\r\nvar ap_dbm1[0]='80';\r\nvar "
               "ap_mode[0]=0;\r\n"
               "var ap_ssid[1" +
               open + "=" + q + "Cafe" + q + ";\r\nvar ap_mac[1]=" + q + "02:AC:00:00:00:02" + q +
               ";\r\nvar ap_security[1]=0;\r\nvar ap_dbm0[1]='33';\r\nvar ap_dbm1[1]='33';\r\nvar "
               "ap_mode[1]=1;\r\n";
    };
    struct Case {
        std::string mac;
        std::string scan;
        std::string expected;
    };
    const Case cases[] = {
        {kCgi, "//wifi_scan.cgi?user=admin&pwd=admin", entries("]", "\"")},
        {kMoi, "/wifi_scan.cgi?user=admin&pwd=admin&next_url=wireless.htm", entries("]", "'")},
        // Binary cameras write a blank after the SSID's "]".
        {kBinary, "/cgi-bin/wifi_scan.cgi?loginuse=admin&loginpas=admin&next_url=wireless.htm",
         entries("] ", "'")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mac);
        // The scan must be asked for first, then the result is fetched on a second connection.
        const HttpAnswer scan = Http(c.mac, Get(c.scan, kBasicAdmin));
        EXPECT_EQ(scan.status, 200);
        // Only the word "ok" is required in the scan answer, not an exact body.
        EXPECT_NE(scan.body.find("ok"), std::string::npos) << scan.body;
        const HttpAnswer result =
            Http(c.mac, Get("/get_wifi_scan_result.cgi?user=admin&pwd=admin", kBasicAdmin));
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.body, c.expected);
    }
}

TEST_F(ServersTest, DdnsChangeAndRestarts) {
    const HttpAnswer set =
        Http(kCgi, Get("/set_ddns.cgi?service=11&user=newid&pwd=newpw&host=&proxy_svr=other.example.test"
                       "&proxy_port=8080&restart_dyndns=&loginuse=admin&loginpas=admin"));
    EXPECT_EQ(set.status, 200);
    EXPECT_NE(set.body.find("ok"), std::string::npos);
    // restart_dyndns is sent empty, which must not trigger a restart.
    EXPECT_EQ(State(kCgi), "on") << "no restart without restart_dyndns=1";
    // Each factory value comes from the change just sent; factory_index stays at the spec's
    // ddnsindex of 10 although service=11 was sent.
    const std::string factory = Http(kCgi, Get("/get_factory_param.cgi?user=admin&pwd=admin")).body;
    EXPECT_EQ(CgiValue(factory, "factory_server"), "other.example.test");
    EXPECT_EQ(CgiValue(factory, "factory_port"), "8080");
    EXPECT_EQ(CgiValue(factory, "factory_user"), "newid");
    EXPECT_EQ(CgiValue(factory, "factory_passwd"), "newpw");
    EXPECT_EQ(CgiValue(factory, "factory_index"), "10");

    // The MO_I camera's account is cam_user/cam_pwd; it restarts for its new DDNS account.
    const HttpAnswer moi =
        Http(kMoi, Get("/set_ddns.cgi?cam_user=admin&cam_pwd=admin&service=7&user=id2&pwd=pw2"
                       "&host=&proxy_svr=moi2.example.test&proxy_port=808&restart_dyndns=1"));
    EXPECT_EQ(moi.status, 200);
    // Read right after the answer, well inside the 300 ms pause.
    EXPECT_EQ(State(kMoi), "restarting");
    // ASSERT because the reads below would meet a silent camera.
    ASSERT_TRUE(BackOn(kMoi));
    const std::string params = Http(kMoi, Get("/get_params.cgi?user=admin&pwd=admin")).body;
    EXPECT_EQ(CgiValue(params, "var ddns_user", true), "id2");
    EXPECT_EQ(CgiValue(params, "var ddns_proxy_svr", true), "moi2.example.test");
}

// A reboot is answered, then the camera is silent for its restart pause: a connection is taken and
// closed without a byte. Afterwards it answers as before.
TEST_F(ServersTest, RebootMakesTheCameraSilentForItsPause) {
    // Basic alone is the account here; no query account is given.
    const HttpAnswer reboot = Http(kCgi, Get("/reboot.cgi?next_url=reboot.htm", kBasicAdmin));
    EXPECT_EQ(reboot.status, 200);
    EXPECT_EQ(State(kCgi), "restarting");
    {
        // Connecting during the pause succeeds, but the simulator closes without sending a byte.
        Tcp tcp(PortOf(kCgi));
        tcp.Send(Get("/get_status.cgi"));
        EXPECT_EQ(tcp.ReadToEnd(), "");
        // ReadToEnd would also return "" after a 3 s timeout; closed() shows that the camera
        // actually closed.
        EXPECT_TRUE(tcp.closed());
    }
    ASSERT_TRUE(BackOn(kCgi));
    const HttpAnswer status = Http(kCgi, Get("/get_status.cgi"));
    EXPECT_EQ(status.status, 200);
    // The alias is the spec's name field.
    EXPECT_EQ(CgiValue(status.body, "var alias"), "Porch");
}

TEST_F(ServersTest, UploadNeedsAMultipartFormWithAFile) {
    // The file holds CR LF and a line that looks like a delimiter with another boundary; the
    // accepted case reports its full size, so such bytes count as file data.
    const std::string file = "BNEG\x01\x02\x03\r\n--not-the-boundary\r\n";
    const std::string target = "/upgrade_firmware.cgi?loginuse=admin&loginpas=admin";
    const std::string formData = "multipart/form-data; boundary=XyZ";
    // The one well-formed body; most cases below use it with a wrong content type or build a
    // faulty variant of it.
    const std::string good = Multipart("XyZ", "form-data; name=\"file\"; filename=\"fw.bin\"", file);
    struct Case {
        const char* what;
        std::string contentType;
        std::string body;
        int status;
    };
    // Only the last case, with the boundary in quotes, is accepted.
    const Case cases[] = {
        {"not multipart", "application/octet-stream", file, 400},
        {"no boundary", "multipart/form-data", good, 400},
        {"other boundary", "multipart/form-data; boundary=Other", good, 400},
        {"no file field", formData, Multipart("XyZ", "form-data; name=\"upload\"; filename=\"fw.bin\"", file),
         400},
        {"no file name", formData, Multipart("XyZ", "form-data; name=\"file\"", file), 400},
        {"no final boundary", formData, good.substr(0, good.size() - 4) + "\r\n", 400},
        {"empty file", formData, Multipart("XyZ", "form-data; name=\"file\"; filename=\"fw.bin\"", ""), 400},
        {"quoted boundary", "multipart/form-data; boundary=\"XyZ\"", good, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case first waits for "on", so a restart left by an earlier accepted upload cannot
        // turn an answer into silence.
        ASSERT_TRUE(BackOn(kCgi));
        const HttpAnswer answer = Http(kCgi, Post(target, c.contentType, c.body, kBasicAdmin));
        EXPECT_EQ(answer.status, c.status) << answer.body;
    }
    // The one taken: its file is reported, and the camera restarts for its new firmware.
    EXPECT_EQ(State(kCgi), "restarting");
    // Exactly one of the eight forms was counted as an upload.
    EXPECT_NE(sim_->Execute("stats").find(" cgi.uploads=1"), std::string::npos) << sim_->Execute("stats");
    ASSERT_TRUE(BackOn(kCgi));

    // A client that waits for "100 Continue" before its body gets it, then the answer.
    Tcp tcp(PortOf(kMoi));
    const std::string request = Post("/upgrade_htmls.cgi?user=admin&pwd=admin&next_url=reboot.htm", formData,
                                     good, "Expect: 100-continue\r\n");
    // Only the head is sent, so the camera must answer from the head alone.
    tcp.Send(request.substr(0, request.size() - good.size()));
    // Reads up to the blank line that ends the interim answer; the final answer must not be sent
    // before the body arrives.
    EXPECT_EQ(tcp.Read(3s, [](const std::string& got) { return got.ends_with("\r\n\r\n"); }),
              "HTTP/1.1 100 Continue\r\n\r\n");
    tcp.Send(good);
    const HttpAnswer answer = ParseHttp(tcp.ReadToEnd());
    EXPECT_EQ(answer.status, 200);
    // upgrade_file is the filename from the part's disposition and upgrade_size the byte count of
    // file.
    EXPECT_EQ(answer.body, "var result=\"ok\";\r\nvar upgrade_file='fw.bin';\r\nvar upgrade_size=" +
                               std::to_string(file.size()) + ";\r\n");
}

// One control session, command after command on the same connection.
TEST_F(ServersTest, CtpSessionAnswersEachCommand) {
    // All steps share this one connection, so each answer must be read completely before the next
    // request.
    Tcp tcp(PortOf(kCtpCam));
    ASSERT_TRUE(tcp.connected());
    struct Step {
        std::string request;
        std::string answer;
    };
    // The first request is written out and equals Ctp("keepalive"). -status 3 reflects the spec's
    // ddnsstate=3, and the first cfgwnic list reflects its wifi, ssid, authmode, encryptype and
    // psk fields.
    const Step steps[] = {
        {"CMD keepalive CTP/1.0\r\nContent-Length:2\r\n\r\n\r\n",
         "CTP/1.0 200 OK\r\nContent-Length:2\r\n\r\n\r\n"},
        {Ctp("cfgusr", {"login admin:tulve"}), CtpOk("\r\n")},
        {Ctp("cfgusr", {"login admin:admin"}), "CTP/1.0 401 Unauthorized\r\nContent-Length:2\r\n\r\n\r\n"},
        {"CMD getoraystate CTP/1.0\r\nContent-Length:7\r\n\r\n-list\r\n\r\n", CtpOk("-status 3\r\n\r\n")},
        {Ctp("cfgwnic", {"list"}), CtpOk("-enable 1\r\n-ssid Home\r\n-authmode WPA2PSK\r\n-encryptype "
                                         "AES\r\n-key k3y\r\n-dhcpen 1\r\n\r\n")},
        {Ctp("cfgwnic", {"enable 0", "ssid Cafe", "authmode NONE", "encryptype ", "key "}), CtpOk("\r\n")},
        {Ctp("cfgwnic", {"list"}),
         CtpOk("-enable 0\r\n-ssid Cafe\r\n-authmode NONE\r\n-encryptype \r\n-key \r\n-dhcpen 1\r\n\r\n")},
        // SSID, BSSID, encrypted, authentication (2 WPA2), cipher (2 AES), mode, signal.
        {Ctp("iwlist"),
         CtpOk("Home,02:AC:00:00:00:01,1,2,2,0,80\r\nCafe,02:AC:00:00:00:02,0,0,0,1,33\r\n\r\n")},
        {Ctp("fly"), "CTP/1.0 501 Not Implemented\r\nContent-Length:2\r\n\r\n\r\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.request);
        tcp.Send(step.request);
        // ReadCtpAnswer stops exactly at the announced body, so leftover bytes would show up in
        // the next step.
        EXPECT_EQ(tcp.ReadCtpAnswer(), step.answer);
    }
    // Neither the refused login nor the unknown command ended the session.
    EXPECT_FALSE(tcp.closed());
    // Two commands in one write are answered in order.
    tcp.Send(Ctp("keepalive") + Ctp("getoraystate", {"list"}));
    EXPECT_EQ(tcp.Read(3s, [](const std::string& got) { return got.ends_with("-status 3\r\n\r\n"); }),
              CtpOk("\r\n") + CtpOk("-status 3\r\n\r\n"));
    // 9 steps plus the 2 requests of one write give ctp.commands=11; ctp.denied=1 is the refused
    // login.
    EXPECT_NE(sim_->Execute("stats").find(" ctp.commands=11 ctp.denied=1 "), std::string::npos)
        << sim_->Execute("stats");
}

TEST_F(ServersTest, CtpRequestsThatAreNotFramedAreRefusedAndClosed) {
    // The length of 13 in the fourth request matches "login a:b\r\n\r\n" (9 + 2 + 2), so only the
    // missing "-" is wrong; the fifth announces 4 bytes that hold two empty lines.
    const std::string requests[] = {
        "CMD keepalive CTP/1.0\r\n\r\n\r\n",                                // no Content-Length
        "CMD keepalive CTP/1.0\r\nContent-Length:x\r\n\r\n\r\n",            // not a number
        "CMD keepalive CTP/1.1\r\nContent-Length:2\r\n\r\n\r\n",            // another version
        "CMD cfgusr CTP/1.0\r\nContent-Length:13\r\n\r\nlogin a:b\r\n\r\n", // option without "-"
        "CMD keepalive CTP/1.0\r\nContent-Length:4\r\n\r\n\r\n\r\n",        // bytes after the empty line
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        // A new connection per request, since each refusal closes it.
        Tcp tcp(PortOf(kCtpCam));
        tcp.Send(request);
        EXPECT_EQ(tcp.ReadToEnd(), "CTP/1.0 400 Bad Request\r\nContent-Length:2\r\n\r\n\r\n");
        EXPECT_TRUE(tcp.closed());
    }
}

// "restart" is answered; then the camera closes the session and is silent for its pause.
TEST_F(ServersTest, CtpRestartClosesTheSession) {
    Tcp tcp(PortOf(kCtpCam));
    tcp.Send(Ctp("restart"));
    // ReadToEnd returns after the close, so the answer and the close are both shown.
    EXPECT_EQ(tcp.ReadToEnd(), CtpOk("\r\n"));
    EXPECT_TRUE(tcp.closed());
    EXPECT_EQ(State(kCtpCam), "restarting");
    ASSERT_TRUE(BackOn(kCtpCam));
    // A new session is needed; the old one is closed.
    Tcp again(PortOf(kCtpCam));
    again.Send(Ctp("keepalive"));
    EXPECT_EQ(again.ReadCtpAnswer(), CtpOk("\r\n"));
}

// A session stays open across a restart only until then: a camera restarted by someone else
// drops it without answering.
TEST_F(ServersTest, CtpSessionDroppedByARestart) {
    Tcp tcp(PortOf(kCtpCam));
    tcp.Send(Ctp("keepalive"));
    EXPECT_EQ(tcp.ReadCtpAnswer(), CtpOk("\r\n"));
    // The restart is started through the control commands, not over the session.
    EXPECT_EQ(sim_->Execute("restart " + kCtpCam + " 0"), "OK restarting " + kCtpCam + " 0");
    tcp.Send(Ctp("keepalive"));
    // The keepalive sent during the restart gets no answer, only the close.
    EXPECT_EQ(tcp.ReadToEnd(), "");
    EXPECT_TRUE(tcp.closed());
}

TEST_F(ServersTest, CtpMisbehavingModes) {
    const std::string answer = CtpOk("-status 3\r\n\r\n");
    // 13 is the length of "-status 3\r\n\r\n": 9 + 2 + 2.
    const std::string head = "CTP/1.0 200 OK\r\nContent-Length:13\r\n\r\n";
    // ctpdelay is 300 ms: within 150 ms only what leaves at once has arrived.
    struct Case {
        const char* mode;
        std::string atOnce;
        std::string inTheEnd;
    };
    // badlen announces 23 while sending the same 13 body bytes; split sends the head at once and
    // the body after the delay; slow sends everything after the delay.
    const Case cases[] = {
        {"normal", answer, answer},
        {"split", head, answer},
        {"slow", "", answer},
        {"badlen", "CTP/1.0 200 OK\r\nContent-Length:23\r\n\r\n-status 3\r\n\r\n",
         "CTP/1.0 200 OK\r\nContent-Length:23\r\n\r\n-status 3\r\n\r\n"},
        {"silent", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The mode is set before connecting, and each case uses a new connection.
        ASSERT_EQ(sim_->Execute("set " + kCtpCam + " ctpmode=" + c.mode), "OK set " + kCtpCam);
        Tcp tcp(PortOf(kCtpCam));
        tcp.Send(Ctp("getoraystate", {"list"}));
        // With no predicate, this gathers everything that arrives within 150 ms, less than the 300
        // ms delay.
        std::string got = tcp.Read(150ms);
        EXPECT_EQ(got, c.atOnce);
        // Stops once got and the new bytes together reach the expected length; when atOnce already
        // equals inTheEnd it stops before waiting, and for silent (empty expectation) it waits the
        // full second to show that nothing arrives.
        got += tcp.Read(1s, [&](const std::string& more) {
            return !c.inTheEnd.empty() && got.size() + more.size() >= c.inTheEnd.size();
        });
        EXPECT_EQ(got, c.inTheEnd);
        // No mode closes the connection, not even silent.
        EXPECT_FALSE(tcp.closed());
    }
}

// "CMD setip" as the program broadcasts it: header with "Content-Length: " and the length of the
// body, which begins with the "\r\n" that ends the header.
std::string SetIp(const std::string& serial, const std::string& interface, const std::string& password,
                  int lengthDelta = 0) {
    // The "\r\n" that ends the header belongs to the body and is counted in its length; a
    // lengthDelta of -2 announces the length without it.
    const std::string body =
        "\r\n-sn " + serial + "\r\n-interface " + interface + "\r\n-pswd " + password +
        "\r\n-dhcpen 0\r\n-ip 192.168.77.61\r\n-netmask 255.255.0.0\r\n-defgw 192.168.77.254\r\n"
        "-name Garage\r\n-mdns 192.168.77.254\r\n-sdns 9.9.9.9\r\n-mac 02:00:00:00:05:01\r\n"
        "-port 8081\r\n\r\n";
    // Unlike Ctp, there is a blank after "Content-Length:" and the header ends with a single CR
    // LF, since the body starts with the second one.
    return "CMD setip CTP/1.0\r\nContent-Length: " +
           std::to_string(static_cast<int>(body.size()) + lengthDelta) + "\r\n" + body;
}

TEST_F(ServersTest, SetIpIsTakenByTheNamedCameraWithItsPassword) {
    // The datagrams go to the simulator's "ctp-search" UDP port on loopback.
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sim_->Port("ctp-search"));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The ASSERT leaves only the lambda, so a short send is reported but the loop goes on.
    auto send = [&](const std::string& bytes) {
        ASSERT_EQ(sendto(udp, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    };
    // The number starts name.size() + 6 characters after the match (5 for " ctp." and 1 for "=");
    // for "ignored" that is 13. A counter that is absent gives -1.
    auto counter = [&](const std::string& name) {
        const std::string stats = sim_->Execute("stats");
        const std::size_t at = stats.find(" ctp." + name + "=");
        return at == std::string::npos ? -1 : std::stoi(stats.substr(at + name.size() + 6));
    };
    // Each datagram that is not taken leaves the camera as it is; the simulator reads its port in
    // order, so a counter that moved shows that the datagram was read.
    struct Case {
        const char* what;
        std::string datagram;
        const char* counter;
    };
    const Case cases[] = {
        {"wrong password", SetIp("CTPSN1", "192.168.77.60", "admin"), "refused"},
        {"other serial", SetIp("CTPSN2", "192.168.77.60", "tulve"), "ignored"},
        {"other address", SetIp("CTPSN1", "192.168.77.59", "tulve"), "ignored"},
        {"length without the head's CR LF", SetIp("CTPSN1", "192.168.77.60", "tulve", -2), "ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = counter(c.counter);
        send(c.datagram);
        // Waits up to 2 s for the counter to move, polling every 10 ms.
        for (const auto end = Clock::now() + 2s; counter(c.counter) == before && Clock::now() < end;)
            std::this_thread::sleep_for(10ms);
        // Exactly one more: the datagram was read once and counted under the expected outcome.
        EXPECT_EQ(counter(c.counter), before + 1);
        EXPECT_EQ(State(kCtpCam), "on");
        // The camera still lists its old address, so nothing of the datagram was applied.
        EXPECT_NE(sim_->Execute("list").find(kCtpCam + "/192.168.77.60/"), std::string::npos);
    }

    // Serial, address, password and length all match the camera.
    send(SetIp("CTPSN1", "192.168.77.60", "tulve"));
    // settings starts at 0 in a fresh simulator, so any change means the datagram was taken.
    for (const auto end = Clock::now() + 2s; counter("settings") == 0 && Clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(counter("settings"), 1);
    EXPECT_EQ(State(kCtpCam), "restarting");
    const std::string show = sim_->Execute("show " + kCtpCam);
    // Each value is a field of the datagram (name, ip, netmask, defgw, mdns, sdns, port) under its
    // stored name.
    for (const char* field :
         {",name=Garage,ip=192.168.77.61,mask=255.255.0.0,gw=192.168.77.254,dns1=192.168.77.254,"
          "dns2=9.9.9.9,http=8081,"})
        EXPECT_NE(show.find(field), std::string::npos) << show;
    close(udp);
}

TEST_F(ServersTest, ControlSocketKnowsTheNewKeys) {
    const std::string show = sim_->Execute("show " + kCtpCam);
    // Keys that are not in the spec, such as wifidhcp and ctpmode, show their values as well.
    EXPECT_NE(show.find(",aps=Home:80:4;Cafe:33:0:1,wifi=1,ssid=Home,psk=k3y,authmode=WPA2PSK,encryptype=AES,"
                        "wifidhcp=1,ddnsstate=3,ctpmode=normal,ctpdelay=300"),
              std::string::npos)
        << show;
    EXPECT_NE(sim_->Execute("show " + kMoi).find(",ddnsport=808,ddnsservice=7"), std::string::npos);
    // An unknown mode is refused with the list of valid ones.
    EXPECT_EQ(sim_->Execute("set " + kCtpCam + " ctpmode=chatty"),
              "ERR ctpmode must be normal, split, slow, badlen or silent");
    // An aps entry with only a name and a signal is refused.
    EXPECT_TRUE(sim_->Execute("set " + kCgi + " aps=Home:80").starts_with("ERR aps takes"));
    // A field of another family is refused with the family named.
    EXPECT_EQ(sim_->Execute("set " + kCgi + " authmode=WEP"), "ERR the cgi family has no field \"authmode\"");

    // A new password takes effect with the next request.
    EXPECT_EQ(sim_->Execute("set " + kCgi + " password=n3w"), "OK set " + kCgi);
    // The old password fails on the next request; no restart is needed.
    EXPECT_EQ(Http(kCgi, Get("/get_params.cgi?user=admin&pwd=admin")).status, 401);
    // The new password is sent both in the query and in Basic, because an answer needs every
    // account given to fit.
    EXPECT_EQ(
        Http(kCgi, Get("/get_params.cgi?user=admin&pwd=n3w", "Authorization: Basic YWRtaW46bjN3\r\n")).status,
        200);

    // Every camera's port is listed; one added later gets its own.
    EXPECT_EQ(sim_->Execute("add family=binary,mac=02:00:00:00:08:02"), "OK added 02:00:00:00:08:02");
    const std::string ports = sim_->Execute("ports");
    for (const std::string& mac : {kCgi, kMoi, kBinary, kCtpCam, std::string("02:00:00:00:08:02")})
        EXPECT_NE(ports.find(" http/" + mac + "="), std::string::npos) << ports;
    // The new camera answers on its port right away.
    EXPECT_EQ(Http("02:00:00:00:08:02", Get("/get_status.cgi")).status, 200);
    EXPECT_EQ(sim_->Execute("remove 02:00:00:00:08:02"), "OK removed 02:00:00:00:08:02");
    // After removal its port is no longer listed.
    EXPECT_EQ(sim_->Execute("ports").find("02:00:00:00:08:02"), std::string::npos);
}

// With its own address every camera listens at that address on its HTTP port, so cameras share
// a port number; a camera that changes address listens at the new one.
TEST(CamsimOwnAddress, EachCameraListensAtItsAddressAndPort) {
    // A port free on these loopback addresses.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &any.sin_addr);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t len = sizeof any;
    getsockname(probe, reinterpret_cast<sockaddr*>(&any), &len);
    // Passed as the http field of every spec below.
    const std::string port = std::to_string(ntohs(any.sin_port));
    close(probe);

    SimulatorOptions options;
    options.listenAddress = "127.0.0.1";
    options.ctpPort = options.cgiPort = 0;
    // With OwnAddress each camera listens at its own ip field instead of at listenAddress.
    options.tcp = TcpPorts::OwnAddress;
    Simulator sim(options);
    for (const std::string& spec : {"family=cgi,mac=02:00:00:00:09:01,name=First,ip=127.0.0.2,http=" + port,
                                    "family=cgi,mac=02:00:00:00:09:02,name=Second,ip=127.0.0.3,http=" + port,
                                    "family=ctp,mac=02:00:00:00:05:01,ip=127.0.0.5,http=" + port}) {
        std::string error;
        auto camera = sim.MakeCamera(spec, &error);
        ASSERT_TRUE(camera) << error;
        sim.cameras().Add(*camera);
    }
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    // Port reports the shared number for each camera.
    EXPECT_EQ(sim.Port("http/02:00:00:00:09:02"), std::stoi(port));

    // "<refused>" when nothing listens at that address and port.
    auto alias = [&](const std::string& address) {
        Tcp tcp(static_cast<std::uint16_t>(std::stoi(port)), address);
        if (!tcp.connected()) return std::string("<refused>");
        tcp.Send(Get("/get_status.cgi"));
        return CgiValue(ParseHttp(tcp.ReadToEnd()).body, "var alias");
    };
    EXPECT_EQ(alias("127.0.0.2"), "First");
    EXPECT_EQ(alias("127.0.0.3"), "Second");
    // No camera has this address yet.
    EXPECT_EQ(alias("127.0.0.4"), "<refused>");
    {
        // The CTP camera answers CTP on the same port number at its own address.
        Tcp ctp(static_cast<std::uint16_t>(std::stoi(port)), "127.0.0.5");
        ctp.Send(Ctp("keepalive"));
        EXPECT_EQ(ctp.ReadCtpAnswer(), CtpOk("\r\n"));
    }
    {
        // CGI cameras also take uploads on port 8600.
        Tcp upload(8600, "127.0.0.2");
        ASSERT_TRUE(upload.connected());
        upload.Send(Get("/get_status.cgi"));
        EXPECT_EQ(CgiValue(ParseHttp(upload.ReadToEnd()).body, "var alias"), "First");
    }

    // Changing ip moves the listener; the port number stays the same.
    EXPECT_EQ(sim.Execute("set 02:00:00:00:09:01 ip=127.0.0.4"), "OK set 02:00:00:00:09:01");
    EXPECT_NE(sim.Execute("ports").find("http/02:00:00:00:09:01=" + port), std::string::npos);
    // The camera now answers at the new address and no longer at the old one.
    EXPECT_EQ(alias("127.0.0.4"), "First");
    EXPECT_EQ(alias("127.0.0.2"), "<refused>");
}

} // namespace
