/*
 * Loads overlay images into guest memory and keeps two records of them in step: the guest's two
 * slot words and the machine's list of loaded address ranges. Loading finds the slot, has an
 * occupied one unloaded, replaces overlapping ranges, copies the image, clears its bss and runs
 * its initialisers before it writes the slot word. Unloading clears the slot word and the range
 * but leaves the bytes in memory. After each change to the list the overlay-6 traps must be
 * synchronised.
 */
#include "natives/overlay.hpp"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/diagnostic.hpp"
#include "common/files.hpp"
#include "common/text_encoding.hpp"
#include "machine/interp.hpp"
#include "machine/machine.hpp"
#include "natives/contract.hpp"
#include "natives/main_ram.hpp"
#include "natives/ports.hpp"

namespace vl::natives {

using Args = std::span<ext::Arg>;

namespace {

uint32_t word(const Machine& m, uint32_t addr) { return m.ram.read(addr, 4); }

// A VL_ variable whose value is valid text; anything else leaves the diagnostic off.
std::optional<std::string> text_variable(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    const std::string_view s(v);
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    // Lossy conversion alters invalid UTF-8, so a difference from the input means the value was
    // not valid text. A variable that is set but empty still counts as set.
    if (utf8_lossy(bytes) != s) return std::nullopt;
    return std::string(s);
}

// The slot an overlay id belongs to: the slot-0 list first; the terminator ends a list before it is
// compared, so the terminator itself never has a slot.
std::optional<uint32_t> slot_of(const Machine& m, uint32_t id) {
    // The literal points to two list addresses, one per slot, and each list is a run of id words
    // closed by no_overlay.
    const uint32_t lists = m.lit(overlay_lit::slot_lists);
    for (uint32_t slot = 0; slot < 2; ++slot) {
        for (uint32_t at = word(m, lists + 4 * slot);; at += 4) {
            const uint32_t v = word(m, at);
            if (v == no_overlay) break;
            if (v == id) return slot;
        }
    }
    return std::nullopt;
}

// The overlay-6 routines are served natively exactly while overlay 6 is listed as loaded.
void sync_overlay_6_traps(Machine& m) {
    bool loaded = false;
    // The traps are recomputed from the whole list, so calling this again without a change does no
    // harm.
    for (const auto& rec : m.loaded_overlays) loaded = loaded || rec[0] == overlay_6;
    for (uint32_t a : overlay_6_routines) {
        if (loaded) m.ram.set_trap(a);
        else m.ram.unset_trap(a);
    }
}

void zero_fill(Machine& m, uint32_t at, uint32_t count) {
    const MainRam mr(m.ram);
    // The block fill needs the entire range inside main RAM; otherwise each byte goes through the
    // memory map.
    if (mr.inside(at, count)) std::memset(mr.write_at(at, count), 0, count);
    else for (uint32_t i = 0; i < count; ++i) m.ram.set_u8(at + i, 0);
}

void dump(const Machine& m, const std::string& folder, uint32_t id, uint32_t base, uint64_t size) {
    std::vector<uint8_t> bytes(size);
    // Reads guest memory rather than the image, so the dump shows bss and what the initialisers
    // changed. Id 6 is written as ov06_ram.bin, and a failed write is just reported.
    for (uint64_t i = 0; i < size; ++i) bytes[i] = m.ram.u8(base + uint32_t(i));
    const std::filesystem::path path = std::filesystem::path(folder) / fmt::format("ov{:02}_ram.bin", id);
    if (auto written = files::write_atomic(path, bytes); !written)
        diagnostic::line(fmt::format("VL_DUMP_OVL: cannot write {}: {}\n", path.string(), written.error().message));
}

}  // namespace

uint32_t overlay_load(Machine& m, Subsystems& hook, Args a) {
    uint32_t id = arg(a, 0);
    // no_overlay as the argument stands for the overlay named in the second word of the guest's
    // current-overlay record.
    if (id == no_overlay) id = word(m, m.lit(overlay_lit::load_current) + 4);
    const auto slot = slot_of(m, id);
    if (!slot) return 0;
    const uint32_t slot_at = m.lit(overlay_lit::load_slots) + 4 * *slot;
    if (word(m, slot_at) != no_overlay) {
        // Passing no_overlay makes overlay_unload take the id from its own current-overlay word.
        ext::Arg current = ext::Arg::of(no_overlay);
        overlay_unload(m, hook, std::span(&current, 1));
    }
    const auto image = m.rom.overlays.find(id);
    // With no image for the id, the slot is still marked, so overlay_is_loaded answers 1 although
    // nothing was copied or listed.
    if (image == m.rom.overlays.end()) {
        m.ram.write(slot_at, id, 4);
        return 0;
    }
    const uint32_t base = image->second.base;
    const std::vector<uint8_t>& bytes = image->second.bytes;
    const uint32_t length = uint32_t(bytes.size());
    const auto facts_at = m.rom.overlay_facts.find(id);
    const std::optional<OverlayFacts> facts =
        facts_at == m.rom.overlay_facts.end() ? std::nullopt : std::optional(facts_at->second);
    const uint32_t bss = facts ? facts->bss : 0;

    // The sum is formed in 64 bits so that it cannot wrap before the overlap test.
    const uint64_t end = uint64_t(base) + length + bss;
    m.profile_flush();  // the counts so far belong to the overlays loaded until now
    // Ranges are half-open: a record is kept if it ends at or before base or starts at or after
    // end. One that ends exactly at base therefore stays.
    std::erase_if(m.loaded_overlays, [&](const auto& rec) { return !(rec[2] <= base || rec[1] >= end); });
    m.loaded_overlays.push_back({id, base, uint32_t(end)});
    sync_overlay_6_traps(m);

    m.ram.put(base, bytes);
    if (facts) {
        // The bss must be cleared before the initialisers run, as they may store into it. Without
        // facts for the overlay, neither step takes place.
        zero_fill(m, base + length, bss);
        if (text_variable("VL_DEBUG_OVL"))
            diagnostic::line(fmt::format("frame {}: overlay {} loaded at {:#x} ({} bytes, bss {:#x}), sinit "
                                         "{:#x}..{:#x}\n",
                                         m.frames, id, base, length, bss, facts->sinit_start, facts->sinit_end));
        // The initialisers run up to the end of their own table.
        for (uint64_t at = facts->sinit_start; at < facts->sinit_end; at += 4) {
            // Zero entries in the table are skipped. The code, the cleared bss and the traps are
            // in place by now, but the slot word gets this id only after the last initialiser
            // returns.
            const uint32_t fn = word(m, uint32_t(at));
            if (fn != 0) interp::interpret(m, hook, fn, {});
        }
        if (const auto folder = text_variable("VL_DUMP_OVL")) dump(m, *folder, id, base, uint64_t(length) + bss);
    }
    m.ram.write(slot_at, id, 4);
    return 0;
}

uint32_t overlay_unload(Machine& m, Subsystems&, Args a) {
    uint32_t id = arg(a, 0);
    if (id == no_overlay) id = word(m, m.lit(overlay_lit::unload_current) + 4);
    const auto slot = slot_of(m, id);
    if (!slot) return 0;
    const uint32_t slot_at = m.lit(overlay_lit::unload_slots) + 4 * *slot;
    // An overlay that is not in its slot is left alone, so a repeated unload changes nothing.
    if (word(m, slot_at) != id) return 0;
    m.ram.write(slot_at, no_overlay, 4);
    m.profile_flush();
    std::erase_if(m.loaded_overlays, [&](const auto& rec) { return rec[0] == id; });
    sync_overlay_6_traps(m);
    return 0;
}

uint32_t overlay_is_loaded(Machine& m, Subsystems&, Args a) {
    const uint32_t slots = m.lit(overlay_lit::is_loaded_slots);
    const uint32_t id = arg(a, 0);
    // Asking for no_overlay returns 1 when at least one slot is empty, since an empty slot holds
    // that value.
    return word(m, slots) == id || word(m, slots + 4) == id ? 1 : 0;
}

namespace {
const Port ports[] = {
    {"overlay_load", overlay_load},
    {"overlay_unload", overlay_unload},
    {"overlay_is_loaded", overlay_is_loaded},
};
}  // namespace

const std::span<const Port> overlay_ports{ports};

}  // namespace vl::natives
