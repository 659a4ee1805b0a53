/*
 * Tests TOptionFile, which reads a key from the user directory's file first, then the program
 * directory's, then falls back to the caller's default. Writes go only to the user copy. A write
 * must change only the bytes of one key's line, or add one key line or one section, keeping
 * comments, blanks, quotes, line ends and other bytes. A write goes through a temporary file that
 * is gone afterwards. A failed write, or a name or value that would change the file's structure,
 * leaves the file as it was.
 */
#include "shell/OptionFile.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using qm::TOptionFile;

class OptionFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep runs and tests apart. prog and user are passed to
        // TOptionFile as its program and user directories.
        root_ = fs::temp_directory_path() / ("qm-opt-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_ / "prog");
        fs::create_directories(root_ / "user");
    }
    void TearDown() override { fs::remove_all(root_); }
    void Put(const char* where, const std::string& text) {
        // Binary mode writes the exact bytes, CR LF included.
        std::ofstream(root_ / where / "option.ini", std::ios::binary) << text;
    }
    std::string Read(const char* where) {
        std::ifstream in(root_ / where / "option.ini", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    TOptionFile Open() {
        // Tests open a fresh TOptionFile after writing to see what a new reader finds on disk.
        return TOptionFile("option.ini", (root_ / "prog").string(), (root_ / "user").string());
    }
    fs::path root_;
};

TEST_F(OptionFileTest, UserFileWinsThenProgramFileThenDefault) {
    Put("prog", "[Global]\r\nlan=cn\r\n[DevFind]\r\nadvmode=1\r\n");
    Put("user", "[Global]\r\nlan=pl\r\n");
    auto opt = Open();
    // The user's lan=pl hides the program's lan=cn. advmode is only in the program file, so it is
    // still found there.
    EXPECT_EQ(opt.ReadString("Global", "lan", ""), "pl");
    EXPECT_TRUE(opt.ReadBool("DevFind", "advmode", false));
    EXPECT_EQ(opt.ReadString("Global", "missing", "dflt"), "dflt");
}

TEST_F(OptionFileTest, BooleansAreIntegers) {
    struct {
        const char* text;
        bool def, expected;
    } cases[] = {{"1", false, true},    {"0", true, false},  {"0x10", false, true}, {"-1", false, true},
                 {"yes", false, false}, {"yes", true, true}, {"", true, true},      {"1x", false, false}};
    for (const auto& c : cases) {
        Put("user", std::string("[DevFind]\r\nadvmode=") + c.text + "\r\n");
        EXPECT_EQ(Open().ReadBool("DevFind", "advmode", c.def), c.expected) << c.text;
    }
}

TEST_F(OptionFileTest, WritesGoToTheUserFileOnlyAndKeepOtherKeys) {
    Put("prog", "[Global]\r\nlan=cn\r\n");
    Put("user", "[Other]\r\nkeep=me\r\n");
    auto opt = Open();
    // Both writes land in user/option.ini. [Other] keep=me must survive, and the program file
    // stays byte for byte.
    ASSERT_TRUE(opt.WriteString("Global", "lan", "kr"));
    ASSERT_TRUE(opt.WriteBool("DevFind", "advmode", true));
    EXPECT_EQ(Open().ReadString("Global", "lan", ""), "kr");
    EXPECT_EQ(Open().ReadString("Other", "keep", ""), "me");
    std::ifstream prog(root_ / "prog" / "option.ini");
    std::string progText((std::istreambuf_iterator<char>(prog)), {});
    EXPECT_EQ(progText, "[Global]\r\nlan=cn\r\n");
}

TEST_F(OptionFileTest, AFailedWriteLeavesTheOldFile) {
    Put("user", "[Global]\r\nlan=pl\r\n");
    // A directory at the temporary file's name blocks its creation, so the write fails and lan
    // stays pl.
    fs::create_directory(root_ / "user" / "option.ini.tmp"); // the temporary file cannot be made
    auto opt = Open();
    EXPECT_FALSE(opt.WriteString("Global", "lan", "kr"));
    EXPECT_EQ(Open().ReadString("Global", "lan", ""), "pl");
}

// A write changes the key's line only (or adds the key or its section); every other byte stays.
TEST_F(OptionFileTest, AWriteChangesOnlyItsLine) {
    const std::string longValue(3000, 'v');
    // Each case gives the bytes before, the write and the exact bytes after. In the first case the
    // blanks around the key and around '=' stay while cn becomes kr. A new key goes right after
    // its section's last key, ahead of blank lines and comments, with the file's own line end. A
    // new section is appended, ending an unterminated last line first. Only the first of two
    // duplicates changes, even in a later block. A key above any header is not in Global. Outer
    // blanks and quotes force double quotes.
    struct Case {
        const char* what;
        std::string before;
        const char *section, *key, *value;
        std::string after;
    } cases[] = {
        {"comments, preamble, blanks around the key, CR LF",
         "# written by hand\r\nversion 2\r\n\r\n[Global]\r\n; from the welcome page\r\n"
         "  Lan = cn  \r\n[DevFind]\r\nadvmode=0\r\n",
         "Global", "lan", "kr",
         "# written by hand\r\nversion 2\r\n\r\n[Global]\r\n; from the welcome page\r\n"
         "  Lan = kr  \r\n[DevFind]\r\nadvmode=0\r\n"},
        {"quotes kept", "[Global]\r\nlan=\"cn\"\r\nname='x y'\r\n", "Global", "lan", "kr",
         "[Global]\r\nlan=\"kr\"\r\nname='x y'\r\n"},
        {"a long value elsewhere", "[Global]\r\nlong=" + longValue + "\r\nlan=cn\r\n", "Global", "lan", "pl",
         "[Global]\r\nlong=" + longValue + "\r\nlan=pl\r\n"},
        {"Latin-1 bytes, LF", "[Global]\ncity=K\xF6ln caf\xE9\nlan=cn\n", "Global", "lan", "b5",
         "[Global]\ncity=K\xF6ln caf\xE9\nlan=b5\n"},
        {"missing key: after the section's last key, file's line ends",
         "[Global]\nlan=cn\n\n; search\n[DevFind]\nx=1\n", "Global", "other", "1",
         "[Global]\nlan=cn\nother=1\n\n; search\n[DevFind]\nx=1\n"},
        {"missing key in an empty section", "[DevFind]\r\n[Global]\r\nlan=cn\r\n", "DevFind", "advmode", "1",
         "[DevFind]\r\nadvmode=1\r\n[Global]\r\nlan=cn\r\n"},
        {"missing section, last line without line end", "[Global]\r\nlan=cn", "DevFind", "advmode", "1",
         "[Global]\r\nlan=cn\r\n[DevFind]\r\nadvmode=1\r\n"},
        {"last line without line end", "[Global]\r\nlan=cn", "Global", "lan", "kr", "[Global]\r\nlan=kr"},
        {"no file yet", "", "Global", "lan", "kr", "[Global]\r\nlan=kr\r\n"},
        {"the first of two, in a later block of the section",
         "[Global]\nx=1\n[Other]\n[GLOBAL]\nlan=cn\nlan=pl\n", "Global", "lan", "kr",
         "[Global]\nx=1\n[Other]\n[GLOBAL]\nlan=kr\nlan=pl\n"},
        {"a key before any section is not the key", "lan=cn\r\n[Global]\r\n", "Global", "lan", "kr",
         "lan=cn\r\n[Global]\r\nlan=kr\r\n"},
        {"byte order mark", "\xEF\xBB\xBF[Global]\r\nlan=cn\r\n", "Global", "lan", "kr",
         "\xEF\xBB\xBF[Global]\r\nlan=kr\r\n"},
        {"empty value", "[Global]\r\nlan=\r\n", "Global", "lan", "kr", "[Global]\r\nlan=kr\r\n"},
        {"a value that needs quotes to read back", "[Global]\r\nlan=cn\r\n", "Global", "lan", " 'a' ",
         "[Global]\r\nlan=\" 'a' \"\r\n"},
    };
    for (const auto& c : cases) {
        // An empty "before" means no file at all, so the old one is removed first.
        fs::remove(root_ / "user" / "option.ini");
        if (!c.before.empty()) Put("user", c.before);
        ASSERT_TRUE(Open().WriteString(c.section, c.key, c.value)) << c.what;
        EXPECT_EQ(Read("user"), c.after) << c.what;
        // Reading through a new object checks that the written line parses back to the exact
        // value.
        EXPECT_EQ(Open().ReadString(c.section, c.key, "-"), c.value) << c.what;
        // After a successful write the temporary file no longer exists.
        EXPECT_FALSE(fs::exists(root_ / "user" / "option.ini.tmp")) << c.what;
    }
}

TEST_F(OptionFileTest, WhatCannotBeWrittenLeavesTheFileAlone) {
    const std::string before = "; mine\r\n[Global]\r\nlan=cn\r\n";
    Put("user", before);
    // The permissions are narrowed to owner read/write, so the check after the write can tell
    // whether they were kept.
    fs::permissions(root_ / "user" / "option.ini", fs::perms::owner_read | fs::perms::owner_write);
    auto opt = Open();
    // A value holding a line break, a section holding ']' and a key holding '=' would change the
    // file's structure. Each write is refused and the file keeps its bytes.
    EXPECT_FALSE(opt.WriteString("Global", "lan", "kr\r\n[Evil]"));
    EXPECT_FALSE(opt.WriteString("Glo]bal", "lan", "kr"));
    EXPECT_FALSE(opt.WriteString("Global", "l=an", "kr"));
    EXPECT_EQ(Read("user"), before);
    // A write keeps the file's permissions.
    ASSERT_TRUE(opt.WriteBool("DevFind", "advmode", true));
    EXPECT_EQ(fs::status(root_ / "user" / "option.ini").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A file that is there but cannot be read is never replaced by one made from nothing.
    fs::remove(root_ / "user" / "option.ini");
    // A directory at the file's path exists but cannot be read as a file. The write must fail
    // instead of writing a new file, and the directory must stay.
    fs::create_directory(root_ / "user" / "option.ini");
    EXPECT_FALSE(Open().WriteString("Global", "lan", "kr"));
    EXPECT_TRUE(fs::is_directory(root_ / "user" / "option.ini"));
}
