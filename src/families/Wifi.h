#pragma once
// What the wizard's Wi-Fi step works with whatever the family: the access points of a scan, the form
// (as the camera's settings fill it and as it is written), and the checks of its values. Each family
// says which parts of the form it uses (TWifiFields) and how its requests carry the values; the
// exchanges themselves are the families' own (TCameraFamily's Wi-Fi section).

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::family {

// Indexes of the page's selectors, which the families' requests carry as numbers.
inline constexpr int kWifiSecurityCount = 6; // none, WEP, WPA AES, WPA TKIP, WPA2 AES, WPA2 TKIP
inline constexpr int kWifiModeCount = 2;     // infrastructure, ad hoc
// A scan entry's security for a network the camera cannot join.
inline constexpr int kWifiUnjoinable = 6;

// One access point of the current scan, whatever family answered it.
struct TWiFi {
    std::string SSID;
    std::string Signal;          // as the camera gives it ("-52", "78%"); may be empty
    std::optional<int> Security; // the security index (0..5), kWifiUnjoinable, or another number the
                                 // camera gave; none: the camera did not say
    std::optional<int> Mode;     // the network-type index; none: the camera did not say
    bool operator==(const TWiFi&) const = default;
};
// A scan's access points, in the camera's order.
using TWifiNetworks = std::vector<TWiFi>;

// Which parts of the Wi-Fi form a family uses. A family without Wi-Fi answers all false.
struct TWifiFields {
    bool offered = false;        // the family has the Wi-Fi exchanges
    bool wirelessSwitch = false; // the camera's wireless can be switched off ("Using Wireless Lan")
    bool networkType = false;    // the network type is chosen and written (else infrastructure)
    bool wepKeys = false;        // WEP takes four keys with format and length (else the share key
                                 // carries the key of every security)
    bool ssidFromList = false;   // the camera joins only networks of its scan: the name is picked
};

// The form. Indexes are those of the page's selectors; -1: not chosen (not known).
struct TWifiForm {
    bool Enable = true;
    std::string Ssid; // trimmed
    int Mode = 0;
    int Security = 0;
    int AuthType = 0;
    int KeyFormat = 0; // 0 hexadecimal, 1 ASCII
    int DefKey = 0;    // 0..3
    std::array<std::string, 4> Keys;
    std::array<int, 4> KeyBits{}; // 0: 64 bits, 1: 128 bits
    std::string WpaPsk;           // as typed
    bool operator==(const TWifiForm&) const = default;
};

// The camera's current settings as the page shows them.
struct TWifiShown {
    TWifiForm Form;          // Security and Mode -1 where the camera's values are not in the lists
    int Listed = -1;         // the entry of the scan list the settings name; -1: none
    bool SwitchOnly = false; // only whether its wireless is on is shown: the rest names a network
                             // the camera does not see now
};

// What a click on a scanned network puts into the form.
struct TWifiPick {
    std::optional<int> Security; // none: the user chooses it
    std::optional<int> Mode;     // none: the user chooses it
    bool ClearKey = false;       // the share key field is emptied
};

enum class TWifiFormError {
    None,
    NoSsid,         // wireless on without a network name
    SsidTooLong,    // more than 32 bytes
    UnsafeValue,    // a value the request cannot carry (Field names it)
    ChooseSecurity, // the security or the network type is not known
    BadShareKey,    // a WPA key that is not 8..63 printable ASCII characters or 64 hex digits
    BadWepKey,      // a WEP key that does not fit its format and length
};

struct TWifiFormCheck {
    TWifiFormError Error = TWifiFormError::None;
    std::string Field; // "ssid", "wpa_psk", "key1".. "key4"
    bool Ok() const { return Error == TWifiFormError::None; }
};

// WPA: a passphrase of 8..63 printable ASCII characters, or the key itself as 64 hex digits.
bool WpaKeyOk(std::string_view key);
// WEP: 64-bit keys (bits 0) are 10 hex digits (format 0) or 5 characters (format 1), 128-bit keys
// (bits 1) 26 hex digits or 13 characters.
bool WepKeyOk(std::string_view key, int format, int bits);
// Any of the four WEP forms.
bool WepKeyOkAnyForm(std::string_view key);

// Whether the form may be written by requests that use fields and carry a value when carries(value)
// says so: every value is checked, the keys only where the WEP keys are used, and with wireless off
// only the values (the camera keeps but does not use the rest). Security and network type must be
// known; the key of the chosen security must fit it.
TWifiFormCheck CheckWifiFormWith(const TWifiForm& form, const TWifiFields& fields,
                                 bool (*carries)(std::string_view value));

// A security or mode the camera gave, kept only when it names an entry of its list of count.
std::optional<int> WifiIndex(std::optional<int> value, int count);

} // namespace qm::family
