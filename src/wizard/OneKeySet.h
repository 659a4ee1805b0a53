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
        Keep,       // the camera fits already: nothing to send
        Apply,      // send `next`
        NoNetwork,  // the computer has no usable address to fit the camera into
        NoAddress,  // every address of the computer's /24 is taken
    } kind = Keep;
    TDevInfo next;
};

struct TComputerNetwork {
    std::string ip, mask, gateway;
};

// The offset taken from the MAC: the last two-character group that is neither empty nor "00", read as
// hex (1..255); the milliseconds of the time of day (0..999) when there is none.
int MacOffset(std::string_view mac, int millisecond);

// addressTaken(ip): whether another device than this camera answers at ip.
TOneKeyPlan PlanOneKeySet(const TDevInfo& cam, const TComputerNetwork& pc,
                          const std::function<bool(const std::string&)>& addressTaken, int millisecond);

} // namespace qm
