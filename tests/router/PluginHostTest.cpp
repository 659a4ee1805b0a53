// Plug-in calls through the plug-in host: the call form, the buffer rule and the result codes as
// the program sees them, and every way a plug-in can misbehave without harming the caller.

#include "router/PluginHost.h"

#include "RouterTestUtil.h"
#include "protocols/CancelFlag.h"
#include "router/HostWire.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace qm::router;
using namespace routertest;
using namespace std::chrono_literals;

// Here the plug-in runs in a separate host process at QM_PLUGIN_HOST, and the options set its time
// limit, the environment variables it may see, and the paths it may write.
class PluginHostTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        log = Path("calls.log");
        ::setenv("QM_TEST_PLUGIN_LOG", log.c_str(), 1);
        options.hostPath = QM_PLUGIN_HOST;
        options.timeoutMs = 5000;
        // Only these two variables reach the host process. The log lies under `dir`, which is why
        // `dir` is listed as writable.
        options.passEnvironment = {"QM_TEST_PLUGIN_LOG", "QM_TEST_PLUGIN_MODE"};
        options.writablePaths = {dir.string()};
    }
    void TearDown() override {
        ::unsetenv("QM_TEST_PLUGIN_LOG");
        ::unsetenv("QM_TEST_PLUGIN_MODE");
        TempDirTest::TearDown();
    }
    // The outcome carries the plug-in's code, a host fault, a message and a description of the
    // sandbox applied.
    TPluginOutcome Call(const std::string& mode, std::string& doc,
                        const char* exportName = QM_PLUGIN_EXPORT_GET,
                        const std::string& lib = QM_TEST_PLUGIN) {
        return CallRouterPlugin(lib, exportName, {mode, "admin", "secret"}, doc, options);
    }
    std::string log;
    TPluginHostOptions options;
};

TEST_F(PluginHostTest, EveryResultCodeComesBackWithItsMessage) {
    struct Case {
        int code;
        const char* key;
    };
    for (const Case c :
         {Case{1, "IDS_INVALID_USER"}, Case{2, "IDS_SELECT_ROUTER"}, Case{3, "IDS_GETDATA_ERROR"},
          Case{4, "IDS_DATA_ERROR"}, Case{5, "IDS_GETROUTER_ERROR"}, Case{6, "IDS_PROGRAM_ERROR"},
          Case{7, "IDS_PARAMETER_ERROR"}, Case{8, "IDS_GETROUTER_ERROR"}, Case{255, "IDS_GETROUTER_ERROR"}}) {
        std::string doc;
        const TPluginOutcome out = Call("code:" + std::to_string(c.code), doc);
        EXPECT_EQ(out.code, c.code);
        // When the plug-in returns normally the host reports no fault, even for error codes.
        EXPECT_EQ(out.fault, THostFault::None);
        EXPECT_STREQ(PluginResultMessageKey(c.code), c.key) << c.code;
    }
    std::string doc = "<x/>";
    EXPECT_EQ(Call("code:0", doc).code, 0);
    EXPECT_EQ(doc, "<x/>"); // the plug-in left the buffer as it was
}

TEST_F(PluginHostTest, EmptyRouterAddressAndPasswordArePassedAsNullPointers) {
    ::setenv("QM_TEST_PLUGIN_MODE", "echo", 1);
    std::string doc = "request";
    // These are the same expectations as the in-process call, now met across the process boundary.
    EXPECT_EQ(CallRouterPlugin(QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_SET, {"", "admin", ""}, doc, options).code,
              0);
    EXPECT_EQ(
        CallRouterPlugin(QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_GET, {"echo", "root", "pw"}, doc, options).code, 0);
    EXPECT_EQ(ReadFile(log), "Set|(null)|admin|(null)|7\nGet|echo|root|pw|7\n");
    EXPECT_EQ(doc, "request");
}

TEST_F(PluginHostTest, AnswerFromThePluginsOwnStorageIsCopied) {
    std::string doc;
    const TPluginOutcome out = Call("ownptr", doc);
    ASSERT_EQ(out.code, 0) << out.why;
    // The answer has to arrive from the host as text, so a pointer into the plug-in's storage must
    // be resolved before it crosses.
    EXPECT_NE(doc.find("<PortForwards Count=\"0\" MaxCount=\"16\"/>"), std::string::npos) << doc;
}

TEST_F(PluginHostTest, MisbehavingPluginsEndWithCode6AFaultAndTheDocumentKept) {
    WriteFile(Path("fake.so"), "not a library");
    struct Case {
        const char* what;
        std::string mode, lib;
        const char* exportName;
        THostFault fault;
    };
    // In the first seven cases the host itself ran correctly, so the fault is None and only the
    // code shows the failure. The last four break the host process: a crash gives Crashed, an exit
    // or a closed socket gives NoAnswer, and unreadable output gives BadAnswer.
    const Case cases[] = {
        {"writes past the buffer", "overflow", QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_GET, THostFault::None},
        {"no zero in the buffer", "nonul", QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_GET, THostFault::None},
        {"null answer", "nullptr", QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_GET, THostFault::None},
        {"answer past the buffer", "outside", QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_GET, THostFault::None},
        {"missing library", "echo", Path("missing.so"), QM_PLUGIN_EXPORT_GET, THostFault::None},
        {"not a library", "echo", Path("fake.so"), QM_PLUGIN_EXPORT_GET, THostFault::None},
        {"no such export", "echo", QM_TEST_NOEXPORTS, QM_PLUGIN_EXPORT_SET, THostFault::None},
        {"segfault", "crash", QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_GET, THostFault::Crashed},
        {"exits", "exit", QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_SET, THostFault::NoAnswer},
        {"closes the socket", "closefd", QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_GET, THostFault::NoAnswer},
        {"writes garbage", "garbage", QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_GET, THostFault::BadAnswer},
    };
    for (const Case& c : cases) {
        std::string doc = "kept";
        const TPluginOutcome out = Call(c.mode, doc, c.exportName, c.lib);
        EXPECT_EQ(out.code, qmPluginProgramError) << c.what;
        EXPECT_EQ(out.fault, c.fault) << c.what << ": " << out.why;
        EXPECT_EQ(doc, "kept") << c.what;
        EXPECT_FALSE(out.why.empty()) << c.what;
    }
    EXPECT_STREQ(HostFaultMessageKey(THostFault::Crashed), "IDS_PLUGIN_CRASHED");
    // A BadAnswer is shown to the user with the same message key as no answer.
    EXPECT_STREQ(HostFaultMessageKey(THostFault::BadAnswer), "IDS_PLUGIN_NOANSWER");
}

TEST_F(PluginHostTest, HungPluginIsStoppedAtTheTimeLimitOrWhenCancelled) {
    // In "hang" mode the plug-in never returns, so only the 700 ms limit ends the call.
    options.timeoutMs = 700;
    std::string doc = "kept";
    TPluginOutcome out = Call("hang", doc);
    EXPECT_EQ(out.fault, THostFault::TimedOut);
    EXPECT_EQ(out.code, qmPluginProgramError);
    EXPECT_STREQ(HostFaultMessageKey(out.fault), "IDS_PLUGIN_TIMEOUT");

    // With a 60 s limit, only the cancel flag can end the call early. The stopper thread raises
    // the flag after 300 ms, and the 10 s bound shows the call did not wait for the limit.
    options.timeoutMs = 60000;
    qm::TCancelFlag cancel;
    options.cancel = &cancel;
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        cancel.Raise();
    });
    const auto start = std::chrono::steady_clock::now();
    out = Call("hang", doc);
    // The stopper is joined before the outcome is checked, so the thread never outlives the
    // objects it captures by reference.
    stopper.join();
    EXPECT_EQ(out.fault, THostFault::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(doc, "kept");
}

TEST_F(PluginHostTest, MissingHostIsReportedNotFatal) {
    // A host binary that cannot be started is reported as the CannotStart fault with code 6, not
    // as a failure of the calling process.
    options.hostPath = Path("no-such-host");
    std::string doc = "kept";
    const TPluginOutcome out = Call("echo", doc);
    EXPECT_EQ(out.fault, THostFault::CannotStart);
    EXPECT_EQ(out.code, qmPluginProgramError);
    EXPECT_EQ(doc, "kept");
}

TEST_F(PluginHostTest, RequestMustFitTheBufferWithItsZero) {
    // This is the same boundary as the in-process call, enforced on the caller's side before the
    // host is asked.
    std::string doc(kExchangeBufferSize - 1, 'a');
    EXPECT_EQ(Call("echo", doc, QM_PLUGIN_EXPORT_SET).code, 0);
    EXPECT_EQ(doc.size(), kExchangeBufferSize - 1);

    doc.assign(kExchangeBufferSize, 'a');
    EXPECT_EQ(Call("echo", doc, QM_PLUGIN_EXPORT_SET).code, qmPluginProgramError);
    EXPECT_EQ(doc.size(), kExchangeBufferSize);
    EXPECT_EQ(ReadFile(log).find("Set|echo|admin|secret|102400"), std::string::npos); // never called
    EXPECT_NE(ReadFile(log).find("Set|echo|admin|secret|102399"), std::string::npos);
}

// What a plug-in finds around itself: a clean environment, only its socket open, and (where the
// kernel offers it) no access to the user's files and no running of other programs.
TEST_F(PluginHostTest, PluginRunsWithTheLeastItNeeds) {
    // The secret file lies outside `dir` and outside every writable path, and the process id in
    // its name keeps concurrent runs apart.
    const std::string secret =
        (fs::temp_directory_path() / ("qm-secret-" + std::to_string(::getpid()))).string();
    WriteFile(secret, "the user's file");
    ::setenv("QM_NOT_PASSED", "1", 1);
    options.passEnvironment.clear();
    options.writablePaths.clear();
    ::unsetenv("QM_TEST_PLUGIN_LOG");
    std::string doc;
    // In "probe:<path>" mode the plug-in reports its environment size, its open descriptors,
    // whether it could read the given path, and whether it could start a program.
    const TPluginOutcome out = Call("probe:" + secret, doc);
    ::unsetenv("QM_NOT_PASSED");
    fs::remove(secret);
    ASSERT_EQ(out.code, 0) << out.why;
    EXPECT_NE(doc.find("env=\"0\""), std::string::npos) << doc;
    EXPECT_NE(doc.find("fds=\"4\""), std::string::npos) << doc; // /dev/null as 0-2, and the socket
    // The read check applies only where the outcome says Landlock was applied; otherwise the test
    // just prints why the check was skipped.
    if (out.sandbox.find("landlock:") != std::string::npos) {
        EXPECT_NE(doc.find("read=\"0\""), std::string::npos) << doc << " " << out.sandbox;
    } else {
        std::cout << "Landlock is not available here (" << out.sandbox << "); file access not checked\n";
    }
    if (out.sandbox.find("seccomp-") == std::string::npos) {
        EXPECT_NE(doc.find("exec=\"0\""), std::string::npos) << doc << " " << out.sandbox;
    }
    // The system's libraries and the plug-in itself stay readable: the call worked.
}

// A frame encoded from a reply decodes back to that reply. Every strict prefix is Incomplete, so a
// reader keeps waiting, while bytes that cannot begin a reply are Invalid at once.
TEST(HostWire, FramesThatCanNeverBeRepliesAreInvalid) {
    wire::TReply good;
    good.document = "<x/>";
    const std::string frame = wire::Encode(good);
    wire::TReply out;
    EXPECT_EQ(wire::Decode(frame, out), wire::TDecode::Complete);
    EXPECT_EQ(out.document, "<x/>");
    for (std::size_t n : {0ul, 3ul, 9ul, frame.size() - 1})
        EXPECT_EQ(wire::Decode(frame.substr(0, n), out), wire::TDecode::Incomplete) << n;
    EXPECT_EQ(wire::Decode("HTTP/1.0 200", out), wire::TDecode::Invalid);
    EXPECT_EQ(wire::Decode(std::string("QMH1\x02\0\0\0", 8), out), wire::TDecode::Invalid); // status 2
    // The first 12 bytes of a valid frame followed by a near-maximal 32-bit value must be Invalid
    // rather than Incomplete, so the reader does not wait for data that will never fit.
    std::string huge = frame.substr(0, 12) + std::string("\xff\xff\xff\x7f", 4);
    EXPECT_EQ(wire::Decode(huge, out), wire::TDecode::Invalid);
}

} // namespace
