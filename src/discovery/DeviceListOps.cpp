#include "discovery/DeviceListOps.h"

#include "protocols/ToolsNet.h"

namespace qm {

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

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

std::string ExportMac(const std::string& mac) {
    std::string out;
    for (char c : mac) {
        if (c == '-') continue;
        if (c == ' ') c = '0';
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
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
