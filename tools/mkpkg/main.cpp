// qm-mkpkg: makes firmware files for trying the upgrade dialog against the simulator.
//
//   qm-mkpkg ctp OUT.pk2 [--version TEXT] [--size BYTES]   a socket upgrade package: a "version" file
//                                                          (the simulator takes its text as the new
//                                                          version), a firmware file, a restart command
//   qm-mkpkg moi-system OUT.bin [--size BYTES]             an MO_I system firmware ("BNEG" magic)
//   qm-mkpkg moi-web OUT.bin [--size BYTES]                an MO_I web-page firmware
//   qm-mkpkg plain OUT.bin [--size BYTES]                  a firmware file for the HTTP families
//
// The firmware bytes are a fixed pattern. Exit 0 when written, 1 when the file cannot be written,
// 2 for a bad command line.

#include "upgrade/UpgradePackage.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

int Usage() {
    std::fputs("usage: qm-mkpkg ctp|moi-system|moi-web|plain OUT [--version TEXT] [--size BYTES]\n", stderr);
    return 2;
}

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131 + 7) & 0xFF);
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string kind = argv[1], out = argv[2];
    std::string version = "9.9.9.9";
    std::size_t size = 64 * 1024;
    for (int i = 3; i < argc; i += 2) {
        if (i + 1 >= argc) return Usage();
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--version" && !value.empty()) {
            version = value;
        } else if (option == "--size") {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
            if (value.empty() || *end || n < 16 || n > (64ull << 20)) return Usage();
            size = static_cast<std::size_t>(n);
        } else {
            return Usage();
        }
    }

    std::vector<std::uint8_t> bytes;
    if (kind == "ctp") {
        std::vector<qm::upgrade::TPackageEntry> entries(3);
        entries[0].name = "version";
        entries[0].data.assign(version.begin(), version.end());
        entries[1].name = "firmware.bin";
        entries[1].data = Pattern(size);
        entries[2].tag = "CMD ";
        const std::string command = "sync";
        entries[2].data.assign(command.begin(), command.end());
        bytes = qm::upgrade::BuildPackage(entries);
    } else if (kind == "moi-system" || kind == "moi-web" || kind == "plain") {
        bytes = Pattern(size);
        const std::uint8_t system[4] = {'B', 'N', 'E', 'G'}, web[4] = {0xBD, 0x9A, 0x0C, 0x44};
        if (kind != "plain")
            std::copy(kind == "moi-system" ? system : web, (kind == "moi-system" ? system : web) + 4,
                      bytes.begin());
    } else {
        return Usage();
    }
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) {
        std::fprintf(stderr, "qm-mkpkg: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("qm-mkpkg: %s (%zu bytes)\n", out.c_str(), bytes.size());
    return 0;
}
