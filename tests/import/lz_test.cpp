/*
 * Runs hand-made and encoded streams through two decoders, save::lz10 and extract::lz, and
 * compares what they give. The first takes only the 0x10 format and may return more than the
 * declared size; the second also takes 0x11 and cuts its output to that size. Both return an empty
 * optional for a stream they refuse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/lz.hpp"
#include "support/lz_encode.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Case {
    const char* name;
    // The stream starts with the format byte and a 3-byte size, low byte first. Flag bytes follow,
    // read from the top bit: 0x40 means one literal, then a reference.
    Bytes stream;
    // No value means refused; an empty Bytes means success with nothing to write.
    std::optional<Bytes> lz10;    // what save::lz10 gives
    std::optional<Bytes> exact;   // what extract::lz gives
};

TEST(Lz, HandMadeStreams) {
    const std::vector<Case> cases = {
        {"empty size, no body", {0x10, 0, 0, 0}, Bytes{}, Bytes{}},
        {"lz11 empty size", {0x11, 0, 0, 0}, std::nullopt, Bytes{}},
        {"too short", {0x10, 0, 0}, std::nullopt, std::nullopt},
        {"wrong magic", {0x12, 1, 0, 0, 0x00, 'a'}, std::nullopt, std::nullopt},
        {"literals", {0x10, 3, 0, 0, 0x00, 'a', 'b', 'c'}, bytes_of("abc"), bytes_of("abc")},
        {"first token a reference", {0x10, 3, 0, 0, 0x80, 0x00, 0x00}, std::nullopt, std::nullopt},
        // distance 0 repeats the previous byte: a run
        {"run", {0x10, 4, 0, 0, 0x40, 'x', 0x00, 0x00}, bytes_of("xxxx"), bytes_of("xxxx")},
        // distance 1 over "ab" copies 3 bytes with overlap: ab + aba
        {"overlap", {0x10, 5, 0, 0, 0x20, 'a', 'b', 0x00, 0x01}, bytes_of("ababa"), bytes_of("ababa")},
        // declared 3, the reference of 8 (0x5x) overshoots by 5
        {"overshoot", {0x10, 3, 0, 0, 0x40, 'z', 0x50, 0x00}, Bytes(9, 'z'), Bytes(3, 'z')},
        {"ends one byte short", {0x10, 4, 0, 0, 0x00, 'a', 'b', 'c'}, std::nullopt, std::nullopt},
        {"no flag byte", {0x10, 1, 0, 0}, std::nullopt, std::nullopt},
        {"reference cut short", {0x10, 4, 0, 0, 0x40, 'a', 0x10}, std::nullopt, std::nullopt},
        {"reference before start", {0x10, 5, 0, 0, 0x40, 'a', 0x00, 0x01}, std::nullopt, std::nullopt},
        // LZ11 short form: (b0>>4)+1 = 3 bytes from distance 0
        {"lz11 short", {0x11, 4, 0, 0, 0x40, 'q', 0x20, 0x00}, std::nullopt, bytes_of("qqqq")},
        // LZ11 nibble 0: ((0<<4)|(0x0>>4)) + 0x11 = 17 bytes
        {"lz11 three-byte", {0x11, 18, 0, 0, 0x40, 'r', 0x00, 0x00, 0x00}, std::nullopt, Bytes(18, 'r')},
        {"lz11 three-byte cut", {0x11, 18, 0, 0, 0x40, 'r', 0x00, 0x00}, std::nullopt, std::nullopt},
        {"lz11 four-byte cut", {0x11, 0x12, 0x01, 0, 0x40, 'r', 0x10, 0x00, 0x00}, std::nullopt, std::nullopt},
        {"lz11 before start", {0x11, 5, 0, 0, 0x40, 'a', 0x20, 0x01}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vl::save::lz10(c.stream), c.lz10);
        EXPECT_EQ(vl::extract::lz(c.stream), c.exact);
    }
}

TEST(Lz, Lz11LongReferenceCopies273) {
    // high nibble 1, every other bit 0: count 0x111, distance 0
    const Bytes stream = {0x11, 0x12, 0x01, 0x00, 0x40, 'w', 0x10, 0x00, 0x00, 0x00};
    const auto out = vl::extract::lz(stream);
    ASSERT_TRUE(out);
    // One literal and 273 copies make 274, the declared size 0x112.
    EXPECT_EQ(*out, Bytes(274, 'w'));
}

TEST(Lz, EncodedRoundTrip) {
    Bytes data;
    // The pattern repeats after 23 bytes and rises by one every 300, so matches are common but
    // keep breaking off.
    for (int i = 0; i < 5000; ++i) data.push_back(uint8_t((i * 7) % 23 + (i / 300)));
    for (int i = 0; i < 2000; ++i) data.push_back(uint8_t(i & 0xFF));
    // One four-byte reference reaches at most 0xFFFF + 0x111 = 65808 bytes, so this run needs more
    // than one.
    for (int i = 0; i < 70000; ++i) data.push_back(0x5A);  // long runs reach the four-byte LZ11 form
    EXPECT_EQ(vl::extract::lz(vl::test::encode_lz10(data)), data);
    EXPECT_EQ(vl::extract::lz(vl::test::encode_lz11(data)), data);
    const auto loose = vl::save::lz10(vl::test::encode_lz10(data));
    ASSERT_TRUE(loose);
    // The last reference may overshoot, so only the front is compared. The size check must come
    // first, or std::equal could read past the end of the output.
    ASSERT_GE(loose->size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), loose->begin()));
}

}  // namespace
