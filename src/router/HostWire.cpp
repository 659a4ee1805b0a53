/*
 * Builds and parses the frames of the host exchange. Encode appends the magic, the 32-bit fields
 * and the length-prefixed texts, and Decode walks the same order through a TReader. The reader
 * keeps its first failure, so every later read returns false. State() then tells whether the bytes
 * were a whole frame, a frame still arriving, or never a frame.
 */
#include "router/HostWire.h"

namespace qm::router::wire {
namespace {

constexpr std::string_view kMagic = "QMH1";

// Little-endian, lowest byte first: 0x01020304 is written as 04 03 02 01.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutText(std::string& out, std::string_view text) {
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// Reads fields from the front of a frame; the first shortage or bad value sticks.
class TReader {
  public:
    explicit TReader(std::string_view bytes) : rest_(bytes) {}

    bool Magic() {
        // A short prefix is only Incomplete while it still matches the magic: "QM" waits for more
        // bytes, while "QX" is Invalid at once.
        if (rest_.size() < kMagic.size()) return Short(rest_ != kMagic.substr(0, rest_.size()));
        if (rest_.substr(0, kMagic.size()) != kMagic) return Bad();
        rest_.remove_prefix(kMagic.size());
        return true;
    }
    bool U32(std::uint32_t& v) {
        if (state_ != TDecode::Complete) return false;
        if (rest_.size() < 4) return Short(false);
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
        rest_.remove_prefix(4);
        return true;
    }
    bool Text(std::string& out) {
        std::uint32_t n = 0;
        if (!U32(n)) return false;
        // The bound is checked before the bytes are present, so a huge length is refused without
        // waiting for its text.
        if (n > kMaxWireText) return Bad();
        if (rest_.size() < n) return Short(false);
        out.assign(rest_.substr(0, n));
        rest_.remove_prefix(n);
        return true;
    }
    bool Bad() {
        state_ = TDecode::Invalid;
        return false;
    }
    TDecode State() const { return state_; }

  private:
    bool Short(bool invalid) {
        // Only the first problem is recorded, so a later shortage never turns Invalid back into
        // Incomplete.
        if (state_ == TDecode::Complete) state_ = invalid ? TDecode::Invalid : TDecode::Incomplete;
        return false;
    }
    std::string_view rest_;
    TDecode state_ = TDecode::Complete;
};

} // namespace

std::string Encode(const TRequest& r) {
    std::string out(kMagic);
    PutU32(out, static_cast<std::uint32_t>(r.op));
    PutU32(out, (r.nullRouterIp ? 1u : 0u) | (r.nullPassword ? 2u : 0u));
    for (const std::string* t : {&r.library, &r.routerIp, &r.user, &r.password, &r.document, &r.writable})
        PutText(out, *t);
    return out;
}

std::string Encode(const TReply& r) {
    std::string out(kMagic);
    PutU32(out, r.status);
    PutU32(out, r.code);
    for (const std::string* t : {&r.document, &r.why, &r.sandbox})
        PutText(out, *t);
    return out;
}

TDecode Decode(std::string_view bytes, TRequest& out) {
    TReader in(bytes);
    std::uint32_t op = 0, flags = 0;
    // An unknown op is refused as soon as it is read. When the magic or the op is missing, the
    // reads below fail at once and State() holds the reason.
    if (in.Magic() && in.U32(op) && op > static_cast<std::uint32_t>(TOp::Version)) return TDecode::Invalid;
    if (in.U32(flags)) {
        // Only bits 0 and 1 are defined, so any value above 3 is refused.
        if (flags > 3) return TDecode::Invalid;
        out.op = static_cast<TOp>(op);
        out.nullRouterIp = flags & 1u;
        out.nullPassword = flags & 2u;
        // A missing text stops the loop, leaving the fields before it filled.
        for (std::string* t :
             {&out.library, &out.routerIp, &out.user, &out.password, &out.document, &out.writable})
            if (!in.Text(*t)) break;
    }
    return in.State();
}

TDecode Decode(std::string_view bytes, TReply& out) {
    TReader in(bytes);
    if (in.Magic() && in.U32(out.status) && out.status > 1) return TDecode::Invalid;
    if (in.U32(out.code)) {
        if (out.code > 0xFF) return TDecode::Invalid;
        for (std::string* t : {&out.document, &out.why, &out.sandbox})
            if (!in.Text(*t)) break;
    }
    return in.State();
}

} // namespace qm::router::wire
