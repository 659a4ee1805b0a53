// The INI dialect of the language, option and OEM files and the router catalogue, read as UTF-8 or
// from the legacy code page the first byte chooses: every value must come out as UTF-8, a document
// written back must read the same, and setting one key in a file's bytes must make a reader see the
// new value. The language files' escapes, the catalogue's router list and the OEM file's enciphered
// values are read from the same document.

#include "FuzzInput.h"
#include "router/PluginFile.h"
#include "router/RouterCatalogue.h"
#include "shell/CodePage.h"
#include "shell/IniFile.h"
#include "shell/Oem.h"
#include "shell/StrResource.h"

using namespace qm;

namespace {

constexpr const char* kCodePages[] = {nullptr, "GB18030", "GBK", "BIG5", "EUC-KR", "CP1250"};
constexpr const char* kLanguages[] = {"en", "cn", "b5", "kr", "pl"};

// UTF-8 by its definition: each character decoded to its code point, which must be the shortest form,
// no surrogate and at most U+10FFFF. The program's check reads in larger steps; both must agree.
bool IsUtf8ByDefinition(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int n = c < 0x80                ? 0
                      : c >= 0xC0 && c < 0xE0 ? 1
                      : c >= 0xE0 && c < 0xF0 ? 2
                      : c >= 0xF0 && c < 0xF8 ? 3
                                              : -1;
        if (n < 0 || i + static_cast<std::size_t>(n) >= s.size()) return false;
        std::uint32_t cp = n == 0 ? c : n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
        for (int k = 1; k <= n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = cp << 6 | (t & 0x3F);
        }
        static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<std::size_t>(n) + 1;
    }
    return true;
}

void CheckSameDocument(const TIniFile& a, const TIniFile& b) {
    QM_FUZZ_CHECK(a.Sections().size() == b.Sections().size());
    for (const std::string& section : a.Sections())
        for (const std::string& key : a.Keys(section))
            QM_FUZZ_CHECK(a.Get(section, key) == b.Get(section, key));
}

void CheckSetValue(std::string_view bytes, const TIniFile& ini) {
    if (!cp::IsValidUtf8(bytes)) return; // other bytes are kept as they are: a reader decodes them anew
    const std::vector<std::string> sections = ini.Sections();
    std::string section = sections.empty() ? "Setup" : sections.front();
    std::vector<std::string> keys = ini.Keys(section);
    for (const std::string& key :
         {keys.empty() ? std::string("Lang") : keys.front(), std::string("NewKey")}) {
        for (std::string_view value : {"", "v = 1; \"x\"", "\xE6\x9C\x89\xE6\x95\x88"}) {
            const auto written = SetIniValue(bytes, section, key, value);
            if (!written) continue; // a name the dialect cannot hold
            const TIniFile again = TIniFile::Parse(*written);
            QM_FUZZ_CHECK(again.Get(section, key) == std::string(value));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::TPick pick = fuzz::Pick({data, size}, std::size(kCodePages));
    const std::string_view bytes = fuzz::AsText(pick.rest);
    QM_FUZZ_CHECK(cp::IsValidUtf8(bytes) == IsUtf8ByDefinition(bytes));
    const TIniFile ini = TIniFile::Parse(bytes, kCodePages[pick.which]);
    for (const std::string& section : ini.Sections()) {
        QM_FUZZ_CHECK(cp::IsValidUtf8(section));
        for (const std::string& key : ini.Keys(section)) {
            const auto value = ini.Get(section, key);
            QM_FUZZ_CHECK(value && cp::IsValidUtf8(key) && cp::IsValidUtf8(*value) && value->size() <= 2047);
            QM_FUZZ_CHECK(cp::IsValidUtf8(ExpandEscapes(*value)));
        }
    }
    CheckSameDocument(ini, TIniFile::Parse(ini.Serialize()));
    CheckSetValue(bytes, ini);

    std::vector<router::TRouter> routers;
    router::RoutersOfCatalogue(ini, kLanguages[pick.which % std::size(kLanguages)], routers);
    for (const router::TRouter& r : routers)
        QM_FUZZ_CHECK(!r.name.empty() && router::IsPluginFileName(r.pluginFile));
    for (std::string_view name : {"Title", "url", "mail"})
        (void)oem::OemTextOf(ini, name);
    return 0;
}
