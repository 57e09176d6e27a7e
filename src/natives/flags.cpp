/*
 * Reads and writes the game's flags object in guest memory on behalf of the native ports. Each
 * port finds the object again through a literal of the routine it stands for, then works at fixed
 * offsets from it. flags_assign sets or clears the bits that flags_test examines, and
 * flags_compute_104 fills the four-word records that flags_copy_vec4 hands back.
 */
#include "natives/flags.hpp"

#include <array>

#include "machine/machine.hpp"
#include "natives/contract.hpp"
#include "natives/ports.hpp"

namespace vl::natives {
namespace {

constexpr uint32_t word_a = 20, word_b = 24, record0 = 0xB8, record1 = 0xC8;

// Whether argument i was given as a word (a missing or other argument is not).
bool word_given(std::span<const ext::Arg> args, size_t i) {
    return i < args.size() && args[i].kind == ext::Arg::Kind::Word;
}

}  // namespace

uint32_t flags_object(const Machine& m, uint32_t lit) { return m.ram.u32(m.lit(lit) + 4); }

uint32_t flags_test(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    const uint32_t f = flags_object(m, 0x020536BC);
    if (f == 0) return 0;
    // One shared bit in either word is enough. Two zero masks give 0.
    return ((m.ram.u32(f + word_b) & arg(args, 1)) | (m.ram.u32(f + word_a) & arg(args, 0))) != 0 ? 1 : 0;
}

uint32_t flags_assign(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    const uint32_t f = flags_object(m, 0x0205367C);
    // Without a third argument the masks clear bits. For example, a word of 5 with mask 1 becomes
    // 4, and setting mask 2 in it gives 7.
    const bool set = args.size() >= 3 && arg(args, 2) != 0;
    uint32_t a = m.ram.u32(f + word_a), b = m.ram.u32(f + word_b);
    if (set) {
        a |= arg(args, 0);
        b |= arg(args, 1);
    } else {
        a &= ~arg(args, 0);
        b &= ~arg(args, 1);
    }
    m.ram.set_u32(f + word_a, a);
    m.ram.set_u32(f + word_b, b);
    return 0;
}

uint32_t flags_get_e0(Machine& m, Subsystems&, std::span<ext::Arg>) {
    // clock_source reads this same byte and ignores the stored mode bit while it is non-zero.
    return m.ram.u8(flags_object(m, 0x02053800) + 0xE0);
}

uint32_t flags_set_0(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    m.ram.set_u32(flags_object(m, 0x02053E78), arg(args, 0));
    return 0;
}

uint32_t flags_get_0(Machine& m, Subsystems&, std::span<ext::Arg>) {
    return m.ram.u32(flags_object(m, 0x02053E8C));
}

uint32_t flags_push_4(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    const uint32_t f = flags_object(m, 0x02053EAC);
    // The old value moves to +8 before +4 is overwritten. In the other order both words would hold
    // the new value.
    m.ram.set_u32(f + 8, m.ram.u32(f + 4));
    m.ram.set_u32(f + 4, arg(args, 0));
    return 0;
}

uint32_t flags_set_98(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    m.ram.set_u32(flags_object(m, 0x02053F98) + 0x98, arg(args, 0));
    return 0;
}

uint32_t flags_compute_104(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    const uint32_t f = flags_object(m, 0x02057980);
    // Only the low byte of the selector counts, so 0x100 still picks the first record.
    // flags_copy_vec4 tests the whole word instead.
    const bool second = word_given(args, 4) && (arg(args, 4) & 0xFF) != 0;
    const uint32_t r = f + (second ? record1 : record0);
    // Missing arguments are stored as 0, so all four words of the record are replaced.
    for (uint32_t i = 0; i < 4; ++i) m.ram.set_u32(r + 4 * i, arg(args, i));
    return 0;
}

uint32_t flags_copy_vec4(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    const uint32_t f = flags_object(m, 0x020579B0);
    const bool second = word_given(args, 1) && arg(args, 1) != 0;
    const uint32_t r = f + (second ? record1 : record0);
    // The record is copied out first, so a destination address that overlaps it still receives the
    // original words.
    std::array<uint32_t, 4> w{};
    for (uint32_t i = 0; i < 4; ++i) w[i] = m.ram.u32(r + 4 * i);
    put_out(m, args, 0, w);
    return 0;
}

namespace {
constexpr Port ports[] = {
    {"flags_test", &flags_test},
    {"flags_assign", &flags_assign},
    {"flags_get_e0", &flags_get_e0},
    {"flags_set_0", &flags_set_0},
    {"flags_get_0", &flags_get_0},
    {"flags_push_4", &flags_push_4},
    {"flags_set_98", &flags_set_98},
    {"flags_compute_104", &flags_compute_104},
    {"flags_copy_vec4", &flags_copy_vec4},
};
}  // namespace

const std::span<const Port> flags_ports{ports};

}  // namespace vl::natives
