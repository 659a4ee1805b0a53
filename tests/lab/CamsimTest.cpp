// The camera simulator in process, on loopback: what its CTP cameras send on the wire, what they
// stay silent to, and its control protocol.

#include "camsim/Simulator.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qm::camsim::Camera;
using qm::camsim::Family;
using qm::camsim::Simulator;
using qm::camsim::SimulatorOptions;

// Written out here rather than taken from the simulator, so a change on either side shows.
const std::string kSearch = "SEARCH * CTP/1.0\r\nFrom:0.0.0.0\r\n\r\n";

// Splits at each "\r\n" and always pushes whatever follows the last one, so "A\r\nB\r\n" gives
// {"A", "B", ""} and a datagram without any separator comes back as a single element.
std::vector<std::string> Lines(const std::string& datagram) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = datagram.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(datagram.substr(start, end - start));
    lines.push_back(datagram.substr(start));
    return lines;
}

std::string LineValue(const std::string& datagram, const std::string& key) {
    for (const std::string& line : Lines(datagram))
        if (line.starts_with(key + " ")) return line.substr(key.size() + 1);
    return "<none>";
}

// A UDP client on 127.0.0.1 that talks to one simulator.
class Client {
  public:
    // The local address keeps port 0, so the kernel picks a free port on loopback; sim_ only
    // records where Send goes.
    explicit Client(std::uint16_t simPort) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sim_.sin_family = AF_INET;
        sim_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sim_.sin_port = htons(simPort);
    }
    ~Client() { close(fd_); }

    // A failed ASSERT here ends only this call, not the calling test; the test's own later
    // assertions catch the missing answer.
    void Send(const std::string& bytes) {
        ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sim_), sizeof sim_),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Up to count datagrams, each awaited at most 2 s; fewer when the wait runs out.
    std::vector<std::string> Receive(std::size_t count, sockaddr_in* lastFrom = nullptr) {
        std::vector<std::string> got;
        while (got.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            // Anything but 1 (0 on timeout, -1 on error) ends the loop. The 2 s applies to each
            // datagram, so a full call can take up to count × 2 s.
            if (poll(&p, 1, 2000) != 1) break;
            // A datagram longer than this buffer is cut to 2048 bytes by recvfrom.
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            // When several datagrams arrive, only the sender of the last one is kept.
            if (lastFrom) *lastFrom = from;
            got.emplace_back(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

  private:
    int fd_ = -1;
    sockaddr_in sim_{};
};

class CamsimTest : public ::testing::Test {
  protected:
    // Port 0 leaves the choice of the search port to the simulator, which Port("ctp-search")
    // reports after Start. Spec cameras are added before the derived ones, and the tests rely on
    // answers coming back in that order. A second call replaces sim_ and client_, which destroys
    // the previous simulator and client.
    void StartWith(const std::vector<std::string>& specs, int derived = 0) {
        SimulatorOptions options;
        options.listenAddress = "127.0.0.1";
        options.ctpPort = 0;
        sim_ = std::make_unique<Simulator>(options);
        for (const std::string& spec : specs) {
            std::string error;
            auto camera = sim_->MakeCamera(spec, &error);
            ASSERT_TRUE(camera) << spec << ": " << error;
            ASSERT_TRUE(sim_->cameras().Add(*camera));
        }
        for (int i = 0; i < derived; ++i)
            ASSERT_TRUE(sim_->cameras().Add(sim_->NextCamera(Family::Ctp)));
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
        // The port is checked before the Client is built, because a Client aimed at port 0 would
        // only show up later as a receive timeout.
        ASSERT_NE(sim_->Port("ctp-search"), 0);
        client_ = std::make_unique<Client>(sim_->Port("ctp-search"));
    }

    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<Client> client_;
};

// The spec key names differ from the reply lines: mask becomes -netmask, http becomes -portctp,
// dns1 becomes -mdns and dns2 becomes -sdns. The dashed lowercase MAC comes back with colons in
// uppercase.
const char* kFullCamera =
    "mac=00-1a-2b-3c-4d-5e,sn=SN0815,name=Front door,ip=192.168.77.50,mask=255.255.255.0,"
    "gw=192.168.77.1,dns1=192.168.77.1,dns2=9.9.9.9,http=8080,version=3.1.4,"
    "ddns=ddns.example.test,ddnsuser=cam0815,ddnspswd=secret";

TEST_F(CamsimTest, SearchGetsOneAnswerLaidOutLineByLine) {
    StartWith({kFullCamera});
    client_->Send(kSearch);
    sockaddr_in from{};
    const auto answers = client_->Receive(1, &from);
    ASSERT_EQ(answers.size(), 1u);
    // Checks that the answer comes from the search port itself, not from some other socket.
    EXPECT_EQ(ntohs(from.sin_port), sim_->Port("ctp-search")) << "answers leave from the search port";
    // The reply has a fixed line order that does not follow the order of the spec.
    const std::vector<std::string> expected = {"REPLY * CTP/1.0",
                                               "-sn SN0815",
                                               "-name Front door",
                                               "-ip 192.168.77.50",
                                               "-netmask 255.255.255.0",
                                               "-portctp 8080",
                                               "-mdns 192.168.77.1",
                                               "-sdns 9.9.9.9",
                                               "-mac 00:1A:2B:3C:4D:5E",
                                               "-gw 192.168.77.1",
                                               "-ddns ddns.example.test",
                                               "-ddnsuser cam0815",
                                               "-ddnspswd secret",
                                               "-version 3.1.4",
                                               "" /* after the last "\r\n" */};
    EXPECT_EQ(Lines(answers[0]), expected);
}

// Cameras with the lines a decoder must cope with.
TEST_F(CamsimTest, LineVariantsOfTheAnswer) {
    struct Case {
        const char* spec;
        std::vector<std::string> expected; // every line after "REPLY * CTP/1.0"
    };
    // Case one: http=none drops the -portctp line entirely. Case two: order=creds-first moves
    // -ddnsuser and -ddnspswd ahead of -ddns, and a non-numeric http value is passed through as it
    // is. Case three: a MAC without separators is normalised, only the listed lines appear in the
    // listed order, an empty name keeps its trailing space, and portctp takes 8001 although the
    // spec does not set it.
    const Case cases[] = {
        {"mac=02:00:00:00:00:01,sn=A,name=B,ip=1.2.3.4,mask=M,gw=G,dns1=D1,dns2=D2,http=none,version=V,ddns="
         "S,"
         "ddnsuser=U,ddnspswd=P",
         {"-sn A", "-name B", "-ip 1.2.3.4", "-netmask M", "-mdns D1", "-sdns D2", "-mac 02:00:00:00:00:01",
          "-gw G", "-ddns S", "-ddnsuser U", "-ddnspswd P", "-version V", ""}},
        {"mac=02:00:00:00:00:02,sn=A,name=B,ip=1.2.3.4,mask=M,gw=G,dns1=D1,dns2=D2,http=eighty,version=V,"
         "ddns=S,"
         "ddnsuser=U,ddnspswd=P,order=creds-first",
         {"-sn A", "-name B", "-ip 1.2.3.4", "-netmask M", "-portctp eighty", "-mdns D1", "-sdns D2",
          "-mac 02:00:00:00:00:02", "-gw G", "-ddnsuser U", "-ddnspswd P", "-ddns S", "-version V", ""}},
        {"mac=020000000003,ip=10.0.0.3,name=,order=mac/ip/name/portctp", // empty value, explicit order
         {"-mac 02:00:00:00:00:03", "-ip 10.0.0.3", "-name ", "-portctp 8001", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        // Each case starts a fresh simulator holding only that one camera, so exactly one answer
        // is expected.
        StartWith({c.spec});
        client_->Send(kSearch);
        const auto answers = client_->Receive(1);
        ASSERT_EQ(answers.size(), 1u);
        std::vector<std::string> lines = Lines(answers[0]);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "REPLY * CTP/1.0");
        lines.erase(lines.begin());
        EXPECT_EQ(lines, c.expected);
    }
}

TEST_F(CamsimTest, DerivedCamerasDifferInEveryIdentifyingField) {
    StartWith({}, 3);
    client_->Send(kSearch);
    // Asks for four although three are expected, so a duplicate or extra answer would arrive
    // within the wait and fail the size check. The price is one 2 s timeout.
    const auto answers = client_->Receive(4);
    ASSERT_EQ(answers.size(), 3u);
    for (const char* key : {"-mac", "-sn", "-name", "-ip", "-portctp", "-ddnsuser"}) {
        std::set<std::string> values;
        for (const std::string& a : answers)
            values.insert(LineValue(a, key));
        // Three distinct values across three answers means no two cameras share the field, and the
        // next check rules out a missing line counting as one of the values.
        EXPECT_EQ(values.size(), 3u) << key;
        EXPECT_EQ(values.count("<none>"), 0u) << key;
    }
}

// Datagrams that are not the exact search get no answer. Each is followed by a real search: the
// simulator serves one socket in order, so an answer to the bad datagram would arrive first.
TEST_F(CamsimTest, OnlyTheExactSearchIsAnswered) {
    StartWith({kFullCamera});
    // Near misses in order: empty; header only; one byte short; an extra "\r\n"; lowercase;
    // another protocol version; a reply; and the exact search plus a NUL. The last needs the
    // length argument (34 + 1 = 35), because the literal's NUL would otherwise end the string.
    const std::string notSearches[] = {
        "",
        "SEARCH * CTP/1.0\r\n",
        kSearch.substr(0, kSearch.size() - 1),
        kSearch + "\r\n",
        "search * ctp/1.0\r\nFrom:0.0.0.0\r\n\r\n",
        "SEARCH * CTP/1.1\r\nFrom:0.0.0.0\r\n\r\n",
        "REPLY * CTP/1.0\r\n-sn SN0815\r\n",
        std::string("SEARCH * CTP/1.0\r\nFrom:0.0.0.0\r\n\r\n\0", 35),
    };
    for (const std::string& bytes : notSearches) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        client_->Send(bytes);
        client_->Send(kSearch);
        const auto answers = client_->Receive(1);
        ASSERT_EQ(answers.size(), 1u);
        // The "-sn SN0815" prefix shows that this is a camera reply. Because of the ordering
        // described above, it can only be the answer to the real search that followed.
        EXPECT_TRUE(answers[0].starts_with("REPLY * CTP/1.0\r\n-sn SN0815\r\n"));
    }
    // (The reply counter may still trail the last answer received.)
    const std::string stats = sim_->Execute("stats");
    // Eight rounds of one bad datagram and one real search give 8 searches and 8 ignored. The
    // replies field in between is left unchecked.
    EXPECT_TRUE(stats.starts_with("OK ctp.searches=8 ")) << stats;
    EXPECT_TRUE(stats.ends_with(" ctp.ignored=8")) << stats;
}

TEST_F(CamsimTest, StoppedCameraIsSilentUntilStartedAgain) {
    StartWith({}, 3);
    // This is the second derived camera. The control test's list shows the same sequence,
    // 02:51:4D:05:00:01, then :02.
    const std::string mac2 = "02:51:4D:05:00:02";
    // The MAC is given in lowercase without separators, and the answer names it in normalised
    // form.
    EXPECT_EQ(sim_->Execute("stop 02514d050002"), "OK stopped " + mac2);

    client_->Send(kSearch);
    // Cameras answer in the order they were added, so an answer of the stopped second camera
    // would be among the first two.
    auto answers = client_->Receive(2);
    ASSERT_EQ(answers.size(), 2u);
    for (const std::string& a : answers)
        EXPECT_NE(LineValue(a, "-mac"), mac2);

    // Start accepts the lowercase colon form as well.
    EXPECT_EQ(sim_->Execute("start 02:51:4d:05:00:02"), "OK started " + mac2);
    client_->Send(kSearch);
    answers = client_->Receive(3);
    ASSERT_EQ(answers.size(), 3u);
    // After the restart the camera answers again in its original second place.
    EXPECT_EQ(LineValue(answers[1], "-mac"), mac2);
}

TEST_F(CamsimTest, ChangedCameraAnswersWithItsNewValues) {
    StartWith({kFullCamera});
    // Set takes a comma-separated key=value list. Keys that are not named keep their values, which
    // the -name check confirms.
    EXPECT_EQ(sim_->Execute("set 001A2B3C4D5E ip=192.168.77.51,version=3.1.5"), "OK set 00:1A:2B:3C:4D:5E");
    client_->Send(kSearch);
    const auto answers = client_->Receive(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(LineValue(answers[0], "-ip"), "192.168.77.51");
    EXPECT_EQ(LineValue(answers[0], "-version"), "3.1.5");
    EXPECT_EQ(LineValue(answers[0], "-name"), "Front door");
}

// No simulator is needed here. Each spec is parsed against a camera derived at index 0 and must
// both fail and explain why: a five-group MAC, a non-hex MAC, an unknown key, an unknown family,
// an unknown answer value, an order naming an unknown line, and a key without "=".
TEST(CamsimSpec, RejectsWhatItCannotSend) {
    const Camera base = qm::camsim::DeriveCamera(Family::Ctp, 0, "192.168.77.101");
    for (const char* spec : {"mac=00:11:22:33:44", "mac=00:11:22:33:44:GG", "colour=red", "family=mo_i",
                             "answer=maybe", "order=sn/colour", "name"}) {
        std::string error;
        EXPECT_FALSE(qm::camsim::ParseCameraSpec(spec, base, &error)) << spec;
        EXPECT_FALSE(error.empty()) << spec;
    }
}

// The control socket: the protocol the lab scripts and the discovery tests drive.
class CamsimControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; it
        // returns null on failure.
        char dir[] = "/tmp/qm-camsim-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        dir_ = dir;
        path_ = dir_ + "/control.sock";
        SimulatorOptions options;
        options.listenAddress = "127.0.0.1";
        options.ctpPort = 0;
        options.controlPath = path_;
        sim_ = std::make_unique<Simulator>(options);
        // These two cameras are the ones the list steps show at .101 and .102.
        for (int i = 0; i < 2; ++i)
            sim_->cameras().Add(sim_->NextCamera(Family::Ctp));
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
    }
    void TearDown() override {
        // The simulator is destroyed before the directory is removed, so its control socket is
        // shut down first.
        sim_.reset();
        std::filesystem::remove_all(dir_);
    }
    std::string Ask(const std::string& command) {
        std::string error;
        auto answer = qm::camsim::ControlRequest(path_, command, 2s, &error);
        // A failed request is turned into readable text, so the EXPECT message shows the error
        // instead of an empty string.
        return answer ? *answer : "no answer: " + error;
    }

    std::string dir_;
    std::string path_;
    std::unique_ptr<Simulator> sim_;
};

TEST_F(CamsimControlTest, CommandsAndAnswers) {
    const std::string port = std::to_string(sim_->Port("ctp-search"));
    const std::pair<std::string, std::string> steps[] = {
        {"ping", "OK pong"},
        {"list", "OK 2 ctp/02:51:4D:05:00:01/192.168.77.101/on ctp/02:51:4D:05:00:02/192.168.77.102/on"},
        {"stop 02:51:4D:05:00:01", "OK stopped 02:51:4D:05:00:01"},
        {"stop 02:51:4D:05:00:99", "ERR no camera \"02:51:4D:05:00:99\""},
        {"stop", "ERR no camera \"\""},
        {"stop-all", "OK stopped 2"},
        {"start-all", "OK started 2"},
        {"set 02:51:4D:05:00:02 ip=192.168.77.150", "OK set 02:51:4D:05:00:02"},
        {"set 02:51:4D:05:00:02 mac=02:51:4D:05:00:01", "ERR the MAC of a camera cannot change"},
        {"set 02:51:4D:05:00:02 colour=red", "ERR unknown camera key \"colour\""},
        {"add mac=02:00:00:00:00:07,name=Late", "OK added 02:00:00:00:00:07"},
        {"add mac=02:00:00:00:00:07", "ERR camera 02:00:00:00:00:07 exists"},
        {"list", "OK 3 ctp/02:51:4D:05:00:01/192.168.77.101/on ctp/02:51:4D:05:00:02/192.168.77.150/on "
                 "ctp/02:00:00:00:00:07/192.168.77.103/on"},
        {"remove 02:00:00:00:00:07", "OK removed 02:00:00:00:00:07"},
        {"ports", "OK ctp-search=" + port},
        {"stats", "OK ctp.searches=0 ctp.replies=0 ctp.ignored=0"},
        {"fly", "ERR unknown command \"fly\""},
        {"", "ERR empty command"},
    };
    for (const auto& [command, answer] : steps)
        EXPECT_EQ(Ask(command), answer) << command;

    // A zero wait returns false before quit; after "OK bye" the quit must be noticed within 2 s.
    EXPECT_FALSE(sim_->WaitForQuit(0ms));
    EXPECT_EQ(Ask("quit"), "OK bye");
    EXPECT_TRUE(sim_->WaitForQuit(2s));
}

TEST_F(CamsimControlTest, SecondSimulatorCannotTakeALiveControlSocket) {
    SimulatorOptions options;
    options.listenAddress = "127.0.0.1";
    options.ctpPort = 0;
    options.controlPath = path_;
    // A second simulator with the same control path must fail to start, while the first one keeps
    // answering.
    Simulator other(options);
    std::string error;
    EXPECT_FALSE(other.Start(&error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    EXPECT_EQ(Ask("ping"), "OK pong") << "the first simulator keeps its socket";

    // Once the first is gone its socket file is gone as well.
    sim_->Stop();
    // Stop removes the socket file.
    EXPECT_FALSE(std::filesystem::exists(path_));

    // A socket file nobody listens on (a crashed simulator's) is taken over.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most sizeof − 1 bytes leaves the zeroed last byte as the terminator.
    path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(stale);
    ASSERT_TRUE(std::filesystem::is_socket(path_));
    // The same Simulator object is started again after its earlier failed Start.
    ASSERT_TRUE(other.Start(&error)) << error;
    EXPECT_EQ(Ask("ping"), "OK pong");
}

} // namespace
