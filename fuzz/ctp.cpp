// The CTP family's replies: the framing of a reply arriving in pieces on a connection (head lines, an
// announced body length or the connection's end), the option lines, and the readers of the DDNS state,
// the Wi-Fi settings and the Wi-Fi scan; also the key lines of the search answer. The first byte
// chooses between the framing (the rest is the stream) and the readers (the rest is a body).

#include "FuzzInput.h"
#include "discovery/CtpSession.h"
#include "discovery/CtpWire.h"

using namespace qm;

namespace {

void Bodies(std::string_view body) {
    (void)ctp::DecodeOrayState(body);
    (void)ctp::DecodeWifiConfig(body);
    std::vector<ctp::TWiFi2> list;
    ctp::DecodeWifiScan(body, list);
    for (const ctp::TWiFi2& ap : list)
        QM_FUZZ_CHECK(!ap.Ssid.empty());
    for (std::string_view key : {"-ip", "-mac", "-name", "-ddns"})
        if (auto v = ctp::ParseKeyLine(body, key); v && !v->empty())
            QM_FUZZ_CHECK(v->data() >= body.data() && v->data() + v->size() <= body.data() + body.size());
}

void Stream(std::string_view stream) {
    for (bool closed : {false, true}) {
        ctp::TCtpReply reply;
        std::size_t consumed = 0;
        const ctp::TReplyParse whole = ctp::ParseReply(stream, closed, reply, consumed);
        if (whole != ctp::TReplyParse::Complete) continue;
        QM_FUZZ_CHECK(consumed > 0 && consumed <= stream.size());
        QM_FUZZ_CHECK(reply.body.size() <= ctp::kMaxReplyBody);
        // Bytes of a reply that is not all there yet are waited for, never refused; the reply is the
        // same however much of what follows it has arrived.
        for (std::size_t cut : {consumed / 3, consumed / 2, consumed - 1, consumed, stream.size()}) {
            if (cut > stream.size()) continue;
            ctp::TCtpReply part;
            std::size_t used = 0;
            const ctp::TReplyParse r = ctp::ParseReply(stream.substr(0, cut), false, part, used);
            if (cut < consumed) {
                QM_FUZZ_CHECK(r == ctp::TReplyParse::Incomplete ||
                              (closed && r == ctp::TReplyParse::Complete));
            } else if (!closed) {
                QM_FUZZ_CHECK(r == ctp::TReplyParse::Complete && used == consumed);
                QM_FUZZ_CHECK(part.status == reply.status && part.body == reply.body);
            }
        }
        for (std::string_view line : reply.BodyLines()) {
            QM_FUZZ_CHECK(!line.empty());
            if (auto option = ctp::SplitOptionLine(line)) QM_FUZZ_CHECK(!option->name.empty());
        }
        (void)reply.Header("Content-Length");
        if (reply.Ok()) Bodies(reply.body);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::TPick pick = fuzz::Pick({data, size}, 2);
    if (pick.which == 0)
        Stream(fuzz::AsText(pick.rest));
    else
        Bodies(fuzz::AsText(pick.rest));
    return 0;
}
