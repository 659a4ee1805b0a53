/*
 * Tests the OEM cipher, its hex encoding and ReadOemText, which reads a value from enciphered
 * oemopt files. Cipher and Decipher must undo each other on any bytes. Unhex gives an empty
 * optional for text that is not whole hex pairs. The file tests write a Setting section whose
 * name, key and value are enciphered and hex-encoded. ReadOemText must prefer the language file
 * over oemopt.dat, and must read empty for a missing file or a damaged value.
 */
#include "shell/Oem.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace qm::oem;

// Worked by hand from the cipher's formula, start key 31859 = 0x7C73:
//   'A' 0x41 ^ 0x7C = 0x3D;  K = ((31859 + 0x3D) * 40961 + 17203) mod 65536
//     = (31920 * 40961 + 17203) mod 65536 = 1307492323 mod 65536 = 49123 = 0xBFE3 -> high byte 0xBF
//   'B' 0x42 ^ 0xBF = 0xFD.
TEST(OemCipher, HandComputedVector) {
    // Hex writes upper-case digits, and Unhex also accepts lower case.
    EXPECT_EQ(Hex(Cipher("AB")), "3DFD");
    EXPECT_EQ(Decipher(*Unhex("3dfd")), "AB");
}

TEST(OemCipher, RoundTripAnyBytes) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    // The cases are the empty string, all 256 byte values in order, and text with bytes above
    // 0x7F.
    for (std::string text :
         {std::string(), std::string("Setting"), all, std::string("www.example.test/\xE4\xB8\xAD")})
        EXPECT_EQ(Decipher(Cipher(text)), text);
    EXPECT_NE(Cipher("website"), Cipher("Website")); // key names are lower-cased before enciphering
}

TEST(OemHex, UnhexRefusesOddAndNonHex) {
    EXPECT_EQ(*Unhex("00ff7F"), std::string("\x00\xff\x7f", 3));
    EXPECT_FALSE(Unhex("abc"));
    EXPECT_FALSE(Unhex("zz"));
    EXPECT_EQ(*Unhex(""), "");
}

// Each test gets its own directory, named from gtest's random seed and the test name, and it is
// removed on teardown.
class OemFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qm-oem-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The section name and key are enciphered and hex-encoded. rawValue is written as given, so
    // tests can store damaged values.
    void Write(const std::string& name, const std::string& key, const std::string& rawValue) {
        std::ofstream(dir_ / name) << "[" << Hex(Cipher("Setting")) << "]\r\n"
                                   << Hex(Cipher(key)) << "=" << rawValue << "\r\n";
    }
    std::filesystem::path dir_;
};

TEST_F(OemFileTest, ReadsTheLanguageFileFirstThenTheGeneralOne) {
    Write("oemopt.dat", "website", Hex(Cipher("general.example")));
    EXPECT_EQ(ReadOemText("website", dir_.string()), "general.example");
    // The key is matched without regard to case.
    EXPECT_EQ(ReadOemText("WebSite", dir_.string()), "general.example");
    Write("oemopt_en.dat", "website", Hex(Cipher("english.example")));
    // Given "en", oemopt_en.dat is read before oemopt.dat.
    EXPECT_EQ(ReadOemText("website", dir_.string(), "en"), "english.example");
}

TEST_F(OemFileTest, DamagedOrMissingValuesReadEmpty) {
    EXPECT_EQ(ReadOemText("website", dir_.string()), "");               // no file
    // Dropping the first digit leaves an odd digit count. "G0" below has an even count but is not
    // hex, and the last file is raw bytes with no readable entry.
    Write("oemopt.dat", "website", Hex(Cipher("x.example")).substr(1)); // odd digit count
    EXPECT_EQ(ReadOemText("website", dir_.string()), "");
    Write("oemopt.dat", "website", "G0");
    EXPECT_EQ(ReadOemText("website", dir_.string()), "");
    std::ofstream(dir_ / "oemopt.dat", std::ios::binary) << std::string("\x00\xff[\x01=", 5);
    EXPECT_EQ(ReadOemText("website", dir_.string()), "");
}
