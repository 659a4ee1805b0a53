/*
 * Runs a CTP camera's firmware upload as a byte stream, one call per burst of buffered input. "CMD
 * exit" arms the camera's MAC in armed_, a set shared by all connections under mutex_. A later
 * connection starting "CMD <digit>" on an armed camera gets a Transfer kept in the stream pointer,
 * which then takes records "<WORD> <n>\r\n" plus n bytes: first the echo, then files as FILE, DATA
 * and MD5. When the peer closes after the echo with no file open, the upload counts as done, the
 * MAC is disarmed and the version file's text becomes the camera's version.
 */
#include "camsim/CtpUpgrade.h"

#include "camsim/CtpFamily.h"

#include <array>
#include <cctype>
#include <openssl/evp.h>

namespace qm::camsim {

namespace {

constexpr std::string_view kExitLine = "CMD exit CTP/1.0\r\n";
constexpr std::array<std::uint8_t, 8> kKey = {0x5E, 0x27, 0xC9, 0x14, 0x8A, 0x63, 0xF0, 0x3D};
// A head line longer than this without its "\r\n" is refused rather than awaited.
constexpr std::size_t kMaxHeadLine = 32;
constexpr std::size_t kMaxPayload = 2048;

// XOR with the 8-byte key, cycling; the same call both scrambles and unscrambles.
void Unscramble(std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^ kKey[i % kKey.size()]);
}

// One transfer connection.
struct Transfer final : TcpStream {
    Transfer() : md5(EVP_MD_CTX_new()) {}
    ~Transfer() override { EVP_MD_CTX_free(md5); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool echoed = false;
    bool finished = false; // counted as done or failed; nothing more counts
    bool inFile = false;   // FILE taken, its MD5 not yet
    std::string file;
    std::uint64_t expected = 0;
    std::uint64_t received = 0;      // of the current file
    std::uint64_t totalReceived = 0; // every DATA byte of the connection
    std::string data;                // the current file, when it is the version file
    std::string version;             // the version file's text, once checked
    EVP_MD_CTX* md5;
};

StreamStep Answer(std::size_t consumed, std::string line, bool close = false) {
    StreamStep step;
    step.claimed = true;
    step.consumed = consumed;
    step.reply.bytes = std::move(line);
    step.reply.close = close;
    return step;
}

// Nine digits at most, so std::stoul and std::stoull cannot overflow.
bool Digits(std::string_view text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

bool CtpUpgrade::InUpgradeMode(std::string_view mac) const {
    std::lock_guard lock(mutex_);
    return armed_.contains(mac);
}

std::string CtpUpgrade::Stats() const {
    return " ctp.upgrades=" + std::to_string(upgrades_.load()) +
           " ctp.upgradefails=" + std::to_string(fails_.load());
}

StreamStep CtpUpgrade::OnStream(std::string_view in, bool peerClosed, std::unique_ptr<TcpStream>& stream,
                                const Camera& camera, ModuleContext& context) {
    auto* transfer = dynamic_cast<Transfer*>(stream.get());
    if (!transfer) {
        // Only the exit line is consumed; any bytes after it stay buffered for the next call.
        if (in.starts_with(kExitLine)) {
            {
                std::lock_guard lock(mutex_);
                armed_.insert(camera.mac);
            }
            return Answer(kExitLine.size(), EncodeCtpAnswer(200, "OK", "\r\n"));
        }
        if (in.size() < 5 || !in.starts_with("CMD ") || !std::isdigit(static_cast<unsigned char>(in[4])))
            return {};
        // Not armed: the whole buffer is consumed, refused and the connection closed.
        if (!InUpgradeMode(camera.mac)) return Answer(in.size(), "REPLY Error notready\r\n", true);
        stream = std::make_unique<Transfer>();
        transfer = static_cast<Transfer*>(stream.get());
    }
    Transfer& t = *transfer;
    // A connection counts at most one failure, however many refusals follow.
    auto refuse = [&](std::size_t consumed, std::string why) {
        if (!t.finished) ++fails_;
        t.finished = true;
        return Answer(consumed, "REPLY Error " + why + "\r\n", true);
    };

    if (in.empty()) {
        // Claims without consuming: wait for more data, or ignore a close after the outcome is
        // counted.
        if (!peerClosed || t.finished) return {true, 0, {}, false};
        t.finished = true;
        // Closing inside a file or before the echo is a failed upgrade.
        if (t.inFile || !t.echoed) {
            ++fails_;
            return {true, 0, {}, false};
        }
        {
            std::lock_guard lock(mutex_);
            armed_.erase(camera.mac);
        }
        ++upgrades_;
        const std::string version = t.version;
        context.TakeSettings(camera.mac, [&](Camera& c) {
            if (!version.empty()) c.version = version;
        });
        return {true, 0, {}, false};
    }

    // "<WORD> <n>\r\n" and n bytes.
    const std::size_t end = in.find("\r\n");
    if (end == std::string_view::npos) {
        if (in.size() > kMaxHeadLine) return refuse(in.size(), "head");
        return {true, 0, {}, false};
    }
    const std::string_view head = in.substr(0, end);
    const std::size_t blank = head.find(' ');
    const std::string_view word = head.substr(0, blank);
    const std::string_view count =
        blank == std::string_view::npos ? std::string_view() : head.substr(blank + 1);
    // Example: "DATA 1400\r\n" with 1400 payload bytes consumes 1411; a count over 2048 refuses
    // all buffered input.
    if (!Digits(count) || std::stoul(std::string(count)) > kMaxPayload) return refuse(in.size(), "head");
    const std::size_t length = std::stoul(std::string(count));
    if (in.size() < end + 2 + length) return {true, 0, {}, false};
    const std::size_t consumed = end + 2 + length;
    std::string payload(in.substr(end + 2, length));

    if (!t.echoed) {
        if (word != "CMD" || payload != "echo hello") return refuse(consumed, "echo");
        t.echoed = true;
        return Answer(consumed, "REPLY OK\r\n");
    }
    if (word == "CMD") {
        if (t.inFile) return refuse(consumed, "order");
        return Answer(consumed, "REPLY OK\r\n");
    }
    if (word == "FILE") {
        // The size follows the last blank, so a file name may contain blanks: "version 12" names
        // "version" with 12 bytes.
        const std::size_t sep = payload.rfind(' ');
        if (t.inFile || sep == std::string::npos || sep == 0 || !Digits(payload.substr(sep + 1)))
            return refuse(consumed, "file");
        t.inFile = true;
        t.file = payload.substr(0, sep);
        t.expected = std::stoull(payload.substr(sep + 1));
        t.received = 0;
        t.data.clear();
        EVP_DigestInit_ex(t.md5, EVP_md5(), nullptr);
        return Answer(consumed, "REPLY OK\r\n");
    }
    if (word == "DATA") {
        if (!t.inFile || length == 0 || length > 1400 || t.received + length > t.expected)
            return refuse(consumed, "data");
        t.totalReceived += length;
        // The drop threshold counts DATA bytes across every file of the connection; a negative
        // value disables it, and the drop sends no reply.
        if (camera.upgradeDropAfter >= 0 &&
            t.totalReceived >= static_cast<std::uint64_t>(camera.upgradeDropAfter)) {
            ++fails_;
            t.finished = true;
            StreamStep step;
            step.claimed = true;
            step.consumed = consumed;
            step.drop = true;
            return step;
        }
        // The digest covers the bytes as received; only the version file is unscrambled, after
        // hashing, and kept.
        EVP_DigestUpdate(t.md5, payload.data(), payload.size());
        t.received += length;
        if (t.file == "version") {
            Unscramble(payload);
            t.data += payload;
        }
        return Answer(consumed, "REPLY OK\r\n");
    }
    if (word == "MD5") {
        if (!t.inFile || length != 16) return refuse(consumed, "md5");
        unsigned char digest[16];
        unsigned int size = 0;
        EVP_DigestFinal_ex(t.md5, digest, &size);
        // The file closes before the comparison, so a refused MD5 still ends it.
        t.inFile = false;
        if (t.received != t.expected || payload != std::string(reinterpret_cast<char*>(digest), 16))
            return refuse(consumed, "md5");
        if (t.file == "version") {
            const std::size_t first = t.data.find_first_not_of(" \r\n\t");
            const std::size_t last = t.data.find_last_not_of(" \r\n\t");
            // Whitespace is trimmed; an all-whitespace file gives an empty version, which leaves
            // the camera's version unchanged at close.
            t.version = first == std::string::npos ? std::string() : t.data.substr(first, last - first + 1);
        }
        // The camera writes the file to its flash before it answers for good.
        StreamStep step = Answer(consumed, "REPLY Continue 1\r\nREPLY OK\r\n");
        // Split after the Continue line with a 1 ms pause, so the final OK arrives separately.
        step.reply.splitAt = std::string_view("REPLY Continue 1\r\n").size();
        step.reply.pause = std::chrono::milliseconds(1);
        return step;
    }
    return refuse(consumed, "request");
}

} // namespace qm::camsim
