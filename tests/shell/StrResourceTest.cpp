/*
 * Tests ExpandEscapes and TStrResource. TStrResource writes the built-in language files into a
 * private directory under the fixture's tmp_, looks up strings by key in the current language, and
 * removes the directory when destroyed. Further tests cover switching language with a fallback to
 * English, and the language list. Others cover lookups from several threads during switches, and
 * RemoveStaleLangDirs, which removes directories left by processes that no longer run.
 */
#include "shell/StrResource.h"

#include "lang/BuiltinLanguages.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using qm::ExpandEscapes;
using qm::TStrResource;

TEST(Escapes, ExpandInTheirFixedOrder) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a$bb", "a b"},
        {"x$cy", "x=y"},
        {"l1$nl2", "l1\r\nl2"},
        {"Checking...$t$tSuccefully", "Checking...\t\tSuccefully"},
        {"$$n", "$\r\n"}, // "$n" is replaced before "$$"
        {"$$t", "\t"},    // "$$" becomes "$" first, and that "$t" is a tab
        {"$$x", "$x"},
        {"#13 stays", "#13 stays"},
        {"$", "$"},
    };
    // Together the commented cases fix the order inside ExpandEscapes: $n first, then $$, then $t.
    // "#13" is not an escape, and a lone "$" stays.
    for (const auto& c : cases)
        EXPECT_EQ(ExpandEscapes(c.in), c.out) << c.in;
}

class StrResourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the pid is in the name, so the tests of one process share it, and each TearDown
        // removes it.
        tmp_ = fs::temp_directory_path() / ("qm-strres-" + std::to_string(::getpid()));
        fs::create_directories(tmp_);
    }
    void TearDown() override { fs::remove_all(tmp_); }
    fs::path tmp_;
};

TEST_F(StrResourceTest, WritesEveryBuiltinFileIntoAPrivateDirectoryAndRemovesIt) {
    std::string dir;
    {
        TStrResource store("quillmoor", tmp_.string());
        // LangDir() has file names appended directly, so it ends with a separator. Each built-in
        // file is named <program>.l<code> and holds exactly its embedded bytes, in a directory
        // only its owner can use.
        ASSERT_TRUE(store.Ok());
        dir = store.LangDir();
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
        for (const auto& item : qm::lang::BuiltinLanguages()) {
            EXPECT_EQ(fs::file_size(dir + "quillmoor.l" + std::string(item.code)), item.data.size());
        }
        // A second instance gets a directory of its own: the first one's files stay.
        TStrResource second("quillmoor", tmp_.string());
        EXPECT_NE(second.LangDir(), dir);
    }
    // The directory is gone once store has been destroyed.
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(StrResourceTest, DeletingTheDirectoryNeverFollowsALink) {
    fs::path outside = tmp_ / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "x";
    {
        TStrResource store("quillmoor", tmp_.string());
        // The link inside the language directory must be removed as a link, not followed, so
        // keep.txt outside survives.
        fs::create_directory_symlink(outside, store.LangDir() + "link");
    }
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(StrResourceTest, LanguagesAndFallback) {
    TStrResource store("quillmoor", tmp_.string());
    EXPECT_EQ(store.GetStrRes("IDS_WARNING"), "Warning");
    EXPECT_EQ(store.GetStrRes("ids_warning"), "Warning");
    EXPECT_EQ(store.GetStrRes("IDS_CHECKSUCC"), "Checking...\t\tSuccessfully");
    // An unknown key gives an empty string, not the key itself.
    EXPECT_EQ(store.GetStrRes("IDS_NO_SUCH_KEY"), "");

    store.SetLanguage("cn");
    EXPECT_EQ(store.Code(), "cn");
    EXPECT_NE(store.GetStrRes("IDS_WARNING"), "Warning");
    EXPECT_FALSE(store.GetStrRes("IDS_WARNING").empty());

    // A code without a file (a stored "jp", or a damaged option file) falls back to English.
    store.SetLanguage("jp");
    EXPECT_EQ(store.Code(), "en");
    EXPECT_EQ(store.GetStrRes("IDS_WARNING"), "Warning");
    // A code shaped like a path also ends as "en".
    store.SetLanguage("../../etc/passwd");
    EXPECT_EQ(store.Code(), "en");
}

TEST_F(StrResourceTest, LanguageListHoldsFilesNamedInTheCurrentLanguage) {
    TStrResource store("quillmoor", tmp_.string());
    auto list = store.BuildLanguageList();
    ASSERT_FALSE(list.empty());
    for (const auto& path : list) {
        // CodeOfFile takes the code from the file name, for example "/x/quillmoor.lcn" gives "cn".
        // Each listed code needs a display name in the current language.
        std::string code = TStrResource::CodeOfFile(path);
        EXPECT_FALSE(store.DisplayName(code).empty()) << code;
    }
    EXPECT_EQ(TStrResource::CodeOfFile("/x/quillmoor.lcn"), "cn");
}

TEST_F(StrResourceTest, LookupsFromManyThreadsWhileTheLanguageChanges) {
    TStrResource store("quillmoor", tmp_.string());
    std::atomic<bool> stop{false};
    std::atomic<int> empty{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            // Four readers look up a key while the main thread switches between cn and en 200
            // times. No lookup may come back empty during a switch.
            for (int i = 0; i < 20000 && !stop; ++i)
                if (store.GetStrRes("IDS_ERROR").empty()) ++empty;
        });
    for (int i = 0; i < 200; ++i)
        store.SetLanguage(i % 2 ? "cn" : "en");
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(empty.load(), 0);
}

// A start removes the language directories that killed runs left behind, and nothing else.
TEST_F(StrResourceTest, StartUpRemovesTheDirectoriesOfProcessesThatNoLongerRun) {
    // A child that exits at once and is reaped gives a PID with no running process. The parent's
    // PID is one that runs.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child), live = std::to_string(::getppid());
    fs::path outside = tmp_ / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "x";

    // Each directory holds a language file, as a run would leave it.
    auto dir = [&](const std::string& name) {
        fs::create_directory(tmp_ / name);
        std::ofstream(tmp_ / name / "quillmoor.len") << "[Global]\r\n";
        return tmp_ / name;
    };
    dir("quillmoor-" + dead + ".Ab3xYz");
    // A dead run's directory holding a link to outside must be removed without reaching keep.txt.
    fs::create_directory_symlink(outside, dir("quillmoor-" + dead + ".inside") / "link");
    // Each entry must survive, for the reason given. Only a directory named <program>-<pid>.<six
    // characters>, with a PID not starting with 0 and whose process is gone, is removed.
    struct {
        fs::path path;
        const char* why;
    } kept[] = {
        {dir("quillmoor-" + live + ".Ab3xYz"), "its process runs"},
        {dir("quillmoor." + std::string("Ab3xYz")), "no PID in the name"},
        {dir("other-" + dead + ".Ab3xYz"), "another program's"},
        {dir("quillmoor-" + dead + ".Ab3"), "not a name mkdtemp makes"},
        {dir("quillmoor-0" + dead + ".Ab3xYz"), "not a PID"},
        {tmp_ / ("quillmoor-" + dead + ".linkxx"), "a link, not a directory"},
        {tmp_ / ("quillmoor-" + dead + ".filexx"), "a file, not a directory"},
    };
    fs::create_directory_symlink(outside, tmp_ / ("quillmoor-" + dead + ".linkxx"));
    std::ofstream(tmp_ / ("quillmoor-" + dead + ".filexx")) << "x";
    bool asRoot = ::geteuid() == 0;
    fs::path others = dir("quillmoor-" + dead + ".others");
    // As root the directory is given another owner, so it must be kept, and the count drops from 3
    // to 2. Otherwise it belongs to this user and is removed.
    if (asRoot) {
        ASSERT_EQ(::lchown(others.c_str(), 4242, 4242), 0);
    }

    TStrResource running("quillmoor", tmp_.string()); // this process's own directory
    // Removed are the .Ab3xYz and .inside directories, plus .others when not root. The running
    // instance's own directory, under this live PID, stays.
    EXPECT_EQ(TStrResource::RemoveStaleLangDirs("quillmoor", tmp_.string()), asRoot ? 2 : 3);

    EXPECT_FALSE(fs::exists(tmp_ / ("quillmoor-" + dead + ".Ab3xYz")));
    EXPECT_FALSE(fs::exists(tmp_ / ("quillmoor-" + dead + ".inside")));
    for (const auto& k : kept)
        EXPECT_TRUE(fs::exists(fs::symlink_status(k.path))) << k.why;
    EXPECT_EQ(fs::exists(others), asRoot) << "another user's";
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(running.FilePathFor("en")));
}
