/*
 * Checks a plug-in file before it is loaded. CheckPluginFile reads it once into memory, bounds its
 * size and computes its SHA-256, comparing it to an expected digest when one is given. It then
 * uses libelf on the same bytes to confirm a shared object for this program's machine whose
 * sections lie inside the file and which exports the three plug-in functions. Each failure returns
 * a TPluginFileCheck with a fault kind and a message.
 */
#include "router/PluginFile.h"

#include "router/PluginAbi.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <gelf.h>
#include <libelf.h>
#include <memory>
#include <openssl/evp.h>
#include <set>
#include <sys/stat.h>

namespace qm::router {
namespace {

// Takes the check by value, so anything already filled in, such as the digest, stays in the
// returned result.
TPluginFileCheck Fail(TPluginFileCheck check, TPluginFileFault fault, std::string why) {
    check.fault = fault;
    check.why = std::move(why);
    return check;
}

// The ELF identity this program was built for, taken from the program's own file.
struct TElfIdentity {
    unsigned char elfClass = ELFCLASSNONE, data = ELFDATANONE;
    GElf_Half machine = EM_NONE;
};

const TElfIdentity& ThisMachine() {
    // Built once on first use; C++ initialises this static only once, even with concurrent
    // callers. Bytes 18 and 19 of an ELF header hold e_machine, in the byte order that EI_DATA
    // names.
    static const TElfIdentity self = [] {
        TElfIdentity id;
        std::ifstream in("/proc/self/exe", std::ios::binary);
        std::array<unsigned char, 20> head{};
        // When the file cannot be read, the identity keeps its NONE values.
        if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return id;
        id.elfClass = head[EI_CLASS];
        id.data = head[EI_DATA];
        id.machine = id.data == ELFDATA2LSB ? static_cast<GElf_Half>(head[18] | head[19] << 8)
                                            : static_cast<GElf_Half>(head[18] << 8 | head[19]);
        return id;
    }();
    return self;
}

struct TElfCloser {
    void operator()(Elf* e) const { elf_end(e); }
};

// The names a shared object exports: defined functions of global or weak binding in its dynamic
// symbol table. Empty with why set when the table cannot be read.
std::set<std::string> ExportedFunctions(Elf* elf, std::string& why) {
    std::set<std::string> names;
    Elf_Scn* scn = nullptr;
    bool found = false;
    while ((scn = elf_nextscn(elf, scn)) != nullptr) {
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr)) break;
        if (shdr.sh_type != SHT_DYNSYM) continue;
        found = true;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data || shdr.sh_entsize == 0) {
            why = "its symbol table cannot be read";
            return {};
        }
        // The entry count comes from the section size: 0x180 bytes of 24-byte entries give 16
        // symbols. A zero entry size was refused above, which keeps this division valid.
        const std::size_t count = shdr.sh_size / shdr.sh_entsize;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym)) {
                why = "its symbol table is cut short";
                return {};
            }
            const int bind = GELF_ST_BIND(sym.st_info);
            // Skipped: symbols the file only imports (SHN_UNDEF), anything that is not a function,
            // local bindings, and hidden visibility.
            if (sym.st_shndx == SHN_UNDEF || GELF_ST_TYPE(sym.st_info) != STT_FUNC ||
                (bind != STB_GLOBAL && bind != STB_WEAK) || GELF_ST_VISIBILITY(sym.st_other) == STV_HIDDEN)
                continue;
            if (const char* name = elf_strptr(elf, shdr.sh_link, sym.st_name)) names.insert(name);
        }
    }
    if (!found && why.empty()) why = "it has no dynamic symbol table";
    // When libelf has recorded an error, nothing was found and no message was set yet, libelf's
    // own message is used.
    if (elf_errno() != 0 && names.empty() && why.empty()) why = elf_errmsg(-1);
    return names;
}

bool SameHex(std::string_view a, std::string_view b) {
    // Letter case is ignored, so an expected digest in capitals matches the lowercase text that
    // Sha256Hex writes.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
    static const char* const kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        // Two lowercase hex characters per digest byte, high half first, so 32 bytes become 64
        // characters. An empty text means EVP_Digest failed.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

bool IsPluginFileName(std::string_view name) {
    // Needs at least one character before ".so", no leading dot, and no slash, backslash or NUL,
    // so the name stays one entry of its folder. "a.so" passes; ".so", "x.so.1" and "../a.so" do
    // not.
    if (name.size() < 4 || name.front() == '.' || name.substr(name.size() - 3) != ".so") return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

TPluginFileCheck CheckPluginFile(const std::string& path, std::string_view expectedSha256) {
    TPluginFileCheck check;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(check, TPluginFileFault::Unreadable, "the file is missing");
    if (static_cast<std::size_t>(st.st_size) > kMaxPluginFileSize)
        return Fail(check, TPluginFileFault::TooLarge,
                    "the file is larger than " + std::to_string(kMaxPluginFileSize) + " bytes");
    // One read, bounded: the checks and the digest see the same bytes.
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return Fail(check, TPluginFileFault::Unreadable, "the file cannot be read");
        // One byte more than the bound is asked for, so a file that grew past the bound after stat
        // is caught below instead of being cut to the bound.
        bytes.resize(kMaxPluginFileSize + 1);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (bytes.size() > kMaxPluginFileSize)
        return Fail(check, TPluginFileFault::TooLarge, "the file grew past the size bound");
    // The digest is taken before the empty check, so even an empty file reports its SHA-256.
    check.sha256 = Sha256Hex(bytes);
    if (bytes.empty()) return Fail(check, TPluginFileFault::Empty, "the file is empty");
    if (!expectedSha256.empty() && !SameHex(expectedSha256, check.sha256))
        return Fail(check, TPluginFileFault::DigestMismatch,
                    "its SHA-256 " + check.sha256 + " differs from " + std::string(expectedSha256));

    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
        return Fail(check, TPluginFileFault::NotElf, "it is not an ELF file");
    // libelf needs elf_version before elf_memory. The Elf reads from bytes, which was declared
    // earlier and so outlives it.
    elf_version(EV_CURRENT);
    std::unique_ptr<Elf, TElfCloser> elf(elf_memory(bytes.data(), bytes.size()));
    GElf_Ehdr ehdr;
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF || !gelf_getehdr(elf.get(), &ehdr))
        return Fail(check, TPluginFileFault::Damaged, "its ELF header is cut short or damaged");
    const TElfIdentity& self = ThisMachine();
    if (ehdr.e_ident[EI_CLASS] != self.elfClass || ehdr.e_ident[EI_DATA] != self.data ||
        ehdr.e_machine != self.machine)
        return Fail(check, TPluginFileFault::OtherMachine,
                    "it is built for another machine (ELF machine " + std::to_string(ehdr.e_machine) + ")");
    if (ehdr.e_type != ET_DYN) return Fail(check, TPluginFileFault::NotShared, "it is not a shared object");
    // Every section must lie inside the file: a file cut short has tables past its end.
    size_t sections = 0;
    if (elf_getshdrnum(elf.get(), &sections) != 0 || sections == 0)
        return Fail(check, TPluginFileFault::Damaged, "its section table is missing or damaged");
    for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(elf.get(), scn)) != nullptr;) {
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr))
            return Fail(check, TPluginFileFault::Damaged, "its section table is damaged");
        // SHT_NOBITS sections take no file bytes. The size test subtracts instead of adding offset
        // and size, so it cannot overflow: in a 1000-byte file, offset 900 with size 200 gives 200
        // > 100, and the file counts as cut short.
        if (shdr.sh_type != SHT_NOBITS &&
            (shdr.sh_offset > bytes.size() || shdr.sh_size > bytes.size() - shdr.sh_offset))
            return Fail(check, TPluginFileFault::Damaged, "it is cut short");
    }
    std::string why;
    const std::set<std::string> exported = ExportedFunctions(elf.get(), why);
    if (!why.empty()) return Fail(check, TPluginFileFault::Damaged, why);
    // The message names the first missing export, in this order.
    for (const char* name : {QM_PLUGIN_EXPORT_GET, QM_PLUGIN_EXPORT_SET, QM_PLUGIN_EXPORT_VERSION})
        if (!exported.count(name))
            return Fail(check, TPluginFileFault::MissingExports, std::string("it does not export ") + name);
    check.fault = TPluginFileFault::None;
    return check;
}

} // namespace qm::router
