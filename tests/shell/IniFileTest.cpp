/*
 * Checks the text dialect that TIniFile::Parse accepts, and the readers built on it, using text
 * held in memory. It covers case-blind names, trimming, paired quotes, duplicate keys, repeated
 * sections, mixed line ends, a one-section filter, a cap on value length, legacy code pages and
 * Set/Serialize round trips. The last test mutates or replaces its input at random and parses it
 * under four code page names. It reads every entry back through ReadString and ExpandEscapes, and
 * passes when nothing crashes.
 */
#include "shell/IniFile.h"

#include "shell/CodePage.h"
#include "shell/StrResource.h"

#include <gtest/gtest.h>
#include <random>

using qm::TIniFile;

TEST(IniFile, DialectRules) {
    // Each line tests one rule. Blanks around names and values are trimmed, and a key repeated in
    // another case keeps its first value. Matching outer quotes of one kind are removed, and only
    // the first '=' splits a line. Brackets may hold blanks, and LF-only lines are read. A second
    // [GLOBAL] header adds to the first Global section.
    const std::string_view text = "[Global]\r\n"
                                  "  Name_en =  English  \r\n"
                                  "name_EN=second one is ignored\r\n"
                                  "q1=\"quoted value\"\r\n"
                                  "q2='single'\r\n"
                                  "q3=\"unmatched'\r\n"
                                  "eq=a=b\r\n"
                                  "no equals line\r\n"
                                  "[ form_x ]\n"
                                  "Caption=lf only\n"
                                  "[GLOBAL]\r\n"
                                  "later=merged into the first Global\r\n";
    auto ini = TIniFile::Parse(text);
    // Section and key lookups ignore case, so "global"/"NAME_EN" finds the entry written
    // "Global"/"Name_en".
    EXPECT_EQ(ini.ReadString("global", "NAME_EN", "-"), "English");
    EXPECT_EQ(ini.ReadString("Global", "q1", "-"), "quoted value");
    EXPECT_EQ(ini.ReadString("Global", "q2", "-"), "single");
    // An opening double quote with a closing single quote is not a pair, so both marks stay in the
    // value.
    EXPECT_EQ(ini.ReadString("Global", "q3", "-"), "\"unmatched'");
    EXPECT_EQ(ini.ReadString("Global", "eq", "-"), "a=b");
    EXPECT_EQ(ini.ReadString("Form_X", "caption", "-"), "lf only");
    EXPECT_EQ(ini.ReadString("Global", "later", "-"), "merged into the first Global");
    // Both a missing key and a missing section give the caller's default.
    EXPECT_EQ(ini.ReadString("Global", "missing", "-"), "-");
    EXPECT_EQ(ini.ReadString("NoSection", "x", "d"), "d");

    // One section alone: the same values, no other section.
    auto global = TIniFile::Parse(text, nullptr, "GLOBAL");
    // The third argument keeps one section, matched without regard to case. The stored name is the
    // first header's spelling, "Global", not the filter's "GLOBAL".
    EXPECT_EQ(global.Sections(), std::vector<std::string>{"Global"});
    // Equal values and equal key counts show that the filter drops nothing from the section,
    // including "later" from the second block.
    for (const std::string& key : ini.Keys("Global"))
        EXPECT_EQ(global.Get("Global", key), ini.Get("Global", key)) << key;
    EXPECT_EQ(global.Keys("Global").size(), ini.Keys("Global").size());
}

// 3000 bytes of a 3-byte sequence must come back at most 2047 bytes long, and whole. A 2047-byte
// cut would hold 682 sequences (2046 bytes) plus one stray byte, which fails both the modulo check
// and the UTF-8 check.
TEST(IniFile, LongValuesAreCutOnACharacterBoundary) {
    std::string value;
    for (int i = 0; i < 1000; ++i)
        value += "\xE4\xB8\xAD"; // 3000 bytes of one CJK character
    auto ini = TIniFile::Parse("[S]\r\nk=" + value + "\r\n");
    std::string read = ini.ReadString("S", "k", "");
    EXPECT_LE(read.size(), 2047u);
    EXPECT_EQ(read.size() % 3, 0u);
    EXPECT_TRUE(qm::cp::IsValidUtf8(read));
}

// Each UTF-8 text is converted to the code's legacy code page, and Parse is given that page. The
// read must return the original UTF-8.
TEST(IniFile, LegacyCodePagesReadLikeUtf8) {
    struct Case {
        const char* code;
        std::string utf8;
    } cases[] = {
        {"cn", "\xE6\x90\x9C\xE7\xB4\xA2\xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA"}, // simplified Chinese
        {"b5", "\xE6\x90\x9C\xE5\xB0\x8B\xE6\x94\x9D\xE5\xBD\xB1\xE6\xA9\x9F"}, // traditional Chinese
        {"kr", "\xEC\xB9\xB4\xEB\xA9\x94\xEB\x9D\xBC"},                         // Korean
        {"pl", "Zamkni\xC4\x99\x63ie \xC5\xBC\xC3\xB3\xC5\x82w"},               // Polish
        {"en", "Name\xEF\xBC\x9A"},                                             // full-width colon
    };
    for (const auto& c : cases) {
        std::string text = "[StrRes]\r\nIDS_X=" + c.utf8 + "\r\n";
        auto legacy = qm::cp::FromUtf8(text, qm::cp::LegacyCodePageOf(c.code));
        // The conversion must succeed and must change the bytes, or the second check would prove
        // nothing.
        ASSERT_TRUE(legacy) << c.code;
        ASSERT_NE(*legacy, text) << c.code;
        EXPECT_EQ(
            TIniFile::Parse(*legacy, qm::cp::LegacyCodePageOf(c.code)).ReadString("StrRes", "IDS_X", ""),
            c.utf8)
            << c.code;
        // Text that is already UTF-8 must also read unchanged when a legacy page is named, so
        // Parse must not convert it a second time.
        EXPECT_EQ(TIniFile::Parse(text, qm::cp::LegacyCodePageOf(c.code)).ReadString("StrRes", "IDS_X", ""),
                  c.utf8)
            << c.code;
    }
}

TEST(IniFile, SetAndSerializeRoundTrip) {
    TIniFile ini = TIniFile::Parse("[Global]\r\nlan=cn\r\n");
    // Set finds "lan" despite the case difference, so Global keeps exactly one key. A section that
    // does not exist yet, like DevFind, is created.
    ini.Set("GLOBAL", "LAN", "pl");
    ini.Set("DevFind", "advmode", "1");
    // Parsing Serialize's output again checks that what it writes reads back.
    auto again = TIniFile::Parse(ini.Serialize());
    EXPECT_EQ(again.ReadString("Global", "lan", ""), "pl");
    EXPECT_EQ(again.ReadString("DevFind", "advmode", ""), "1");
    EXPECT_EQ(again.Keys("Global").size(), 1u);
}

TEST(IniFile, ValuesThatQuotesProtectAreWrittenBackInQuotes) {
    // Blanks kept by quotes, and a value that is itself in quotes, read back the same after a write.
    const TIniFile ini = TIniFile::Parse("[R]\r\na=\" padded \"\r\nb=\"\"x\"\"\r\nc='it''s'\r\nd=plain\r\n");
    // Outer quotes are stripped once, so ""x"" reads as "x" with its quotes. The round trip below
    // only matches if Serialize puts such values, and values with outer blanks, back in quotes.
    ASSERT_EQ(ini.ReadString("R", "a", ""), " padded ");
    ASSERT_EQ(ini.ReadString("R", "b", ""), "\"x\"");
    const TIniFile again = TIniFile::Parse(ini.Serialize());
    for (const char* key : {"a", "b", "c", "d"})
        EXPECT_EQ(again.Get("R", key), ini.Get("R", key)) << key;
}

TEST(IniFile, RandomAndMutatedBytesNeverCrash) {
    // With a fixed seed, all 2000 rounds are the same on every run.
    std::mt19937 rng(1234);
    const std::string seed = "[Global]\r\nName_en=English\r\n[StrRes]\r\nIDS_A='x'\r\nIDS_B=$n$t$$\r\n";
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = seed;
        // Each round makes 1 to 8 random edits to a valid file: inserts, deletes or overwrites.
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // at may equal size(). That is a valid insert position but not a valid index, hence
            // the bounds checks before erase and overwrite.
            std::size_t at = rng() % (bytes.size() + 1);
            switch (rng() % 3) {
            case 0:
                bytes.insert(bytes.begin() + at, static_cast<char>(rng()));
                break;
            case 1:
                if (at < bytes.size()) bytes.erase(at, 1);
                break;
            default:
                if (at < bytes.size()) bytes[at] = static_cast<char>(rng());
            }
        }
        // Every fourth round discards the edits for 0 to 299 fully random bytes.
        if (round % 4 == 0) bytes.assign(rng() % 300, '\0'), std::generate(bytes.begin(), bytes.end(), rng);
        // Code pages are named here by string. Each parsed value also goes through ExpandEscapes,
        // so damaged text is tested there as well.
        for (const char* cp : {"GB18030", "BIG5", "CP949", "CP1250"}) {
            auto ini = TIniFile::Parse(bytes, cp);
            for (const auto& s : ini.Sections())
                for (const auto& k : ini.Keys(s))
                    (void)qm::ExpandEscapes(ini.ReadString(s, k, ""));
        }
    }
}
