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
    switch (family) {
    case Family::Ctp:
        return 5;
    }
    return 0;
}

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

bool SetField(Camera& camera, std::string_view key, const std::string& value, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    // Spec keys that set one text field as given.
    static constexpr std::pair<std::string_view, std::string Camera::*> kTextFields[] = {
        {"sn", &Camera::serial},
        {"name", &Camera::name},
        {"ip", &Camera::ip},
        {"mask", &Camera::netmask},
        {"gw", &Camera::gateway},
        {"dns1", &Camera::dns1},
        {"dns2", &Camera::dns2},
        {"version", &Camera::version},
        {"ddns", &Camera::ddnsServer},
        {"ddnsuser", &Camera::ddnsUser},
        {"ddnspswd", &Camera::ddnsPassword},
    };
    for (const auto& [name, field] : kTextFields) {
        if (name == key) {
            camera.*field = value;
            return true;
        }
    }
    if (key == "mac") {
        auto mac = CanonicalMac(value);
        if (!mac) return fail("not a MAC address: \"" + value + "\"");
        camera.mac = *mac;
    } else if (key == "http") {
        camera.httpPort = value == "none" ? std::string() : value;
    } else if (key == "order") {
        if (value == "default") {
            camera.lineOrder.clear();
        } else if (value == "creds-first") {
            camera.lineOrder = {"creds-first"}; // resolved once the family is known
        } else {
            camera.lineOrder = SplitAt(value, '/');
        }
    } else if (key == "answer") {
        if (value != "on" && value != "off") return fail("answer must be on or off");
        camera.answering = value == "on";
    } else {
        return fail("unknown camera key \"" + std::string(key) + "\"");
    }
    return true;
}

// Turns the "creds-first" preset into its key list and checks an explicit list against the keys
// the camera's family sends.
bool ResolveLineOrder(Camera& camera, std::string* error) {
    if (camera.lineOrder.empty()) return true;
    const std::vector<std::string> keys = LineKeys(camera.family);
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
    for (const std::string& key : camera.lineOrder) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            if (error)
                *error =
                    "the " + std::string(FamilyName(camera.family)) + " family sends no line \"" + key + "\"";
            return false;
        }
    }
    return true;
}

bool ApplyPairs(std::string_view fields, Camera& camera, bool familyAllowed, std::string* error) {
    for (const std::string& pair : SplitAt(fields, ',')) {
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos) {
            if (error) *error = "expected key=value, got \"" + pair + "\"";
            return false;
        }
        const std::string_view key = std::string_view(pair).substr(0, eq);
        const std::string value = pair.substr(eq + 1);
        if (key == "family") {
            if (!familyAllowed) {
                if (error) *error = "the family of a camera cannot change";
                return false;
            }
            auto family = FamilyFromName(value);
            if (!family) {
                if (error) *error = "unknown family \"" + value + "\"";
                return false;
            }
            camera.family = *family;
            continue;
        }
        if (!SetField(camera, key, value, error)) return false;
    }
    return ResolveLineOrder(camera, error);
}

} // namespace

std::string_view FamilyName(Family family) {
    switch (family) {
    case Family::Ctp:
        return "ctp";
    }
    return "?";
}

std::optional<Family> FamilyFromName(std::string_view name) {
    if (name == "ctp") return Family::Ctp;
    return std::nullopt;
}

std::vector<std::string> LineKeys(Family family) {
    switch (family) {
    case Family::Ctp:
        return {"sn",  "name", "ip",   "netmask",  "portctp",  "mdns",   "sdns",
                "mac", "gw",   "ddns", "ddnsuser", "ddnspswd", "version"};
    }
    return {};
}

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

std::string OffsetAddress(std::string_view first, int offset) {
    return AddToAddress(first, offset);
}

Camera DeriveCamera(Family family, int index, std::string_view ip) {
    const int n = index + 1;
    char buf[64];
    Camera c;
    c.family = family;
    std::snprintf(buf, sizeof buf, "02:51:4D:%02X:%02X:%02X", FamilyNumber(family) & 0xFF, (n >> 8) & 0xFF,
                  n & 0xFF);
    c.mac = buf;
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
    std::snprintf(buf, sizeof buf, "%s%05d", FamilyName(family).data(), n);
    c.ddnsUser = buf;
    c.ddnsPassword = "pw" + std::to_string(n);
    return c;
}

std::optional<Camera> ParseCameraSpec(std::string_view spec, const Camera& base, std::string* error) {
    Camera camera = base;
    if (!ApplyPairs(spec, camera, true, error)) return std::nullopt;
    return camera;
}

bool ApplyCameraFields(std::string_view fields, Camera& camera, std::string* error) {
    Camera changed = camera;
    if (!ApplyPairs(fields, changed, false, error)) return false;
    camera = std::move(changed);
    return true;
}

std::string DescribeCamera(const Camera& camera) {
    return std::string(FamilyName(camera.family)) + "/" + camera.mac + "/" + camera.ip + "/" +
           (camera.answering ? "on" : "off");
}

bool CameraTable::Add(Camera camera) {
    std::lock_guard lock(mutex_);
    if (IndexLocked(camera.mac) != cameras_.size()) return false;
    cameras_.push_back(std::move(camera));
    return true;
}

bool CameraTable::Remove(std::string_view mac) {
    std::lock_guard lock(mutex_);
    const std::size_t i = IndexLocked(mac);
    if (i == cameras_.size()) return false;
    cameras_.erase(cameras_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

bool CameraTable::SetAnswering(std::string_view mac, bool answering) {
    return Update(mac, [answering](Camera& c) { c.answering = answering; });
}

int CameraTable::SetAllAnswering(bool answering) {
    std::lock_guard lock(mutex_);
    for (Camera& c : cameras_)
        c.answering = answering;
    return static_cast<int>(cameras_.size());
}

bool CameraTable::Update(std::string_view mac, const std::function<void(Camera&)>& change) {
    std::lock_guard lock(mutex_);
    const std::size_t i = IndexLocked(mac);
    if (i == cameras_.size()) return false;
    change(cameras_[i]);
    return true;
}

std::optional<Camera> CameraTable::Find(std::string_view mac) const {
    std::lock_guard lock(mutex_);
    const std::size_t i = IndexLocked(mac);
    if (i == cameras_.size()) return std::nullopt;
    return cameras_[i];
}

std::vector<Camera> CameraTable::Snapshot() const {
    std::lock_guard lock(mutex_);
    return cameras_;
}

std::vector<Camera> CameraTable::Answering(Family family) const {
    std::lock_guard lock(mutex_);
    std::vector<Camera> out;
    for (const Camera& c : cameras_)
        if (c.family == family && c.answering) out.push_back(c);
    return out;
}

std::size_t CameraTable::Size() const {
    std::lock_guard lock(mutex_);
    return cameras_.size();
}

std::size_t CameraTable::IndexLocked(std::string_view mac) const {
    auto key = CanonicalMac(mac);
    if (!key) return cameras_.size();
    auto it = std::find_if(cameras_.begin(), cameras_.end(), [&](const Camera& c) {
        auto own = CanonicalMac(c.mac);
        return own && *own == *key;
    });
    return static_cast<std::size_t>(it - cameras_.begin());
}

} // namespace qm::camsim
