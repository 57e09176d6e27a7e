/*
 * Works on fixed-point matrices with 12 fraction bits, partly in plain arithmetic and partly by
 * driving the geometry engine through its registers. The node-mixing command multiplies each
 * node's matrices on the engine, reads the products back into a cache in memory, sums them by
 * weight and loads the sums as the current matrices. It depends on the order of matrix-mode
 * switches, and it leaves the projection restored and the mode at 2.
 */
#include "natives/matrix.hpp"

#include <array>

#include "natives/guest.hpp"
#include "natives/ports.hpp"

namespace vl::natives {
namespace {

constexpr uint32_t gx_fifo = 0x04000400;
constexpr uint32_t port_mode = 0x04000440, port_store = 0x0400044C, port_restore = 0x04000450;
constexpr uint32_t port_identity = 0x04000454;
constexpr uint32_t clip_readback = 0x04000640, vector_readback = 0x04000680;
constexpr uint32_t cmd_load43 = 0x17, cmd_mult43 = 0x19, cmd_mult33 = 0x1A;

// The command word goes first and its parameters follow through the same port, so the number of
// words must be the one the command takes: 12 for a 4 x 3 matrix, 9 for a 3 x 3.
void fifo_command(Ram& ram, uint32_t cmd, std::span<const uint32_t> params) {
    ram.write(gx_fifo, cmd, 4);
    for (uint32_t w : params) ram.write(gx_fifo, w, 4);
}

void fifo_from_memory(Ram& ram, uint32_t cmd, uint32_t at, uint32_t words) {
    ram.write(gx_fifo, cmd, 4);
    for (uint32_t i = 0; i < words; ++i) ram.write(gx_fifo, ram.read(at + 4 * i, 4), 4);
}

// (t x v) >> 12 with a 64-bit product; the low 32 bits are what the game adds.
uint32_t weighted(uint32_t t, uint32_t v) { return uint32_t((int64_t(t) * int32_t(v)) >> 12); }

}  // namespace

// Each row of the first matrix is read whole before its output row is written, so the output may
// be that matrix. The second matrix is read again for every row, so when it is the output the
// results are held back until the end.
uint32_t mtx_concat44(Machine& m, Subsystems&, Args a) {
    const uint32_t ma = arg(a, 0), mb = arg(a, 1), out = arg(a, 2);
    Ram& ram = m.ram;
    const bool in_place = out == mb;
    std::array<uint32_t, 16> held{};
    for (uint32_t i = 0; i < 4; ++i) {
        std::array<int64_t, 4> row;
        for (uint32_t k = 0; k < 4; ++k) row[k] = ram.i32(ma + 16 * i + 4 * k);
        for (uint32_t j = 0; j < 4; ++j) {
            // Wrapping sum: only bits 12 to 43 are kept.
            uint64_t sum = 0;
            for (uint32_t k = 0; k < 4; ++k) sum += uint64_t(row[k] * ram.i32(mb + 16 * k + 4 * j));
            // Shifting by 12 brings the product back to scale: 1.0 is 0x1000, and 0x1000 times
            // 0x1000 is 0x1000000, which becomes 0x1000.
            const uint32_t v = uint32_t(sum >> 12);
            if (in_place) held[4 * i + j] = v;
            else ram.write(out + 16 * i + 4 * j, v, 4);
        }
    }
    if (in_place)
        for (uint32_t e = 0; e < 16; ++e) ram.write(out + 4 * e, held[e], 4);
    charge(m, in_place ? 239 : 216);
    return 0;
}

// The command holds a destination slot, a count n and n triples of matrix slot, node and weight.
// At the end the command pointer in rs is moved past it.
uint32_t g3d_sbc_nodemix(Machine& m, Subsystems& hook, Args a) {
    Ram& ram = m.ram;
    const uint32_t rs = arg(a, 0);
    const uint32_t c = ram.read(rs, 4);
    const uint32_t info = ram.read(ram.read(rs + 4, 4) + 4, 4);
    const uint32_t table = info + ram.read(info + 16, 4);
    const uint32_t n = ram.u8(c + 2);
    charge(m, 30);
    call(m, hook, matrix_const::nodemix_prepare, {0});

    // The projection goes to slot 1 and becomes the identity, so the clip read-back is the position matrix.
    ram.write(port_mode, 0, 4);
    ram.write(port_store, 1, 4);
    ram.write(port_identity, 0, 4);
    ram.write(port_mode, 2, 4);

    std::array<uint32_t, 12> pos_sum{};
    std::array<uint32_t, 9> dir_sum{};
    uint64_t computed = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t src = c + 3 + 3 * i;
        const uint32_t slot = ram.u8(src), node = ram.u8(src + 1), weight = ram.u8(src + 2);
        const uint32_t cache = matrix_const::node_cache + matrix_const::node_cache_stride * node;
        const uint32_t done_word = rs + 204 + 4 * (node / 32);
        const uint32_t done = ram.read(done_word, 4);
        // One bit per node records that its cache entry is filled, so a node is multiplied once
        // and later uses read the cache. Node 37 is bit 5 of the second word.
        if (!((done >> (node % 32)) & 1)) {
            ram.write(done_word, done | 1u << (node % 32), 4);
            ram.write(port_restore, slot, 4);
            ram.write(port_mode, 1, 4);
            // In mode 1 this product changes the position matrix alone. The clip matrix must be
            // read before the 3 x 3 product, because mode 2 multiplies the position matrix as
            // well.
            fifo_from_memory(ram, cmd_mult43, table + 84 * node, 12);
            for (uint32_t w = 0; w < 16; ++w) ram.write(cache + 4 * w, ram.read(clip_readback + 4 * w, 4), 4);
            ram.write(port_mode, 2, 4);
            fifo_from_memory(ram, cmd_mult33, table + 84 * node + 48, 9);
            for (uint32_t w = 0; w < 9; ++w) ram.write(cache + 64 + 4 * w, ram.read(vector_readback + 4 * w, 4), 4);
            ++computed;
        }
        // A weight is in 256ths, and times 16 it has 12 fraction bits: 128 gives 2048, which is
        // one half.
        const uint32_t t = 16 * weight;
        // The cached position matrix is 4 x 4, and k + k / 3 skips its fourth column: k = 3 reads
        // word 4 and k = 11 reads word 14.
        for (uint32_t k = 0; k < 12; ++k) pos_sum[k] += weighted(t, ram.read(cache + 4 * (k + k / 3), 4));
        for (uint32_t k = 0; k < 9; ++k) dir_sum[k] += weighted(t, ram.read(cache + 64 + 4 * k, 4));
    }

    // The load takes 12 words, so the nine direction words are followed by a zero translation row.
    std::array<uint32_t, 12> dir_load{};
    std::copy(dir_sum.begin(), dir_sum.end(), dir_load.begin());
    fifo_command(ram, cmd_load43, dir_load);  // mode 2: position and direction together
    // This load must come second: the one in mode 2 also put the direction sum into the position
    // matrix, and this replaces it.
    ram.write(port_mode, 1, 4);
    fifo_command(ram, cmd_load43, pos_sum);  // the position matrix alone
    ram.write(port_mode, 0, 4);
    ram.write(port_restore, 1, 4);
    ram.write(port_mode, 2, 4);
    ram.write(port_store, ram.u8(c + 1), 4);
    // The header is 3 bytes and each triple 3 more, so two nodes advance the pointer by 9.
    ram.write(rs, c + 3 + 3 * n, 4);
    charge(m, 42 + 256 * uint64_t(n) + 93 * computed);
    return 0;
}

uint32_t projection_set_callback(Machine& m, Subsystems&, Args a) {
    const uint32_t p = m.lit(matrix_const::projection_object);
    m.ram.set_u8(p + 52, uint8_t(arg(a, 0)));
    m.ram.write(p + 54, 0, 2);
    return 0;
}

namespace {
const Port ports[] = {
    {"mtx_concat44", mtx_concat44},
    {"g3d_sbc_nodemix", g3d_sbc_nodemix},
    {"projection_set_callback", projection_set_callback},
};
}  // namespace

const std::span<const Port> matrix_ports{ports};

}  // namespace vl::natives
