#pragma once
// The simulated cameras: one record per camera, how records are derived or read from a
// "key=value,..." text, and the thread-safe table the simulator and its control socket share.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::camsim {

// One value per discovery family; each family is answered by its own module.
enum class Family { Ctp };

// "ctp"; the text used in camera specs, control answers and log lines.
std::string_view FamilyName(Family family);
std::optional<Family> FamilyFromName(std::string_view name);

// One simulated camera. Every text is sent as it is stored; nothing is validated, so a camera can
// carry deliberately broken values (a port that is not a number, an empty name, ...).
struct Camera {
    Family family = Family::Ctp;
    std::string mac; // "02:51:4D:05:00:01": six upper-case hex pairs joined by ":"
    std::string serial;
    std::string name;
    std::string ip;
    std::string netmask;
    std::string gateway;
    std::string dns1;
    std::string dns2;
    std::string httpPort; // sent verbatim; empty means the camera sends no port line at all
    std::string version;
    std::string ddnsServer;
    std::string ddnsUser;
    std::string ddnsPassword;
    // Keys of the answer lines in the order they are sent (family-specific, e.g. "sn", "mac" for CTP).
    // Empty: the family's usual order. Keys missing from a non-empty list are not sent.
    std::vector<std::string> lineOrder;
    bool answering = true;
};

// Keys of the text lines a family's answer carries, in the order a camera normally sends them
// (CTP: "sn", "name", ..., "version"); empty for families whose answers are binary layouts.
std::vector<std::string> LineKeys(Family family);

// The MAC in the form the cameras use: six upper-case hex pairs joined by ":". Accepts 12 hex
// digits with or without ":" or "-" separators in either case; none for anything else.
std::optional<std::string> CanonicalMac(std::string_view text);

// The camera number index (0-based) of a family, every field derived from index so that it differs
// from the family's other derived cameras: MAC 02:51:4D:FF:HH:LL (FF the family's code, HHLL index
// + 1), serial, name, HTTP port 8001 + index, version, DDNS account. The camera takes address ip in a
// /24 whose ".1" is its gateway.
Camera DeriveCamera(Family family, int index, std::string_view ip);

// The IPv4 address offset places after first ("192.168.77.101" + 2 = "192.168.77.103"); first
// unchanged when it is not a dotted address.
std::string OffsetAddress(std::string_view first, int offset);

// Reads "family=ctp,mac=..,sn=..,name=..,ip=..,mask=..,gw=..,dns1=..,dns2=..,http=..,version=..,
// ddns=..,ddnsuser=..,ddnspswd=..,order=..,answer=on|off". Fields not given keep the values of base
// (a derived camera). "http=none" sends no port line; any other http text is sent as it is.
// "order=" takes a preset ("default", "creds-first": DDNS user and password lines before the DDNS
// server line) or an explicit "/"-separated list of line keys (LineKeys; keys left out are not sent). Values
// are not trimmed; a value cannot hold ",". Returns the camera or, in *error, what was wrong.
std::optional<Camera> ParseCameraSpec(std::string_view spec, const Camera& base, std::string* error);

// Applies "key=value,..." (same keys as ParseCameraSpec, "family" excluded) to an existing camera.
bool ApplyCameraFields(std::string_view fields, Camera& camera, std::string* error);

// One line: "ctp/02:51:4D:05:00:01/192.168.77.101/on".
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
    // The answering cameras of one family, in the order they were added.
    std::vector<Camera> Answering(Family family) const;
    std::size_t Size() const;

  private:
    // Position of the camera with this MAC; size() when there is none.
    std::size_t IndexLocked(std::string_view mac) const;

    mutable std::mutex mutex_;
    std::vector<Camera> cameras_;
};

} // namespace qm::camsim
