// The DDNS service's replies (registration state, account check, reachability) and the Base64 text
// of accounts. The first byte chooses.

#include "FuzzInput.h"
#include "protocols/Base64.h"
#include "protocols/DdnsService.h"

using namespace qm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Three readers, so the first byte is taken modulo 3; an empty input picks case 0 with no
    // reply text.
    const fuzz::TPick pick = fuzz::Pick({data, size}, 3);
    const std::string_view reply = fuzz::AsText(pick.rest);
    switch (pick.which) {
    case 0: {
        const ddns::TRegistration r = ddns::DecodeRegistration(reply);
        // Decoding a reply never yields the bad-host or no-answer states, and every state but
        // Online carries no public address.
        QM_FUZZ_CHECK(r.State != ddns::TRegistrationState::BadHost &&
                      r.State != ddns::TRegistrationState::NoAnswer);
        if (r.State != ddns::TRegistrationState::Online) QM_FUZZ_CHECK(r.PublicAddress.empty());
        (void)ddns::DecodeAccountCheck(reply);
        (void)ddns::DecodeReachability(reply);
        break;
    }
    case 1:
        // Only text that decodes is checked: decode, encode and decode again must give the same
        // bytes.
        if (auto decoded = b64::Decode(reply)) QM_FUZZ_CHECK(b64::Decode(b64::Encode(*decoded)) == decoded);
        break;
    default:
        // Any text must survive an encode and decode unchanged.
        QM_FUZZ_CHECK(b64::Decode(b64::Encode(reply)) == reply);
        break;
    }
    return 0;
}
