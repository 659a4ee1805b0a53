#pragma once
// The program's command line: --help, --version, --lang CODE and --advanced. Both settings hold for one
// run; the option file is not changed by them.

#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct TCommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    std::string language; // --lang: a code of one of the built-in languages; empty when not given
    bool advanced = false;
    std::string error; // with Action::Error: what was wrong, one line without the program name
};

// Reads argv[1..argc-1] in order; the first --help, --version or error decides. languages: the codes
// --lang accepts (matched without regard to letter case, given back as listed).
TCommandLine ParseCommandLine(int argc, const char* const* argv, const std::vector<std::string>& languages);

// The usage text --help prints (and an error prints after its line), ending in a newline.
std::string UsageText(const std::vector<std::string>& languages);

// What the program does with a command line that is not a plain run: prints to out (help, version)
// or err (error and usage) and gives the exit status (0, 0, 2). For Action::Run it prints nothing
// and gives -1.
int AnswerCommandLine(const TCommandLine& cmd, const std::vector<std::string>& languages, std::string& out,
                      std::string& err);

} // namespace qm
