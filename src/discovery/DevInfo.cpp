/*
 * Gives each family code its list letter and reduces a MAC text to its comparison key.
 */
#include "discovery/DevInfo.h"

namespace qm {

// Vendor-library and binary families both show "H"; dfNone and any other code give an empty text.
std::string_view SeriesLetter(std::int32_t family) {
    switch (family) {
    case dfMoI:
        return "F";
    case dfVendorLib:
        return "H";
    case dfCtp:
        return "E";
    case dfBinary:
        return "H";
    case dfCgi:
        return "T";
    default:
        return "";
    }
}

std::string NormalizeMac(std::string_view mac) {
    std::string out;
    out.reserve(mac.size());
    for (char c : mac) {
        if (c == '-' || c == ':') continue;
        if (c == ' ') c = '0';
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

} // namespace qm
