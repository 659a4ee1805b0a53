#pragma once
// Base64 (RFC 4648, standard alphabet, "=" padding) on OpenSSL.

#include <optional>
#include <string>
#include <string_view>

namespace qm::b64 {

// Encoded on a single line, no line breaks.
std::string Encode(std::string_view bytes);
// Decoded bytes; none for text that is not Base64 (groups of four with "=" padding; blanks and
// line breaks between characters are ignored).
std::optional<std::string> Decode(std::string_view text);

} // namespace qm::b64
