/*
 * Checks the base64 codec on short fixed vectors, on inputs long enough for line-wrapping encoders
 * to break, on every byte value and on malformed text. It then checks the HTTP Basic authorization
 * value built from the codec: it must be "Basic " followed by one unbroken base64 line. Decode
 * returns an empty optional for any text it refuses.
 */
#include "protocols/Base64.h"

#include "protocols/HttpFetch.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using qm::b64::Decode;
using qm::b64::Encode;

struct Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648 section 10.
constexpr Vector kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
    for (const Vector& v : kRfcVectors) {
        SCOPED_TRACE(v.plain);
        EXPECT_EQ(Encode(v.plain), v.encoded);
        EXPECT_EQ(Decode(v.encoded), std::optional<std::string>(v.plain));
    }
}

// 57 input bytes make one 76-character line; with one byte more, line-wrapping encoders start a
// second line, which would split an Authorization header in two.
TEST(Base64, StaysOnOneLineAtAndPastSeventySixCharacters) {
    for (const std::size_t n : {57u, 58u, 300u}) {
        SCOPED_TRACE(n);
        const std::string plain(n, 'x');
        const std::string enc = Encode(plain);
        // The padded length rounds up to whole groups: 57 bytes give 76 characters, 58 give
        // (60)/3*4 = 80, and 300 give 400.
        EXPECT_EQ(enc.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(enc.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(Decode(enc), plain);
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string bytes;
    // i % 256 runs through 0..255 almost four times. Every byte value, NUL and high bytes
    // included, passes through the codec, at shifting positions within a three-byte group.
    for (int i = 0; i < 1000; ++i)
        bytes.push_back(static_cast<char>(i % 256));
    EXPECT_EQ(Decode(Encode(bytes)), bytes);
}

TEST(Base64, DecodeIgnoresLineBreaksButRefusesWhatIsNotBase64) {
    EXPECT_EQ(Decode("Zm9v\r\nYmFy\n"), std::optional<std::string>("foobar"));
    // Refused inputs: lengths 3 and 5 are not multiples of four, data after "=", three pad
    // characters, padding in mid-text, "!", and the URL-safe "-" and "_".
    for (const char* bad : {"Zm9", "Zm9vY", "Zg=a", "Z===", "Zg==Zg==", "Zm9v!A==", "Zm-_"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Decode(bad).has_value());
    }
    // The explicit length keeps the NUL inside the text; it must be refused, not read as the end.
    EXPECT_FALSE(Decode(std::string("Zm\0v", 4)).has_value());
}

TEST(BasicAuthValue, IsOneLineOfBase64AfterBasic) {
    // RFC 7617's example.
    EXPECT_EQ(qm::http::BasicAuthValue("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // An empty password still encodes "admin:".
    EXPECT_EQ(qm::http::BasicAuthValue("admin", ""), "Basic YWRtaW46");
    // 40 + 1 + 40 = 81 bytes encode to 108 characters, past the 76 at which line-wrapping encoders
    // break.
    const std::string longValue = qm::http::BasicAuthValue(std::string(40, 'u'), std::string(40, 'p'));
    EXPECT_EQ(longValue.find_first_of("\r\n"), std::string::npos);
}

} // namespace
