#include "lang/BuiltinLanguages.h"
#include "shell/StrResource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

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
        {"$$n", "$\r\n"},  // "$n" is replaced before "$$"
        {"$$t", "\t"},     // "$$" becomes "$" first, and that "$t" is a tab
        {"$$x", "$x"},
        {"#13 stays", "#13 stays"},
        {"$", "$"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandEscapes(c.in), c.out) << c.in;
}

class StrResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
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
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(StrResourceTest, DeletingTheDirectoryNeverFollowsALink) {
    fs::path outside = tmp_ / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "x";
    {
        TStrResource store("quillmoor", tmp_.string());
        fs::create_directory_symlink(outside, store.LangDir() + "link");
    }
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(StrResourceTest, LanguagesAndFallback) {
    TStrResource store("quillmoor", tmp_.string());
    EXPECT_EQ(store.GetStrRes("IDS_WARNING"), "Warning");
    EXPECT_EQ(store.GetStrRes("ids_warning"), "Warning");
    EXPECT_EQ(store.GetStrRes("IDS_CHECKSUCC"), "Checking...\t\tSuccefully");
    EXPECT_EQ(store.GetStrRes("IDS_NO_SUCH_KEY"), "");

    store.SetLanguage("cn");
    EXPECT_EQ(store.Code(), "cn");
    EXPECT_NE(store.GetStrRes("IDS_WARNING"), "Warning");
    EXPECT_FALSE(store.GetStrRes("IDS_WARNING").empty());

    // A code without a file (a stored "jp", or a damaged option file) falls back to English.
    store.SetLanguage("jp");
    EXPECT_EQ(store.Code(), "en");
    EXPECT_EQ(store.GetStrRes("IDS_WARNING"), "Warning");
    store.SetLanguage("../../etc/passwd");
    EXPECT_EQ(store.Code(), "en");
}

TEST_F(StrResourceTest, LanguageListHoldsFilesNamedInTheCurrentLanguage) {
    TStrResource store("quillmoor", tmp_.string());
    auto list = store.BuildLanguageList();
    ASSERT_FALSE(list.empty());
    for (const auto& path : list) {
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
            for (int i = 0; i < 20000 && !stop; ++i)
                if (store.GetStrRes("IDS_ERROR").empty()) ++empty;
        });
    for (int i = 0; i < 200; ++i) store.SetLanguage(i % 2 ? "cn" : "en");
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(empty.load(), 0);
}
