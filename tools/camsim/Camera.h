#pragma once
// The simulated cameras: one record per camera, how records are derived or read from a
// "key=value,..." text, and the thread-safe table the simulator and its control socket share.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::camsim {

// One value per discovery family; each family is answered by its own module. Vendor: the cameras
// that only the vendor search library finds (the program's code 4).
enum class Family { Ctp, MoI, Binary, Cgi, Vendor };

// Every simulated family, in the order --mix deals cameras out.
inline constexpr Family kAllFamilies[] = {Family::Ctp, Family::MoI, Family::Binary, Family::Cgi,
                                          Family::Vendor};

// "ctp", "moi", "binary", "cgi", "vendor"; the text used in camera specs, control answers and log lines.
std::string_view FamilyName(Family family);
std::optional<Family> FamilyFromName(std::string_view name);

using SteadyTime = std::chrono::steady_clock::time_point;

// How a CTP camera answers the commands of its TCP session: normally; "split": the head of each
// answer (status line, header, blank line) and its body in two writes, the camera's delay apart;
// "slow": each answer the camera's delay late; "badlen": a Content-Length 10 more than the body;
// "silent": commands are read and never answered.
enum class CtpMode { Normal, Split, Slow, BadLength, Silent };

// The access points a derived camera's Wi-Fi scan finds.
inline constexpr std::string_view kDefaultAccessPoints =
    "HomeNet:82:4;Guest:64:0;Workshop:47:1;Meshlink:35:2:1";

// One access point of a Wi-Fi scan, its fields as written in the camera's list. security: the
// index 0 none, 1 WEP, 2 WPA-PSK AES, 3 WPA-PSK TKIP, 4 WPA2-PSK AES, 5 WPA2-PSK TKIP; mode: 0
// infrastructure, 1 ad hoc.
struct AccessPoint {
    std::string ssid;
    std::string signal;
    std::string security;
    std::string mode = "0";
};

// "SSID:signal:security[:mode];..." as access points (an empty text gives none); none when an
// entry has fewer than three or more than four fields. SSIDs cannot hold ":", ";" or ",".
std::optional<std::vector<AccessPoint>> ParseAccessPoints(std::string_view text);

// One simulated camera. Every text is sent as it is stored; nothing is validated, so a camera can
// carry deliberately broken values (a port that is not a number, an empty name, ...). Families with
// binary layouts convert texts where the layout needs numbers or bytes: a text that does not convert
// gives 0 there (see the family modules).
struct Camera {
    Family family = Family::Ctp;
    std::string mac; // "02:51:4D:05:00:01": six upper-case hex pairs joined by ":"
    std::string serial;
    std::string name; // sent as stored; derived MO_I and binary names carry a non-ASCII UTF-8 letter
    std::string ip;
    std::string netmask;
    std::string gateway;
    std::string dns1;
    std::string dns2;
    std::string httpPort; // sent verbatim by CTP; empty means the camera sends no port line at all
    std::string version;  // MO_I: eight numbers 0..255, "32.1.0.1:1.0.0.0"
    std::string ddnsServer;
    std::string ddnsUser;
    std::string ddnsPassword;
    std::string ddnsHost; // CGI
    // The camera account: MO_I and CGI settings are taken only with it; CGI answers report it. The
    // TCP servers ask for it too (HTTP account checks, CTP "cfgusr" and "CMD setip").
    std::string user;
    std::string password;
    bool dhcp = false;
    // MO_I: the body length of the search answer (64, 65 or 195) and the MAC text it sends (at most
    // 13 characters; empty: the 12 hex digits of mac without separators). Settings are addressed to
    // that text.
    int moiBodyLength = 195;
    std::string macText;
    // Binary and vendor families: the data port; binary: the 16-bit value of the device block.
    std::string dataPort;
    std::uint16_t extraWord = 0;
    // CGI: the setting answer goes out this long after the setting came in, and a refused setting
    // is answered with refusal (an accepted one with 0x8000).
    int answerDelayMs = 0;
    std::uint32_t refusal = 1;
    // How long the camera stays silent after it took new settings; -1: the simulator's pause.
    int restartMs = -1;
    // HTTP families: bytes a second the camera reads from each connection on its HTTP port, for
    // slow firmware uploads; 0: as fast as they come. Holds for connections taken after a change.
    std::uint32_t uploadRate = 0;
    // Keys of the answer lines in the order they are sent (family-specific, e.g. "sn", "mac" for CTP).
    // Empty: the family's usual order. Keys missing from a non-empty list are not sent.
    std::vector<std::string> lineOrder;
    bool answering = true;

    // Served on the camera's HTTP port (SimulatorOptions::tcp). Like every other text these are
    // sent as stored, numbers included, so a camera can carry a value that is not a number.
    // Wireless settings of the HTTP families ("var wifi_..." of "/get_params.cgi", taken from
    // "/set_wifi.cgi"); wifiEnable, wifiSsid and wifiPsk are the "-enable", "-ssid" and "-key"
    // values of a CTP camera.
    std::string wifiEnable = "0";
    std::string wifiSsid;
    std::string wifiChannel = "5";
    std::string wifiMode = "0";
    std::string wifiEncrypt = "0";
    std::string wifiAuthType = "0";
    std::string wifiDefKey = "0";
    std::string wifiKeyFormat = "0";
    std::string wifiKey1, wifiKey2, wifiKey3, wifiKey4;
    std::string wifiKey1Bits = "0", wifiKey2Bits = "0", wifiKey3Bits = "0", wifiKey4Bits = "0";
    std::string wifiPsk;
    // CTP only: "-authmode", "-encryptype" and "-dhcpen" of "cfgwnic".
    std::string wifiAuthMode = "NONE";
    std::string wifiEncrypType;
    std::string wifiDhcp = "1";
    // The access points a Wi-Fi scan finds, "SSID:signal:security[:mode];..." (ParseAccessPoints).
    std::string accessPoints = std::string(kDefaultAccessPoints);
    // DDNS values beyond those of the search answers: the port of the DDNS server (MO_I
    // "ddns_proxy_port", CGI "factory_port"), the service number (MO_I "ddns_service"), the CGI
    // "factory_index" and the CTP DDNS client state ("getoraystate").
    std::string ddnsPort = "808";
    std::string ddnsService;
    std::string ddnsIndex = "10";
    std::string ddnsState = "0";
    // How a CTP camera answers on its TCP session, and the delay the slow and split modes use.
    CtpMode ctpMode = CtpMode::Normal;
    int ctpDelayMs = 1500;
    // CTP socket upgrade (CtpUpgrade.h): the camera drops the transfer connection once this many
    // file data bytes came in; -1: never.
    int upgradeDropAfter = -1;

    // Running state, not part of a spec: a restarting camera is silent until then.
    SteadyTime restartUntil{};
};

// True while the camera restarts (restartUntil lies after now).
bool IsRestarting(const Camera& camera, SteadyTime now);

// Keys of the text lines a family's answer carries, in the order a camera normally sends them
// (CTP: "sn", "name", ..., "version"); empty for families whose answers are binary layouts.
std::vector<std::string> LineKeys(Family family);

// The MAC in the form the cameras use: six upper-case hex pairs joined by ":". Accepts 12 hex
// digits with or without ":" or "-" separators in either case; none for anything else.
std::optional<std::string> CanonicalMac(std::string_view text);

// The six bytes of a MAC in any form CanonicalMac accepts; none for anything else.
std::optional<std::array<std::uint8_t, 6>> MacBytes(std::string_view text);

// The MAC text an MO_I camera sends: its macText, or the 12 upper-case hex digits of its MAC.
std::string MoiMacText(const Camera& camera);

// The camera number index (0-based) of a family, every field derived from index so that it differs
// from the family's other derived cameras: MAC 02:51:4D:FF:HH:LL (FF the family's code, HHLL index
// + 1), serial, name, HTTP port 8001 + index, version, DDNS account; account "admin"/"admin", static
// address. The camera takes address ip in a /24 whose ".1" is its gateway. Versions and serials
// have the forms the program takes for the family (MO_I "32.1.H.L:1.0.0.0", binary "10.1.N" with a
// 14-hex-digit serial).
Camera DeriveCamera(Family family, int index, std::string_view ip);

// The IPv4 address offset places after first ("192.168.77.101" + 2 = "192.168.77.103"); first
// unchanged when it is not a dotted address.
std::string OffsetAddress(std::string_view first, int offset);

// Reads "family=ctp,mac=..,name=..,..." (keys: CameraKeys). Fields not given keep the values of
// base (a derived camera). Each family takes the keys its cameras have; the others are refused.
// "http=none" sends no port line; any other http text is sent as it is. "order=" (CTP) takes a
// preset ("default", "creds-first": DDNS user and password lines before the DDNS server line) or an
// explicit "/"-separated list of line keys (LineKeys; keys left out are not sent). Values are not
// trimmed; a value cannot hold ",". Returns the camera or, in *error, what was wrong.
std::optional<Camera> ParseCameraSpec(std::string_view spec, const Camera& base, std::string* error);

// Applies "key=value,..." (same keys as ParseCameraSpec, "family" excluded) to an existing camera.
bool ApplyCameraFields(std::string_view fields, Camera& camera, std::string* error);

// The camera description keys a family's cameras take ("family" aside), in the order CameraSpecText writes
// them.
std::vector<std::string_view> CameraKeys(Family family);

// The whole camera as a spec that ParseCameraSpec reads back to the same camera:
// "family=moi,mac=02:51:4D:02:00:01,name=...,...".
std::string CameraSpecText(const Camera& camera);

// One line: "ctp/02:51:4D:05:00:01/192.168.77.101/on" (state on, off or restarting).
std::string DescribeCamera(const Camera& camera);

// The cameras of one simulator. All members are safe to call from any thread.
class CameraTable {
  public:
    // False (and nothing added) when a camera with the same MAC is already present.
    bool Add(Camera camera);
    bool Remove(std::string_view mac);
    // Cameras are found by MAC in any form CanonicalMac accepts.
    bool SetAnswering(std::string_view mac, bool answering);
    int SetAllAnswering(bool answering);
    // Runs change on the camera with this MAC under the table's lock; false when there is none.
    bool Update(std::string_view mac, const std::function<void(Camera&)>& change);
    std::optional<Camera> Find(std::string_view mac) const;
    std::vector<Camera> Snapshot() const;
    // The cameras of one family that answer now (switched on and not restarting), in the order they
    // were added.
    std::vector<Camera> Answering(Family family) const;
    std::size_t Size() const;

    // Counts every change (Add, Remove, SetAnswering, SetAllAnswering, Update).
    std::uint64_t Generation() const;
    // Runs after every change, outside the table's lock, on the thread that made the change.
    void SetChangeHook(std::function<void()> hook);

  private:
    // Position of the camera with this MAC; size() when there is none.
    std::size_t IndexLocked(std::string_view mac) const;
    // Counts a change made under the lock and returns the hook to run once it is released.
    std::function<void()> ChangedLocked();

    mutable std::mutex mutex_;
    std::vector<Camera> cameras_;
    std::uint64_t generation_ = 0;
    std::function<void()> hook_;
};

} // namespace qm::camsim
