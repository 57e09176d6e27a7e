// The enhanced-texture atlas: content keys of the frame's textures, a mod or an FSR enlargement made once
// per key in parallel, packed into one big texture in rows, and found again by key in later frames.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "common/diagnostic.hpp"
#include "common/pools.hpp"
#include "gfx/vram.hpp"
#include "machine/ram.hpp"
#include "present/gpu3d.hpp"
#include "present/texcache.hpp"

namespace vl::gpu3d {

namespace atlas {

// The sum is taken in 64 bits so it cannot wrap. A row from 3000 with height 100 ends at 3100 and
// asks for a reset, while one ending exactly at 3072 does not. The texels below that line are left
// as room for the new pictures of one frame.
bool needs_reset(const Packing& p, size_t entry_count) {
    return uint64_t(p.cursor_y) + p.row_height > reset_line || entry_count > reset_line;
}

// Works on copies and writes the cursor back only once the picture is known to fit. `entry_count`
// includes the blank entry at index 0.
std::optional<Entry> place(Packing& p, size_t entry_count, uint32_t width, uint32_t height) {
    uint64_t x = p.cursor_x, y = p.cursor_y, row = std::max(p.row_height, height);
    // Too wide for the rest of the row, so a new row starts below the highest picture of this one.
    // With the cursor at 4000, a width of 128 would reach 4128, past 4096, so the picture goes to
    // x = 0.
    if (x + width > size) {
        x = 0;
        y = uint64_t(p.cursor_y) + p.row_height;
        row = height;
    }
    if (y + height > size || width > size || entry_count >= max_entries) return std::nullopt;
    p.cursor_x = uint32_t(x + width);
    p.cursor_y = uint32_t(y);
    p.row_height = uint32_t(row);
    return Entry{uint32_t(x), uint32_t(y), width, height};
}

}  // namespace atlas

// Keys, entries and packing must be cleared together: a key left behind would point at an entry
// whose texels may since have been overwritten.
void TexCache::reset() {
    keys_.clear();
    entries_.clear();
    packing_ = {};
}

void TexCache::set_folders(std::optional<std::filesystem::path> mods, std::shared_ptr<const texcache::Dumps> dumps) {
    mods_dir_ = std::move(mods);
    dumps_ = std::move(dumps);
}

void TexCache::set_params(const texcache::Params& params) {
    params_ = params;
    // Content keys do not depend on the parameters, so without this reset the old enlargements
    // would still be found.
    reset();
}

namespace {

// One texture to be made; when several pairs share a key, the first in sorted order supplies the
// two words used to decode it.
struct Job {
    uint64_t key = 0;
    uint32_t param = 0;
    uint32_t palette_base = 0;
};

// The finished picture of the job at the same index; `ms` is used only for the log.
struct Made {
    std::vector<uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
    double ms = 0;
};

std::string mappings_text(const Vram& vram) {
    std::string s = "[";
    for (size_t b = 0; b < 4; ++b) s += (b ? ", " : "") + vram.mappings[b].debug();
    return s + "]";
}

}  // namespace

Result<EntryMap> TexCache::update(gpu::Queue& queue, const raster3d::PreparedFrame& prepared, const Ram& ram,
                          const raster3d::TexelMemory& mem) {
    // 1. Start afresh once the atlas is mostly used.
    if (atlas::needs_reset(packing_, entries_.size())) reset();

    // 2. Pairs whose texture lies in a slot of banks A-D that never held a capture at resolution.
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (const auto& p : prepared.polys) {
        const uint32_t param = p.poly->teximage_param;
        // Bits 14-15 of the parameter word select a 128 KiB slot, as the low 16 bits are an
        // address in units of 8 bytes: 0x4000 gives 0x20000, which is slot 1.
        const uint32_t slot = (param >> 14) & 3;
        bool any = false, captured = false;
        for (uint32_t b = 0; b < 4; ++b) {
            const Mapping m = ram.vram.mappings[b];
            if (m.tag != Mapping::Tag::TexImage || m.payload != slot) continue;
            any = true;
            // One bank with a capture is enough to rule the slot out, even when other banks are
            // mapped there too.
            captured = captured || (captured_ >> b) & 1;
        }
        if (any && !captured) pairs.emplace_back(param, p.poly->pltt_base);
    }
    // Sorting lets unique drop repeats and makes the job order, and so the packing, independent of
    // the order of the polygons.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

    // 3-4. Keys, and one job per new key.
    std::vector<std::pair<uint64_t, uint64_t>> keyed;  // pair -> key
    std::vector<Job> jobs;
    for (const auto& [param, pb] : pairs) {
        const auto key = texcache::key(mem.image, mem.palette, param, pb);
        if (!key) continue;
        // Recorded before the checks for known keys, so that pairs whose texture is already in the
        // atlas, or shares a job, still get their entry in the result.
        keyed.emplace_back(pair_key(param, pb), *key);
        if (keys_.contains(*key)) continue;
        if (std::any_of(jobs.begin(), jobs.end(), [&](const Job& j) { return j.key == *key; })) continue;
        jobs.push_back({*key, param, pb});
    }

    // 5. Decode, dump, mod or FSR, in parallel; results in job order.
    std::vector<Made> made(jobs.size());
    const auto names = names_;
    const auto mods = mods_dir_;
    const auto dumps = dumps_;
    const float sharpness = params_.tex_sharpness, denoise = params_.tex_denoise;
    // Each call writes only `made[i]`, which was sized beforehand, so the workers need no lock.
    // The members they use are copied to locals first.
    pools::parallel_for(jobs.size(), [&](size_t i) {
        const auto start = std::chrono::steady_clock::now();
        const Job& job = jobs[i];
        std::optional<std::string> name;
        if (auto it = names->find(job.key); it != names->end()) name = it->second;
        const texcache::Image image = texcache::decode(mem, job.param, job.palette_base);
        if (dumps) dumps->dump("textures", job.key, name, image);
        // A mod replaces the enlargement entirely, so FSR runs only when none was loaded.
        Made& out = made[i];
        std::optional<texcache::ModImage> mod;
        if (mods) mod = texcache::load_mod(*mods, "textures", job.key, name);
        if (mod) {
            out.rgba = std::move(mod->rgba);
            out.width = mod->width;
            out.height = mod->height;
        } else {
            const texcache::Image big = texcache::fsr(image, job.param, sharpness, denoise);
            out.rgba = texcache::to_rgba8(big);
            out.width = big.width;
            out.height = big.height;
        }
        out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    });

    // 6. Placement, in job order, so the packing never depends on thread timing.
    const bool log = std::getenv("VL_TEX_LOG") != nullptr;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Job& job = jobs[i];
        Made& m = made[i];
        if (log) {
            auto it = names_->find(job.key);
            const uint32_t at = (job.param & 0xFFFF) * 8;
            diagnostic::line(fmt::format("texture {:016x} ({}): -> {}x{} in {:.2f} ms; at {:#x} (slot {}), banks {}, "
                                         "captured {:#b}\n",
                                         job.key, it != names_->end() ? it->second : "unnamed", m.width, m.height,
                                         m.ms, at, at >> 17, mappings_text(ram.vram), captured_));
        }
        // An empty or short picture is left out before it takes any space. Its key stays unknown,
        // so a later frame that uses the texture makes it again; the same goes for one that finds
        // no room.
        if (m.width == 0 || m.height == 0 || m.rgba.size() < size_t(m.width) * m.height * 4) continue;
        const auto e = atlas::place(packing_, entries_.size(), m.width, m.height);
        if (!e) continue;
        // Index 0 is taken by a blank entry, so real pictures are numbered from 1.
        if (entries_.empty()) entries_.push_back({});
        const uint32_t index = uint32_t(entries_.size());
        const std::array<uint32_t, 4> rec{e->x, e->y, e->width, e->height};
        if (auto w = queue.write_texture(atlas_, e->x, e->y, e->width, e->height, m.rgba, e->width * 4); !w)
            return std::unexpected(w.error());
        // The record is four words, 16 bytes, and its position in the buffer is the index stored
        // under the key.
        if (auto w = queue.write_buffer(ent_, uint64_t(index) * 16, {reinterpret_cast<const uint8_t*>(rec.data()), 16});
            !w)
            return std::unexpected(w.error());
        entries_.push_back(*e);
        // The key is stored only after both writes have succeeded, so no key leads to an entry
        // that was not written.
        keys_[job.key] = index;
    }

    // 7. The entry of every pair whose key has one, wherever in VRAM it lies now.
    EntryMap out;
    // Pairs without an entry are simply missing from the map; two pairs with the same content get
    // the same index.
    for (const auto& [pk, key] : keyed)
        if (auto it = keys_.find(key); it != keys_.end()) out[pk] = it->second;
    return out;
}

}  // namespace vl::gpu3d
