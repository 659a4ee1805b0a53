/*
 * Keeps the user's run decisions and the download origins per plug-in digest in the option file,
 * and decides in GatePlugin whether a plug-in may run. GatePlugin first checks the file against
 * the catalogue digest. A file with a catalogue digest is settled by that check alone. Otherwise
 * the stored answer for the file's SHA-256 is used, and the prompt is asked only when there is
 * none.
 */
#include "router/PluginTrust.h"

#include "shell/OptionFile.h"

namespace qm::router {
namespace {
constexpr const char* kTrustSection = "PluginTrust";
constexpr const char* kOriginSection = "PluginOrigin";
} // namespace

std::optional<bool> TPluginTrust::Answer(const std::string& sha256) const {
    // An unread file has an empty digest, so nothing is looked up or stored under an empty key.
    if (sha256.empty()) return std::nullopt;
    const std::string value = options_.ReadString(kTrustSection, sha256, "");
    // Only "1" and "0" count as answers; any other stored text leaves the file unanswered, so the
    // user is asked again.
    if (value == "1") return true;
    if (value == "0") return false;
    return std::nullopt;
}

void TPluginTrust::Remember(const std::string& sha256, bool allowed) {
    if (!sha256.empty()) options_.WriteString(kTrustSection, sha256, allowed ? "1" : "0");
}

std::string TPluginTrust::Origin(const std::string& sha256) const {
    return sha256.empty() ? std::string() : options_.ReadString(kOriginSection, sha256, "");
}

void TPluginTrust::RememberOrigin(const std::string& sha256, const std::string& origin) {
    if (!sha256.empty()) options_.WriteString(kOriginSection, sha256, origin);
}

TGateResult GatePlugin(const std::string& path, std::string_view catalogueSha256, TPluginTrust& trust,
                       TPluginTrustPrompt& prompt) {
    TGateResult result;
    result.check = CheckPluginFile(path, catalogueSha256);
    switch (result.check.fault) {
    case TPluginFileFault::None:
        break;
    case TPluginFileFault::DigestMismatch:
        result.gate = TGate::DigestMismatch;
        return result;
    default:
        result.gate = TGate::NotValid;
        return result;
    }
    // The file passed the checks, which include matching this digest, so the stored answers are
    // not consulted.
    if (!catalogueSha256.empty()) {
        result.gate = TGate::Run;
        return result;
    }
    const std::string& sha = result.check.sha256;
    std::optional<bool> allowed = trust.Answer(sha);
    if (!allowed) {
        // The answer is stored at once, so a refusal is also remembered and this digest is never
        // asked about again.
        allowed = prompt.AllowRun({path, trust.Origin(sha), sha});
        trust.Remember(sha, *allowed);
    }
    result.gate = *allowed ? TGate::Run : TGate::Declined;
    return result;
}

} // namespace qm::router
