/*
 * Parses the program's arguments into an action (Run, Help, Version or Error), the advanced flag
 * and a language code. It renders the answer for the actions that end the program.
 * ParseCommandLine stops at the first argument that decides the outcome. AnswerCommandLine then
 * either fills out or err and gives an exit status, or returns -1 to tell the caller to go on and
 * start the windows.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <cctype>

namespace qm {

namespace {

// Byte-wise tolower on unsigned char, so only ASCII letters change case.
std::string Lower(std::string_view text) {
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Joins with ", ". An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& item : items)
        s += (s.empty() ? "" : ", ") + item;
    return s;
}

TCommandLine Failed(std::string error) {
    TCommandLine cmd;
    cmd.action = TCommandLine::Action::Error;
    cmd.error = std::move(error);
    return cmd;
}

} // namespace

TCommandLine ParseCommandLine(int argc, const char* const* argv, const std::vector<std::string>& languages) {
    TCommandLine cmd;
    for (int i = 1; i < argc; ++i) {
        // A null argv entry is read as an empty word, which then fails as an unexpected argument
        // "".
        const std::string_view arg = argv[i] ? argv[i] : "";
        // Help and version win only when reached. "--help --bogus" gives Help, while "--bogus
        // --help" fails at --bogus.
        if (arg == "--help" || arg == "-h") {
            cmd.action = TCommandLine::Action::Help;
            return cmd;
        }
        if (arg == "--version") {
            cmd.action = TCommandLine::Action::Version;
            return cmd;
        }
        if (arg == "--advanced") {
            cmd.advanced = true;
            continue;
        }
        // Both "--lang CODE" and "--lang=CODE" are accepted. When --lang is given more than once,
        // the last one is kept.
        if (arg == "--lang" || arg.starts_with("--lang=")) {
            std::string_view value;
            if (arg == "--lang") {
                // The next word is the code, unless it is another option.
                if (i + 1 >= argc || !argv[i + 1] || std::string_view(argv[i + 1]).starts_with("-"))
                    return Failed("option --lang needs a language code (" + Joined(languages) + ")");
                value = argv[++i];
            } else {
                // "--lang=" leaves an empty value, which is reported as an unknown language.
                value = arg.substr(7);
            }
            const std::string wanted = Lower(value);
            auto known = std::find_if(languages.begin(), languages.end(),
                                      [&](const std::string& code) { return Lower(code) == wanted; });
            if (known == languages.end())
                return Failed("unknown language \"" + std::string(value) + "\" (one of " + Joined(languages) +
                              ")");
            cmd.language = *known;
            continue;
        }
        // Any word that is not a known option fails: options starting with "-" as unknown, and all
        // others as unexpected. The program takes no positional arguments.
        if (arg.starts_with("-")) return Failed("unknown option " + std::string(arg));
        return Failed("unexpected argument \"" + std::string(arg) + "\"");
    }
    return cmd;
}

std::string UsageText(const std::vector<std::string>& languages) {
    return "Usage: quillmoor [--lang CODE] [--advanced]\n"
           "       quillmoor --help | --version\n"
           "\n"
           "Finds the IP cameras on the local network and sets them up step by step.\n"
           "\n"
           "  --lang CODE   show this run in the language CODE, one of " +
           Joined(languages) +
           "\n"
           "                (the language stored in the settings stays as it is)\n"
           "  --advanced    open this run in the advanced window (the stored choice stays)\n"
           "  -h, --help    show this text and end\n"
           "  --version     show the version and end\n"
           "\n"
           "Settings are kept in ~/.config/quillmoor/option.ini. See quillmoor(1).\n";
}

int AnswerCommandLine(const TCommandLine& cmd, const std::vector<std::string>& languages, std::string& out,
                      std::string& err) {
    // Texts are appended to out and err, which are never cleared. Help and Version give status 0,
    // Error gives 2 with the usage text after the message, and Run gives -1.
    switch (cmd.action) {
    case TCommandLine::Action::Help:
        out += UsageText(languages);
        return 0;
    case TCommandLine::Action::Version:
        out += "quillmoor " QM_VERSION "\n";
        return 0;
    case TCommandLine::Action::Error:
        err += "quillmoor: " + cmd.error + "\n\n" + UsageText(languages);
        return 2;
    case TCommandLine::Action::Run:
        break;
    }
    return -1;
}

} // namespace qm
