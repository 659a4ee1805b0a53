// One simulated camera's state and every change a family's request can make to it, in one file longer
// than most, so that all families change a camera the same way.
#include "camsim/Camera.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <utility>

namespace qm::camsim {

namespace {

// The number that shows up in derived MACs; the family codes the program itself uses.
int FamilyNumber(Family family) {
    // Each enumerator maps to its own code, and the five codes differ. DeriveCamera puts the code
    // in the fourth MAC byte, and in the serial of binary cameras, so derived cameras of different
    // families never share a MAC.
    switch (family) {
    case Family::Ctp:
        return 5;
    case Family::MoI:
        return 2;
    case Family::Binary:
        return 8;
    case Family::Cgi:
        return 9;
    case Family::Vendor:
        return 4;
    }
    // Reached only for a value outside the five enumerators.
    return 0;
}

// Gives the mask bit a family has in Key::families. Ctp is bit 0, so Bit(Family::Cgi) equals kCgi.
unsigned Bit(Family family) {
    return 1u << static_cast<unsigned>(family);
}

constexpr unsigned kCtp = 1u << static_cast<unsigned>(Family::Ctp);
constexpr unsigned kMoi = 1u << static_cast<unsigned>(Family::MoI);
constexpr unsigned kBinary = 1u << static_cast<unsigned>(Family::Binary);
constexpr unsigned kCgi = 1u << static_cast<unsigned>(Family::Cgi);
constexpr unsigned kVendor = 1u << static_cast<unsigned>(Family::Vendor);
constexpr unsigned kEvery = kCtp | kMoi | kBinary | kCgi | kVendor;
constexpr unsigned kHttp = kMoi | kBinary | kCgi; // the families whose cameras speak HTTP

// Read both ways: the ctpmode writer looks up a name to get a mode, and its reader looks up the
// mode to get the name back. A mode therefore needs exactly one entry here for a spec to read back
// unchanged.
constexpr std::pair<std::string_view, CtpMode> kCtpModes[] = {{"normal", CtpMode::Normal},
                                                              {"split", CtpMode::Split},
                                                              {"slow", CtpMode::Slow},
                                                              {"badlen", CtpMode::BadLength},
                                                              {"silent", CtpMode::Silent}};

std::string AddToAddress(std::string_view first, int offset) {
    in_addr a{};
    const std::string text(first);
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return text;
    a.s_addr = htonl(ntohl(a.s_addr) + static_cast<std::uint32_t>(offset));
    char out[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, out, sizeof out);
    return out;
}

// The ".1" address of the /24 that holds address.
std::string FirstHostOf24(std::string_view address) {
    in_addr a{};
    const std::string text(address);
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return text;
    a.s_addr = htonl((ntohl(a.s_addr) & 0xFFFFFF00u) | 1u);
    char out[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, out, sizeof out);
    return out;
}

// Always returns at least one part and keeps empty ones: "" gives {""}, "a,,b" gives {"a","","b"}
// and "a," gives {"a",""}. npos as the substr length takes the rest of the text.
std::vector<std::string> SplitAt(std::string_view text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(sep, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// A decimal or "0x" hexadecimal number 0..max, nothing else.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max) {
    int base = 10;
    // A prefix counts only with at least one character after it, so "0x" alone stays decimal and
    // then fails on the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // At most ten digits after any prefix, so the value cannot overflow 64 bits before the max
    // check: ten decimal nines and ten hex Fs both fit easily.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit;
        // Hex letters are taken in either case: tolower turns 'B' into 'b', and 'b' - 'a' + 10 =
        // 11.
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
            digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        else
            return std::nullopt;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    // With max 0xFFFF, "0x1F" gives 31, while "65536" gives none.
    if (value > max) return std::nullopt;
    return value;
}

// Writes upper-case hex with a "0x" prefix, which ParseNumber reads back: 0x5101 is written
// "0x5101" and 1 as "0x1".
std::string Hex(std::uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value));
    return buf;
}

// One spec key: either a text field of the camera, or its own reader and writer.
struct Key {
    std::string_view name;
    unsigned families;
    std::string Camera::*text = nullptr;
    bool (*set)(Camera&, const std::string&, std::string*) = nullptr;
    std::string (*get)(const Camera&) = nullptr;
};

// Returns false so that writers can end with "return Fail(...)". When error is null, the reason is
// dropped.
bool Fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

// out is written only when value parses and lies within 0..max. The message names the key and the
// range, e.g. "delay must be a number 0..3600000".
bool SetNumber(const std::string& value, std::uint64_t max, std::string_view what, std::uint64_t& out,
               std::string* error) {
    auto number = ParseNumber(value, max);
    if (!number) return Fail(error, std::string(what) + " must be a number 0.." + std::to_string(max));
    out = *number;
    return true;
}

// The camera description keys in the order CameraSpecText writes them.
const std::vector<Key>& Keys() {
    // A function-local static, built once on first use; the language guarantees a single
    // initialization even when first calls run at the same time. Entry order is the order of
    // CameraSpecText and CameraKeys, and FindKey takes the first entry of a name.
    static const std::vector<Key> keys = {
        {"mac", kEvery, nullptr,
         [](Camera& c, const std::string& v, std::string* e) {
             auto mac = CanonicalMac(v);
             if (!mac) return Fail(e, "not a MAC address: \"" + v + "\"");
             // The canonical form is stored, so "02514d050001" is kept as "02:51:4D:05:00:01".
             c.mac = *mac;
             return true;
         },
         [](const Camera& c) { return c.mac; }},
        {"mactext", kMoi, nullptr,
         [](Camera& c, const std::string& v, std::string* e) {
             if (v.size() > 13) return Fail(e, "an MO_I MAC text has at most 13 characters");
             c.macText = v;
             return true;
         },
         [](const Camera& c) { return c.macText; }},
        {"sn", kCtp | kBinary | kCgi, &Camera::serial},
        {"name", kEvery, &Camera::name},
        {"ip", kEvery, &Camera::ip},
        {"mask", kEvery, &Camera::netmask},
        {"gw", kEvery, &Camera::gateway},
        {"dns1", kEvery, &Camera::dns1},
        {"dns2", kEvery, &Camera::dns2},
        {"http", kEvery, nullptr,
         [](Camera& c, const std::string& v, std::string*) {
             // "none" is stored as an empty port, and the reader turns an empty port back into
             // "none" so the spec reads back the same. An empty value is also stored empty and
             // read back as "none".
             c.httpPort = v == "none" ? std::string() : v;
             return true;
         },
         [](const Camera& c) { return c.httpPort.empty() ? std::string("none") : c.httpPort; }},
        {"dataport", kBinary | kVendor, &Camera::dataPort},
        {"extra", kBinary, nullptr,
         [](Camera& c, const std::string& v, std::string* e) {
             std::uint64_t n = 0;
             if (!SetNumber(v, 0xFFFF, "extra", n, e)) return false;
             c.extraWord = static_cast<std::uint16_t>(n);
             return true;
         },
         [](const Camera& c) { return Hex(c.extraWord); }},
        {"dhcp", kEvery, nullptr,
         [](Camera& c, const std::string& v, std::string* e) {
             if (v != "on" && v != "off") return Fail(e, "dhcp must be on or off");
             c.dhcp = v == "on";
             return true;
         },
         [](const Camera& c) { return std::string(c.dhcp ? "on" : "off"); }},
        {"version", kEvery, &Camera::version},
        {"body", kMoi, nullptr,
         [](Camera& c, const std::string& v, std::string* e) {
             if (v != "64" && v != "65" && v != "195") return Fail(e, "body must be 64, 65 or 195");
             // stoi only sees one of the three texts accepted above, so it cannot throw here.
             c.moiBodyLength = std::stoi(v);
             return true;
         },
         [](const Camera& c) { return std::to_string(c.moiBodyLength); }},
        {"ddns", kEvery, &Camera::ddnsServer},
        {"ddnsuser", kEvery, &Camera::ddnsUser},
        {"ddnspswd", kEvery, &Camera::ddnsPassword},
        {"ddnshost", kCgi, &Camera::ddnsHost},
        {"user", kEvery, &Camera::user},
        {"password", kEvery, &Camera::password},
        {"delay", kCgi, nullptr,
         [](Camera& c, const std::string& v, std::string* e) {
             std::uint64_t n = 0;
             if (!SetNumber(v, 3600000, "delay", n, e)) return false;
             c.answerDelayMs = static_cast<int>(n);
             return true;
         },
         [](const Camera& c) { return std::to_string(c.answerDelayMs); }},
        {"refusal", kCgi, nullptr,
         [](Camera& c, const std::string& v, std::string* e) {
             std::uint64_t n = 0;
             if (!SetNumber(v, 0xFFFFFFFFu, "refusal", n, e)) return false;
             c.refusal = static_cast<std::uint32_t>(n);
             return true;
         },
         [](const Camera& c) { return Hex(c.refusal); }},
        {"restart", kEvery, nullptr,
         [](Camera& c, const std::string& v, std::string* e) {
             if (v == "default") {
                 // -1 stands for "default" in both directions.
                 c.restartMs = -1;
                 return true;
             }
             std::uint64_t n = 0;
             if (!SetNumber(v, 3600000, "restart", n, e)) return false;
             c.restartMs = static_cast<int>(n);
             return true;
         },
         [](const Camera& c) {
             return c.restartMs < 0 ? std::string("default") : std::to_string(c.restartMs);
         }},
        {"uploadrate", kHttp, nullptr,
         [](Camera& c, const std::string& v, std::string* e) {
             std::uint64_t n = 0;
             if (!SetNumber(v, 0xFFFFFFFFu, "uploadrate", n, e)) return false;
             c.uploadRate = static_cast<std::uint32_t>(n);
             return true;
         },
         [](const Camera& c) { return std::to_string(c.uploadRate); }},
        {"order", kCtp, nullptr,
         [](Camera& c, const std::string& v, std::string*) {
             // "creds-first" is kept as a one-entry marker because a later pair may still set the
             // family; ApplyPairs calls ResolveLineOrder at the end to replace it. Any other text
             // is split on "/" without checking keys here, so "sn/mac/ip" becomes
             // {"sn","mac","ip"}.
             if (v == "default")
                 c.lineOrder.clear();
             else if (v == "creds-first")
                 c.lineOrder = {"creds-first"}; // resolved once the family is known
             else
                 c.lineOrder = SplitAt(v, '/');
             return true;
         },
         [](const Camera& c) {
             // After resolution, a preset reads back as its explicit list rather than as
             // "creds-first".
             if (c.lineOrder.empty()) return std::string("default");
             std::string out;
             for (const std::string& key : c.lineOrder)
                 out += (out.empty() ? "" : "/") + key;
             return out;
         }},
        {"answer", kEvery, nullptr,
         [](Camera& c, const std::string& v, std::string* e) {
             if (v != "on" && v != "off") return Fail(e, "answer must be on or off");
             c.answering = v == "on";
             return true;
         },
         [](const Camera& c) { return std::string(c.answering ? "on" : "off"); }},
        // What the cameras serve on their HTTP port.
        {"aps", kEvery, nullptr,
         [](Camera& c, const std::string& v, std::string* e) {
             // The text is checked with ParseAccessPoints but stored as given, so the reader
             // returns exactly what was written.
             if (!ParseAccessPoints(v))
                 return Fail(e, "aps takes SSID:signal:security[:mode] joined by \";\"");
             c.accessPoints = v;
             return true;
         },
         [](const Camera& c) { return c.accessPoints; }},
        {"wifi", kEvery, &Camera::wifiEnable},
        {"ssid", kEvery, &Camera::wifiSsid},
        {"channel", kHttp, &Camera::wifiChannel},
        {"wifimode", kHttp, &Camera::wifiMode},
        {"encrypt", kHttp, &Camera::wifiEncrypt},
        {"authtype", kHttp, &Camera::wifiAuthType},
        {"defkey", kHttp, &Camera::wifiDefKey},
        {"keyformat", kHttp, &Camera::wifiKeyFormat},
        {"key1", kHttp, &Camera::wifiKey1},
        {"key2", kHttp, &Camera::wifiKey2},
        {"key3", kHttp, &Camera::wifiKey3},
        {"key4", kHttp, &Camera::wifiKey4},
        {"key1bits", kHttp, &Camera::wifiKey1Bits},
        {"key2bits", kHttp, &Camera::wifiKey2Bits},
        {"key3bits", kHttp, &Camera::wifiKey3Bits},
        {"key4bits", kHttp, &Camera::wifiKey4Bits},
        {"psk", kEvery, &Camera::wifiPsk},
        {"authmode", kCtp, &Camera::wifiAuthMode},
        {"encryptype", kCtp, &Camera::wifiEncrypType},
        {"wifidhcp", kCtp, &Camera::wifiDhcp},
        {"ddnsport", kMoi | kCgi, &Camera::ddnsPort},
        {"ddnsservice", kMoi | kCgi, &Camera::ddnsService},
        {"ddnsindex", kCgi, &Camera::ddnsIndex},
        {"ddnsstate", kCtp, &Camera::ddnsState},
        {"ctpmode", kCtp, nullptr,
         [](Camera& c, const std::string& v, std::string* e) {
             // Names are matched exactly and case-sensitively.
             for (const auto& [name, mode] : kCtpModes) {
                 if (name != v) continue;
                 c.ctpMode = mode;
                 return true;
             }
             return Fail(e, "ctpmode must be normal, split, slow, badlen or silent");
         },
         [](const Camera& c) {
             for (const auto& [name, mode] : kCtpModes)
                 if (mode == c.ctpMode) return std::string(name);
             // Reached only if ctpMode holds a value with no entry in kCtpModes.
             return std::string("normal");
         }},
        {"ctpdelay", kCtp, nullptr,
         [](Camera& c, const std::string& v, std::string* e) {
             std::uint64_t n = 0;
             if (!SetNumber(v, 3600000, "ctpdelay", n, e)) return false;
             c.ctpDelayMs = static_cast<int>(n);
             return true;
         },
         [](const Camera& c) { return std::to_string(c.ctpDelayMs); }},
        {"upgdrop", kCtp, nullptr,
         [](Camera& c, const std::string& v, std::string* e) {
             if (v == "never") {
                 // -1 means "never". The 0x7FFFFFFF limit below keeps any accepted count within
                 // int.
                 c.upgradeDropAfter = -1;
                 return true;
             }
             std::uint64_t n = 0;
             if (!SetNumber(v, 0x7FFFFFFF, "upgdrop", n, e)) return false;
             c.upgradeDropAfter = static_cast<int>(n);
             return true;
         },
         [](const Camera& c) {
             return c.upgradeDropAfter < 0 ? std::string("never") : std::to_string(c.upgradeDropAfter);
         }},
    };
    return keys;
}

// A linear scan over Keys(). It returns null for a name that is no key, which ApplyPairs reports
// as unknown.
const Key* FindKey(std::string_view name) {
    for (const Key& key : Keys())
        if (key.name == name) return &key;
    return nullptr;
}

// Turns the "creds-first" preset into its key list and checks an explicit list against the keys
// the camera's family sends.
bool ResolveLineOrder(Camera& camera, std::string* error) {
    // Empty means the family's usual order, so nothing needs resolving.
    if (camera.lineOrder.empty()) return true;
    const std::vector<std::string> keys = LineKeys(camera.family);
    // Example for CTP: the keys are walked in LineKeys order, the two credential keys are skipped
    // where they stand and inserted just before "ddns". The result is sn, name, ip, netmask,
    // portctp, mdns, sdns, mac, gw, ddnsuser, ddnspswd, ddns, version.
    if (camera.lineOrder == std::vector<std::string>{"creds-first"}) {
        std::vector<std::string> order;
        for (const std::string& key : keys) {
            if (key == "ddnsuser" || key == "ddnspswd") continue;
            if (key == "ddns") {
                order.push_back("ddnsuser");
                order.push_back("ddnspswd");
            }
            order.push_back(key);
        }
        camera.lineOrder = std::move(order);
        return true;
    }
    // An explicit list is only checked for unknown keys, so a key may be left out or repeated.
    // This check also runs when no "order=" pair was given, so a list carried over from base is
    // tested against the camera's current family.
    for (const std::string& key : camera.lineOrder) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            return Fail(error, "the " + std::string(FamilyName(camera.family)) + " family sends no line \"" +
                                   key + "\"");
    }
    return true;
}

// Writes each pair into camera as it is read, so callers pass a copy and keep it only on success.
// Empty pairs from ",," or a trailing "," are skipped. The value is everything after the first
// "=", so "name=a=b" sets name to "a=b", and a key given twice keeps its last value.
bool ApplyPairs(std::string_view fields, Camera& camera, bool familyAllowed, std::string* error) {
    std::vector<const Key*> given;
    for (const std::string& pair : SplitAt(fields, ',')) {
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos) return Fail(error, "expected key=value, got \"" + pair + "\"");
        const std::string_view name = std::string_view(pair).substr(0, eq);
        const std::string value = pair.substr(eq + 1);
        // "family" has no Key entry; it is set here so that the family check after the loop sees
        // the final family.
        if (name == "family") {
            if (!familyAllowed) return Fail(error, "the family of a camera cannot change");
            auto family = FamilyFromName(value);
            if (!family) return Fail(error, "unknown family \"" + value + "\"");
            camera.family = *family;
            continue;
        }
        const Key* key = FindKey(name);
        if (!key) return Fail(error, "unknown camera key \"" + std::string(name) + "\"");
        // Member-pointer keys take any text, including an empty one.
        if (key->text)
            camera.*(key->text) = value;
        else if (!key->set(camera, value, error))
            return false;
        given.push_back(key);
    }
    // Checked once every pair is read: "family=" may come after the family's own keys.
    for (const Key* key : given) {
        // A key the final family does not have fails the whole spec, even though its value was
        // already written into camera.
        if (!(key->families & Bit(camera.family)))
            return Fail(error, "the " + std::string(FamilyName(camera.family)) + " family has no field \"" +
                                   std::string(key->name) + "\"");
    }
    return ResolveLineOrder(camera, error);
}

} // namespace

// "HomeNet:82:4;Meshlink:35:2:1" gives two points: the first keeps the default mode "0", the
// second gets mode "1". An empty entry, as from ";;" or a trailing ";", has one field and fails
// the whole list. The fields themselves are not checked for numbers.
std::optional<std::vector<AccessPoint>> ParseAccessPoints(std::string_view text) {
    std::vector<AccessPoint> points;
    if (text.empty()) return points;
    for (const std::string& entry : SplitAt(text, ';')) {
        const std::vector<std::string> fields = SplitAt(entry, ':');
        if (fields.size() < 3 || fields.size() > 4) return std::nullopt;
        AccessPoint point{fields[0], fields[1], fields[2]};
        if (fields.size() == 4) point.mode = fields[3];
        points.push_back(std::move(point));
    }
    return points;
}

// Strictly later than now: at restartUntil itself the camera counts as running again.
bool IsRestarting(const Camera& camera, SteadyTime now) {
    return camera.restartUntil > now;
}

std::string_view FamilyName(Family family) {
    switch (family) {
    case Family::Ctp:
        return "ctp";
    case Family::MoI:
        return "moi";
    case Family::Binary:
        return "binary";
    case Family::Cgi:
        return "cgi";
    case Family::Vendor:
        return "vendor";
    }
    // "?" comes back only for a value outside the enumeration.
    return "?";
}

std::optional<Family> FamilyFromName(std::string_view name) {
    // An exact, case-sensitive match against FamilyName, so "CTP" is not found.
    for (Family family : kAllFamilies)
        if (FamilyName(family) == name) return family;
    return std::nullopt;
}

std::vector<std::string> LineKeys(Family family) {
    switch (family) {
    case Family::Ctp:
        // These are answer-line names, the vocabulary of order= lists. Several differ from spec
        // keys: netmask versus mask, portctp versus http, and mdns and sdns versus dns1 and dns2.
        return {"sn",  "name", "ip",   "netmask",  "portctp",  "mdns",   "sdns",
                "mac", "gw",   "ddns", "ddnsuser", "ddnspswd", "version"};
    case Family::MoI:
    case Family::Binary:
    case Family::Cgi:
    case Family::Vendor:
        // An empty list makes any explicit order list fail in ResolveLineOrder for these families.
        return {};
    }
    return {};
}

// Separators are dropped wherever they stand and in any number, so "02514d050001",
// "02-51-4d-05-00-01" and "0251:4D05:0001" all give "02:51:4D:05:00:01". Any other character, or a
// hex digit count other than 12, gives none.
std::optional<std::string> CanonicalMac(std::string_view text) {
    std::string hex;
    for (char c : text) {
        if (c == ':' || c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        hex.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    if (hex.size() != 12) return std::nullopt;
    std::string mac;
    for (std::size_t i = 0; i < 12; i += 2) {
        if (i) mac.push_back(':');
        mac.append(hex, i, 2);
    }
    return mac;
}

std::optional<std::array<std::uint8_t, 6>> MacBytes(std::string_view text) {
    auto mac = CanonicalMac(text);
    if (!mac) return std::nullopt;
    std::array<std::uint8_t, 6> bytes{};
    // Pair i starts at offset i * 3 in the canonical text; "4D" at offset 6 gives 0x4D. stoi
    // cannot fail here because CanonicalMac let only hex digits through.
    for (std::size_t i = 0; i < 6; ++i)
        bytes[i] = static_cast<std::uint8_t>(std::stoi(mac->substr(i * 3, 2), nullptr, 16));
    return bytes;
}

std::string MoiMacText(const Camera& camera) {
    // A non-empty macText wins even when it differs from mac. Otherwise "02:51:4D:02:00:01" gives
    // "02514D020001".
    if (!camera.macText.empty()) return camera.macText;
    std::string text;
    for (char c : camera.mac)
        if (c != ':') text.push_back(c);
    return text;
}

std::string OffsetAddress(std::string_view first, int offset) {
    return AddToAddress(first, offset);
}

// n is the one-based camera number. For Family::Ctp and index 0 this gives MAC
// "02:51:4D:05:00:01", serial "CTPSIM00001", name "CTP Camera 1", HTTP port 8001, version "5.2.1"
// and DDNS user "ctp00001" with password "pw1". The MAC holds only the low 16 bits of n, so
// numbers 65536 apart share a MAC.
Camera DeriveCamera(Family family, int index, std::string_view ip) {
    const int n = index + 1;
    char buf[64];
    Camera c;
    c.family = family;
    std::snprintf(buf, sizeof buf, "02:51:4D:%02X:%02X:%02X", FamilyNumber(family) & 0xFF, (n >> 8) & 0xFF,
                  n & 0xFF);
    c.mac = buf;
    // The upper-cased family name, e.g. "MOI" or "BINARY", is the prefix of the serial and the
    // name.
    std::string upper(FamilyName(family));
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char ch) { return std::toupper(ch); });
    std::snprintf(buf, sizeof buf, "%sSIM%05d", upper.c_str(), n);
    c.serial = buf;
    c.name = upper + " Camera " + std::to_string(n);
    c.ip = ip;
    c.netmask = "255.255.255.0";
    c.gateway = FirstHostOf24(ip);
    c.dns1 = "8.8.8.8";
    c.dns2 = "208.67.222.222";
    c.httpPort = std::to_string(8001 + index);
    c.version = "5.2." + std::to_string(n);
    c.ddnsServer = "ddns.camsim.test";
    // FamilyName returns views of string literals, so data() is null-terminated and can be passed
    // to %s.
    std::snprintf(buf, sizeof buf, "%s%05d", FamilyName(family).data(), n);
    c.ddnsUser = buf;
    c.ddnsPassword = "pw" + std::to_string(n);
    c.user = "admin";
    c.password = "admin";
    switch (family) {
    case Family::Ctp:
        break;
    case Family::MoI:
        c.ddnsService = "7";
        // Names travel as UTF-8; "\xC3\xA9" is an e with acute accent.
        c.name = "MOI Cam\xC3\xA9ra " + std::to_string(n);
        std::snprintf(buf, sizeof buf, "32.1.%d.%d:1.0.0.0", (n >> 8) & 0xFF, n & 0xFF);
        c.version = buf;
        break;
    case Family::Binary:
        c.name = "BINARY Cam\xC3\xA9ra " + std::to_string(n);
        // The serial is the MAC's first three bytes in lower case, the family code, "00" and four
        // hex digits of n: index 0 gives "02514d08000001", 14 hex digits.
        std::snprintf(buf, sizeof buf, "02514d%02x00%04x", FamilyNumber(family), n & 0xFFFF);
        c.serial = buf;
        c.version = "10.1." + std::to_string(n);
        c.dataPort = std::to_string(9001 + index);
        // Truncated to 16 bits; n = 1 gives 0x5101.
        c.extraWord = static_cast<std::uint16_t>(0x5100 + n);
        break;
    case Family::Cgi:
        c.version = "2.620." + std::to_string(n);
        // For example, "cgi00001.ddns.camsim.test".
        c.ddnsHost = c.ddnsUser + ".ddns.camsim.test";
        c.ddnsService = "11";
        break;
    case Family::Vendor:
        c.version = "3.1." + std::to_string(n);
        c.dataPort = std::to_string(9001 + index);
        break;
    }
    return c;
}

// Works on a copy of base, so base is never changed and no camera comes back when any pair fails.
std::optional<Camera> ParseCameraSpec(std::string_view spec, const Camera& base, std::string* error) {
    Camera camera = base;
    if (!ApplyPairs(spec, camera, true, error)) return std::nullopt;
    return camera;
}

bool ApplyCameraFields(std::string_view fields, Camera& camera, std::string* error) {
    // Changes a copy and moves it in only on success, so a failing pair leaves camera exactly as
    // it was.
    Camera changed = camera;
    if (!ApplyPairs(fields, changed, false, error)) return false;
    camera = std::move(changed);
    return true;
}

// Filtered by Bit(family), in Keys() order; "family" is not listed because it has no Key entry.
std::vector<std::string_view> CameraKeys(Family family) {
    std::vector<std::string_view> names;
    for (const Key& key : Keys())
        if (key.families & Bit(family)) names.push_back(key.name);
    return names;
}

std::string CameraSpecText(const Camera& camera) {
    // "family=" leads the text; ApplyPairs checks families only after all pairs, so reading back
    // does not depend on this position.
    std::string out = "family=" + std::string(FamilyName(camera.family));
    for (const Key& key : Keys()) {
        if (!(key.families & Bit(camera.family))) continue;
        out += ',';
        out += key.name;
        out += '=';
        // Text keys are written as stored and the others through their reader, so each value takes
        // the form that key's writer accepts.
        out += key.text ? camera.*(key.text) : key.get(camera);
    }
    return out;
}

std::string DescribeCamera(const Camera& camera) {
    // A switched-off camera reports "off" even while its restart time is still running.
    const char* state = !camera.answering                                        ? "off"
                        : IsRestarting(camera, std::chrono::steady_clock::now()) ? "restarting"
                                                                                 : "on";
    return std::string(FamilyName(camera.family)) + "/" + camera.mac + "/" + camera.ip + "/" + state;
}

// The hook is copied under the lock and run after the lock is released, so a hook may call back
// into the table without deadlocking on the non-recursive mutex. A camera whose MAC CanonicalMac
// rejects never matches in IndexLocked, so it is always added.
bool CameraTable::Add(Camera camera) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        if (IndexLocked(camera.mac) != cameras_.size()) return false;
        cameras_.push_back(std::move(camera));
        hook = ChangedLocked();
    }
    if (hook) hook();
    return true;
}

bool CameraTable::Remove(std::string_view mac) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        const std::size_t i = IndexLocked(mac);
        if (i == cameras_.size()) return false;
        // erase keeps the other cameras in the order they were added, which Answering reports.
        cameras_.erase(cameras_.begin() + static_cast<std::ptrdiff_t>(i));
        hook = ChangedLocked();
    }
    if (hook) hook();
    return true;
}

bool CameraTable::SetAnswering(std::string_view mac, bool answering) {
    return Update(mac, [answering](Camera& c) { c.answering = answering; });
}

// Returns the number of cameras in the table, whether or not their state changed. The generation
// goes up by one even for an empty table.
int CameraTable::SetAllAnswering(bool answering) {
    std::function<void()> hook;
    int count = 0;
    {
        std::lock_guard lock(mutex_);
        for (Camera& c : cameras_)
            c.answering = answering;
        count = static_cast<int>(cameras_.size());
        hook = ChangedLocked();
    }
    if (hook) hook();
    return count;
}

// change runs with mutex_ held, so it must not call this table's members. The call counts as a
// change even if change alters nothing.
bool CameraTable::Update(std::string_view mac, const std::function<void(Camera&)>& change) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        const std::size_t i = IndexLocked(mac);
        if (i == cameras_.size()) return false;
        change(cameras_[i]);
        hook = ChangedLocked();
    }
    if (hook) hook();
    return true;
}

std::optional<Camera> CameraTable::Find(std::string_view mac) const {
    std::lock_guard lock(mutex_);
    const std::size_t i = IndexLocked(mac);
    if (i == cameras_.size()) return std::nullopt;
    // A copy is returned, so later table changes do not reach it.
    return cameras_[i];
}

std::vector<Camera> CameraTable::Snapshot() const {
    std::lock_guard lock(mutex_);
    return cameras_;
}

std::vector<Camera> CameraTable::Answering(Family family) const {
    // The time is taken once, before locking, so every camera is judged against the same moment.
    const SteadyTime now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    std::vector<Camera> out;
    for (const Camera& c : cameras_)
        if (c.family == family && c.answering && !IsRestarting(c, now)) out.push_back(c);
    return out;
}

std::size_t CameraTable::Size() const {
    std::lock_guard lock(mutex_);
    return cameras_.size();
}

std::uint64_t CameraTable::Generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

// A change already past ChangedLocked runs the hook it copied; only later changes see the new one.
// An empty function turns the hook off, since every caller tests it before running it.
void CameraTable::SetChangeHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

// Returns a copy of hook_, so the caller can run it after unlocking even if SetChangeHook replaces
// hook_ meanwhile.
std::function<void()> CameraTable::ChangedLocked() {
    ++generation_;
    return hook_;
}

std::size_t CameraTable::IndexLocked(std::string_view mac) const {
    // A MAC that CanonicalMac rejects finds nothing. Stored MACs are canonicalized on each
    // comparison, so a camera added as "02514d050001" is found by "02:51:4D:05:00:01". The search
    // takes time linear in the number of cameras.
    auto key = CanonicalMac(mac);
    if (!key) return cameras_.size();
    auto it = std::find_if(cameras_.begin(), cameras_.end(), [&](const Camera& c) {
        auto own = CanonicalMac(c.mac);
        return own && *own == *key;
    });
    return static_cast<std::size_t>(it - cameras_.begin());
}

} // namespace qm::camsim
