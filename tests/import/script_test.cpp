#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "import/script.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Script, ShortInputsComeBackUnchanged) {
    for (const Bytes& in : {Bytes{}, Bytes{'S', 'B', 'I'}, Bytes{'S', 'B', 'I', 'N', 1, 2, 3, 4}}) {
        EXPECT_EQ(vl::script::decrypt(in), in);
    }
}

TEST(Script, KeyStreamByPosition) {
    // header: magic, k0=0x10 k1=0x20 k2=0x30, t=0x05; body of zeros shows the key stream itself
    Bytes in = {'S', 'B', 'I', 'N', 0x10, 0x20, 0x30, 0x05};
    in.resize(8 + 5, 0);
    const Bytes out = vl::script::decrypt(in);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 8, out.begin()));
    struct Case {
        size_t pos;
        uint8_t key;
    };
    // position 8: k[8 mod 3 = 2] + t*(8/3 = 2); 9: k0 + 3t; 10: k1 + 3t; 11: k2 + 3t; 12: k0 + 4t
    for (const Case c : {Case{8, 0x30 + 2 * 5}, Case{9, 0x10 + 15}, Case{10, 0x20 + 15}, Case{11, 0x30 + 15},
                         Case{12, 0x10 + 20}}) {
        EXPECT_EQ(out[c.pos], c.key) << "position " << c.pos;
    }
}

TEST(Script, KeyWrapsModulo256AndStepZeroRepeats) {
    Bytes in = {'T', 'X', 'R', 'C', 0xFF, 0x01, 0x02, 0x00, 0xAA, 0xAA, 0xAA, 0xAA};
    const Bytes out = vl::script::decrypt(in);
    EXPECT_EQ(out[8], 0xAA ^ 0x02);
    EXPECT_EQ(out[9], 0xAA ^ 0xFF);
    EXPECT_EQ(out[10], 0xAA ^ 0x01);
    EXPECT_EQ(out[11], 0xAA ^ 0x02);

    // Made at its full size at once: GCC 12 takes the growth of a small vector for a write out of bounds.
    Bytes big(8 + 1000, 0x33);
    const Bytes head = {'S', 'B', 'I', 'N', 0xF0, 0, 0, 0x80};
    std::copy(head.begin(), head.end(), big.begin());
    const Bytes once = vl::script::decrypt(big);
    EXPECT_EQ(once[12], uint8_t(0x33 ^ uint8_t(0xF0 + 0x80 * 4)));
    EXPECT_EQ(vl::script::decrypt(once), big);  // twice restores
}

}  // namespace
