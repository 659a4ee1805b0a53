// The OEM file's string cipher and its hexadecimal form: deciphering undoes enciphering for every
// text and start key, and the hexadecimal text reads back as the bytes it was made from.

#include "FuzzInput.h"
#include "shell/Oem.h"

using namespace qm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto key = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const std::string_view text = fuzz::AsText({data + 2, size - 2});
    const std::string ciphered = oem::Cipher(text, key);
    QM_FUZZ_CHECK(ciphered.size() == text.size());
    QM_FUZZ_CHECK(oem::Decipher(ciphered, key) == text);
    QM_FUZZ_CHECK(oem::Unhex(oem::Hex(text)) == text);
    // Any text, hexadecimal or not: the reader never fails worse than "no value".
    if (auto bytes = oem::Unhex(text)) {
        QM_FUZZ_CHECK(bytes->size() * 2 == text.size());
        (void)oem::Decipher(*bytes);
    }
    return 0;
}
