/*
 * Checks the wizard's Wi-Fi form before it is written. It provides key-format tests for WPA and
 * WEP, a form check that runs the family's carry test on each value and applies the security rules
 * only with wireless on, and a range filter for the indexes a camera reports.
 */
#include "families/Wifi.h"

#include <algorithm>

namespace qm::family {

namespace {

// A wireless network name is at most 32 bytes long.
constexpr std::size_t kMaxSsidBytes = 32;

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsPrintableAscii(char c) {
    return c >= 0x20 && c <= 0x7E;
}
bool AllOf(std::string_view s, bool (*pred)(char)) {
    return std::all_of(s.begin(), s.end(), pred);
}

} // namespace

// A 64-character key counts as the raw key only when every character is a hex digit. Otherwise the
// length must be 8..63, so a 64-character passphrase with any non-hex character fails.
bool WpaKeyOk(std::string_view key) {
    if (key.size() == 64 && AllOf(key, IsHex)) return true;
    return key.size() >= 8 && key.size() <= 63 && AllOf(key, IsPrintableAscii);
}

// A format or bits value other than 0 or 1 is refused. For example, format 0 with bits 1 needs
// exactly 26 hex digits, while format 1 with bits 0 needs 5 printable characters.
bool WepKeyOk(std::string_view key, int format, int bits) {
    if (bits != 0 && bits != 1) return false;
    if (format == 0) return key.size() == (bits == 0 ? 10u : 26u) && AllOf(key, IsHex);
    if (format == 1) return key.size() == (bits == 0 ? 5u : 13u) && AllOf(key, IsPrintableAscii);
    return false;
}

// Used where one share key holds the WEP key with no chosen format or length. A 5-character
// printable key passes as 64-bit ASCII, and a 10-digit hex key passes as 64-bit hex.
bool WepKeyOkAnyForm(std::string_view key) {
    return WepKeyOk(key, 0, 0) || WepKeyOk(key, 0, 1) || WepKeyOk(key, 1, 0) || WepKeyOk(key, 1, 1);
}

TWifiFormCheck CheckWifiFormWith(const TWifiForm& f, const TWifiFields& fields,
                                 bool (*carries)(std::string_view value)) {
    // The name, length and carry checks run before the early return below, so an unsafe value is
    // refused even with wireless off.
    if (f.Enable && f.Ssid.empty()) return {TWifiFormError::NoSsid, "ssid"};
    if (f.Ssid.size() > kMaxSsidBytes) return {TWifiFormError::SsidTooLong, "ssid"};
    if (!carries(f.Ssid)) return {TWifiFormError::UnsafeValue, "ssid"};
    if (!carries(f.WpaPsk)) return {TWifiFormError::UnsafeValue, "wpa_psk"};
    if (fields.wepKeys)
        for (std::size_t i = 0; i < f.Keys.size(); ++i)
            if (!carries(f.Keys[i])) return {TWifiFormError::UnsafeValue, "key" + std::to_string(i + 1)};
    // With wireless off, the other values are not used by the camera.
    if (!f.Enable) return {};
    // Mode is range-checked only where the family writes a network type; otherwise its value is
    // ignored.
    if (f.Security < 0 || f.Security >= kWifiSecurityCount ||
        (fields.networkType && (f.Mode < 0 || f.Mode >= kWifiModeCount)))
        return {TWifiFormError::ChooseSecurity, {}};
    if (f.Security >= 2 && !WpaKeyOk(f.WpaPsk)) return {TWifiFormError::BadShareKey, "wpa_psk"};
    if (f.Security == 1) {
        if (!fields.wepKeys) {
            if (!WepKeyOkAnyForm(f.WpaPsk)) return {TWifiFormError::BadWepKey, "wpa_psk"};
        } else if (f.DefKey < 0 || f.DefKey > 3 ||
                   !WepKeyOk(f.Keys[static_cast<std::size_t>(f.DefKey)], f.KeyFormat,
                             f.KeyBits[static_cast<std::size_t>(f.DefKey)])) {
            // The clamp keeps the field name within key1..key4 even for a bad index; DefKey 7
            // reports "key4".
            return {TWifiFormError::BadWepKey, "key" + std::to_string(std::clamp(f.DefKey, 0, 3) + 1)};
        }
    }
    return {};
}

// Example: with count 6, the value 6 (kWifiUnjoinable) or -1 gives none, while 5 is kept.
std::optional<int> WifiIndex(std::optional<int> value, int count) {
    if (value && *value >= 0 && *value < count) return value;
    return std::nullopt;
}

} // namespace qm::family
