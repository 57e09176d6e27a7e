// The block cache against the step loop: random programs of every instruction form the core serves run
// through both, over two identical memory maps, and must leave the same registers, flags, counts, stops and
// memory after every stretch. The programs branch, call, return and switch between ARM and Thumb, patch
// their own code (also the block that is running), raise interrupts through DMA, reach code through
// addresses with the low bits set that the processor ignores, and meet traps, interrupt requests, slice ends
// and outside writes of their code between stretches.
//
// VL_ARM_BLOCKS_PROGRAMS sets how many programs run (default 120).

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "machine/arm.hpp"
#include "machine/ram.hpp"
#include "machine/ram_bus.hpp"
#include "machine/snapshot.hpp"
#include "support/asm.hpp"

namespace vl::test {
namespace {

// ---- layout ------------------------------------------------------------------------------------------------

// r5 holds the main ARM region's base (code stores go through it), r6 the data tables, r13 the stack.
constexpr uint32_t data = 0x02020000;
constexpr uint32_t scratch = data + 0x400;  // where stores go (tables lie below)
constexpr uint32_t stack_top = 0x02100000;
constexpr uint32_t mirror = 0x400000;  // main RAM seen again at 0x02400000: not cached
constexpr uint32_t dma3_control = 0x040000DC;

// Table words at data + 4 * index.
constexpr uint32_t arm_targets = 0, thumb_targets = 32, targets = 32;
constexpr uint32_t scratch_word = 64, dma_address_word = 65, dma_value_word = 66;
constexpr uint32_t patch_values = 68, patch_offsets = 136, max_patches = 64;

constexpr uint32_t sentinel = arm::return_sentinel;

struct Region {
    uint32_t base;
    bool thumb;
    uint32_t slots;
    int space;  // 0 main RAM, 1 ITCM: direct branches stay in their space
};

constexpr Region regions[] = {
    {0x02010000, false, 170, 0},  // three pages
    {0x02010300, true, 220, 0},
    {0x01FF8100, false, 60, 1},
    {0x01FF8300, true, 90, 1},
};
constexpr uint32_t code_base = regions[0].base;  // r5

// ---- encoders ----------------------------------------------------------------------------------------------

uint32_t arm_branch(uint32_t cond, bool link, uint32_t here, uint32_t target) {
    return cond << 28 | 0x0A000000u | uint32_t(link) << 24 | (((target - here - 8) >> 2) & 0xFFFFFF);
}
uint32_t arm_blx_imm(uint32_t here, uint32_t target) {
    const uint32_t off = target - here - 8;
    return 0xFA000000u | ((off >> 1) & 1) << 24 | ((off >> 2) & 0xFFFFFF);
}
// LDR/STR rd, [rn, #imm] (pre-indexed, up, no write-back).
uint32_t arm_ldr_imm(uint32_t cond, bool load, uint32_t rd, uint32_t rn, uint32_t imm) {
    return cond << 28 | 0x05800000u | uint32_t(load) << 20 | rn << 16 | rd << 12 | imm;
}
uint16_t thumb_b(uint32_t here, uint32_t target) { return uint16_t(0xE000 | (((target - here - 4) >> 1) & 0x7FF)); }

// ---- the program generator ---------------------------------------------------------------------------------

struct Patch {
    uint32_t target;  // code address written
    uint32_t value;
    bool half;  // a Thumb halfword, else a word
};

class Program {
public:
    explicit Program(uint32_t seed) : rng_(seed) {}

    void build() {
        // Pass 1: the item lengths of every region, so that branch targets are known.
        layouts_.clear();
        for (const Region& r : regions) {
            Layout l{r, {}, {}, {}};
            uint32_t slot = 0;
            while (slot + 1 < r.slots) {
                const Kind k = pick_kind(r.thumb);
                const uint32_t len = length(k, r.thumb);
                if (slot + len + 1 > r.slots) break;
                l.items.push_back({k, slot, len});
                slot += len;
            }
            l.items.push_back({Kind::Loop, slot, 1});
            for (const Item& it : l.items) {
                l.starts.push_back(address(r, it.slot));
                if (it.len == 1 && it.kind == Kind::Single) l.singles.push_back(address(r, it.slot));
            }
            layouts_.push_back(std::move(l));
        }
        // Tables: jump targets anywhere (main RAM ones also through the mirror), then the patches.
        table_.assign(256, 0);
        for (uint32_t i = 0; i < targets; ++i) {
            table_[arm_targets + i] = random_start(false, true);
            table_[thumb_targets + i] = random_start(true, true) | 1;
        }
        table_[scratch_word] = scratch;
        table_[dma_address_word] = dma3_control;
        patches_.clear();
        // Pass 2: the code.
        code_.clear();
        for (const Layout& l : layouts_) {
            for (const Item& it : l.items) emit(l, it);
        }
        table_[dma_value_word] = 0xC4000001u;  // one word, interrupt at the end
    }

    // Puts the program into a memory map.
    void load(Ram& ram) const {
        for (const auto& [addr, value, size] : code_) ram.write(addr, value, size);
        for (uint32_t i = 0; i < table_.size(); ++i) ram.write(data + 4 * i, table_[i], 4);
        // DMA channel 3 copies a scratch word to the next one.
        ram.write(0x040000D4, scratch + 0x10, 4);
        ram.write(0x040000D8, scratch + 0x14, 4);
    }

    std::mt19937& rng() { return rng_; }
    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    bool chance(uint32_t percent) { return below(100) < percent; }

    uint32_t random_start(bool thumb, bool allow_mirror) {
        std::vector<uint32_t> all;
        for (const Layout& l : layouts_)
            if (l.region.thumb == thumb) all.insert(all.end(), l.starts.begin(), l.starts.end());
        uint32_t a = all[below(uint32_t(all.size()))];
        if (allow_mirror && (a >> 24) == 0x02 && chance(15)) a += mirror;
        return a;
    }
    // A standalone instruction whose replacement cannot break an item around it.
    const std::vector<Patch>& patches() const { return patches_; }
    Patch random_patch() {
        const Layout& l = layouts_[below(uint32_t(layouts_.size()))];
        const uint32_t at = l.singles[below(uint32_t(l.singles.size()))];
        return l.region.thumb ? Patch{at, thumb_single(l, at), true} : Patch{at, arm_single(l, at), false};
    }

private:
    enum class Kind { Single, Store, LoadBack, Patch, Dma, Jump, Call, Loop };
    struct Item {
        Kind kind;
        uint32_t slot;
        uint32_t len;
    };
    struct Layout {
        Region region;
        std::vector<Item> items;
        std::vector<uint32_t> starts;   // item start addresses
        std::vector<uint32_t> singles;  // standalone single instructions
    };
    struct Word {
        uint32_t addr, value, size;
    };

    static uint32_t address(const Region& r, uint32_t slot) { return r.base + slot * (r.thumb ? 2 : 4); }

    Kind pick_kind(bool thumb) {
        const uint32_t x = below(100);
        if (x < 58) return Kind::Single;
        if (x < 70) return Kind::Store;
        if (x < 74) return Kind::LoadBack;
        if (x < 81) return Kind::Patch;
        if (x < 83) return Kind::Dma;
        if (x < 94) return Kind::Jump;
        return thumb ? Kind::Call : Kind::Jump;
    }
    // The length of an item is fixed by its kind, so that pass 1 can lay the code out.
    static uint32_t length(Kind k, bool thumb) {
        switch (k) {
            case Kind::Single:
            case Kind::Loop: return 1;
            case Kind::Store: return thumb ? 5 : 3;
            case Kind::LoadBack: return thumb ? 4 : 2;
            case Kind::Patch: return thumb ? 7 : 3;
            case Kind::Dma: return thumb ? 7 : 3;
            case Kind::Jump: return thumb ? 5 : 3;
            case Kind::Call: return 2;
        }
        return 1;
    }

    void put(const Region& r, uint32_t at, uint32_t value) { code_.push_back({at, value, r.thumb ? 2u : 4u}); }

    // Registers random instructions may write: never r5, r6, r13 (but through write-back of the stack), r14
    // (but by calls) or r15.
    uint32_t arm_free() {
        static constexpr uint32_t free[] = {0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 12};
        return free[below(11)];
    }
    uint32_t thumb_free() {
        static constexpr uint32_t free[] = {0, 1, 2, 3, 4, 7};
        return free[below(6)];
    }
    uint32_t arm_cond() { return chance(60) ? 0xE : below(15); }
    // Shift amounts of 0 often: they keep C, or mean 32, or RRX.
    uint32_t shift_amount() { return chance(25) ? 0 : below(32); }
    uint32_t free_list_arm() {
        uint32_t list = 0;
        for (uint32_t r : {0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 12})
            if (chance(30)) list |= 1u << r;
        return list;
    }
    uint32_t free_list_thumb() {
        uint32_t list = 0;
        for (uint32_t r : {0, 1, 2, 3, 4, 7})
            if (chance(35)) list |= 1u << r;
        return list;
    }
    // An item start of the same space and state, within `range` bytes of here.
    uint32_t nearby_start(const Layout& l, uint32_t here, uint32_t range, bool thumb) {
        std::vector<uint32_t> near;
        for (const Layout& o : layouts_) {
            if (o.region.space != l.region.space || o.region.thumb != thumb) continue;
            for (uint32_t a : o.starts)
                if (a - here + range < 2 * range) near.push_back(a);
        }
        if (near.empty()) return l.starts.front();
        return near[below(uint32_t(near.size()))];
    }

    uint32_t arm_single(const Layout& l, uint32_t here) {
        const uint32_t cond = arm_cond();
        const uint32_t x = below(100);
        if (x < 36) {  // data processing, all shapes, r15 among the operands
            const uint32_t op = below(16);
            const bool compare = op >= 8 && op <= 11;
            const uint32_t s = compare ? 1 : below(2);
            const uint32_t rd = compare ? 0 : arm_free();
            const uint32_t rn = (op == 13 || op == 15) ? 0 : below(16);
            uint32_t op2;
            switch (below(3)) {
                case 0: op2 = 1u << 25 | (chance(25) ? 0 : below(16)) << 8 | below(256); break;
                case 1: op2 = shift_amount() << 7 | below(4) << 5 | below(16); break;
                default: op2 = below(16) << 8 | below(4) << 5 | 1u << 4 | below(16); break;
            }
            return cond << 28 | op << 21 | s << 20 | rn << 16 | rd << 12 | op2;
        }
        if (x < 42) {  // MUL, MLA, the long multiplies
            const uint32_t rd = arm_free();
            uint32_t rn = arm_free();
            while (rn == rd) rn = arm_free();
            const uint32_t op = chance(50) ? below(2) : 4 + below(4);
            return cond << 28 | op << 21 | below(2) << 20 | rd << 16 | rn << 12 | below(15) << 8 | 0x90 | below(15);
        }
        if (x < 46) {  // the miscellaneous space: CLZ, saturating arithmetic, halfword multiplies, MRS, MSR
            switch (below(6)) {
                case 0: return cond << 28 | 0x016F0F10u | arm_free() << 12 | below(16);
                case 1:
                    return cond << 28 | 0x01000050u | below(4) << 21 | below(15) << 16 | arm_free() << 12 | below(15);
                case 2: {
                    const uint32_t op = below(4);
                    const uint32_t rd = arm_free();
                    uint32_t rn = arm_free();
                    while (op == 2 && rn == rd) rn = arm_free();
                    return cond << 28 | 0x01000080u | op << 21 | rd << 16 | rn << 12 | below(15) << 8 | below(4) << 5 |
                           below(15);
                }
                case 3: return cond << 28 | 0x010F0000u | uint32_t(below(2)) << 22 | arm_free() << 12;
                case 4:  // the I bit on or off, the other control bits as they are
                    return cond << 28 | 0x0321F000u | (chance(50) ? 0x9Fu : 0x1Fu);
                default: return cond << 28 | 0x0120F000u | (chance(50) ? 0x8u : 0x9u) << 16 | below(15);
            }
        }
        if (x < 62) {  // loads from anywhere (reads never fault), write-back only into free registers
            const uint32_t rd = arm_free();
            const bool wide = chance(30);
            uint32_t base = below(3) == 0 ? 6 : (chance(50) ? 13 : below(16));
            const bool free_base = base != 5 && base != 6 && base != 13 && base != 14 && base != 15;
            const uint32_t p = chance(70) ? 1 : 0, w = free_base ? below(2) : 0;
            if (!free_base && p == 0) base = arm_free();
            if (wide) {  // LDRH, LDRSB, LDRSH, LDRD
                const uint32_t sh = 1 + below(3);
                const uint32_t d = sh == 2 && chance(30) ? 0 : rd;  // LDRD goes through sh 2 with L clear
                if (d == 0 && sh == 2) {
                    static constexpr uint32_t even[] = {0, 2, 8, 10};
                    return cond << 28 | (p << 24) | 1u << 23 | 1u << 22 | (p ? w : 0) << 21 | base << 16 |
                           even[below(4)] << 12 | below(16) << 8 | 0xD0 | below(16);
                }
                return cond << 28 | p << 24 | below(2) << 23 | below(2) << 22 | (p ? w : 0) << 21 | 1u << 20 |
                       base << 16 | rd << 12 | below(16) << 8 | 0x90 | sh << 5 | below(16);
            }
            if (chance(50))
                return cond << 28 | 0x04000000u | p << 24 | below(2) << 23 | below(2) << 22 | (p ? w : 0) << 21 |
                       1u << 20 | base << 16 | rd << 12 | below(0x1000);
            return cond << 28 | 0x06000000u | p << 24 | below(2) << 23 | below(2) << 22 | (p ? w : 0) << 21 |
                   1u << 20 | base << 16 | rd << 12 | below(32) << 7 | below(4) << 5 | below(16);
        }
        if (x < 66) {  // LDM into free registers
            uint32_t base = chance(50) ? 13 : arm_free();
            uint32_t list = free_list_arm() & ~(1u << base);
            if (base == 13) list &= 0x1FFF;
            return cond << 28 | 0x08100000u | below(2) << 24 | below(2) << 23 | below(2) << 21 | base << 16 | list;
        }
        if (x < 74) {  // stores on the stack: STR, STRH, STRD, STM (any register, r15 included), SWP
            switch (below(4)) {
                case 0:
                    return cond << 28 | 0x05000000u | below(2) << 23 | below(2) << 22 | below(2) << 21 | 13u << 16 |
                           below(16) << 12 | below(0x100);
                case 1: {
                    const bool strd = chance(40);
                    static constexpr uint32_t even[] = {0, 2, 8, 10};
                    const uint32_t rd = strd ? even[below(4)] : below(16);
                    return cond << 28 | 1u << 24 | below(2) << 23 | 1u << 22 | below(2) << 21 | 13u << 16 | rd << 12 |
                           below(16) << 8 | (strd ? 0xF0u : 0xB0u) | below(16);
                }
                case 2:
                    return cond << 28 | 0x08000000u | below(2) << 24 | below(2) << 23 | below(2) << 21 | 13u << 16 |
                           (below(0x10000) | 1u);
                default: return cond << 28 | 0x01000090u | below(2) << 22 | 13u << 16 | arm_free() << 12 | below(15);
            }
        }
        if (x < 82) {  // branches and calls within the region's space
            const uint32_t y = below(10);
            if (y < 5) return arm_branch(cond, false, here, nearby_start(l, here, 0x400, false));
            if (y < 8) return arm_branch(cond, true, here, nearby_start(l, here, 0x400, false));
            return arm_blx_imm(here, nearby_start(l, here, 0x800, true));
        }
        if (x < 87) return cond << 28 | 0x012FFF1Eu;  // BX lr
        if (x < 92) {  // coprocessor and hint space
            switch (below(4)) {
                case 0: return cond << 28 | 0x0E110F10u | arm_free() << 12;                   // MRC
                case 1: return cond << 28 | 0x0E070F9Au | below(15) << 12;                    // MCR
                case 2: return cond << 28 | 0x0E000000u | below(16) << 16 | below(16) << 12;  // CDP
                default: return 0xF5D0F000u | below(16) << 16 | below(0x1000);                // PLD
            }
        }
        if (x < 96) return cond << 28 | 0x0F000000u | below(0x100);  // SWI
        switch (below(4)) {  // faults: S with r15, undefined space, LDM with ^, LDRD with an odd register
            case 0: return cond << 28 | 0x01B0F00Eu;
            case 1: return cond << 28 | 0x07F000F0u;
            case 2: return cond << 28 | 0x08DD0001u;
            default: return cond << 28 | 0x01C010D0u;
        }
    }

    uint32_t thumb_single(const Layout& l, uint32_t here) {
        const uint32_t x = below(100);
        const uint32_t lo = below(8);
        if (x < 10) return below(3) << 11 | shift_amount() << 6 | lo << 3 | thumb_free();
        if (x < 16) return 0x1800 | below(4) << 9 | below(8) << 6 | lo << 3 | thumb_free();
        if (x < 24) {
            const uint32_t op = below(4);
            return 0x2000 | op << 11 | (op == 1 ? below(8) : thumb_free()) << 8 | below(256);
        }
        if (x < 38) {
            const uint32_t op = below(16);
            const bool writes = !(op == 8 || op == 10 || op == 11);
            return 0x4000 | op << 6 | lo << 3 | (writes ? thumb_free() : below(8));
        }
        if (x < 44) {  // high registers: ADD, CMP, MOV (r15 only read)
            static constexpr uint32_t dests[] = {0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 12};
            const uint32_t op = below(3);
            const uint32_t rd = op == 1 ? below(15) : dests[below(11)];
            const uint32_t rm = below(16);
            return 0x4400 | op << 8 | (rd >> 3) << 7 | (rm >> 3) << 6 | (rm & 7) << 3 | (rd & 7);
        }
        if (x < 46) return 0x4800 | thumb_free() << 8 | below(256);
        if (x < 54) return 0x5000 | (3 + below(5)) << 9 | below(8) << 6 | lo << 3 | thumb_free();
        if (x < 62) {
            switch (below(3)) {
                case 0: return 0x6800 | below(32) << 6 | lo << 3 | thumb_free();
                case 1: return 0x7800 | below(32) << 6 | lo << 3 | thumb_free();
                default: return 0x8800 | below(32) << 6 | lo << 3 | thumb_free();
            }
        }
        if (x < 68) {
            const uint32_t load = below(2);
            return 0x9000 | load << 11 | (load ? thumb_free() : below(8)) << 8 | below(64);
        }
        if (x < 72) return 0xA000 | below(2) << 11 | thumb_free() << 8 | below(256);
        if (x < 74) return 0xB000 | below(2) << 7 | below(8);
        if (x < 80) {
            if (chance(50)) return 0xB400 | below(2) << 8 | below(256);  // PUSH
            return 0xBC00 | free_list_thumb();                           // POP, never r15
        }
        if (x < 88) {
            const uint32_t target = nearby_start(l, here, 0xF0, true);
            if (chance(30)) return thumb_b(here, nearby_start(l, here, 0x400, true));
            return 0xD000 | below(14) << 8 | (((target - here - 4) >> 1) & 0xFF);
        }
        if (x < 93) return 0x4770;  // BX lr
        if (x < 96) return 0xDF00 | below(256);
        switch (below(4)) {  // faults: BKPT, condition 0xE, a BLX suffix with bit 0 set, the rest of 0xB000
            case 0: return 0xBE00 | below(256);
            case 1: return 0xDE00 | below(256);
            case 2: return 0xE801 | below(0x400) << 1;
            default: return 0xB100 | below(256);
        }
    }

    // MOVS r4, #k; LSLS r4, r4, #2; LDR reg, [r6, r4]: table word k into reg.
    void thumb_table_load(const Region& r, uint32_t& at, uint32_t reg, uint32_t k) {
        put(r, at, 0x2400 | k);
        put(r, at + 2, 0x00A4);
        put(r, at + 4, 0x5800 | 4u << 6 | 6u << 3 | reg);
        at += 6;
    }

    uint32_t new_patch(const Layout& l, uint32_t after) {
        // Often an instruction a little ahead of the patch itself, so that it lands in the running block.
        Patch p;
        std::vector<uint32_t> ahead;
        for (uint32_t a : l.singles)
            if (a > after && a - after < 24) ahead.push_back(a);
        if (!ahead.empty() && chance(50)) {
            const uint32_t at = ahead[below(uint32_t(ahead.size()))];
            p = l.region.thumb ? Patch{at, thumb_single(l, at), true} : Patch{at, arm_single(l, at), false};
        } else {
            p = random_patch();
        }
        // A word store over Thumb code replaces two instructions: only where both are standalone.
        if (p.half && (p.target & 2) == 0 && chance(40)) {
            const Layout* owner = nullptr;
            for (const Layout& o : layouts_)
                if (o.region.thumb && p.target - o.region.base < o.region.slots * 2) owner = &o;
            if (owner && std::find(owner->singles.begin(), owner->singles.end(), p.target + 2) != owner->singles.end())
                p = Patch{p.target, p.value | thumb_single(*owner, p.target + 2) << 16, false};
        }
        if (patches_.size() == max_patches) return below(max_patches);
        const uint32_t index = uint32_t(patches_.size());
        patches_.push_back(p);
        table_[patch_values + index] = p.value;
        table_[patch_offsets + index] = p.target - code_base;
        return index;
    }

    void emit(const Layout& l, const Item& it) {
        const Region& r = l.region;
        uint32_t at = address(r, it.slot);
        const uint32_t start = at;
        if (!r.thumb) {
            auto word = [&](uint32_t v) {
                put(r, at, v);
                at += 4;
            };
            switch (it.kind) {
                case Kind::Single: word(arm_single(l, at)); break;
                case Kind::Loop: word(arm_branch(0xE, false, at, r.base)); break;
                case Kind::Store: {  // r12 = scratch, r4 a small offset, then a store through them
                    word(arm_ldr_imm(0xE, true, 12, 6, 4 * scratch_word));
                    word(0xE20040FCu | below(16) << 16);  // AND r4, rX, #0xFC
                    const uint32_t cond = arm_cond();
                    static constexpr uint32_t even[] = {0, 2, 8, 10};
                    switch (below(7)) {
                        case 0:
                            word(cond << 28 | 0x04000000u | below(2) << 24 | 1u << 23 | below(2) << 22 | below(2) << 21 |
                                 12u << 16 | below(16) << 12 | below(0x100));
                            break;
                        case 1:  // STR, STRB [r12, r4, LSL #0-2]
                            word(cond << 28 | 0x06000000u | below(2) << 24 | 1u << 23 | below(2) << 22 |
                                 below(2) << 21 | 12u << 16 | below(16) << 12 | below(3) << 7 | 4);
                            break;
                        case 2:
                            word(cond << 28 | 0x01C000B0u | below(2) << 21 | 12u << 16 | below(16) << 12 |
                                 below(16) << 8 | below(16));
                            break;
                        case 3:  // STRH, STRD [r12, r4]
                            word(cond << 28 | 0x01800000u | below(2) << 21 | 12u << 16 | even[below(4)] << 12 |
                                 (chance(50) ? 0xF4u : 0xB4u));
                            break;
                        case 4:
                            word(cond << 28 | 0x01C000F0u | below(2) << 21 | 12u << 16 | even[below(4)] << 12 |
                                 below(16) << 8 | below(16));
                            break;
                        case 5:
                            word(cond << 28 | 0x08000000u | below(2) << 24 | below(2) << 23 | below(2) << 21 |
                                 12u << 16 | (below(0x10000) | 1u));
                            break;
                        default:
                            word(cond << 28 | 0x01000090u | below(2) << 22 | 12u << 16 | arm_free() << 12 | below(15));
                            break;
                    }
                    break;
                }
                case Kind::LoadBack:  // post-indexed load with write-back from the scratch words
                    word(arm_ldr_imm(0xE, true, 12, 6, 4 * scratch_word));
                    word(arm_cond() << 28 | 0x04900000u | below(2) << 22 | 12u << 16 | arm_free() << 12 | below(64));
                    break;
                case Kind::Patch: {
                    const uint32_t k = new_patch(l, start + 8);
                    const Patch& p = patches_[k];
                    word(arm_ldr_imm(0xE, true, 7, 6, 4 * (patch_values + k)));
                    word(arm_ldr_imm(0xE, true, 4, 6, 4 * (patch_offsets + k)));
                    const uint32_t cond = arm_cond();
                    word(p.half ? cond << 28 | 0x018570B4u : cond << 28 | 0x07857004u);  // STRH/STR r7, [r5, r4]
                    break;
                }
                case Kind::Dma:
                    word(arm_ldr_imm(0xE, true, 7, 6, 4 * dma_address_word));
                    word(arm_ldr_imm(0xE, true, 4, 6, 4 * dma_value_word));
                    word(arm_cond() << 28 | 0x05874000u);  // STR r4, [r7]
                    break;
                case Kind::Jump:
                case Kind::Call: {
                    const uint32_t cond = arm_cond();
                    // LDM takes two words: k and k + 1 must both be targets.
                    const uint32_t arm_k = arm_targets + below(targets), any_k = below(2 * targets - 1);
                    switch (below(7)) {
                        case 0:  // BX / BLX through a register
                            word(arm_ldr_imm(0xE, true, 7, 6, 4 * any_k));
                            word(cond << 28 | (chance(50) ? 0x012FFF17u : 0x012FFF37u));
                            word(0xE1A00000u);
                            break;
                        case 1:  // MOV pc, r7 stays in ARM state
                            word(arm_ldr_imm(0xE, true, 7, 6, 4 * arm_k));
                            word(cond << 28 | 0x01A0F007u);
                            word(0xE1A00000u);
                            break;
                        case 2:  // LDR pc interworks
                            word(arm_ldr_imm(cond, true, 15, 6, 4 * any_k));
                            word(0xE1A00000u);
                            word(0xE1A00000u);
                            break;
                        case 3: {  // ADD pc, pc, #imm to an item ahead
                            std::vector<uint32_t> ahead;
                            for (uint32_t a : l.starts)
                                if (a >= start + 8 && a - start - 8 <= 1020) ahead.push_back(a);
                            const uint32_t target = ahead.empty() ? start + 12 : ahead[below(uint32_t(ahead.size()))];
                            const uint32_t off = target - start - 8;
                            // Unrotated, with bits 0-1 set too: the word is still the target.
                            if (off <= 0xFC && chance(50)) word(cond << 28 | 0x028FF000u | off | below(4));
                            else word(cond << 28 | 0x028FFF00u | (off >> 2));
                            word(0xE1A00000u);
                            word(0xE1A00000u);
                            break;
                        }
                        case 4:  // ADD pc, r7, #1-3 stays in ARM state at the word
                            word(arm_ldr_imm(0xE, true, 7, 6, 4 * arm_k));
                            word(cond << 28 | 0x0287F000u | (1 + below(3)));
                            word(0xE1A00000u);
                            break;
                        case 5:  // LDM with r15 interworks
                            word(0xE2860000u | 12u << 12 | 0xF00 | any_k);  // ADD r12, r6, #4k
                            word(cond << 28 | 0x089C8001u);                   // LDMIA r12, {r0, pc}
                            word(0xE1A00000u);
                            break;
                        default:  // through the stack
                            word(arm_ldr_imm(0xE, true, 7, 6, 4 * any_k));
                            word(0xE92D0080u);               // STMDB sp!, {r7}
                            word(cond << 28 | 0x08BD8000u);  // LDMIA sp!, {pc}
                            break;
                    }
                    break;
                }
            }
        } else {
            auto half = [&](uint32_t v) {
                put(r, at, v & 0xFFFF);
                at += 2;
            };
            switch (it.kind) {
                case Kind::Single: half(thumb_single(l, at)); break;
                case Kind::Loop: half(thumb_b(at, r.base)); break;
                case Kind::Store: {
                    thumb_table_load(r, at, 7, scratch_word);
                    half(0x2400 | below(64));  // MOVS r4, #k
                    switch (below(5)) {
                        case 0: half(0x5000 | below(3) << 9 | 4u << 6 | 7u << 3 | below(8)); break;
                        case 1: half(0x6000 | below(32) << 6 | 7u << 3 | below(8)); break;
                        case 2: half(0x7000 | below(32) << 6 | 7u << 3 | below(8)); break;
                        case 3: half(0x8000 | below(32) << 6 | 7u << 3 | below(8)); break;
                        default: half(0xC000 | below(2) << 11 | 7u << 8 | (free_list_thumb() | 1)); break;
                    }
                    break;
                }
                case Kind::LoadBack:
                    thumb_table_load(r, at, 7, scratch_word);
                    half(0xC800 | 7u << 8 | ((free_list_thumb() & 0x1F) | 1));  // LDMIA r7!, {...}
                    break;
                case Kind::Patch: {
                    const uint32_t k = new_patch(l, start + 12);
                    const Patch& p = patches_[k];
                    thumb_table_load(r, at, 7, patch_values + k);
                    thumb_table_load(r, at, 4, patch_offsets + k);
                    half(p.half ? 0x5200 | 4u << 6 | 5u << 3 | 7 : 0x5000 | 4u << 6 | 5u << 3 | 7);
                    break;
                }
                case Kind::Dma:
                    thumb_table_load(r, at, 7, dma_address_word);
                    thumb_table_load(r, at, 4, dma_value_word);
                    half(0x6000 | 7u << 3 | 4);  // STR r4, [r7]
                    break;
                case Kind::Jump: {
                    const uint32_t thumb_k = thumb_targets + below(targets), any_k = below(2 * targets);
                    switch (below(5)) {
                        case 0:
                            thumb_table_load(r, at, 7, any_k);
                            half(chance(50) ? 0x4738 : 0x47B8);  // BX r7, BLX r7
                            half(0x46C0);
                            break;
                        case 1:
                            thumb_table_load(r, at, 7, thumb_k);
                            half(0x46BF);  // MOV pc, r7 stays in Thumb state
                            half(0x46C0);
                            break;
                        case 2:  // MOV lr, r7 and a lone BL suffix: a call through an odd Thumb pointer
                            thumb_table_load(r, at, 7, thumb_k);
                            half(0x46BE);
                            half(0xF800);
                            break;
                        default:
                            thumb_table_load(r, at, 7, any_k);
                            half(0xB480);  // PUSH {r7}
                            half(0xBD00);  // POP {pc}
                            break;
                    }
                    break;
                }
                case Kind::Call: {  // BL or BLX as the prefix-suffix pair
                    const bool to_arm = chance(40);
                    const uint32_t target = nearby_start(l, at, 0x800, !to_arm);
                    uint32_t off = target - (at + 4);
                    if (to_arm && ((off >> 1) & 1)) off += 2;
                    half(0xF000 | ((off >> 12) & 0x7FF));
                    half((to_arm ? 0xE800 : 0xF800) | ((off >> 1) & 0x7FF));
                    break;
                }
            }
        }
        EXPECT_EQ(at, start + it.len * (r.thumb ? 2 : 4)) << "item length";
    }

    std::mt19937 rng_;
    std::vector<Layout> layouts_;
    std::vector<Word> code_;
    std::vector<uint32_t> table_;
    std::vector<Patch> patches_;
};

// ---- the two sides -----------------------------------------------------------------------------------------

struct Side {
    Ram ram;
    std::optional<arm::BlockCache<RamBus>> cache;
    arm::Core core;
    uint64_t count = 0;

    arm::Stop run(uint64_t limit) {
        RamBus bus(ram);
        return cache ? arm::run(core, bus, *cache, count, limit) : arm::run(core, bus, count, limit);
    }
};

bool same_stop(const arm::Stop& a, const arm::Stop& b) {
    if (a.reason != b.reason || a.value != b.value) return false;
    if (a.reason != arm::Reason::Fault) return true;
    const arm::Fault &f = a.fault, &g = b.fault;
    return f.kind == g.kind && f.thumb == g.thumb && f.address == g.address && f.instruction == g.instruction &&
           f.pc == g.pc;
}

bool same_core(const arm::Core& a, const arm::Core& b) {
    return a.r == b.r && a.cpsr() == b.cpsr() && a.q == b.q && a.control == b.control;
}

std::string describe(const arm::Stop& s) {
    std::string text = fmt::format("reason {} value {:#x}", int(s.reason), s.value);
    if (s.reason == arm::Reason::Fault) text += " fault " + s.fault.text();
    return text;
}

std::string registers(const arm::Core& c) {
    std::string text;
    for (uint32_t i = 0; i < 16; ++i) text += fmt::format("r{}={:#x} ", i, c.r[i]);
    return text + fmt::format("cpsr={:#x} q={}", c.cpsr(), c.q);
}

// Bytes of main RAM or the ITCM alike in both.
bool same_bytes(const Ram& a, const Ram& b, uint32_t from, uint32_t size) {
    const bool main = (from >> 24) == 0x02;
    const std::vector<uint8_t>& x = main ? a.main : a.itcm;
    const std::vector<uint8_t>& y = main ? b.main : b.itcm;
    const uint32_t off = main ? from - ram::main_base : from - ram::itcm_base;
    return std::equal(x.begin() + off, x.begin() + off + size, y.begin() + off);
}

void apply_patch(Side& s, const Patch& p, uint32_t how) {
    const uint32_t size = p.half ? 2 : 4;
    // Main RAM also through its mirror.
    const uint32_t at = (p.target >> 24) == 0x02 && (how & 4) ? p.target + mirror : p.target;
    switch (how & 3) {
        case 0: s.ram.write(at, p.value, size); break;
        case 1:
            for (uint32_t i = 0; i < size; ++i) s.ram.set_u8(at + i, uint8_t(p.value >> (8 * i)));
            break;
        case 2: {
            std::vector<uint8_t> bytes;
            for (uint32_t i = 0; i < size; ++i) bytes.push_back(uint8_t(p.value >> (8 * i)));
            s.ram.put(at, bytes);
            break;
        }
        default:
            if (size == 4) {
                RamBus bus(s.ram);
                bus.w32(at, p.value);
            } else {
                s.ram.write(at, p.value, 2);
            }
            break;
    }
}

uint32_t programs_to_run() {
    if (const char* v = std::getenv("VL_ARM_BLOCKS_PROGRAMS")) return uint32_t(std::strtoul(v, nullptr, 10));
    return 120;
}

TEST(BlockCache, RunsRandomProgramsExactlyAsTheStepLoop) {
    const uint32_t count = programs_to_run();
    uint64_t cached_pages = 0;
    // One pair of memory maps for all programs: each program is written over the last one through the
    // memory map, so the blocks decoded for the one before must all decode again.
    Side cached, stepped;
    cached.cache.emplace();
    for (uint32_t seed = 1; seed <= count; ++seed) {
        Program program(seed);
        program.build();
        program.load(cached.ram);
        program.load(stepped.ram);
        cached.ram.irq_request = stepped.ram.irq_request = 0;
        // Some programs see their memory restored, once in a run, from a snapshot of their start.
        std::optional<RamSnapshot> start;
        if (program.chance(20)) start = cached.ram.snapshot();

        for (uint32_t run = 0; run < 5; ++run) {
            // Random registers, the bases in place, a random entry in either state.
            arm::Core core;
            for (uint32_t i = 0; i < 13; ++i)
                core.r[i] = program.chance(50) ? program.below(0x100) : uint32_t(program.rng()());
            core.r[5] = code_base;
            core.r[6] = data;
            core.r[13] = stack_top;
            core.r[14] = sentinel;
            core.n = program.chance(50);
            core.z = program.chance(50);
            core.c = program.chance(50);
            core.v = program.chance(50);
            core.control = program.chance(70) ? 0x1F : 0x9F;
            core.t = program.chance(50);
            core.r[15] = program.random_start(core.t, true);
            // Sometimes with the low bits set that the processor ignores in this state.
            if (program.chance(15)) core.r[15] |= program.below(core.t ? 2 : 4);
            cached.core = stepped.core = core;
            cached.count = stepped.count = 0;
            const uint64_t budget = 2000 + program.below(3000);
            const uint32_t restore_at = start ? program.below(20) : ~0u;

            for (uint32_t stretch = 0; cached.count < budget; ++stretch) {
                // Between stretches, as natives, DMA and the run loop would: interrupt requests, traps set and
                // cleared, code rewritten from outside, the memory restored.
                const uint32_t event = program.below(100);
                if (event < 8) {
                    cached.ram.irq_request |= 1;
                    stepped.ram.irq_request |= 1;
                } else if (event < 20) {
                    const uint32_t at = program.random_start(program.chance(50), false) + (program.chance(30) ? 2 : 0);
                    const bool on = program.chance(60);
                    for (Side* s : {&cached, &stepped}) {
                        if (on) s->ram.set_trap(at);
                        else s->ram.unset_trap(at);
                    }
                } else if (event < 30) {
                    const Patch p = program.random_patch();
                    const uint32_t how = program.below(8);
                    apply_patch(cached, p, how);
                    apply_patch(stepped, p, how);
                }
                if (stretch == restore_at) {
                    cached.ram.restore(*start);
                    stepped.ram.restore(*start);
                }
                const uint64_t limit =
                    std::min<uint64_t>(budget, cached.count + 1 + program.below(program.chance(50) ? 40 : 600));
                const arm::Stop a = cached.run(limit);
                const arm::Stop b = stepped.run(limit);
                bool alike = same_stop(a, b) && same_core(cached.core, stepped.core) && cached.count == stepped.count &&
                             cached.ram.irq_request == stepped.ram.irq_request &&
                             same_bytes(cached.ram, stepped.ram, data, 0x800);
                for (const Region& r : regions)
                    alike = alike && same_bytes(cached.ram, stepped.ram, r.base, r.slots * (r.thumb ? 2 : 4));
                if (!alike) {
                    const std::string where = fmt::format("seed {} run {} stretch {}", seed, run, stretch);
                    EXPECT_EQ(describe(a), describe(b)) << where;
                    EXPECT_EQ(registers(cached.core), registers(stepped.core)) << where;
                    EXPECT_EQ(cached.count, stepped.count) << where;
                    EXPECT_EQ(cached.ram.irq_request, stepped.ram.irq_request) << where;
                    FAIL() << where << ": the two sides differ (memory, if nothing above)";
                }
                if (a.reason == arm::Reason::Returned) break;
                for (Side* s : {&cached, &stepped}) {
                    if (a.reason == arm::Reason::Fault) s->core.r[15] += s->core.t ? 2 : 4;  // over the fault
                    if (a.reason == arm::Reason::Irq) s->ram.irq_request = 0;
                }
            }
        }
        ASSERT_TRUE(cached.ram.main == stepped.ram.main) << "seed " << seed;
        ASSERT_TRUE(cached.ram.itcm == stepped.ram.itcm) << "seed " << seed;
        ASSERT_TRUE(cached.ram.dtcm == stepped.ram.dtcm) << "seed " << seed;
        for (uint32_t page = 0; page < CodePages::page_count; ++page) {
            cached_pages += cached.ram.code_pages.holds_code(page);
            ASSERT_FALSE(stepped.ram.code_pages.holds_code(page));
        }
    }
    // The cached side did run from decoded blocks.
    EXPECT_GT(cached_pages, count);
}

// Flags that a block does not set because no later instruction of it sees them: sequences where a flag
// does survive an instruction that sets the others (LSL #0 and shifts by 0 keep C, logical operations take
// C from a shifter that may keep it, RRX and ADC read it, conditions read all), run with every start of flags.
TEST(BlockCache, FlagsKeptThroughInstructionsThatSetOthers) {
    struct Case {
        const char* name;
        const char* source;
        Isa isa;
    };
    const Case cases[] = {
        {"LSL #0 keeps C for ADC", "lsls r0, r1, #3\nlsls r2, r3, #0\nadcs r4, r5\nbx lr\n", Isa::Thumb},
        {"MOVS keeps C for SBC", "adds r0, r1, r2\nmovs r3, r4\nsbcs r5, r6\nbx lr\n", Isa::Thumb},
        {"a shift by a register of 0 keeps C", "lsrs r0, r1, #1\nlsls r2, r3\nadcs r4, r4\nbx lr\n", Isa::Thumb},
        {"MUL keeps C and V", "cmp r0, r1\nmuls r2, r3\nbhi 1f\nmovs r4, #1\n1: bvs 2f\nmovs r5, #1\n2: bx lr\n",
         Isa::Thumb},
        {"flags seen by a branch after dead ones",
         "adds r0, r1, r2\nsubs r3, r0, r4\nands r5, r6\nbge 1f\nmovs r7, #1\n1: bx lr\n", Isa::Thumb},
        {"a logical immediate without rotation keeps C",
         "adds r0, r1, r2\nands r3, r4, #0xFF\nadc r5, r5, r5\nbx lr\n", Isa::Arm},
        {"RRX reads C", "subs r0, r1, r2\nmov r5, r6, rrx\ncmp r7, r7\nbx lr\n", Isa::Arm},
        {"RRX of a load offset reads C", "subs r0, r1, r2\nldr r5, [pc, r6, rrx]\ncmp r7, r7\nbx lr\n", Isa::Arm},
        {"conditional instructions read every flag",
         "cmp r0, r1\naddgts r2, r3, r4\nmovle r5, #1\ncmp r6, r6\nbx lr\n", Isa::Arm},
        {"a multiply with S keeps C", "adds r0, r1, r2\nmuls r3, r4, r5\nadc r6, r6, r6\nbx lr\n", Isa::Arm},
        {"dead flags around a store", "adds r0, r1, r2\nstr r0, [sp, #-4]\ncmp r3, r4\nmovs r5, r6\nbx lr\n",
         Isa::Arm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> code = assemble(c.source, c.isa);
        Side cached, stepped;
        cached.cache.emplace();
        for (Side* s : {&cached, &stepped}) s->ram.put(code_base, code);
        std::mt19937 rng(7);
        for (uint32_t start = 0; start < 64; ++start) {
            arm::Core core;
            for (uint32_t i = 0; i < 13; ++i) core.r[i] = start & 16 ? uint32_t(rng()) : rng() % 4;
            core.r[13] = stack_top;
            core.r[14] = sentinel;
            core.n = start & 8, core.z = start & 4, core.c = start & 2, core.v = start & 1;
            core.control = 0x1F;
            core.t = c.isa == Isa::Thumb;
            core.r[15] = code_base;
            cached.core = stepped.core = core;
            cached.count = stepped.count = 0;
            const arm::Stop a = cached.run(1000), b = stepped.run(1000);
            ASSERT_EQ(describe(a), describe(b)) << start;
            ASSERT_EQ(registers(cached.core), registers(stepped.core)) << start;
            ASSERT_EQ(cached.count, stepped.count) << start;
        }
    }
}

// Code reached at addresses with the low bits set that the processor ignores (bit 0 in Thumb state, bits 0-1
// in ARM state): a call through an odd Thumb pointer with a lone BL suffix, a data-processing write of r15,
// a stretch started at such an address. Both ways run the instructions at the address with those bits
// clear, one after the other, and what the code sees of r15 there (MOV r0, pc and the link of a BL) is what
// the processor gives.
TEST(BlockCache, LowBitsOfACodeAddressAreIgnoredAsByTheProcessor) {
    struct Case {
        const char* name;
        const char* source;
        Isa isa;
        uint32_t start_bits;  // set in the start address
        uint32_t r0, r2;      // from the code's base
        uint64_t count;
    };
    // r7 keeps the sentinel to return to; r0 = pc where the code lands, r2 = the link of a BL after it.
    const Case cases[] = {
        {"BL LR through an odd Thumb pointer",
         "mov r7, lr\nadr r1, 1f\nadds r1, #1\nmov lr, r1\n.hword 0xF800\nmovs r2, #9\n.align 2\n"
         "1: mov r0, pc\nbl 2f\n2: mov r2, lr\nbx r7\n",
         Isa::Thumb, 0, 16, 19, 10},
        {"ADD pc, r1, #3 in ARM state",
         "mov r7, lr\nadr r1, 1f\nadd pc, r1, #3\nmov r2, #9\n1: mov r0, pc\nbl 2f\n2: mov r2, lr\nbx r7\n",
         Isa::Arm, 0, 24, 24, 7},
        {"a Thumb start with bit 0 set", "mov r7, lr\nmov r0, pc\nbl 1f\n1: mov r2, lr\nbx r7\n", Isa::Thumb, 1,
         6, 9, 6},
        {"an ARM start with bit 1 set", "mov r7, lr\nmov r0, pc\nbl 1f\n1: mov r2, lr\nbx r7\n", Isa::Arm, 2, 12,
         12, 5},
        {"an ARM start with bits 0-1 set", "mov r7, lr\nmov r0, pc\nbl 1f\n1: mov r2, lr\nbx r7\n", Isa::Arm, 3,
         12, 12, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Side cached, stepped;
        cached.cache.emplace();
        for (Side* s : {&cached, &stepped}) {
            s->ram.put(code_base, assemble(c.source, c.isa));
            s->core.r[13] = stack_top;
            s->core.r[14] = sentinel;
            s->core.control = 0x1F;
            s->core.t = c.isa == Isa::Thumb;
            s->core.r[15] = code_base | c.start_bits;
            const arm::Stop stop = s->run(1000);
            SCOPED_TRACE(s->cache ? "cached" : "stepped");
            EXPECT_EQ(describe(stop), describe(arm::Stop{}));
            EXPECT_EQ(s->core.r[0], code_base + c.r0);
            EXPECT_EQ(s->core.r[2], code_base + c.r2);
            EXPECT_EQ(s->count, c.count);
        }
        EXPECT_EQ(registers(cached.core), registers(stepped.core));
    }
}

}  // namespace
}  // namespace vl::test
