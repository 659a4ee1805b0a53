// Firmware upgrades against the simulator on loopback: the program's socket upgrade session with a
// CTP camera (new version after the restart, a dropped transfer, a wrong digest), and the HTTP
// uploads of CGI and MO_I cameras.

#include "camsim/Simulator.h"
#include "discovery/DevInfo.h"
#include "upgrade/HttpUpgrade.h"
#include "upgrade/SocketUpgrade.h"

#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace qm::upgrade;
using qm::camsim::Simulator;
using Bytes = std::vector<std::uint8_t>;

// Each camera's TCP port is looked up by "http/" plus its MAC, because SetUp gives every camera
// its own ports.
const std::string kCtp = "02:00:00:00:05:61";
const std::string kCgi = "02:00:00:00:09:61";
const std::string kMoi = "02:00:00:00:02:61";

class File {
  public:
    // The pid and the counter make the name unique both across processes and within one process.
    explicit File(const Bytes& bytes)
        : path_((std::filesystem::temp_directory_path() /
                 ("qm_simupg_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++)))
                    .string()) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the constructor returns.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~File() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    static inline int counter_ = 0;
    std::string path_;
};

Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// One blocking TCP connection to the simulator with bounded reads.
class Link {
  public:
    explicit Link(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Link() { close(fd_); }
    bool ok() const { return ok_; }
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE;
    // the result is ignored.
    void Send(std::string_view bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Bytes until the text holds `until` or 3 s pass.
    std::string ReadUntil(std::string_view until) {
        std::string got;
        while (got.find(until) == std::string::npos) {
            pollfd p{fd_, POLLIN, 0};
            char buffer[1024];
            // Each recv is awaited at most 3 s. A timeout, an error or the peer closing (n == 0)
            // ends the loop with what has arrived.
            if (poll(&p, 1, 3000) != 1) break;
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

  private:
    int fd_ = -1;
    bool ok_ = false;
};

class SimUpgrade : public ::testing::Test {
  protected:
    void SetUp() override {
        qm::camsim::SimulatorOptions options;
        options.listenAddress = "127.0.0.1";
        // Port 0 for every family leaves the port choice to the simulator. The CGI and MO_I
        // cameras get empty passwords, matching their upload targets below.
        options.ctpPort = options.moiPort = options.binaryPort = options.cgiPort = 0;
        options.families = {qm::camsim::Family::Ctp, qm::camsim::Family::Cgi, qm::camsim::Family::MoI};
        options.restartPauseMs = 200;
        options.tcp = qm::camsim::TcpPorts::PerCamera;
        sim_ = std::make_unique<Simulator>(options);
        for (const std::string& spec : {"family=ctp,mac=" + kCtp + ",user=admin,password=tulve,version=1.0.0",
                                        "family=cgi,mac=" + kCgi + ",user=admin,password=,version=1.2.3",
                                        "family=moi,mac=" + kMoi + ",user=admin,password="}) {
            std::string error;
            auto camera = sim_->MakeCamera(spec, &error);
            ASSERT_TRUE(camera) << error;
            ASSERT_TRUE(sim_->cameras().Add(*camera));
        }
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
    }

    // The waits are cut to milliseconds so the tests stay short. Thirty return attempts 100 ms
    // apart give roughly 3 s of retries, against the 200 ms restartPauseMs set in SetUp.
    TUpgradeOptions Quick() const {
        TUpgradeOptions o;
        o.timings.modeSwitch = o.timings.afterTransfer = o.timings.afterReturn = 1ms;
        o.timings.restart = 100ms;
        o.timings.retryInterval = 100ms;
        o.timings.returnAttempts = 30;
        o.timings.reply = 2s;
        return o;
    }
    TUpgradeTarget Target() { return {"127.0.0.1", sim_->Port("http/" + kCtp), "admin", "tulve"}; }
    // Searches for " key=" with its leading space, which also covers the first key after "OK ".
    // begin skips that space and the "=". For the last field find returns npos, and substr then
    // takes the rest of the string: "ctp.replies" in "OK ctp.searches=8 ctp.replies=3" gives "3".
    std::string Stat(const std::string& key) {
        const std::string stats = sim_->Execute("stats");
        const std::size_t at = stats.find(" " + key + "=");
        if (at == std::string::npos) return "<none>";
        const std::size_t begin = at + key.size() + 2;
        return stats.substr(begin, stats.find(' ', begin) - begin);
    }

    std::unique_ptr<Simulator> sim_;
};

// A deterministic pattern that varies beyond a 256-byte cycle: at i = 256 the byte is 256 ^ 1 =
// 257, truncated to 1.
Bytes Firmware(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    return b;
}

TEST_F(SimUpgrade, CtpCameraTakesThePackageAndComesBackWithItsNewVersion) {
    const File package(BuildPackage(std::vector<TPackageEntry>{{"FILE", "rootfs.img", Firmware(20000)},
                                                               {"CMD ", "", Text("sync")},
                                                               {"FILE", "version", Text("3.1.4\n")}}));
    const TUpgradeResult r = UpgradeBySocket(package.path(), Target(), Quick());
    ASSERT_TRUE(r.Ok()) << ToString(r.error) << ": " << r.detail;
    EXPECT_EQ(r.camera, TCameraState::Back);
    // 20006 matches the two FILE payloads, 20000 + 6 bytes of "3.1.4\n"; the 4 bytes of the CMD
    // entry do not add to it.
    EXPECT_EQ(r.bytesSent, 20006u);
    // The new version is taken from the "version" entry without its newline, and only after the
    // restart.
    EXPECT_EQ(sim_->cameras().Find(kCtp)->version, "3.1.4");
    EXPECT_EQ(Stat("ctp.upgrades"), "1");
    EXPECT_EQ(Stat("ctp.upgradefails"), "0");
}

TEST_F(SimUpgrade, CtpCameraToldToDropMidTransferGivesAClearFailure) {
    // upgdrop=5000 tells this camera to drop the transfer; it is set before the upgrade starts.
    ASSERT_EQ(sim_->Execute("set " + kCtp + " upgdrop=5000"), "OK set " + kCtp);
    const File package(BuildPackage(std::vector<TPackageEntry>{{"FILE", "version", Text("9.9")},
                                                               {"FILE", "rootfs.img", Firmware(20000)}}));
    const TUpgradeResult r = UpgradeBySocket(package.path(), Target(), Quick());
    EXPECT_EQ(r.error, TUpgradeError::RecordFailed) << r.detail;
    // Record 1 is the rootfs entry, counting from 0 after the version entry.
    EXPECT_EQ(r.failedRecord, 1);
    EXPECT_EQ(r.camera, TCameraState::InUpgradeMode);
    // The bound is the 3 bytes of "9.9" plus the 5000 at which the drop is set.
    EXPECT_LT(r.bytesSent, 5003u);
    EXPECT_EQ(sim_->cameras().Find(kCtp)->version, "1.0.0"); // not restarted, nothing taken
    EXPECT_EQ(Stat("ctp.upgradefails"), "1");
    EXPECT_EQ(Stat("ctp.upgrades"), "0");
}

TEST_F(SimUpgrade, CtpCameraChecksModeAndDigest) {
    const std::uint16_t port = sim_->Port("http/" + kCtp);
    {
        // An echo before the exit command is refused with "notready".
        Link transfer(port); // not in upgrade mode yet
        ASSERT_TRUE(transfer.ok());
        transfer.Send(EchoRequest());
        EXPECT_EQ(transfer.ReadUntil("\r\n"), "REPLY Error notready\r\n");
    }
    {
        Link control(port);
        // "CMD exit" puts the camera into upgrade mode. Its answer ends with a 2-byte body of
        // "\r\n", hence the triple terminator.
        control.Send("CMD exit CTP/1.0\r\n");
        EXPECT_EQ(control.ReadUntil("\r\n\r\n\r\n"), "CTP/1.0 200 OK\r\nContent-Length:2\r\n\r\n\r\n");
    }
    // The transfer runs on a fresh connection opened after the mode switch.
    Link transfer(port);
    transfer.Send(EchoRequest());
    EXPECT_EQ(transfer.ReadUntil("\r\n"), "REPLY OK\r\n");
    transfer.Send(FileRequest("a.bin", 4));
    EXPECT_EQ(transfer.ReadUntil("\r\n"), "REPLY OK\r\n");
    Bytes data = Text("abcd");
    // The data is scrambled with the default key before it is sent. The digest is checked against
    // these scrambled bytes, which the all-zero array does not match.
    Scramble(data, DefaultScrambleKey());
    transfer.Send(DataRequest(data));
    EXPECT_EQ(transfer.ReadUntil("\r\n"), "REPLY OK\r\n");
    std::array<std::uint8_t, 16> wrong{}; // not the MD5 of the scrambled bytes
    transfer.Send(Md5Request(wrong));
    EXPECT_EQ(transfer.ReadUntil("\r\n"), "REPLY Error md5\r\n");
    // A rejected digest counts as a failed upgrade.
    EXPECT_EQ(Stat("ctp.upgradefails"), "1");
}

TEST_F(SimUpgrade, HttpCamerasTakeUploads) {
    const File firmware(Text("BNEG and the rest of a firmware image"));
    // Only the CGI target carries the MAC and the current version; the MO_I target leaves both
    // empty.
    THttpUpgradeTarget cgi{qm::dfCgi, "127.0.0.1", sim_->Port("http/" + kCgi), "admin", "", kCgi, "1.2.3"};
    const THttpUpgradeResult up = UploadFirmware(cgi, TFirmwarePart::System, firmware.path());
    EXPECT_TRUE(up.Ok()) << ToString(up.error) << " " << up.detail;
    THttpUpgradeTarget moi{qm::dfMoI, "127.0.0.1", sim_->Port("http/" + kMoi), "admin", "", {}, {}};
    const THttpUpgradeResult web = UploadFirmware(moi, TFirmwarePart::System, firmware.path());
    EXPECT_TRUE(web.Ok()) << ToString(web.error) << " " << web.detail;
    EXPECT_EQ(Stat("cgi.uploads"), "1");
    EXPECT_EQ(Stat("moi.uploads"), "1");
    // Both restart once the upload is answered.
    const std::string list = sim_->Execute("list");
    EXPECT_NE(list.find(kCgi + "/"), std::string::npos);
    EXPECT_NE(list.find("restarting"), std::string::npos) << list;
}

} // namespace
