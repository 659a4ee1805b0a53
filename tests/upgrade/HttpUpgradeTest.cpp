// HTTP firmware uploads of the MO_I and binary families against a fake web server on loopback.

#include "upgrade/HttpUpgrade.h"

#include "discovery/DevInfo.h"
#include "support/HttpTestServer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

using namespace qm::upgrade;

// Writes the given bytes to a temporary file whose name joins the process id and a running
// counter, so files made in one test and files from parallel test processes get different paths;
// the destructor deletes the file.
class File {
  public:
    explicit File(const std::string& bytes)
        : path_((std::filesystem::temp_directory_path() /
                 ("qm_fw_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + ".bin"))
                    .string()) {
        // The unnamed ofstream is destroyed at the end of this statement, which flushes and closes
        // it, so the file is complete before the constructor returns.
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~File() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    // One counter is shared by every File and incremented on each construction; it is never reset,
    // so names stay distinct across all tests in the process.
    static inline int counter_ = 0;
    std::string path_;
};

// The user name carries surrounding spaces on purpose: the MoI case below expects "user=admin" in
// the URL, so the upload must trim them before use. The last two fields are left empty.
THttpUpgradeTarget Target(int family, const qm::test::HttpTestServer& server) {
    return {family, "127.0.0.1", server.Port(), " admin ", "secret", {}, {}};
}

TEST(HttpUpgrade, EachFamilyPostsItsForm) {
    qm::test::HttpTestServer server(
        [](const qm::test::SeenRequest&) { return qm::test::canned::Status(200, "ok"); });
    const File moiSystem("BNEG-firmware-bytes"), zip("PK-anything");
    // One row per upload form: MoI puts the credentials in the query string and sends an
    // octet-stream part without an Authorization header, while the binary family uses basic
    // authentication and a zip part whose URL depends on the part.
    const struct {
        int family;
        TFirmwarePart part;
        const File* file;
        const char* target;
        const char* partType;
        bool basicAuth;
    } cases[] = {
        {qm::dfMoI, TFirmwarePart::System, &moiSystem,
         "/upgrade_firmware.cgi?user=admin&pwd=secret&next_url=reboot.htm", "application/octet-stream",
         false},
        {qm::dfBinary, TFirmwarePart::WebUi, &zip, "/cgi-bin/upgrade_htmls.cgi?next_url=reboot.htm",
         "application/x-zip-compressed", true},
        {qm::dfBinary, TFirmwarePart::System, &zip, "/cgi-bin/upgrade_firmware.cgi?next_url=reboot.htm",
         "application/x-zip-compressed", true},
    };
    for (const auto& c : cases) {
        // Taking the count before each upload lets the check below require exactly one new request
        // per case, whatever earlier cases sent.
        const std::size_t before = server.RequestCount();
        const THttpUpgradeResult r = UploadFirmware(Target(c.family, server), c.part, c.file->path());
        ASSERT_TRUE(r.Ok()) << c.target << ": " << ToString(r.error) << " " << r.detail;
        ASSERT_EQ(server.RequestCount(), before + 1);
        const qm::test::SeenRequest seen = server.Requests().back();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target, c.target);
        EXPECT_NE(seen.Header("Content-Type").find("multipart/form-data"), std::string::npos);
        EXPECT_NE(seen.body.find("name=\"file\""), std::string::npos) << c.target;
        EXPECT_NE(seen.body.find(std::string("Content-Type: ") + c.partType), std::string::npos) << c.target;
        EXPECT_EQ(seen.HasHeader("Authorization"), c.basicAuth) << c.target;
    }
}

// The server fails only targets containing "htmls"; the MoI web UI upload at the end expects 500,
// so its URL must contain that text.
TEST(HttpUpgrade, RefusalsAndFailures) {
    qm::test::HttpTestServer server([](const qm::test::SeenRequest& r) {
        return qm::test::canned::Status(r.target.find("htmls") != std::string::npos ? 500 : 200, "x");
    });
    // moiWeb is built with an explicit length of 8 so every one of its bytes is copied, and tiny
    // holds only two bytes.
    const File moiSystem("BNEG...."), moiWeb(std::string("\xBD\x9A\x0C\x44....", 8)), tiny("BN");
    // Wrong magic for the part, a file too short: refused before anything is sent.
    EXPECT_EQ(UploadFirmware(Target(qm::dfMoI, server), TFirmwarePart::WebUi, moiSystem.path()).error,
              THttpUpgradeError::BadFile);
    EXPECT_EQ(UploadFirmware(Target(qm::dfBinary, server), TFirmwarePart::System, tiny.path()).error,
              THttpUpgradeError::BadFile);
    // MoI puts the password into the query string (see the first test), where an '&' would split
    // it into another parameter, so the upload refuses it.
    THttpUpgradeTarget unsafe = Target(qm::dfMoI, server);
    unsafe.password = "a&b";
    EXPECT_EQ(UploadFirmware(unsafe, TFirmwarePart::System, moiSystem.path()).error,
              THttpUpgradeError::UnsafeValue);
    // The CTP family has no HTTP upload form, so any request for it is rejected as a bad target.
    EXPECT_EQ(UploadFirmware(Target(qm::dfCtp, server), TFirmwarePart::System, moiSystem.path()).error,
              THttpUpgradeError::BadTarget);
    // All four refusals above must happen before any connection is made.
    EXPECT_EQ(server.RequestCount(), 0u);

    const THttpUpgradeResult failed =
        UploadFirmware(Target(qm::dfMoI, server), TFirmwarePart::WebUi, moiWeb.path());
    EXPECT_EQ(failed.error, THttpUpgradeError::HttpStatus);
    EXPECT_EQ(failed.httpStatus, 500);
}

// The upload tells how far it got, and the dialog's Cancel (the callback answering false) stops it,
// for a family posting itself (binary) and for one going through the CGI client.
TEST(HttpUpgrade, ProgressIsToldAndCanStopTheUpload) {
    qm::test::HttpTestServer server(
        [](const qm::test::SeenRequest&) { return qm::test::canned::Status(200, "ok"); });
    // A file of 1 MiB, so the reported total has to exceed 1 << 20 once the multipart headers are
    // added.
    const File firmware(std::string(1 << 20, 'x'));
    for (const int family : {qm::dfBinary, qm::dfCgi}) {
        // Tags any failure in this iteration with the family number.
        SCOPED_TRACE(family);
        std::uint64_t lastSent = 0, lastTotal = 0;
        // Answering true lets the upload go on; the last values seen are kept so they can be
        // checked once the upload returns.
        const qm::http::UploadProgress watch = [&](std::uint64_t sent, std::uint64_t total) {
            lastSent = sent;
            lastTotal = total;
            return true;
        };
        const THttpUpgradeResult done =
            UploadFirmware(Target(family, server), TFirmwarePart::System, firmware.path(), nullptr,
                           std::chrono::milliseconds(10000), watch);
        EXPECT_TRUE(done.Ok()) << done.detail;
        EXPECT_GT(lastTotal, 1u << 20); // the whole form: the file and its part headers
        // The final report must cover the whole form, showing that progress is reported to the end
        // and not only part way.
        EXPECT_EQ(lastSent, lastTotal);

        // Answering false on the first report must stop the upload, and the result reports
        // Cancelled.
        const qm::http::UploadProgress stop = [](std::uint64_t, std::uint64_t) { return false; };
        const THttpUpgradeResult stopped =
            UploadFirmware(Target(family, server), TFirmwarePart::System, firmware.path(), nullptr,
                           std::chrono::milliseconds(10000), stop);
        EXPECT_EQ(stopped.error, THttpUpgradeError::Cancelled);
    }
}

} // namespace
