// The CGI answer grammar ("var name=value;" statements) and every reader built on it: the CGI
// family's Wi-Fi scan list, Wi-Fi settings and DDNS settings, the MO_I and binary families' scan list,
// Wi-Fi form and DDNS account, and the version order used to pick the upload port. The first byte
// chooses the reader.

#include "FuzzInput.h"
#include "discovery/CgiCamera.h"
#include "families/MoI/MoIFamily.h"
#include "families/MoI/MoIWifi.h"
#include "families/Wifi.h"

#include <algorithm>
#include <span>

using namespace qm;

namespace {

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '[' || c == ']';
}

void Grammar(std::string_view answer) {
    const auto statements = cgi::ParseCgiAnswer(answer);
    // Each look-up reads the whole answer again: the first statements are enough to hold it to its word.
    for (const cgi::TCgiStatement& st :
         std::span(statements).first(std::min<std::size_t>(statements.size(), 16))) {
        QM_FUZZ_CHECK(!st.Name.empty() && std::all_of(st.Name.begin(), st.Name.end(), IsNameChar));
        // The first statement of a name is the one read by name.
        const auto first = std::find_if(statements.begin(), statements.end(),
                                        [&](const cgi::TCgiStatement& s) { return s.Name == st.Name; });
        QM_FUZZ_CHECK(cgi::CgiValue(answer, st.Name) == first->Value);
        (void)cgi::CgiInt(answer, st.Name);
    }
    if (cgi::IsCgiAnswer(answer)) QM_FUZZ_CHECK(!statements.empty() && statements.front().Var);
}

void Versions(std::string_view text) {
    const std::size_t cut = text.find('\n');
    const std::string_view a = text.substr(0, cut);
    const std::string_view b = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    const int ab = cgi::CompareVersions(a, b);
    QM_FUZZ_CHECK(ab >= -1 && ab <= 1 && ab == -cgi::CompareVersions(b, a));
    QM_FUZZ_CHECK(cgi::CompareVersions(a, a) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::TPick pick = fuzz::Pick({data, size}, 8);
    const std::string_view answer = fuzz::AsText(pick.rest);
    switch (pick.which) {
    case 0:
        Grammar(answer);
        break;
    case 1:
        if (auto aps = cgi::DecodeWifiScanAnswer(answer))
            QM_FUZZ_CHECK(aps->size() <= static_cast<std::size_t>(cgi::kMaxAccessPoints));
        break;
    case 2:
        (void)cgi::DecodeWifiParams(answer);
        break;
    case 3: {
        const cgi::TFactoryDdns d = cgi::DecodeFactoryDdns(answer);
        QM_FUZZ_CHECK(d.DdnsStatus >= cgi::dsReady && d.DdnsStatus <= cgi::dsNoId);
        break;
    }
    case 4: {
        const family::TWifiNetworks networks = family::ParseWifiScanAnswer(answer);
        QM_FUZZ_CHECK(networks.size() <= 100);
        break;
    }
    case 5:
        if (auto form = family::ParamsWifiForm(answer)) {
            QM_FUZZ_CHECK(form->Security >= -1 && form->Security < family::kWifiSecurityCount);
            QM_FUZZ_CHECK(form->Mode >= -1 && form->Mode < family::kWifiModeCount);
            QM_FUZZ_CHECK(form->DefKey >= 0 && form->DefKey <= 3);
            for (int bits : form->KeyBits)
                QM_FUZZ_CHECK(bits == 0 || bits == 1);
        }
        break;
    case 6: {
        const family::TDdnsAccount account = family::DecodeMoIDdnsAnswer(std::string(answer));
        if (account.fault == family::TDdnsFault::None)
            QM_FUZZ_CHECK(!account.host.empty() && !account.user.empty());
        break;
    }
    default:
        Versions(answer);
        break;
    }
    return 0;
}
