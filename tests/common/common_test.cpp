/*
 * Pins the shared helpers to exact values: bounds-checked reads, guest arithmetic, path checks,
 * digests, file replacement and the test assembler. Failures come back as results carrying a kind
 * or a message, so a result is dereferenced where success is expected and tested as false
 * elsewhere. The tests share no state, and the file test works in its own temporary folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/digest.hpp"
#include "common/files.hpp"
#include "common/guest_math.hpp"
#include "common/safe_path.hpp"
#include "import/hex_sha1.hpp"
#include "support/asm.hpp"
#include "support/process.hpp"

namespace vl {
namespace {

TEST(Bytes, ReadersCheckBoundsAndNameThePosition) {
    const std::vector<uint8_t> data{0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(*bytes::u8at(data, 4), 0x05);
    // Reads are little-endian, and offset 3 is the last where two of the five bytes fit.
    EXPECT_EQ(*bytes::u16at(data, 3), 0x0504);
    EXPECT_EQ(*bytes::u32at(data, 1), 0x05040302u);
    EXPECT_EQ(bytes::u8at(data, 5).error().message, "read past end at 0x5");
    // The message gives where the read starts, not the first missing byte, which is 5 here.
    EXPECT_EQ(bytes::u32at(data, 2).error().message, "read past end at 0x2");
    const std::vector<uint8_t> two{1, 2};
    EXPECT_EQ(bytes::u16at(two, 1).error().message, "read past end at 0x1");
    // Adding the width 4 to this offset wraps round to 2, so a check on the sum would let it pass.
    EXPECT_FALSE(bytes::u32at(data, std::numeric_limits<size_t>::max() - 1));
}

TEST(GuestMath, SaturatingConversionsAndRemainders) {
    EXPECT_EQ(saturate_cast<int32_t>(std::nan("")), 0);
    EXPECT_EQ(saturate_cast<int32_t>(1e20), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(saturate_cast<int32_t>(-1e20), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(saturate_cast<uint8_t>(-3.5f), 0);
    // In range, the fraction is cut towards zero, so -3.9 gives -3 and not -4.
    EXPECT_EQ(saturate_cast<int16_t>(-3.9), -3);
    EXPECT_EQ(rem_euclid(-7, 3), 2);
    EXPECT_EQ(rem_euclid(7, 0), 0);
    // In plain C++ this remainder is undefined, because the matching quotient does not fit in 64
    // bits.
    EXPECT_EQ(rem_euclid(std::numeric_limits<int64_t>::min(), -1), 0);
    EXPECT_EQ(shl32(1, 32), 0u);
    EXPECT_EQ(shr32(0x80000000u, 31), 1u);
    // Bit 11 is the sign of a 12-bit value: 0x800 is 2048 - 4096 = -2048.
    EXPECT_EQ(sign_extend(0x800, 12), -2048);
    EXPECT_EQ(sign_extend(0x7FF, 12), 2047);
}

TEST(SafePath, RefusesEveryEscape) {
    for (const char* bad : {"", "/etc/passwd", "a//b", "a/./b", "../x", "a/..", "a\\b", "a/"}) {
        auto r = safe_relative_path(bad);
        EXPECT_FALSE(r) << bad;
        if (!r) {
            EXPECT_EQ(r.error().kind, Error::Kind::Damaged);
        }
    }
    // The explicit length keeps the zero byte; without it the string would be just "a".
    EXPECT_FALSE(safe_relative_path(std::string("a\0b", 3)));
    EXPECT_EQ(*safe_join("/root", "data/file.bin"), std::filesystem::path("/root/data/file.bin"));
    // Dots are refused as a whole component, not as part of a longer name.
    EXPECT_EQ(*safe_relative_path("..x/y.."), std::filesystem::path("..x/y.."));
}

TEST(SafePath, AFolderIsNamedOneWay) {
    const std::pair<const char*, const char*> cases[] = {
        {"/games/content", "/games/content"},   {"/games/content/", "/games/content"},
        {"/games//content//", "/games/content"}, {"/games/./content/.", "/games/content"},
        {"/games/x/../content", "/games/content"}, {"content/", "content"},
        {"./content", "content"},                 {"/", "/"},
        {".", "."},                               {"", ""},
    };
    for (const auto& [given, want] : cases) EXPECT_EQ(normal_folder(given), std::filesystem::path(want)) << given;
    // With the trailing slash kept, parent_path would give "/games/content" instead.
    EXPECT_EQ(normal_folder("/games/content/").parent_path(), std::filesystem::path("/games"));
}

TEST(Digest, Sha1TextAndFnv) {
    const std::string abc = "abc";
    const std::span<const uint8_t> s(reinterpret_cast<const uint8_t*>(abc.data()), abc.size());
    EXPECT_EQ(extract::hex_sha1(s), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(extract::hex_sha1({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // With no input, FNV-1a returns its starting value.
    EXPECT_EQ(hex16(fnv1a64({})), "cbf29ce484222325");
    EXPECT_EQ(hex16(fnv1a64(s)), "e71fa2190541574b");
}

TEST(Files, AtomicWriteReplacesAndReadsBack) {
    test::TempDir dir;
    const std::filesystem::path p = std::filesystem::path(dir.path()) / "save.bin";
    const std::vector<uint8_t> a{1, 2, 3}, b{9};
    ASSERT_TRUE(files::write_atomic(p, a));
    ASSERT_TRUE(files::write_atomic(p, b));
    EXPECT_EQ(*files::read(p), b);
    // A temporary file left behind by either write would raise this count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    auto missing = files::read(std::filesystem::path(dir.path()) / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::Io);
}

TEST(Assembler, BuildsArmAndThumbCode) {
    EXPECT_EQ(test::assemble_words("mov r0, #1\nbx lr"), (std::vector<uint32_t>{0xE3A00001, 0xE12FFF1E}));
    // Thumb code is compared as bytes, low byte first: 0x2001 appears as 01 20.
    EXPECT_EQ(test::assemble("movs r0, #1\nbx lr", test::Isa::Thumb), (std::vector<uint8_t>{0x01, 0x20, 0x70, 0x47}));
}

}  // namespace
}  // namespace vl
