#pragma once
// Text encodings: the program works in UTF-8; files and cameras may use a legacy code page.

#include <optional>
#include <string>
#include <string_view>

namespace qm::cp {

bool IsValidUtf8(std::string_view text);
// Converts from the named code page (an iconv name such as "GB18030", "BIG5", "CP949", "CP1250");
// none when the bytes are not valid in it or the code page is unknown.
std::optional<std::string> ToUtf8(std::string_view bytes, const char* codePage);
std::optional<std::string> FromUtf8(std::string_view utf8, const char* codePage);
// The legacy code page of a language file by its language code ("cn" -> "GB18030"); "en" files use the
// Chinese code page for a few full-width signs.
const char* LegacyCodePageOf(std::string_view langCode);

} // namespace qm::cp
