/*
 * Compares device records by one list column, turns MAC texts into their export and screen forms,
 * and writes the tab-separated export file. Names and series letters compare without regard to
 * case over ASCII letters only, while addresses compare through net::CompareDotted.
 */
#include "discovery/DeviceListOps.h"

#include "protocols/ToolsNet.h"

#include <algorithm>
#include <cctype>

namespace qm {

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bytes are compared lowercased as unsigned values; on a common prefix the shorter text sorts
// first, so "ab" comes before "ABc".
int CompareNoCase(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        char x = LowerAscii(a[i]), y = LowerAscii(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string Cell(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return out;
}

} // namespace

// A column value outside the three cases compares equal.
int CompareDevices(const TDevInfo& a, const TDevInfo& b, TDeviceColumn column) {
    switch (column) {
    case dcSeries:
        return CompareNoCase(SeriesLetter(a.Family), SeriesLetter(b.Family));
    case dcName:
        return CompareNoCase(a.Name, b.Name);
    case dcIp:
        return net::CompareDotted(a.IP, b.IP);
    }
    return 0;
}

// Only "-" is removed, so a colon-separated MAC keeps its colons: "00:1a" exports as "00:1A".
std::string ExportMac(const std::string& mac) {
    std::string out;
    for (char c : mac) {
        if (c == '-') continue;
        if (c == ' ') c = '0';
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

// Traced: " 0:1a:2b:3c:4d:5e" becomes "00:1a:2b:3c:4d:5e", splits at ":" into six pairs and comes
// out "00:1A:2B:3C:4D:5E". A one-digit pair is padded, so "0:1A:..." works too. An empty part, a
// wrong pair count or a non-hexadecimal character returns the text with only its blanks changed.
std::string ScreenMac(const std::string& reported) {
    std::string mac = reported;
    std::replace(mac.begin(), mac.end(), ' ', '0'); // a blank stands for a leading zero
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::vector<std::string> pairs;
    if (mac.find_first_of(":-") == std::string::npos) {
        if (mac.size() != 12) return mac;
        for (std::size_t i = 0; i < 12; i += 2)
            pairs.push_back(mac.substr(i, 2));
    } else {
        std::string part;
        // Running to i == size closes the last part; ":" and "-" may be mixed in one text.
        for (std::size_t i = 0; i <= mac.size(); ++i) {
            if (i == mac.size() || mac[i] == ':' || mac[i] == '-') {
                pairs.push_back(part);
                part.clear();
            } else {
                part += mac[i];
            }
        }
        if (pairs.size() != 6) return mac;
    }
    std::string out;
    for (std::string& p : pairs) {
        if (p.size() == 1) p.insert(p.begin(), '0');
        if (p.size() != 2 || !hex(p[0]) || !hex(p[1])) return mac;
        if (!out.empty()) out += ':';
        for (char c : p)
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string ExportText(const std::vector<const TDevInfo*>& rows) {
    std::string out;
    int n = 0;
    for (const TDevInfo* d : rows) {
        out += std::to_string(++n) + "\t" + std::string(SeriesLetter(d->Family)) + "\t" + Cell(d->Name) +
               "\t" + Cell(d->IP) + "\t" + Cell(ExportMac(d->Mac)) + "\r\n";
    }
    return out;
}

} // namespace qm
