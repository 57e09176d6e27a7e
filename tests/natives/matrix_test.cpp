#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "natives/matrix.hpp"
#include "natives/mem_rig.hpp"

namespace vl::test {
namespace {

constexpr uint32_t ma = 0x02301000, mb = 0x02301100, mab = 0x02301200;

void put_matrix(Ram& ram, uint32_t at, const std::array<int32_t, 16>& m) {
    for (uint32_t i = 0; i < 16; ++i) ram.set_u32(at + 4 * i, uint32_t(m[i]));
}
std::array<int32_t, 16> get_matrix(const Ram& ram, uint32_t at) {
    std::array<int32_t, 16> m;
    for (uint32_t i = 0; i < 16; ++i) m[i] = ram.i32(at + 4 * i);
    return m;
}

const std::array<int32_t, 16> identity = {4096, 0, 0, 0, 0, 4096, 0, 0, 0, 0, 4096, 0, 0, 0, 0, 4096};
const std::array<int32_t, 16> sample = {4096, 2048, -7,  3,     12, -4096, 100000, 8,
                                        1,    2,    3,   40960, 5,  6,     -70000, 4096};

// The product as the routine computes it: 64-bit sums shifted by 12, truncated to 32 bits.
std::array<int32_t, 16> product(const std::array<int32_t, 16>& a, const std::array<int32_t, 16>& b) {
    std::array<int32_t, 16> r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            uint64_t s = 0;  // wrapping: only bits 12 to 43 are kept
            for (int k = 0; k < 4; ++k) s += uint64_t(int64_t(a[4 * i + k]) * b[4 * k + j]);
            r[4 * i + j] = int32_t(uint32_t(s >> 12));
        }
    return r;
}

TEST(MatrixNatives, Concat44Table) {
    MemRig rig;
    rig.start();
    Ram& ram = rig.ram();
    // Identity times b is b.
    put_matrix(ram, ma, identity);
    put_matrix(ram, mb, sample);
    auto r = rig.run(natives::mtx_concat44, {ma, mb, mab});
    EXPECT_EQ(get_matrix(ram, mab), sample);
    EXPECT_EQ(r.charged, 216u);
    // In place over b: b is read unchanged throughout.
    put_matrix(ram, ma, sample);
    put_matrix(ram, mb, sample);
    r = rig.run(natives::mtx_concat44, {ma, mb, mb});
    EXPECT_EQ(get_matrix(ram, mb), product(sample, sample));
    EXPECT_EQ(r.charged, 239u);
    // In place over a: each row of a is read before its results are written.
    put_matrix(ram, ma, sample);
    put_matrix(ram, mb, identity);
    r = rig.run(natives::mtx_concat44, {ma, mb, ma});
    EXPECT_EQ(get_matrix(ram, ma), sample);
    EXPECT_EQ(r.charged, 216u);
    // 0x1000 along a row times 0x800 down a column gives 4 x 0x800.
    std::array<int32_t, 16> a{}, b{};
    for (int k = 0; k < 4; ++k) a[4 + k] = 0x1000, b[4 * k + 2] = 0x800;
    put_matrix(ram, ma, a);
    put_matrix(ram, mb, b);
    rig.run(natives::mtx_concat44, {ma, mb, mab});
    EXPECT_EQ(ram.i32(mab + 16 + 8), 0x2000);
    // Extreme elements wrap in 64 bits without trouble.
    std::array<int32_t, 16> big;
    big.fill(INT32_MIN);
    put_matrix(ram, ma, big);
    put_matrix(ram, mb, big);
    rig.run(natives::mtx_concat44, {ma, mb, mab});
    EXPECT_EQ(get_matrix(ram, mab), product(big, big));
}

TEST(MatrixNatives, ProjectionSetCallback) {
    MemRig rig;
    const uint32_t object = 0x02301000;
    rig.word(natives::matrix_const::projection_object, object);
    rig.start();
    rig.ram().set_u32(object + 52, 0xFFFFFFFF);
    EXPECT_EQ(rig.run(natives::projection_set_callback, {0x1234}).charged, 0u);
    EXPECT_EQ(rig.ram().u32(object + 52), 0x0000FF34u);  // byte 53 is not touched
}

// The node-mixing command against the real geometry engine.
class NodeMix : public ::testing::Test {
protected:
    static constexpr uint32_t rs = 0x02350000, model = 0x02350400, info = 0x02350500, table_offset = 0x40;
    static constexpr uint32_t commands = 0x02350800;
    static constexpr uint32_t table = info + table_offset;
    void SetUp() override {
        rig.image().word(natives::matrix_const::nodemix_prepare, 0xE12FFF1E);  // bx lr
        rig.start();
        Ram& ram = rig.ram();
        ram.set_u32(rs + 4, model);
        ram.set_u32(model + 4, info);
        ram.set_u32(info + 16, table_offset);
        // Node 1: a 4 x 3 position matrix with odd translations and a 3 x 3 direction matrix.
        const int32_t pos43[12] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096, 0x1001, 0x2003, -0x3005};
        const int32_t dir33[9] = {4096, 0, 0, 0, 0, 4095, 0, -4095, 0};
        for (uint32_t i = 0; i < 12; ++i) ram.set_u32(table + 84 + 4 * i, uint32_t(pos43[i]));
        for (uint32_t i = 0; i < 9; ++i) ram.set_u32(table + 84 + 48 + 4 * i, uint32_t(dir33[i]));
        // Stack slot 0 holds the identity (the parent of the node matrices).
        ram.write(0x04000440, 2, 4);
        ram.write(0x04000454, 0, 4);
        ram.write(0x0400044C, 0, 4);
    }
    // Reads the position and direction matrices stored in a stack slot.
    std::pair<std::array<int32_t, 16>, std::array<int32_t, 9>> slot(uint32_t s) {
        Ram& ram = rig.ram();
        ram.write(0x04000440, 2, 4);
        ram.write(0x04000450, s, 4);
        std::pair<std::array<int32_t, 16>, std::array<int32_t, 9>> out;
        for (uint32_t i = 0; i < 16; ++i) out.first[i] = ram.i32(0x04000640 + 4 * i);
        for (uint32_t i = 0; i < 9; ++i) out.second[i] = ram.i32(0x04000680 + 4 * i);
        return out;
    }
    MemRig rig;
};

TEST_F(NodeMix, TwoHalvesOfOneNodeComputeItOnce) {
    Ram& ram = rig.ram();
    // Destination slot 5, two sources: (slot 0, node 1, 128) twice.
    const uint8_t cmd[] = {0x00, 5, 2, 0, 1, 128, 0, 1, 128};
    for (uint32_t i = 0; i < sizeof cmd; ++i) ram.set_u8(commands + i, cmd[i]);
    ram.set_u32(rs, commands);
    const auto r = rig.run(natives::g3d_sbc_nodemix, {rs});
    // 30 + 42 + 256 x 2 + 93 once, and the one instruction of the prepare routine.
    EXPECT_EQ(r.charged, 30u + 42 + 512 + 93 + 1);
    EXPECT_EQ(ram.u32(rs), commands + 9);
    EXPECT_EQ(ram.u32(rs + 204), 2u);

    // The cache holds the node's matrices as read back from the engine.
    const uint32_t cache = natives::matrix_const::node_cache + 100;
    const int32_t expect_pos[16] = {4096, 0, 0, 0, 0, 4096, 0, 0, 0, 0, 4096, 0, 0x1001, 0x2003, -0x3005, 4096};
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(ram.i32(cache + 4 * i), expect_pos[i]) << i;
    const int32_t expect_dir[9] = {4096, 0, 0, 0, 0, 4095, 0, -4095, 0};
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(ram.i32(cache + 64 + 4 * i), expect_dir[i]) << i;

    // The blend, stored in slot 5: each element with its lowest bit cleared.
    const auto [pos, dir] = slot(5);
    const std::array<int32_t, 16> blended = {4096, 0, 0, 0, 0, 4096, 0, 0, 0, 0, 4096, 0, 0x1000, 0x2002, -0x3006, 4096};
    EXPECT_EQ(pos, blended);
    const std::array<int32_t, 9> blended_dir = {4096, 0, 0, 0, 0, 4094, 0, -4096, 0};
    EXPECT_EQ(dir, blended_dir);
}

TEST_F(NodeMix, AMarkedNodeUsesItsCacheRecord) {
    Ram& ram = rig.ram();
    const uint32_t cache = natives::matrix_const::node_cache + 100 * 40;
    // Node 40 marked already (word 1 of the marks, bit 8): its cache record has a translation of (2, 4, 6).
    ram.set_u32(rs + 208, 1u << 8);
    const int32_t rec[25] = {4096, 0, 0, 0, 0, 4096, 0, 0, 0, 0, 4096, 0, 0x2000, 0x4000, 0x6000, 4096,
                             4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    for (uint32_t i = 0; i < 25; ++i) ram.set_u32(cache + 4 * i, uint32_t(rec[i]));
    const uint8_t cmd[] = {0x00, 7, 1, 0, 40, 255};
    for (uint32_t i = 0; i < sizeof cmd; ++i) ram.set_u8(commands + i, cmd[i]);
    ram.set_u32(rs, commands);
    const auto r = rig.run(natives::g3d_sbc_nodemix, {rs});
    EXPECT_EQ(r.charged, 30u + 42 + 256 + 1);
    EXPECT_EQ(ram.u32(rs), commands + 6);
    // Weight 255: (4080 x v) >> 12.
    const auto [pos, dir] = slot(7);
    EXPECT_EQ(pos[0], (4080 * 4096) >> 12);
    EXPECT_EQ(pos[12], (4080 * 0x2000) >> 12);
    EXPECT_EQ(pos[14], (4080 * 0x6000) >> 12);
    EXPECT_EQ(dir[4], (4080 * 4096) >> 12);
    // The projection came back from slot 1: the identity it was.
    EXPECT_EQ(pos[15], 4096);
}

}  // namespace
}  // namespace vl::test
