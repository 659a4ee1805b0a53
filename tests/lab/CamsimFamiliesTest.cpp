// The simulator's MO_I, binary and CGI cameras in process, on loopback: the bytes they answer with
// (checked against layouts written out here field by field, not taken from the simulator), the
// settings they take or refuse, their restart pause, and that they never send on their own.

#include "camsim/Simulator.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qm::camsim::Camera;
using qm::camsim::Family;
using qm::camsim::Simulator;
using qm::camsim::SimulatorOptions;

// A datagram written out field by field: zero bytes, then each field at its offset.
class Layout {
  public:
    // The size is fixed here: Bytes only replaces inside the string and never grows it, so every
    // field lands at an absolute offset in zeros.
    explicit Layout(std::size_t size) : bytes_(size, '\0') {}
    // Pairs of hex digits; blanks between them are ignored.
    Layout& Hex(std::size_t offset, std::string_view hex) {
        std::string raw;
        // Each pass either skips one blank or reads the next two characters as one byte, so "10
        // 10" and "1010" give the same two bytes.
        for (std::size_t i = 0; i < hex.size();) {
            if (hex[i] == ' ') {
                ++i;
                continue;
            }
            // stoi with base 16 turns a pair such as "8F" into 143, which is stored as one char.
            raw.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
            i += 2;
        }
        // The parsed bytes go through Bytes, so the same bounds rule applies to hex fields as to
        // text.
        return Bytes(offset, raw);
    }
    Layout& Text(std::size_t offset, std::string_view text) { return Bytes(offset, text); }
    Layout& Bytes(std::size_t offset, std::string_view bytes) {
        // A field that runs past the end fails the test but is still written as far as it fits: 10
        // bytes at offset 130 of a 136-byte layout keep their first 6.
        EXPECT_LE(offset + bytes.size(), bytes_.size()) << "layout field past the end at " << offset;
        // An offset at or past the end writes nothing; without this return the subtraction below
        // would wrap around.
        if (offset >= bytes_.size()) return *this;
        const std::size_t n = std::min(bytes.size(), bytes_.size() - offset);
        bytes_.replace(offset, n, bytes.substr(0, n));
        return *this;
    }
    // The implicit conversion lets a chain of calls initialise a std::string or be returned as
    // one.
    operator std::string() const { return bytes_; }

  private:
    std::string bytes_;
};

// 16 bytes a line with their offset, so that a mismatch names its place.
std::string Dump(const std::string& bytes) {
    std::string out;
    char buf[32];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Every 16th byte opens a new line headed by its offset in decimal, four digits wide: the
        // second line reads "0016:", not "0010:".
        if (i % 16 == 0) {
            std::snprintf(buf, sizeof buf, "\n%04zu:", i);
            out += buf;
        }
        // The cast to unsigned char keeps bytes above 0x7F at two hex digits instead of a
        // sign-extended value.
        std::snprintf(buf, sizeof buf, " %02x", static_cast<unsigned char>(bytes[i]));
        out += buf;
    }
    return out;
}

// The searches, as the program sends them.
const std::string kMoiSearch = Layout(27).Text(0, "MO_I").Hex(15, "04000000").Hex(26, "01");
// The search is only an eight-byte header whose length field at 6 stays zero; the binary layouts
// below put there the count of bytes after those eight.
const std::string kBinarySearch = Layout(8).Hex(0, "10 10 01 0F");
// The bytes 44 48 read as "DH", which later checks match; byte 2 is the kind (01 a search, 02 a
// setting), and an answer has byte 3 set to 08.
const std::string kCgiSearch = Layout(4).Hex(0, "44 48 01 01");

// A UDP client on 127.0.0.1 that talks to one port of a simulator.
class Client {
  public:
    // The local port is left at zero, so the system picks one; the simulator's answers come back
    // to this socket, and every Send goes to sim_.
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

    // An ASSERT inside a void helper ends only this call, so the calling test goes on and a failed
    // send shows up later as a missing answer.
    void Send(const std::string& bytes) {
        ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sim_), sizeof sim_),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Up to count datagrams, each awaited at most wait; fewer when a wait runs out.
    std::vector<std::string> Receive(std::size_t count, std::chrono::milliseconds wait = 2000ms) {
        std::vector<std::string> got;
        while (got.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            // A timeout (0) or an error (-1) ends the loop early, so fewer datagrams may come
            // back; each datagram gets its own full wait, so asking for 2 can take up to twice
            // wait.
            if (poll(&p, 1, static_cast<int>(wait.count())) != 1) break;
            // A datagram longer than 2048 bytes would be cut to fit; the largest layout here is
            // the 516-byte CGI answer.
            char buf[2048];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n < 0) break;
            got.emplace_back(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Everything that arrives within window (which always runs out: for checking silence).
    std::vector<std::string> Collect(std::chrono::milliseconds window) {
        std::vector<std::string> got;
        // Unlike Receive, one deadline covers the whole window, and each poll waits only for what
        // is left of it.
        const auto end = Clock::now() + window;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return got;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) != 1) return got;
            char buf[2048];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            // A failed recv is skipped and the loop goes on until the deadline.
            if (n >= 0) got.emplace_back(buf, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_ = -1;
    sockaddr_in sim_{};
};

// Owns one simulator per test, or per case where a test starts several in turn, plus one lazily
// made client per family; clients must be dropped whenever sim_ is replaced, since their ports
// belong to the old simulator.
class FamiliesTest : public ::testing::Test {
  protected:
    // restartPauseMs is the pause for cameras whose spec names none; cameras are made from spec
    // text and added in order, and that order is the order in which they answer a search.
    void Start(const std::vector<std::string>& specs, int restartPauseMs = 2000) {
        SimulatorOptions options;
        options.listenAddress = "127.0.0.1";
        // Port 0 everywhere, so the simulator binds ports of its own choosing, which To reads back
        // through Port.
        options.ctpPort = options.moiPort = options.binaryPort = options.cgiPort = 0;
        options.restartPauseMs = restartPauseMs;
        // Assigning destroys any simulator left from an earlier case, which is why the case loops
        // also clear clients_.
        sim_ = std::make_unique<Simulator>(options);
        for (const std::string& spec : specs) {
            std::string error;
            auto camera = sim_->MakeCamera(spec, &error);
            // A spec the simulator can't parse ends Start with its error text; the test then goes
            // on without that camera.
            ASSERT_TRUE(camera) << spec << ": " << error;
            ASSERT_TRUE(sim_->cameras().Add(*camera));
        }
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
    }

    // A client of a family's port, made on first use.
    Client& To(const std::string& family) {
        // operator[] inserts an empty pointer for a new family, so the first call makes the client
        // and later calls reuse it with the same local port.
        auto& client = clients_[family];
        if (!client) {
            // Ports are named by family plus "-search"; a zero port means the simulator serves no
            // such family, and the test fails on it.
            const std::uint16_t port = sim_->Port(family + "-search");
            EXPECT_NE(port, 0) << family;
            client = std::make_unique<Client>(port);
        }
        return *client;
    }

    // The first answer to a datagram; empty when none comes.
    std::string FirstAnswer(const std::string& family, const std::string& datagram) {
        To(family).Send(datagram);
        // Only one datagram is read, so any further answers to the same datagram stay queued on
        // this client for its next Receive.
        const auto answers = To(family).Receive(1);
        EXPECT_EQ(answers.size(), 1u) << family;
        return answers.empty() ? std::string() : answers[0];
    }

    // Returns the simulator's control text for one camera; the tests search it for runs of
    // comma-separated field=value pairs.
    std::string Show(const std::string& mac) { return sim_->Execute("show " + mac); }

    std::unique_ptr<Simulator> sim_;
    // Keyed by family name, so each family's port has one client and one local port for the life
    // of a simulator.
    std::map<std::string, std::unique_ptr<Client>> clients_;
};

// ---------------------------------------------------------------------------------------------
// MO_I

const char* kMoiCamera = "family=moi,mac=00:A1:B2:C3:D4:E5,name=Cam\xC3\xA9ra S\xC3\xBC"
                         "d,ip=192.168.77.50,mask=255.255.255.0,gw=192.168.77.1,dns1=192.168.77.1,"
                         "dns2=9.9.9.9,http=8080,version=32.1.4.2:1.0.0.7,dhcp=on,ddns=ddns.example.test,"
                         "ddnsuser=cam0815,user=admin,password=secret";

// The answer of kMoiCamera with body length body, written out field by field.
std::string MoiAnswer(int body, const std::string& macText = "00A1B2C3D4E5") {
    // 23 header bytes plus the body: a body of 195 gives 218 bytes, and a body of 64 gives 87.
    Layout out(23 + static_cast<std::size_t>(body));
    out.Text(0, "MO_I").Hex(4, "01 00");
    // The body length, low byte first: 0x40 is 64, 0x41 is 65 and 0xC3 is 195; any other body
    // value is written as 195.
    out.Hex(15, body == 64 ? "40000000" : body == 65 ? "41000000" : "C3000000");
    // The MAC text opens the body at 23 and the name starts at 36, so a 13-character MAC text
    // fills 23..35 and runs straight into the name.
    out.Text(23, macText)
        .Text(36, "Cam\xC3\xA9ra S\xC3\xBC"
                  "d");
    // Fixed four-byte fields from 57 to 84, then the HTTP port at 85 high byte first, the same
    // order as MoiSetting's "00 51" for 81.
    out.Hex(57, "C0 A8 4D 32").Hex(61, "FF FF FF 00").Hex(65, "C0 A8 4D 01").Hex(69, "C0 A8 4D 01");
    out.Hex(73, "09 09 09 09").Hex(77, "20 01 04 02").Hex(81, "01 00 00 07").Hex(85, "1F 90");
    // The DHCP byte at 87 exists only from a 65-byte body on; a 64-byte body ends just before it
    // (23 + 64 = 87).
    if (body >= 65) out.Hex(87, "01");
    // Only the full 195-byte body carries the DDNS host at 88 and the user at 153, both inside the
    // 218 bytes.
    if (body == 195) out.Text(88, "ddns.example.test").Text(153, "cam0815");
    return out;
}

// The setting datagram as the program builds it.
std::string MoiSetting(const std::string& macText, const std::string& user, const std::string& password) {
    // 84 bytes are 23 header bytes plus a body length of 0x3D = 61, with kind 02 at 4 where an
    // answer has 01; the MAC text at 27 picks the camera, and the user at 40 and password at 53
    // must match its account.
    return Layout(84)
        .Text(0, "MO_I")
        .Hex(4, "02 00")
        .Hex(15, "3D000000")
        .Text(27, macText)
        .Text(40, user)
        .Text(53, password)
        .Hex(66, "C0 A8 4D 96") // 192.168.77.150
        .Hex(70, "FF FF 00 00") // 255.255.0.0
        .Hex(74, "C0 A8 4D FE") // 192.168.77.254
        .Hex(78, "01 01 01 01") // 1.1.1.1
        .Hex(82, "00 51");      // 81
}

TEST_F(FamiliesTest, MoiAnswerLaidOutFieldByField) {
    struct Case {
        const char* extra;
        std::string expected;
    };
    // Each extra text is appended to kMoiCamera's spec, so every case runs one simulator whose
    // camera differs only there.
    const Case cases[] = {
        {"", MoiAnswer(195)},
        {",body=64", MoiAnswer(64)},
        {",body=65", MoiAnswer(65)},
        // A MAC text of 13 characters fills its field; the name follows without a terminator.
        {",mactext=00A1B2C3D4E5F", MoiAnswer(195, "00A1B2C3D4E5F")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        Start({std::string(kMoiCamera) + c.extra});
        // Comparing dumps instead of raw strings makes a failure show both datagrams line by line
        // with their offsets.
        EXPECT_EQ(Dump(FirstAnswer("moi", kMoiSearch)), Dump(c.expected));
        // The next case's Start makes a new simulator with new ports, so the clients bound to the
        // old one are dropped here.
        clients_.clear();
    }
}

TEST_F(FamiliesTest, MoiSettingTakenOnlyWithItsMacTextAndAccount) {
    struct Case {
        const char* what;
        std::string setting;
        bool taken;
        const char* counter; // the stats entry that counts it
    };
    // The lowercase MAC text is ignored rather than refused, so it is matched exactly. The
    // body-length case copies the good setting and overwrites the low byte at 15 with 0x3C = 60.
    // The short case drops the last password byte at 83.
    const Case cases[] = {
        {"its MAC text and account", MoiSetting("00A1B2C3D4E5", "admin", "secret"), true, "moi.settings=1"},
        {"wrong password", MoiSetting("00A1B2C3D4E5", "admin", "secreT"), false, "moi.refused=1"},
        {"wrong user", MoiSetting("00A1B2C3D4E5", "root", "secret"), false, "moi.refused=1"},
        {"another MAC text", MoiSetting("00a1b2c3d4e5", "admin", "secret"), false, "moi.ignored=1"},
        {"body length not 61",
         Layout(84).Bytes(0, MoiSetting("00A1B2C3D4E5", "admin", "secret")).Hex(15, "3C"), false,
         "moi.ignored=1"},
        {"one byte short", MoiSetting("00A1B2C3D4E5", "admin", "secret").substr(0, 83), false,
         "moi.ignored=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cameras answer in the order they were added: when the first one restarted, the second
        // one's answer comes first.
        Start({kMoiCamera, "family=moi,mac=02:00:00:00:00:02"});
        // The setting and the search go out in this order on one socket, so the camera has already
        // judged the setting when the search arrives.
        To("moi").Send(c.setting);
        To("moi").Send(kMoiSearch);
        // When the setting is taken, one answer is expected, from the second camera; otherwise
        // both cameras answer and the first is the unchanged kMoiCamera.
        const auto answers = To("moi").Receive(c.taken ? 1 : 2);
        ASSERT_EQ(answers.size(), c.taken ? 1u : 2u);
        // The MAC text starts at the body's first byte, 23, and is 12 characters long.
        EXPECT_EQ(answers[0].substr(23, 12), c.taken ? "020000000002" : "00A1B2C3D4E5");
        EXPECT_NE(sim_->Execute("stats").find(c.counter), std::string::npos) << sim_->Execute("stats");
        const std::string shown = Show("00:A1:B2:C3:D4:E5");
        if (c.taken) {
            EXPECT_NE(shown.find(",ip=192.168.77.150,mask=255.255.0.0,gw=192.168.77.254,dns1=1.1.1.1,"),
                      std::string::npos)
                << shown;
            EXPECT_NE(shown.find(",http=81,"), std::string::npos) << shown;
            // The list already shows the new address while the camera sits out the default 2000 ms
            // pause.
            EXPECT_NE(sim_->Execute("list").find("moi/00:A1:B2:C3:D4:E5/192.168.77.150/restarting"),
                      std::string::npos);
        } else {
            // Any refused or ignored setting leaves the camera's address as its spec gave it.
            EXPECT_NE(shown.find(",ip=192.168.77.50,"), std::string::npos) << shown;
        }
        clients_.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Binary family

const char* kBinaryCamera = "family=binary,mac=00:1A:2B:3C:4D:5E,sn=0123456789abcd,name=Hof S\xC3\xBC"
                            "d,ip=192.168.77.60,mask=255.255.255.0,gw=192.168.77.1,dns1=192.168.77.1,"
                            "dns2=9.9.9.9,http=8080,dataport=9000,extra=0xBEEF,dhcp=on,version=10.2.3,"
                            "ddns=ddns.example.test,ddnsuser=cam0815,ddnspswd=secret";

// Defaults match kBinaryCamera, so Block({}) is that camera's current block; tests change single
// fields to build a fresh or foreign block.
struct BlockFields {
    std::string ip = "192.168.77.60";
    std::string mask = "255.255.255.0";
    std::string gw = "192.168.77.1";
    std::string dns1 = "192.168.77.1";
    std::string dns2 = "9.9.9.9";
    std::string http = "90 1F"; // 8080
    std::string data = "28 23"; // 9000
    std::string mac = "00 1A 2B 3C 4D 5E";
    // The spec's extra=0xBEEF, written low byte first like the ports.
    std::string word = "EF BE";
    // The spec's sn text 0123456789abcd packed two hex digits to a byte, seven bytes in all.
    std::string serial = "01 23 45 67 89 AB CD";
    std::string dhcp = "01";
    std::string name = "Hof S\xC3\xBC"
                       "d";
};

// 128 bytes: address texts in 16-byte slots from 0 to 79, ports low byte first at 80 and 86, the
// MAC at 88, the word at 94, the serial at 96..102, the DHCP byte at 103 and the name from 104 to
// the end.
std::string Block(const BlockFields& f) {
    return Layout(128)
        .Text(0, f.ip)
        .Text(16, f.mask)
        .Text(32, f.gw)
        .Text(48, f.dns1)
        .Text(64, f.dns2)
        .Hex(80, f.http)
        .Hex(86, f.data)
        .Hex(88, f.mac)
        .Hex(94, f.word)
        .Hex(96, f.serial)
        .Hex(103, f.dhcp)
        .Text(104, f.name);
}

// The program's request for a block: the received header with kind and length replaced, then 128
// bytes of the received datagram from blockAt.
std::string BinaryRequest(const std::string& received, const char* kind, std::size_t blockAt) {
    // 136 = 8 + 128, so the length at 6 is "80 00", 128 low byte first; bytes 4 and 5 keep the
    // values received.
    return Layout(136)
        .Bytes(0, received.substr(0, 8))
        .Hex(2, kind)
        .Hex(6, "80 00")
        .Bytes(8, received.substr(blockAt, 128));
}

std::string BinarySetting(const std::string& current, const std::string& fresh) {
    // 264 bytes: kind 02 and a length of "00 01", 256 = 264 − 8, then at 8 the block the camera
    // holds now, which picks the camera, and at 136 the block to take.
    return Layout(264).Hex(0, "10 10 02 0F 00 00 00 01").Bytes(8, current).Bytes(136, fresh);
}

TEST_F(FamiliesTest, BinaryExchangeLaidOutFieldByField) {
    Start({kBinaryCamera});
    const std::string block = Block({});

    const std::string announcement = FirstAnswer("binary", kBinarySearch);
    // Bytes 4 and 5: the camera's own value, which the program echoes.
    EXPECT_EQ(Dump(announcement), Dump(Layout(140).Hex(0, "10 10 01 8F 4D 5E 84 00").Bytes(12, block)));

    // The announcement holds its block at 12; the answer has kind 12 8F, a length of 0x87 = 135 =
    // 143 − 8, and the version text after the block at 136.
    const std::string device = FirstAnswer("binary", BinaryRequest(announcement, "12 0F", 12));
    EXPECT_EQ(Dump(device),
              Dump(Layout(143).Hex(0, "10 10 12 8F 4D 5E 87 00").Bytes(8, block).Text(136, "10.2.3")));

    // The device answer holds its block at 8; the 400-byte answer's length "88 01" is 0x188 = 392
    // = 400 − 8.
    const std::string ddns = FirstAnswer("binary", BinaryRequest(device, "0F 0F", 8));
    EXPECT_EQ(Dump(ddns), Dump(Layout(400)
                                   .Hex(0, "10 10 0F 8F 4D 5E 88 01")
                                   .Bytes(8, block)
                                   .Text(142, "ddns.example.test")
                                   .Text(272, "cam0815")
                                   .Text(336, "secret")));
    // One search and two requests give three replies in all.
    EXPECT_NE(sim_->Execute("stats").find("binary.searches=1 binary.requests=2 binary.replies=3"),
              std::string::npos);
}

TEST_F(FamiliesTest, BinarySettingTakenByTheCameraOfTheCurrentBlock) {
    BlockFields fresh;
    fresh.ip = "192.168.77.161";
    fresh.http = "51 00";                  // 81
    fresh.data = "52 00";                  // 82
    fresh.serial = "00 00 00 00 00 00 00"; // the camera keeps its serial
    fresh.dhcp = "01";
    fresh.name = "Neu";
    // The default block with another last MAC byte, a current block for a camera not served here.
    BlockFields other;
    other.mac = "00 1A 2B 3C 4D 5F";
    struct Case {
        const char* what;
        std::string setting;
        bool taken;
    };
    const Case cases[] = {
        {"its current block", BinarySetting(Block({}), Block(fresh)), true},
        {"another camera's block", BinarySetting(Block(other), Block(fresh)), false},
        {"one byte short", BinarySetting(Block({}), Block(fresh)).substr(0, 263), false},
        {"length not 256", Layout(264).Bytes(0, BinarySetting(Block({}), Block(fresh))).Hex(6, "FF 00"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // dhcp=off on this camera, so a later "dhcp=on" in show can only come from the fresh
        // block's DHCP byte.
        Start({std::string(kBinaryCamera) + ",dhcp=off",
               "family=binary,mac=02:00:00:00:00:02"}); // answers second
        To("binary").Send(c.setting);
        To("binary").Send(kBinarySearch);
        // When taken, only the second camera answers, since the first is restarting; otherwise
        // both answer, the first being the unchanged camera.
        const auto answers = To("binary").Receive(c.taken ? 1 : 2);
        ASSERT_EQ(answers.size(), c.taken ? 1u : 2u);
        // 12 + 88 is the MAC inside the announcement: its block starts at 12 and the MAC sits at
        // 88 within it.
        EXPECT_EQ(answers[0].substr(12 + 88, 6),
                  c.taken ? std::string("\x02\0\0\0\0\x02", 6) : std::string("\x00\x1A\x2B\x3C\x4D\x5E", 6));
        const std::string shown = Show("00:1A:2B:3C:4D:5E");
        if (c.taken) {
            EXPECT_NE(shown.find(",name=Neu,ip=192.168.77.161,mask=255.255.255.0,"), std::string::npos)
                << shown;
            EXPECT_NE(shown.find(",http=81,dataport=82,extra=0xBEEF,dhcp=on,"), std::string::npos) << shown;
            EXPECT_NE(shown.find(",sn=0123456789abcd,"), std::string::npos) << shown;
        } else {
            EXPECT_NE(shown.find(",ip=192.168.77.60,"), std::string::npos) << shown;
        }
        // A refused binary setting counts as ignored; these cases have no refused counter to look
        // at.
        EXPECT_NE(sim_->Execute("stats").find(c.taken ? "binary.settings=1" : "binary.ignored=1"),
                  std::string::npos);
        clients_.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// CGI family

const char* kCgiCamera = "family=cgi,mac=00:1A:2B:3C:4D:70,sn=DEV-0815,name=Lager Nord,ip=192.168.77.70,"
                         "mask=255.255.255.0,gw=192.168.77.1,dns1=192.168.77.1,dns2=9.9.9.9,http=8080,"
                         "version=2.620.1,user=admin,password=secret,dhcp=on,ddns=ddns.example.test,"
                         "ddnshost=cam0815.ddns.example.test,ddnsuser=cam0815,ddnspswd=pw0815,refusal=0x8001";

// 324 bytes: a four-byte header with kind 02, then fields at the answer's offsets, all 4 + n. The
// MAC at 84 picks the camera, and the user at 236 and password at 268 must match its account. The
// byte at 301 is DHCP, and the HTTP port "51 00" is 81 low byte first.
std::string CgiSetting(const char* mac, const std::string& user, const std::string& password) {
    return Layout(324)
        .Hex(0, "44 48 02 01")
        .Text(4 + 0, "192.168.77.171")
        .Text(4 + 16, "255.255.0.0")
        .Text(4 + 32, "192.168.77.254")
        .Text(4 + 48, "1.1.1.1")
        .Text(4 + 64, "8.8.4.4")
        .Hex(4 + 80, mac)
        .Hex(4 + 86, "51 00")
        .Text(4 + 120, "Lager Sued")
        .Text(4 + 200, "2.620.1")
        .Text(4 + 232, user)
        .Text(4 + 264, password)
        .Hex(4 + 297, "01"); // DHCP
}

// 328 bytes, all zero but the kind 08 and a four-byte result at 324, low byte first: "00 80 00 00"
// is 0x8000, and "01 80 00 00" is the spec's refusal value 0x8001.
std::string CgiSettingAnswer(const char* value) {
    return Layout(328).Hex(0, "44 48 02 08").Hex(324, value);
}

TEST_F(FamiliesTest, CgiAnswerLaidOutFieldByField) {
    Start({kCgiCamera});
    // 516 = 4 + 512; HTTP "90 1F" is 8080 low byte first, and the DDNS texts fill 324 onward.
    const std::string expected = Layout(516)
                                     .Hex(0, "44 48 01 08")
                                     .Text(4 + 0, "192.168.77.70")
                                     .Text(4 + 16, "255.255.255.0")
                                     .Text(4 + 32, "192.168.77.1")
                                     .Text(4 + 48, "192.168.77.1")
                                     .Text(4 + 64, "9.9.9.9")
                                     .Hex(4 + 80, "00 1A 2B 3C 4D 70")
                                     .Hex(4 + 86, "90 1F")
                                     .Text(4 + 88, "DEV-0815")
                                     .Text(4 + 120, "Lager Nord")
                                     .Text(4 + 200, "2.620.1")
                                     .Text(4 + 232, "admin")
                                     .Text(4 + 264, "secret")
                                     .Hex(4 + 297, "01")
                                     .Text(4 + 320, "ddns.example.test")
                                     .Text(4 + 384, "cam0815.ddns.example.test")
                                     .Text(4 + 448, "cam0815")
                                     .Text(4 + 480, "pw0815");
    EXPECT_EQ(Dump(FirstAnswer("cgi", kCgiSearch)), Dump(expected));
}

TEST_F(FamiliesTest, CgiSettingAnsweredAndTakenOnlyWithItsMacAndAccount) {
    struct Case {
        const char* what;
        std::string setting;
        std::vector<std::string> answers; // to the setting, before the search answers
        bool taken;
    };
    // A wrong account still gets a setting answer carrying the refusal, while another MAC or a
    // wrong length gets no answer at all.
    const Case cases[] = {
        {"its MAC and account",
         CgiSetting("00 1A 2B 3C 4D 70", "admin", "secret"),
         {CgiSettingAnswer("00 80 00 00")},
         true},
        // The camera's own refusal value (0x8001): nonzero and with the 0x8000 bit, yet a refusal.
        {"wrong password",
         CgiSetting("00 1A 2B 3C 4D 70", "admin", "Secret"),
         {CgiSettingAnswer("01 80 00 00")},
         false},
        {"wrong user",
         CgiSetting("00 1A 2B 3C 4D 70", "guest", "secret"),
         {CgiSettingAnswer("01 80 00 00")},
         false},
        {"another MAC", CgiSetting("00 1A 2B 3C 4D 71", "admin", "secret"), {}, false},
        {"one byte more", CgiSetting("00 1A 2B 3C 4D 70", "admin", "secret") + '\0', {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start({std::string(kCgiCamera) + ",dhcp=off", "family=cgi,mac=02:00:00:00:00:02"}); // answers second
        To("cgi").Send(c.setting);
        To("cgi").Send(kCgiSearch);
        // The setting answers come first because the socket is served in order and the setting was
        // sent first; then come one search answer when taken, or two.
        const auto got = To("cgi").Receive(c.answers.size() + (c.taken ? 1 : 2));
        ASSERT_EQ(got.size(), c.answers.size() + (c.taken ? 1 : 2));
        for (std::size_t i = 0; i < c.answers.size(); ++i)
            EXPECT_EQ(Dump(got[i]), Dump(c.answers[i]));
        // got[c.answers.size()] is the first search answer, and 84 = 4 + 80 is its MAC.
        EXPECT_EQ(got[c.answers.size()].substr(84, 6),
                  c.taken ? std::string("\x02\0\0\0\0\x02", 6) : std::string("\x00\x1A\x2B\x3C\x4D\x70", 6));
        const std::string shown = Show("00:1A:2B:3C:4D:70");
        if (c.taken) {
            EXPECT_NE(shown.find(",name=Lager Sued,ip=192.168.77.171,mask=255.255.0.0,gw=192.168.77.254,"
                                 "dns1=1.1.1.1,dns2=8.8.4.4,http=81,dhcp=on,"),
                      std::string::npos)
                << shown;
        } else {
            EXPECT_NE(shown.find(",ip=192.168.77.70,"), std::string::npos) << shown;
        }
        clients_.clear();
    }
}

TEST_F(FamiliesTest, CgiSettingAnswerComesAfterTheCamerasDelay) {
    Start({std::string(kCgiCamera) + ",delay=300"});
    const auto sent = Clock::now();
    // With delay=300 the setting answer is held back 300 ms, while the search sent next is
    // answered at once.
    To("cgi").Send(CgiSetting("00 1A 2B 3C 4D 70", "admin", "secret"));
    // Still answering searches meanwhile: it restarts once it has answered.
    EXPECT_EQ(FirstAnswer("cgi", kCgiSearch).substr(0, 4), "DH\x01\x08");
    // The held setting answer is the next datagram on this client; the 2000 ms wait is far past
    // the 300 ms delay.
    const auto answers = To("cgi").Receive(1, 2000ms);
    ASSERT_EQ(answers.size(), 1u);
    // Measured from before the send, so the elapsed time must cover at least the camera's delay.
    EXPECT_GE(Clock::now() - sent, 300ms);
    EXPECT_EQ(Dump(answers[0]), Dump(CgiSettingAnswer("00 80 00 00")));
}

// ---------------------------------------------------------------------------------------------
// Shared behaviour

// After new settings a camera is silent for its restart pause (its own, else the simulator's) and
// then answers with the new values.
TEST_F(FamiliesTest, RestartPauseThenNewValues) {
    // MoI's restart=400 overrides the simulator's 200, which the binary camera uses because its
    // spec names no pause.
    Start({std::string(kMoiCamera) + ",restart=400", kBinaryCamera}, /*restartPauseMs=*/200);
    BlockFields fresh;
    fresh.ip = "192.168.77.161";
    const auto sent = Clock::now();
    To("moi").Send(MoiSetting("00A1B2C3D4E5", "admin", "secret"));
    To("binary").Send(BinarySetting(Block({}), Block(fresh)));

    // Searches again and again until the camera is back; returns when it came back, with its answer.
    auto awaitReturn = [&](const std::string& family, const std::string& search, std::string& answer) {
        // Each pass sends a search and waits 50 ms, so a return is seen within about 50 ms of
        // happening; all tries stop 3 s after the settings went out.
        while (Clock::now() - sent < 3s) {
            To(family).Send(search);
            auto got = To(family).Receive(1, 50ms);
            if (!got.empty()) {
                answer = got[0];
                return Clock::now() - sent;
            }
        }
        // With no return, the largest duration makes the EXPECT_LT checks below fail.
        return Clock::duration::max();
    };
    std::string moi, binary;
    // Binary is awaited first: its 200 ms pause ends before MoI's 400 ms, so this order costs the
    // MoI check nothing.
    const auto binaryBack = awaitReturn("binary", kBinarySearch, binary);
    const auto moiBack = awaitReturn("moi", kMoiSearch, moi);
    EXPECT_GE(binaryBack, 200ms);
    EXPECT_LT(binaryBack, 3s);
    EXPECT_GE(moiBack, 400ms);
    EXPECT_LT(moiBack, 3s);
    // 57 is the MoI answer's first address field; these are the bytes that MoiSetting writes for
    // 192.168.77.150.
    EXPECT_EQ(moi.substr(57, 4), "\xC0\xA8\x4D\x96");
    // The announcement's block starts at 12, and its ip text slot is 16 bytes padded with zeros.
    EXPECT_EQ(binary.substr(12, 16), std::string("192.168.77.161\0\0", 16));
}

// Datagrams that are not exactly what a family takes get nothing. Each is followed by the real
// search: the simulator serves a socket in order, so an answer to the bad datagram would come first.
TEST_F(FamiliesTest, OnlyTheExactDatagramsAreAnswered) {
    // All three families at once; the binary announcement is fetched first so that requests built
    // from it can be sent as bad cases.
    Start({kMoiCamera, kBinaryCamera, kCgiCamera});
    const std::string binaryAnnouncement = FirstAnswer("binary", kBinarySearch);
    struct Case {
        const char* family;
        std::string bytes;
    };
    // The request with FF at 8 + 93 changes the block's last MAC byte (88 + 5 = 93 inside the
    // block at 8), naming a camera not served here.
    const Case cases[] = {
        {"moi", kMoiSearch.substr(0, 26)},
        {"moi", kMoiSearch + '\0'},
        {"moi", Layout(27).Bytes(0, kMoiSearch).Hex(4, "01")}, // an answer's kind
        {"moi", "IMAGIAQUERY,0"},
        {"moi", MoiAnswer(195)}, // another camera's answer
        {"binary", kBinarySearch.substr(0, 7)},
        {"binary", kBinarySearch + '\0'},
        {"binary", Layout(8).Hex(0, "10 10 01 0F 00 00 01 00")},
        {"binary", binaryAnnouncement},
        {"binary", BinaryRequest(binaryAnnouncement, "12 0F", 12).substr(0, 135)},
        // A request for a camera that is not here.
        {"binary", Layout(136).Bytes(0, BinaryRequest(binaryAnnouncement, "12 0F", 12)).Hex(8 + 93, "FF")},
        {"cgi", kCgiSearch.substr(0, 3)},
        {"cgi", kCgiSearch + '\0'},
        {"cgi", "DH\x01\x02"},
        {"cgi", CgiSettingAnswer("00 80 00 00")},
    };
    const std::map<std::string, std::string> searches = {
        {"moi", kMoiSearch}, {"binary", kBinarySearch}, {"cgi", kCgiSearch}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family + (": " + Dump(c.bytes)));
        // The bad datagram and then the right search go out on one client; answers come in order,
        // so any answer to the bad datagram would arrive first.
        To(c.family).Send(c.bytes);
        To(c.family).Send(searches.at(c.family));
        // Only one datagram is read, so an answer to the bad datagram would be the one whose kind
        // is checked.
        const auto answers = To(c.family).Receive(1);
        ASSERT_EQ(answers.size(), 1u);
        // The answer to the search, recognised by its kind.
        const std::map<std::string, std::pair<std::size_t, std::string>> kinds = {
            {"moi", {4, std::string("\x01\x00", 2)}}, {"binary", {2, "\x01\x8F"}}, {"cgi", {2, "\x01\x08"}}};
        // The kind sits at 4..5 for MoI ("01 00") and at 2..3 for binary ("01 8F") and CGI ("01
        // 08").
        EXPECT_EQ(answers[0].substr(kinds.at(c.family).first, 2), kinds.at(c.family).second);
    }
}

// Nothing leaves the simulator unless it answers a datagram: not before anything was received,
// not when a camera comes back from its restart.
TEST_F(FamiliesTest, NothingIsSentUnprompted) {
    // Every camera restarts after 100 ms and the CGI camera answers settings after 50 ms; the CTP
    // camera adds that port to the silence checks.
    Start({std::string(kMoiCamera) + ",restart=100", std::string(kBinaryCamera) + ",restart=100",
           std::string(kCgiCamera) + ",restart=100,delay=50", "family=ctp"});
    // 100 ms of nothing on each port before any datagram has been sent.
    for (const char* family : {"moi", "binary", "cgi", "ctp"})
        EXPECT_TRUE(To(family).Collect(100ms).empty()) << family;

    To("moi").Send(MoiSetting("00A1B2C3D4E5", "admin", "secret"));
    // Block({}) as both the current and the fresh block, so the binary camera takes its own values
    // and restarts like the others.
    To("binary").Send(BinarySetting(Block({}), Block({})));
    To("cgi").Send(CgiSetting("00 1A 2B 3C 4D 70", "admin", "secret"));
    // Past the answer delay and the restarts: only the CGI setting answer arrives.
    EXPECT_TRUE(To("moi").Collect(400ms).empty());
    EXPECT_TRUE(To("binary").Collect(10ms).empty());
    const auto cgi = To("cgi").Collect(10ms);
    ASSERT_EQ(cgi.size(), 1u);
    EXPECT_EQ(cgi[0].substr(0, 4), "DH\x02\x08");
    EXPECT_TRUE(To("ctp").Collect(10ms).empty());
    // Each camera is listed with an address in 192.168.77 after coming back.
    for (const char* mac : {"00:A1:B2:C3:D4:E5", "00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:70"})
        EXPECT_NE(sim_->Execute("list").find(std::string(mac) + "/192.168.77."), std::string::npos);
    // No camera is still restarting by now.
    EXPECT_EQ(sim_->Execute("list").find("restarting"), std::string::npos) << sim_->Execute("list");
}

// ---------------------------------------------------------------------------------------------
// Camera specs and control

TEST(CamsimFamilySpecs, DerivedCamerasReadBackFromTheirSpecText) {
    for (Family family : qm::camsim::kAllFamilies) {
        const Camera camera = qm::camsim::DeriveCamera(family, 6, "192.168.77.107");
        const std::string text = qm::camsim::CameraSpecText(camera);
        SCOPED_TRACE(text);
        std::string error;
        // Read over a camera of another index: every field must come from the text.
        const auto read =
            qm::camsim::ParseCameraSpec(text, qm::camsim::DeriveCamera(family, 0, "10.0.0.1"), &error);
        ASSERT_TRUE(read) << error;
        // Writing the parsed camera back out must give the same text, field for field.
        EXPECT_EQ(qm::camsim::CameraSpecText(*read), text);
    }
    // The derived values the program's acceptance rules look at.
    const Camera moi = qm::camsim::DeriveCamera(Family::MoI, 299, "192.168.77.101");
    EXPECT_EQ(moi.version, "32.1.1.44:1.0.0.0");
    EXPECT_EQ(qm::camsim::MoiMacText(moi), "02514D02012C");
    const Camera binary = qm::camsim::DeriveCamera(Family::Binary, 0, "192.168.77.101");
    EXPECT_EQ(binary.serial, "02514d08000001");
    EXPECT_TRUE(binary.version.starts_with("10."));
}

TEST(CamsimFamilySpecs, RefusesFieldsTheFamilyDoesNotHave) {
    for (const char* spec :
         {"family=ctp,body=64", "body=64,family=ctp", "family=moi,order=default", "family=moi,sn=X",
          "family=binary,ctpmode=slow", "family=binary,delay=5", "family=cgi,dataport=1",
          "family=moi,body=100", "family=moi,mactext=00A1B2C3D4E5FF", "family=cgi,dhcp=yes",
          "family=cgi,refusal=0x1FFFFFFFF", "family=binary,extra=65536", "family=cgi,delay=-1",
          "family=moi,restart=soon", "family=nosuch", "family=vendor,sn=X"}) {
        std::string error;
        // The same CTP base for every spec, so a refusal comes from the family named in the text;
        // "body=64,family=ctp" is refused like its reverse.
        const Camera base = qm::camsim::DeriveCamera(Family::Ctp, 0, "192.168.77.101");
        EXPECT_FALSE(qm::camsim::ParseCameraSpec(spec, base, &error)) << spec;
        // Every refusal must come with a reason.
        EXPECT_FALSE(error.empty()) << spec;
    }
}

TEST_F(FamiliesTest, ControlCommandsForEveryFamily) {
    // Derived cameras take addresses from .101 upward, one per camera in the order added, as the
    // expected list shows.
    Start({"family=moi", "family=binary", "family=cgi"});
    EXPECT_EQ(sim_->Execute("list"), "OK 3 moi/02:51:4D:02:00:01/192.168.77.101/on "
                                     "binary/02:51:4D:08:00:01/192.168.77.102/on "
                                     "cgi/02:51:4D:09:00:01/192.168.77.103/on");
    const std::string ports = sim_->Execute("ports");
    for (const char* role : {"moi-search=", "binary-search=", "cgi-search="})
        EXPECT_NE(ports.find(role), std::string::npos) << ports;
    EXPECT_EQ(ports.find("ctp-search"), std::string::npos) << "no CTP camera, no CTP port: " << ports;
    EXPECT_EQ(sim_->Execute("add family=ctp"), "ERR the ctp family is not served here");
    EXPECT_EQ(sim_->Execute("add family=cgi,mac=02:00:00:00:00:09"), "OK added 02:00:00:00:00:09");
    EXPECT_EQ(sim_->Execute("set 02:51:4D:02:00:01 body=64,dhcp=on"), "OK set 02:51:4D:02:00:01");
    EXPECT_EQ(sim_->Execute("set 02:51:4D:02:00:01 delay=5"), "ERR the moi family has no field \"delay\"");
    // show also finds a camera by its MAC written without colons and in lowercase.
    EXPECT_TRUE(Show("02514d020001").starts_with("OK family=moi,mac=02:51:4D:02:00:01,mactext=,name="))
        << Show("02514d020001");
    EXPECT_EQ(Show("02:51:4D:02:00:99"), "ERR no camera \"02:51:4D:02:00:99\"");

    // A restarted camera is silent, keeps its values and says so in the list.
    EXPECT_EQ(sim_->Execute("restart 02:51:4D:09:00:01 60000"), "OK restarting 02:51:4D:09:00:01 60000");
    EXPECT_NE(sim_->Execute("list").find("cgi/02:51:4D:09:00:01/192.168.77.103/restarting"),
              std::string::npos);
    // The restarting camera was added first; the other one's answer comes first.
    EXPECT_EQ(FirstAnswer("cgi", kCgiSearch).substr(84, 6), std::string("\x02\0\0\0\0\x09", 6));
    // A pause of 0 ends the restart at once, so both CGI cameras answer the next search.
    EXPECT_EQ(sim_->Execute("restart 02:51:4D:09:00:01 0"), "OK restarting 02:51:4D:09:00:01 0");
    To("cgi").Send(kCgiSearch);
    EXPECT_EQ(To("cgi").Receive(2).size(), 2u);
    // A word is refused; the pause must be a number of milliseconds in 0..3600000.
    EXPECT_EQ(sim_->Execute("restart 02:51:4D:09:00:01 soon"), "ERR restart takes a pause of 0..3600000 ms");

    // Two CGI searches: the first answered by the one camera up and the second by both, which
    // gives 3 replies; no other family saw traffic.
    EXPECT_EQ(sim_->Execute("stats"),
              "OK moi.searches=0 moi.replies=0 moi.settings=0 moi.refused=0 moi.ignored=0 "
              "binary.searches=0 binary.requests=0 binary.replies=0 binary.settings=0 binary.ignored=0 "
              "cgi.searches=2 cgi.replies=3 cgi.settings=0 cgi.refused=0 cgi.ignored=0");
}

// The program's command line: cameras made in order, --mix dealt over every family, each family
// with cameras served on its port.
TEST(CamsimCommandLine, MixOfFamilies) {
    // mkdtemp fills in the X's and creates the directory, so the control socket gets a fresh path
    // for each run.
    char dir[] = "/tmp/qm-camsim-cli-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string control = std::string(dir) + "/control.sock";
    // --mix 6 deals six cameras over the five families in turn, --cgi 1 adds one CGI camera and
    // --camera adds one from its spec, in that order, as the expected list shows.
    std::vector<std::string> args = {QM_CAMSIM_PATH,
                                     "--listen",
                                     "127.0.0.1",
                                     "--ctp-port",
                                     "0",
                                     "--moi-port",
                                     "0",
                                     "--binary-port",
                                     "0",
                                     "--cgi-port",
                                     "0",
                                     "--vendor-port",
                                     "0",
                                     "--control",
                                     control,
                                     "--mix",
                                     "6",
                                     "--cgi",
                                     "1",
                                     "--camera",
                                     "family=moi,mac=02:00:00:00:00:01,body=64"};
    // argv points into the strings of args, which live until the test ends, and it ends with the
    // null that posix_spawn needs.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Its stderr comes here: the "ready" line says the control socket is up.
    int err[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action still hands it the write
    // end as fd 2, because a duplicated descriptor does not inherit that flag.
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets read return 0 once the child exits, which the loop
    // reports as ended early.
    close(err[1]);
    ASSERT_EQ(spawned, 0);
    // Its destructor runs on every exit from the test, including a failed ASSERT's return; WNOHANG
    // returns 0 only while the child still runs, so a child already ended by "quit" and reaped is
    // not killed.
    struct Reaper {
        pid_t pid;
        int fd;
        ~Reaper() {
            // Not ended by "quit" (a failed expectation): end it here.
            if (waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            close(fd);
        }
    } reaper{pid, err[0]};

    std::string output;
    // Reads stderr until "ready" appears, under one 10 s deadline, with each poll waiting only for
    // what is left.
    for (auto end = Clock::now() + 10s; output.find("ready") == std::string::npos;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{err[0], POLLIN, 0};
        ASSERT_GT(left.count(), 0) << "no ready line: " << output;
        ASSERT_EQ(poll(&p, 1, static_cast<int>(left.count())), 1) << "no ready line: " << output;
        char buf[512];
        const ssize_t n = read(err[0], buf, sizeof buf);
        ASSERT_GT(n, 0) << "ended early: " << output;
        output.append(buf, static_cast<std::size_t>(n));
    }

    // Eight cameras in the order made: the six of --mix (CTP twice), then the --cgi one, then the
    // --camera one at .108.
    EXPECT_EQ(qm::camsim::ControlRequest(control, "list", 2s),
              "OK 8 ctp/02:51:4D:05:00:01/192.168.77.101/on moi/02:51:4D:02:00:01/192.168.77.102/on "
              "binary/02:51:4D:08:00:01/192.168.77.103/on cgi/02:51:4D:09:00:01/192.168.77.104/on "
              "vendor/02:51:4D:04:00:01/192.168.77.105/on ctp/02:51:4D:05:00:02/192.168.77.106/on "
              "cgi/02:51:4D:09:00:02/192.168.77.107/on moi/02:00:00:00:00:01/192.168.77.108/on");
    const std::string ports = qm::camsim::ControlRequest(control, "ports", 2s).value_or("");
    for (const char* role : {"ctp-search=", "moi-search=", "binary-search=", "cgi-search=", "vendor-search="})
        EXPECT_NE(ports.find(role), std::string::npos) << ports;
    // After "quit" the child must exit on its own with status 0, which waitpid then collects.
    ASSERT_EQ(qm::camsim::ControlRequest(control, "quit", 2s), "OK bye");
    int status = -1;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    rmdir(dir);
}

} // namespace
