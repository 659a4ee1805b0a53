#pragma once
// Whether an installed plug-in may run. A plug-in must pass the file checks (PluginFile.h) before
// every run. When the catalogue gives its digest, the file must match it and runs without asking.
// Catalogues in the field give none: such a plug-in runs only once the user allowed that very file
// (by its SHA-256); the first time it would run the user is asked, naming where it came from, and
// the answer is kept in the user's option file.

#include "router/PluginFile.h"

#include <optional>
#include <string>
#include <string_view>

namespace qm {
class TOptionFile;
}

namespace qm::router {

struct TTrustQuestion {
    std::string file;   // the plug-in's path
    std::string origin; // the address it was downloaded from; empty when the program did not fetch it
    std::string sha256;
};

// Asked by GatePlugin; the windows ask the user, tests answer themselves.
class TPluginTrustPrompt {
  public:
    virtual ~TPluginTrustPrompt() = default;
    // True when the plug-in may run. Called on the caller's thread.
    virtual bool AllowRun(const TTrustQuestion& question) = 0;
};

// The answers and download origins kept per file digest in option.ini, sections [PluginTrust]
// (digest = 1 allowed, 0 refused) and [PluginOrigin] (digest = address).
class TPluginTrust {
  public:
    explicit TPluginTrust(TOptionFile& options) : options_(options) {}
    std::optional<bool> Answer(const std::string& sha256) const;
    void Remember(const std::string& sha256, bool allowed);
    std::string Origin(const std::string& sha256) const;
    void RememberOrigin(const std::string& sha256, const std::string& origin);

  private:
    TOptionFile& options_;
};

enum class TGate {
    Run,            // checked, and vouched for by the catalogue's digest or allowed by the user
    NotValid,       // the file checks failed (check.why says why)
    DigestMismatch, // the file differs from the catalogue's digest
    Declined,       // the user did not allow it (now or before)
};

struct TGateResult {
    TGate gate = TGate::NotValid;
    TPluginFileCheck check;
};

// Decides whether the plug-in at path may run; asks prompt at most once per file digest.
TGateResult GatePlugin(const std::string& path, std::string_view catalogueSha256, TPluginTrust& trust,
                       TPluginTrustPrompt& prompt);

} // namespace qm::router
