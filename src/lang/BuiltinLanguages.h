#pragma once
// The language files built into the program, in the order they are written out at start-up.

#include <span>
#include <string_view>
#include <vector>

namespace qm::lang {

struct BuiltinLanguage {
    std::string_view code;               // "b5", "cn", "en", "pl", "kr"
    std::span<const unsigned char> data; // the file's bytes
};

const std::vector<BuiltinLanguage>& BuiltinLanguages();

} // namespace qm::lang
