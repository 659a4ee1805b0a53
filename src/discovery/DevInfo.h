#pragma once
// One camera found on the LAN. A plain value record that owns its texts; copies are deep.
// Texts are UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Family codes: which search found the camera and which protocol writes its settings.
enum TDevFamily : std::int32_t {
    dfNone = -1, // blank record: nothing decoded
    dfMoI = 2,
    dfVendorLib = 4,
    dfCtp = 5,
    dfBinary = 8,
    dfCgi = 9,
};

struct TDevInfo {
    std::int32_t Flags = 0;
    std::int32_t Family = dfNone;
    std::string Mac;    // identity key of the list, compared exactly
    std::string MacKey; // Mac by NormalizeMac
    std::string Serial;
    std::string Name;
    std::string Version;
    std::string IP;
    std::string Netmask;
    std::string Gateway;
    std::string Extra;
    std::uint8_t Reserved1 = 0;
    std::string Dns1;
    std::string Dns2;
    std::uint16_t HttpPort = 0;
    std::uint16_t DataPort = 0;
    std::uint16_t AuxPort = 0;
    std::uint8_t IpMode = 0; // 0 PPPoE, 1 DHCP, 2 static
    std::uint8_t DdnsEnabled = 0;
    std::string DdnsUser;
    std::string DdnsPassword;
    std::string DdnsServer;
    std::string DdnsHost;
    std::int32_t DdnsPort = 0;
    std::int32_t Reserved2 = 0;
    std::int32_t PortMapMode = 0;
    std::int32_t Reserved3 = 0, Reserved4 = 0, Reserved5 = 0;
    std::string ReservedText1, ReservedText2;
    std::string LoginUser;
    std::string LoginPassword;
    std::int32_t VendorValue = 0;
    std::int32_t TimeToLive = 0;
    std::vector<std::uint8_t> RawReply;
    std::uint16_t ExtraWord = 0;
    // The computer's interface (kernel index) the camera's answer arrived on; 0 when not known, as
    // for the vendor library's cameras. Settings for the camera go out through it, and its network
    // is the one the camera is fitted into.
    std::uint32_t AdapterIndex = 0;

    bool operator==(const TDevInfo&) const = default;
};

// The family's label in the lists ("F", "H", "E", "T"); empty for a code without one.
std::string_view SeriesLetter(std::int32_t family);

// Removes every "-" and ":", turns blanks into "0", upper case.
std::string NormalizeMac(std::string_view mac);

} // namespace qm
