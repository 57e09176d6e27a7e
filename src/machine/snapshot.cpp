/*
 * Copies a Ram's memory out, writes such a copy back in place, and lists where live memory departs
 * from it. The byte regions are compared by address, video memory by bank, and the IO bytes by
 * merging two sorted lists. The graphics state and the pending interrupt word are saved and
 * restored but not compared.
 */
#include "machine/snapshot.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/error.hpp"
#include "machine/ram.hpp"

namespace vl {

RamSnapshot Ram::snapshot() const {
    return RamSnapshot{main, dtcm, itcm, pal, oam, vram, io, gx, irq_request};
}

void Ram::restore(const RamSnapshot& s) {
    auto copy_back = [](std::vector<uint8_t>& region, const std::vector<uint8_t>& saved, std::string_view name) {
        // The buffers stay where they are: views of the memory made before the restore stay valid.
        if (region.size() != saved.size())
            broken_invariant(fmt::format("restoring {} of {} bytes over {} bytes", name, saved.size(), region.size()));
        // Copying into the existing storage rather than assigning the vector is what keeps its
        // address.
        std::copy(saved.begin(), saved.end(), region.begin());
    };
    copy_back(main, s.main, "main");
    copy_back(dtcm, s.dtcm, "dtcm");
    copy_back(itcm, s.itcm, "itcm");
    copy_back(pal, s.pal, "pal");
    copy_back(oam, s.oam, "oam");
    vram = s.vram;
    io = s.io;
    gx = s.gx;
    irq_request = s.irq_request;
    // Code pages describe memory as it was before the copy, so they are dropped once the new bytes
    // are in.
    code_pages.drop_all();
}

// Addresses from window_lo up to but not including window_hi are ignored in the five byte regions;
// equal bounds ignore nothing. The window does not apply to video memory or IO.
std::vector<RamDifference> Ram::differences(const RamSnapshot& s, uint32_t window_lo, uint32_t window_hi) const {
    std::vector<RamDifference> out;
    struct Region {
        std::string_view name;
        const std::vector<uint8_t>& now;
        const std::vector<uint8_t>& then;
        uint32_t base;
    };
    const Region regions[] = {
        {"main", main, s.main, ram::main_base}, {"dtcm", dtcm, s.dtcm, ram::dtcm_base},
        {"itcm", itcm, s.itcm, ram::itcm_base}, {"pal", pal, s.pal, ram::pal_base},
        {"oam", oam, s.oam, ram::oam_base},
    };
    for (const Region& r : regions) {
        const size_t n = std::min(r.now.size(), r.then.size());
        uint64_t count = 0;
        uint32_t lowest = 0;
        for (size_t i = 0; i < n; ++i) {
            if (r.now[i] == r.then[i]) continue;
            const uint32_t a = r.base + uint32_t(i);
            if (a >= window_lo && a < window_hi) continue;
            // The scan ascends, so the first difference counted is also the lowest address.
            if (count++ == 0) lowest = a;
        }
        if (count) out.push_back({r.name, lowest, count});
    }
    for (size_t b = 0; b < vram.banks.size(); ++b) {
        const auto& now = vram.banks[b];
        const auto& then = s.vram.banks[b];
        const size_t n = std::min(now.size(), then.size());
        uint64_t count = 0;
        // Each comparison adds 0 or 1.
        for (size_t i = 0; i < n; ++i) count += now[i] != then[i];
        if (count) out.push_back({"vram", uint32_t(b), count});
    }
    // IO bytes: held by one map only, or by both with different values; both lists are in address order.
    const auto now = io.entries();
    const auto then = s.io.entries();
    uint64_t count = 0;
    uint32_t lowest = 0;
    auto differs = [&](uint32_t a) {
        if (count++ == 0) lowest = a;
    };
    size_t i = 0, j = 0;
    // A merge by address: with 0x10 and 0x12 now and only 0x12 then, 0x10 counts as a difference
    // at once and the values at 0x12 are compared. The end tests come first so that neither list
    // is read past its end.
    while (i < now.size() || j < then.size()) {
        if (j == then.size() || (i < now.size() && now[i].first < then[j].first)) {
            differs(now[i++].first);
        } else if (i == now.size() || then[j].first < now[i].first) {
            differs(then[j++].first);
        } else {
            if (now[i].second != then[j].second) differs(now[i].first);
            ++i;
            ++j;
        }
    }
    if (count) out.push_back({"io", lowest, count});
    return out;
}

}  // namespace vl
