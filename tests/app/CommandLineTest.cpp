// The program's command line: what each form of it does, read the way users type it.

#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace {

using qm::TCommandLine;
using Action = TCommandLine::Action;

// The order in which usage text and error messages list the codes.
const std::vector<std::string> kLanguages{"b5", "cn", "en", "pl", "kr"};

// Puts a program name in front as argv[0], the way the system passes it.
TCommandLine Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "quillmoor");
    return qm::ParseCommandLine(static_cast<int>(args.size()), args.data(), kLanguages);
}

struct Case {
    std::vector<const char*> args;
    Action action;
    std::string language;
    bool advanced;
    // Only checked for Error cases, as a substring of the error text.
    std::string errorPart; // a piece of the error line
};

// Covers case-folding of the code, the last --lang winning, --version overriding --advanced, and
// argument order deciding between an error and help.
TEST(CommandLine, EachFormDoesWhatItSays) {
    const std::vector<Case> cases{
        {{}, Action::Run, "", false, ""},
        {{"--lang", "pl"}, Action::Run, "pl", false, ""},
        {{"--lang=kr", "--advanced"}, Action::Run, "kr", true, ""},
        {{"--advanced", "--lang", "CN"}, Action::Run, "cn", true, ""},    // given back as the code is listed
        {{"--lang", "pl", "--lang", "en"}, Action::Run, "en", false, ""}, // the last one counts
        {{"--help"}, Action::Help, "", false, ""},
        {{"-h"}, Action::Help, "", false, ""},
        {{"--advanced", "--version"}, Action::Version, "", false, ""},
        // An error before --help is reported; --help before an error shows the help.
        {{"--bogus", "--help"}, Action::Error, "", false, "unknown option --bogus"},
        {{"--help", "--bogus"}, Action::Help, "", false, ""},
        {{"--lang", "xx"}, Action::Error, "", false, "unknown language \"xx\" (one of b5, cn, en, pl, kr)"},
        {{"--lang="}, Action::Error, "", false, "unknown language \"\""},
        {{"--lang"}, Action::Error, "", false, "--lang needs a language code"},
        {{"--lang", "--advanced"}, Action::Error, "", false, "--lang needs a language code"},
        {{"-platform", "offscreen"}, Action::Error, "", false, "unknown option -platform"},
        {{"camera.ini"}, Action::Error, "", false, "unexpected argument \"camera.ini\""},
        {{"--advanced=1"}, Action::Error, "", false, "unknown option --advanced=1"},
    };
    // Language and advanced are compared only for Run, and the error text only for Error.
    for (const Case& c : cases) {
        std::string shown;
        for (const char* a : c.args)
            shown += std::string(a) + " ";
        // Shows the arguments joined by spaces in any failure message.
        SCOPED_TRACE(shown);
        const TCommandLine cmd = Parse(c.args);
        EXPECT_EQ(cmd.action, c.action);
        if (c.action == Action::Run) {
            EXPECT_EQ(cmd.language, c.language);
            EXPECT_EQ(cmd.advanced, c.advanced);
        }
        if (c.action == Action::Error) {
            EXPECT_NE(cmd.error.find(c.errorPart), std::string::npos) << cmd.error;
        }
    }
}

// Status -1 means run the program with no output, 0 means help or version text on out, and 2 means
// an error line prefixed with the program name, a blank line and the usage text on err.
TEST(CommandLine, AnswersGoToTheRightStreamWithTheRightStatus) {
    std::string out, err;
    EXPECT_EQ(qm::AnswerCommandLine(Parse({}), kLanguages, out, err), -1);
    EXPECT_EQ(out + err, "");

    EXPECT_EQ(qm::AnswerCommandLine(Parse({"--help"}), kLanguages, out, err), 0);
    EXPECT_EQ(out, qm::UsageText(kLanguages));
    EXPECT_NE(out.find("--lang CODE"), std::string::npos);
    EXPECT_NE(out.find("b5, cn, en, pl, kr"), std::string::npos);
    EXPECT_EQ(err, "");

    out.clear();
    EXPECT_EQ(qm::AnswerCommandLine(Parse({"--version"}), kLanguages, out, err), 0);
    EXPECT_EQ(out, "quillmoor " QM_VERSION "\n");

    out.clear();
    EXPECT_EQ(qm::AnswerCommandLine(Parse({"--frobnicate"}), kLanguages, out, err), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "quillmoor: unknown option --frobnicate\n\n" + qm::UsageText(kLanguages));
}

} // namespace
