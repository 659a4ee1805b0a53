// Plug-in files checked without running them, and the decision whether an installed plug-in may run.

#include "router/PluginFile.h"

#include "RouterTestUtil.h"
#include "router/PluginTrust.h"
#include "shell/OptionFile.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

using namespace qm::router;
using namespace routertest;

// Patched overwrites bytes.size() bytes in place, so the image keeps its length and only the
// chosen header field differs from the working plug-in.
class PluginFileTest : public TempDirTest {
  protected:
    // The test plug-in with some bytes of its ELF header changed.
    std::string Patched(std::size_t offset, std::string bytes) {
        std::string image = ReadFile(QM_TEST_PLUGIN);
        image.replace(offset, bytes.size(), bytes);
        return image;
    }
};

TEST_F(PluginFileTest, OnlyASharedObjectForThisMachineWithTheEntryPointsPasses) {
    const std::string plugin = ReadFile(QM_TEST_PLUGIN);
    ASSERT_GT(plugin.size(), 4096u);
    // The test picks a machine other than the one the plug-in was built for: x86-64 if the plug-in
    // targets AArch64, otherwise AArch64. Reading the header through Elf64_Ehdr relies on the size
    // check above.
    const Elf64_Half otherMachine =
        reinterpret_cast<const Elf64_Ehdr*>(plugin.data())->e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    // The two bytes are written in this machine's byte order, which is the order of the header
    // field in the plug-in built here.
    const std::string machine(reinterpret_cast<const char*>(&otherMachine), 2);
    const std::string exec("\x02\x00", 2); // ET_EXEC

    struct Case {
        const char* name;
        std::string bytes;
        TPluginFileFault fault;
    };
    // The cut and 40-byte copies still begin like the real plug-in, so they count as Damaged, not
    // NotElf. Forty bytes is shorter than the 64-byte Elf64 header.
    const std::vector<Case> cases = {
        {"html.so", "<html><body>302 Found</body></html>", TPluginFileFault::NotElf},
        {"empty.so", "", TPluginFileFault::Empty},
        {"cut.so", plugin.substr(0, plugin.size() / 2), TPluginFileFault::Damaged},
        {"header-only.so", plugin.substr(0, 40), TPluginFileFault::Damaged},
        {"text.so", "GetPortForward SetPortForward GetPluginVersion\n", TPluginFileFault::NotElf},
        {"other-arch.so", Patched(offsetof(Elf64_Ehdr, e_machine), machine), TPluginFileFault::OtherMachine},
        {"32bit.so", Patched(EI_CLASS, std::string(1, ELFCLASS32)), TPluginFileFault::OtherMachine},
        {"program.so", Patched(offsetof(Elf64_Ehdr, e_type), exec), TPluginFileFault::NotShared},
        {"noexports.so", ReadFile(QM_TEST_NOEXPORTS), TPluginFileFault::MissingExports},
        {"plugin.so", plugin, TPluginFileFault::None},
    };
    for (const Case& c : cases) {
        WriteFile(Path(c.name), c.bytes);
        const TPluginFileCheck check = CheckPluginFile(Path(c.name));
        EXPECT_EQ(check.fault, c.fault) << c.name << ": " << check.why;
        // A message is given exactly when there is a fault, and the passing case has none.
        EXPECT_EQ(check.why.empty(), c.fault == TPluginFileFault::None) << c.name;
    }
    EXPECT_EQ(CheckPluginFile(QM_UPNP_IGD_PATH).fault, TPluginFileFault::None);
    EXPECT_EQ(CheckPluginFile(Path("missing.so")).fault, TPluginFileFault::Unreadable);
    WriteFile(Path("big.so"), plugin);
    // The file is extended with zeros to one byte past the limit, so only its size can cause
    // TooLarge.
    fs::resize_file(Path("big.so"), kMaxPluginFileSize + 1);
    EXPECT_EQ(CheckPluginFile(Path("big.so")).fault, TPluginFileFault::TooLarge);
}

TEST_F(PluginFileTest, DigestIsCheckedWhenGiven) {
    const std::string plugin = ReadFile(QM_TEST_PLUGIN);
    WriteFile(Path("p.so"), plugin);
    const std::string sha = Sha256Hex(plugin);
    // Sha256Hex is pinned to a known digest of "abc", written as 64 lower-case hex digits.
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(CheckPluginFile(Path("p.so"), sha).fault, TPluginFileFault::None);
    std::string upper = sha;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // An upper-case copy of the digest still matches, so the comparison ignores letter case.
    EXPECT_EQ(CheckPluginFile(Path("p.so"), upper).fault, TPluginFileFault::None);
    EXPECT_EQ(CheckPluginFile(Path("p.so"), Sha256Hex("other")).fault, TPluginFileFault::DigestMismatch);
    // Without an expected digest the check still reports the file's computed digest.
    EXPECT_EQ(CheckPluginFile(Path("p.so")).sha256, sha);
}

// The fixture is its own trust prompt. AllowRun records every question and returns `answer`, so
// the tests can count how often the user would be asked.
class PluginGateTest : public TempDirTest, public TPluginTrustPrompt {
  protected:
    bool AllowRun(const TTrustQuestion& q) override {
        asked.push_back(q);
        return answer;
    }
    std::vector<TTrustQuestion> asked;
    bool answer = true;
};

TEST_F(PluginGateTest, UntrustedPluginIsAskedForOncePerFileAndTheAnswerKept) {
    const std::string plugin = ReadFile(QM_TEST_PLUGIN);
    const std::string sha = Sha256Hex(plugin);
    WriteFile(Path("p.so"), plugin);
    fs::create_directories(dir / "user");
    // The option file is given a system directory and a user directory; the trust answers end up
    // in the user file, as checked below.
    qm::TOptionFile options("option.ini", dir.string(), (dir / "user").string());
    TPluginTrust trust(options);
    // The origin is stored against the digest, and a later question for that digest reports it.
    trust.RememberOrigin(sha, "http://routers.example/router/p.so");

    // Vouched for by the catalogue's digest: runs without asking; a digest it does not match refuses.
    EXPECT_EQ(GatePlugin(Path("p.so"), sha, trust, *this).gate, TGate::Run);
    // A catalogue digest that does not match is refused outright, without asking.
    EXPECT_EQ(GatePlugin(Path("p.so"), Sha256Hex("x"), trust, *this).gate, TGate::DigestMismatch);
    EXPECT_TRUE(asked.empty());

    // Without a digest: asked once, naming where it came from.
    EXPECT_EQ(GatePlugin(Path("p.so"), "", trust, *this).gate, TGate::Run);
    // The second call is decided from the stored answer, so the question count stays at one.
    EXPECT_EQ(GatePlugin(Path("p.so"), "", trust, *this).gate, TGate::Run);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].origin, "http://routers.example/router/p.so");
    EXPECT_EQ(asked[0].sha256, sha);
    // The Yes is stored as "<digest>=1" in the user's option file.
    EXPECT_NE(ReadFile(options.UserPath()).find(sha + "=1"), std::string::npos);

    // Another file under the same name is another question; a No is kept as well.
    WriteFile(Path("p.so"), plugin + std::string(16, '\0'));
    answer = false;
    EXPECT_EQ(GatePlugin(Path("p.so"), "", trust, *this).gate, TGate::Declined);
    EXPECT_EQ(GatePlugin(Path("p.so"), "", trust, *this).gate, TGate::Declined);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].origin, ""); // not fetched by the program

    // A file that is no plug-in is refused before anyone is asked.
    WriteFile(Path("p.so"), "<html/>");
    // The file check runs before the prompt, so the count of questions stays at two.
    EXPECT_EQ(GatePlugin(Path("p.so"), "", trust, *this).gate, TGate::NotValid);
    EXPECT_EQ(asked.size(), 2u);
}

} // namespace
