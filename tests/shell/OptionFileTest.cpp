#include "shell/OptionFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qm::TOptionFile;

class OptionFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("qm-opt-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_ / "prog");
        fs::create_directories(root_ / "user");
    }
    void TearDown() override { fs::remove_all(root_); }
    void Put(const char* where, const std::string& text) { std::ofstream(root_ / where / "option.ini") << text; }
    TOptionFile Open() { return TOptionFile("option.ini", (root_ / "prog").string(), (root_ / "user").string()); }
    fs::path root_;
};

TEST_F(OptionFileTest, UserFileWinsThenProgramFileThenDefault) {
    Put("prog", "[Global]\r\nlan=cn\r\n[DevFind]\r\nadvmode=1\r\n");
    Put("user", "[Global]\r\nlan=pl\r\n");
    auto opt = Open();
    EXPECT_EQ(opt.ReadString("Global", "lan", ""), "pl");
    EXPECT_TRUE(opt.ReadBool("DevFind", "advmode", false));
    EXPECT_EQ(opt.ReadString("Global", "missing", "dflt"), "dflt");
}

TEST_F(OptionFileTest, BooleansAreIntegers) {
    struct {
        const char* text;
        bool def, expected;
    } cases[] = {{"1", false, true}, {"0", true, false}, {"0x10", false, true}, {"-1", false, true},
                 {"yes", false, false}, {"yes", true, true}, {"", true, true}, {"1x", false, false}};
    for (const auto& c : cases) {
        Put("user", std::string("[DevFind]\r\nadvmode=") + c.text + "\r\n");
        EXPECT_EQ(Open().ReadBool("DevFind", "advmode", c.def), c.expected) << c.text;
    }
}

TEST_F(OptionFileTest, WritesGoToTheUserFileOnlyAndKeepOtherKeys) {
    Put("prog", "[Global]\r\nlan=cn\r\n");
    Put("user", "[Other]\r\nkeep=me\r\n");
    auto opt = Open();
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
    fs::create_directory(root_ / "user" / "option.ini.tmp");  // the temporary file cannot be made
    auto opt = Open();
    EXPECT_FALSE(opt.WriteString("Global", "lan", "kr"));
    EXPECT_EQ(Open().ReadString("Global", "lan", ""), "pl");
}
