#pragma once
// The one-key set: network settings for a camera that fit the computer's network, derived from the
// computer's adapter, the camera's current settings and its MAC address. Pure; no window, no socket.

#include "discovery/DevInfo.h"

#include <functional>
#include <string>
#include <string_view>

namespace qm {

struct TOneKeyPlan {
    enum Kind {
        Keep,      // the camera fits already: nothing to send
        Apply,     // send `next`
        NoNetwork, // the computer has no usable address to fit the camera into
        NoAddress, // every address of the computer's network is taken
    } kind = Keep;
    TDevInfo next;
};

struct TComputerNetwork {
    std::string ip, mask, gateway;
};

// The offset taken from the MAC: the last two-character group that is neither empty nor "00", read as
// hex (1..255); the milliseconds of the time of day (0..999) when there is none.
int MacOffset(std::string_view mac, int millisecond);

// The address with cameraIp's host number in the computer's network (pc.ip with pc.mask, a /24 when
// the mask is not a usable one); empty when either address is none, or the host number would make the
// network's own address or its broadcast address.
std::string WithHostNumberIn(const std::string& cameraIp, const TComputerNetwork& pc);

// The computer's network is pc.ip with pc.mask (a /24 when the mask is not a usable one): a camera
// outside it is given a free address in it and that mask. addressTaken(ip): whether another device
// than this camera answers at ip.
TOneKeyPlan PlanOneKeySet(const TDevInfo& cam, const TComputerNetwork& pc,
                          const std::function<bool(const std::string&)>& addressTaken, int millisecond);

} // namespace qm
