// The frames between the program and the plug-in host: the host's reply is written by a process that
// runs a downloaded plug-in, so the program reads it as it reads the network. A complete frame must be
// exactly what encoding its contents gives, and every shorter piece of it must wait for more bytes.
// The first byte chooses between the reply and the request.

#include "FuzzInput.h"
#include "router/HostWire.h"

using namespace qm::router;

namespace {

template <typename TFrame> void Frames(std::string_view bytes) {
    TFrame frame;
    if (wire::Decode(bytes, frame) != wire::TDecode::Complete) return;
    const std::string encoded = wire::Encode(frame);
    QM_FUZZ_CHECK(bytes.starts_with(encoded));
    for (std::size_t cut : {encoded.size() / 2, encoded.size() - 1}) {
        TFrame part;
        QM_FUZZ_CHECK(wire::Decode(bytes.substr(0, cut), part) == wire::TDecode::Incomplete);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qm::fuzz::TPick pick = qm::fuzz::Pick({data, size}, 2);
    if (pick.which == 0)
        Frames<wire::TReply>(qm::fuzz::AsText(pick.rest));
    else
        Frames<wire::TRequest>(qm::fuzz::AsText(pick.rest));
    return 0;
}
