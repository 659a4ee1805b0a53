#pragma once
// A binary-family camera's datagrams, written out from the layouts.

#include "discovery/WireHex.h"

namespace qm::test {

// One 128-byte device block, written out from the layout.
inline const std::vector<std::uint8_t> kBlock =
    Hex("3139322e3136382e312e3730 00*4"    //   0 IP "192.168.1.70"
        " 3235352e3235352e3235352e30 00*3" //  16 mask "255.255.255.0"
        " 3139322e3136382e312e31 00*5"     //  32 gateway "192.168.1.1"
        " 382e382e382e38 00*9"             //  48 DNS 1 "8.8.8.8"
        " 382e382e342e34 00*9"             //  64 DNS 2 "8.8.4.4"
        " 5000 5100 5200"                  //  80 HTTP port 80, second 81, third 82
        " 2823"                            //  86 data port 9000
        " 00a0b1c2d3e4"                    //  88 MAC
        " efbe"                            //  94 16-bit value 0xBEEF
        " 0123456789abcd"                  //  96 serial
        " 00"                              // 103 static address
        " 476172616765 00*18");            // 104 name "Garage"

inline const std::vector<std::uint8_t> kDeviceBlock = // 0x8F12, echo word 0x1234, version "10.2.3"
    Cat({Hex("1010 128f 3412 8f00"), kBlock, Hex("31302e322e33 00")});

inline const std::vector<std::uint8_t> kAnnouncement = // 0x8F01, echo word 0x7856, 4 bytes, then a block
    Cat({Hex("1010 018f 5678 8400 deadbeef"), kBlock});

inline const std::vector<std::uint8_t> kDdnsBlock = // 0x8F0F
    Cat({Hex("1010 0f8f 0000 4f01"), kBlock,
         Hex("00*6"                                       // 136
             " 64646e732e6578616d706c652e74657374 00*113" // 142 server "ddns.example.test"
             " 63616d3432 00*59"                          // 272 user "cam42"
             " 733363726574 00")});                       // 336 password "s3cret"

} // namespace qm::test
