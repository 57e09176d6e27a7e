/*
 * Presents each pass in two steps: after_pass remakes the pass's display capture and keeps it as a
 * shadow, then screens composes both 2D engines with the shadows that still match VRAM. Both steps
 * take the console road when plain() holds; otherwise they try the GPU and fall back to the CPU.
 * With smooth motion, after_pass also sets aside a halfway capture, which screens writes into VRAM
 * for the length of its call. What passes between the steps lives in state_. Where both locks are
 * held, lock_ is taken before gpu_lock_, and keeping that order avoids a deadlock.
 */
#include "present/present.hpp"

#include <cmath>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "common/diagnostic.hpp"
#include "common/error.hpp"
#include "common/pools.hpp"
#include "gfx/ppu_compose.hpp"
#include "gfx/raster3d_inputs.hpp"
#include "machine/ram.hpp"

namespace vl::present {

namespace {

constexpr uint32_t power_control = 0x04000304;
constexpr uint32_t bank_bytes = 0x20000;

// Red goes to bits 0-4, green to 5-9 and blue to 10-14; bit 15 marks the pixel as drawn.
// Components 31, 0, 31 give 0xFC1F.
uint16_t word555(const float* p) {
    auto c = [](float v) { return uint16_t(texcache::quantise(v, 31.0f)); };
    return uint16_t(c(p[0]) | c(p[1]) << 5 | c(p[2]) << 10 | 0x8000);
}

// The bank of a display copy that captures write, checked: a copy always carries banks A-D whole.
std::vector<uint8_t>& capture_bank(Ram& copy, uint32_t bank) {
    if (bank > 3 || copy.vram.banks[bank].size() < bank_bytes)
        broken_invariant(fmt::format("display copy without capture bank {}", bank));
    return copy.vram.banks[bank];
}

// The words that the capture area of `control` holds in its bank, in capture order; offsets wrap in the bank.
std::vector<ppu::CaptureWrite> capture_area(const Ram& copy, uint32_t control) {
    const uint32_t bank = (control >> 16) & 3;
    const uint32_t base = ((control >> 18) & 3) * 0x8000;
    const auto [w, h] = ppu::capture_size(control);
    const std::vector<uint8_t>& b = copy.vram.banks[bank];
    if (b.size() < bank_bytes) broken_invariant(fmt::format("display copy without capture bank {}", bank));
    std::vector<ppu::CaptureWrite> out(size_t(w) * h);
    for (uint32_t i = 0; i < w * h; ++i) {
        // For start field 3 the base is 0x18000, so word 0x4000 would fall at 0x20000 and wraps to
        // offset 0. Offsets are even, so off + 1 stays in the bank too.
        const uint32_t off = (base + 2 * i) & (bank_bytes - 1);
        out[i] = ppu::CaptureWrite{off, uint16_t(b[off] | b[off + 1] << 8)};
    }
    return out;
}

// The capture of `control` made again at the console's resolution with `frame` as its 3D layer.
ppu::CaptureImage console_capture(const Ram& copy, uint32_t control, const Frame& frame) {
    // VRAM holds console-size words, so a capture meant for a bank uses the console layer whatever
    // the resolution factor is.
    return ppu::capture_image(copy, control, console_layer(copy, frame));
}

// Prints what stopped a presentation job; the job's pictures fall back to the previous ones.
void report(const char* job, const char* what) {
    diagnostic::line(fmt::format("presentation {} failed: {}\n", job, what));
}

}  // namespace

// Polygons are paired by index, so the same scene sent in another order may count as different.
// That is intended strictness: midway pairs them the same way and would blend unrelated vertices.
bool same_structure(const Frame& prev, const Frame& cur) {
    if (prev.polys.empty() || prev.polys.size() != cur.polys.size()) return false;
    for (size_t i = 0; i < prev.polys.size(); ++i) {
        const Poly& a = prev.polys[i];
        const Poly& b = cur.polys[i];
        if (a.count != b.count || a.polygon_attr != b.polygon_attr || a.teximage_param != b.teximage_param ||
            a.pltt_base != b.pltt_base)
            return false;
    }
    return true;
}

Frame midway(const Frame& prev, const Frame& cur) {
    // Starting from the newer frame keeps its attributes and everything else that is not a vertex
    // value. Polygons without a partner in the older frame stay where they are.
    Frame out = cur;
    for (size_t i = 0; i < out.polys.size() && i < prev.polys.size(); ++i) {
        Poly& p = out.polys[i];
        const uint32_t n = std::min<uint32_t>(p.count, uint32_t(p.corner.size()));
        for (uint32_t v = 0; v < n; ++v) {
            const Vertex& a = prev.polys[i].corner[v];
            Vertex& c = p.corner[v];
            auto mid = [](double before, double now) { return before + (now - before) * 0.5; };
            // The whole vertex is built from the old values before c is overwritten. An x of 10
            // before and 20 now gives 15.
            c = Vertex{mid(a.x, c.x), mid(a.y, c.y), mid(a.z, c.z), mid(a.w, c.w), mid(a.s, c.s),
                       mid(a.t, c.t), mid(a.r, c.r), mid(a.g, c.g), mid(a.b, c.b)};
        }
    }
    return out;
}

std::vector<uint16_t> console_layer(const Ram& copy, const Frame& frame) {
    raster3d::Target t = raster3d::Target::band(256, 0, 192, RenderOptions{1, false, false, false});
    t.draw(copy, frame);
    return t.layer();
}

// A factor of 0 is taken as 1, here and in set, because picture sizes are multiples of it and
// would become empty.
Present::Present(uint64_t res, bool smooth_motion) : res_(res == 0 ? 1 : res), smooth_motion_(smooth_motion) {}

void Present::set(uint64_t res, RenderOptions options, bool anti_aliasing) {
    std::lock_guard g(lock_);
    res_ = res == 0 ? 1 : res;
    options_ = options;
    anti_aliasing_ = anti_aliasing;
    // Layers, shadows and the last good pictures are sized by the old factor. Clearing last_ as
    // well keeps a later failure in screens from returning pictures of the wrong size.
    state_ = State{};
    last_ = Screens{};
    failed_ = false;
}

void Present::set_textures(std::optional<std::filesystem::path> mods, std::optional<std::filesystem::path> dumps) {
    std::lock_guard g(lock_);
    mods_dir_ = std::move(mods);
    dumps_ = dumps ? std::make_shared<const texcache::Dumps>(std::move(*dumps)) : nullptr;
    std::lock_guard gl(gpu_lock_);
    // The folders are also kept in members, so a renderer opened later by use_gpu receives the
    // same ones.
    if (gpu_) gpu_->tex_cache().set_folders(mods_dir_, dumps_);
}

void Present::set_names(TextureNames names) {
    std::lock_guard g(lock_);
    texture_names_ = std::make_shared<const TextureNames>(std::move(names));
    std::lock_guard gl(gpu_lock_);
    if (gpu_) gpu_->tex_cache().set_names(texture_names_);
}

void Present::set_plane_names(PlaneNames names) {
    std::lock_guard g(lock_);
    plane_names_ = std::make_shared<const PlaneNames>(std::move(names));
}

void Present::set_smooth_motion(bool on) {
    std::lock_guard g(lock_);
    smooth_motion_ = on;
}

void Present::set_params(const texcache::Params& params) {
    std::lock_guard g(lock_);
    // Unchanged values return early, since new_params would make every plane be enhanced again for
    // nothing.
    if (params == params_) return;
    params_ = params;
    state_.planes.new_params();  // every plane is enhanced again with the new values
    std::lock_guard gl(gpu_lock_);
    if (gpu_) gpu_->tex_cache().set_params(params_);
}

std::optional<std::string> Present::use_gpu(bool on, const gpu::InstanceOptions& options) {
    std::lock_guard g(lock_);
    std::optional<std::string> name;
    {
        std::lock_guard gl(gpu_lock_);
        if (!on) {
            gpu_.reset();
        } else if (!gpu_) {
            // When a renderer is already open it is kept and the options are not used. A failed
            // open leaves gpu_ null, so no name is returned.
            gpu_ = gpu3d::Gpu3d::open(options);
            if (gpu_) {
                gpu3d::TexCache& tc = gpu_->tex_cache();
                tc.set_folders(mods_dir_, dumps_);
                tc.set_params(params_);
                tc.set_names(texture_names_);
            }
        }
        if (gpu_) name = gpu_->name();
    }
    // Shadows made on the GPU carry no pixels of their own, as their pictures lie in pool slots,
    // and those made on the CPU do carry them. Neither kind may outlive a change of renderer. The
    // pending capture holds console words and can stay.
    state_.cpu_layer.reset();
    state_.gpu_layer_swap.reset();
    state_.bank_shadows.clear();
    state_.pass_shadow.reset();
    state_.planes.forget_slots();
    state_.sprites.forget_slots();
    return name;
}

bool Present::has_gpu() const {
    std::lock_guard gl(gpu_lock_);
    return gpu_ != nullptr;
}

std::vector<std::string> Present::gpu_validation_messages() const {
    std::lock_guard gl(gpu_lock_);
    return gpu_ ? gpu_->validation_messages() : std::vector<std::string>{};
}

void Present::drop_gpu(const Error& e) {
    // A lost device stays lost: the CPU draws from here on.
    diagnostic::line(fmt::format("{}; drawing on the CPU from here on\n", e.message));
    // References into the renderer are dead after this, so callers must return without touching
    // them. Later calls find gpu_ null and take the CPU road until use_gpu opens another.
    gpu_.reset();
    state_.gpu_layer_swap.reset();
}

std::optional<Layer> Present::raster_gpu(const Ram& copy, const Frame& frame) {
    std::lock_guard gl(gpu_lock_);
    if (!gpu_) return std::nullopt;
    auto drawn = gpu_->draw(copy, frame, res_, anti_aliasing_ ? 2 : 1, options_);
    if (!drawn) {
        drop_gpu(drawn.error());
        return std::nullopt;
    }
    return Layer{std::move(drawn->words), std::move(drawn->coverage)};
}

bool Present::plain() const {
    // An outline of 1 is the console's own width and counts as off. Anti-aliasing alone is enough
    // to leave the console road, even at factor 1.
    return res_ < 2 && !anti_aliasing_ && !options_.filtering && !options_.smooth_toon && !options_.enhanced &&
           options_.outline == 1;
}

Layer Present::raster(const Ram& copy, const Frame& frame) {
    raster3d::Target t;
    return raster_into(t, copy, frame);
}

Layer Present::raster_into(raster3d::Target& t, const Ram& copy, const Frame& frame) {
    if (auto layer = raster_gpu(copy, frame)) return std::move(*layer);
    // Anti-aliasing draws at twice the factor in both directions and layer_aa(2) brings it back:
    // factor 4 draws 2048 x 1536 and returns 1024 x 768.
    const uint64_t s = anti_aliasing_ ? res_ * 2 : res_;
    // A draw clears every row it renders, so a kept target of the right size needs no clearing here.
    if (t.width != 256 * s || t.height != 192 * s || t.first_row != 0)
        t = raster3d::Target::band(256 * s, 0, 192 * s, options_);
    // A kept target may have been made under other options, so they are set on each call. The
    // outline is doubled with anti-aliasing because the reduction halves it again.
    t.options = options_;
    t.options.outline = anti_aliasing_ ? options_.outline * 2 : options_.outline;
    t.draw(copy, frame);
    if (anti_aliasing_) {
        raster3d::LayerAa aa = t.layer_aa(2);
        return Layer{std::move(aa.words), std::move(aa.coverage)};
    }
    Layer out{std::vector<uint16_t>(size_t(t.width * t.height)), std::nullopt};
    pools::parallel_for(size_t(t.height), [&](size_t y) {
        const float* row = t.colour.data() + y * t.width * 4;
        uint16_t* dst = out.words.data() + y * t.width;
        // Alpha decides whether a pixel was drawn, so a drawn black pixel becomes 0x8000 and an
        // empty one 0. Each job writes its own row, so the rows need no lock.
        for (uint64_t x = 0; x < t.width; ++x) dst[x] = row[x * 4 + 3] > 0 ? word555(row + x * 4) : 0;
    });
    return out;
}

std::vector<uint16_t> Present::shadow(const Ram& copy, uint32_t control, const Frame& frame,
                                      std::span<const ppu::Shadow* const> shadows) {
    raster3d::Target t;
    return shadow_into(t, copy, control, frame, shadows);
}

std::vector<uint16_t> Present::shadow_into(raster3d::Target& t, const Ram& copy, uint32_t control,
                                           const Frame& frame, std::span<const ppu::Shadow* const> shadows) {
    const Layer layer = raster_into(t, copy, frame);
    ppu::Hi hi;
    hi.shadows.assign(shadows.begin(), shadows.end());
    hi.scale = uint32_t(res_);
    hi.layer = layer.words;
    if (layer.coverage) hi.coverage = *layer.coverage;
    return ppu::capture_image_hi(copy, control, hi);
}

void Present::after_pass(const Ram& copy, std::optional<uint32_t> control) {
    std::lock_guard g(lock_);
    // Cleared even when the pass captured nothing, since a smoothed capture belongs only to the
    // pass that made it.
    state_.pending_capture.reset();
    state_.pass_shadow.reset();
    failed_ = false;
    if (!control) return;
    try {
        pools::isolate([&] { after_pass_body(copy, *control); });
    } catch (const std::exception& e) {
        // Whatever this pass managed to set up is dropped: its redraws show the game's own capture.
        state_.pending_capture.reset();
        state_.pass_shadow.reset();
        failed_ = true;
        report("after a pass", e.what());
    }
}

void Present::after_pass_body(const Ram& copy, uint32_t control) {
    // Bit 31 is left out, so 0x80330010 and 0x00330010 share one entry. Geometry is compared with
    // the last capture of the same key, which lets captures with different settings alternate
    // without disturbing each other.
    const uint32_t key = control & 0x7FFFFFFF;
    const uint32_t bank = (control >> 16) & 3;
    const auto [w, h] = ppu::capture_size(control);
    const Frame& current = copy.gx.frame;

    std::optional<Frame> smoothed;
    if (smooth_motion_) {
        const auto prev = state_.capture_geometry.find(key);
        if (prev != state_.capture_geometry.end() && same_structure(prev->second, current))
            smoothed = midway(prev->second, current);
    }

    if (plain()) {
        if (smoothed) {
            ppu::CaptureImage img = console_capture(copy, control, *smoothed);
            state_.pending_bank = img.bank;
            state_.pending_capture = std::move(img.writes);
        }
    } else if (!after_pass_gpu(copy, control, smoothed)) {
        std::vector<const ppu::Shadow*> shadows;
        // The earlier shadow of the bank being captured into is used only if it still matches the
        // copy's VRAM; those of other banks are passed on without this test.
        for (const auto& [b, s] : state_.bank_shadows)
            if (b != bank || s.current(copy.vram)) shadows.push_back(&s);
        std::vector<uint16_t> own_hi, smooth_hi;
        // The two jobs run at once, so each needs its own target. Both read shadows through
        // pointers into bank_shadows, so that map may change only after they finish. gpu_lock_
        // must be free here, because raster_gpu takes it.
        pools::parallel_pair([&] { own_hi = shadow_into(targets_[0], copy, control, current, shadows); },
                             [&] {
                                 if (smoothed) smooth_hi = shadow_into(targets_[1], copy, control, *smoothed, shadows);
                             });
        state_.bank_shadows[bank] = ppu::Shadow{capture_area(copy, control), std::move(own_hi), bank, w, bank};
        {
            // Textures in a bank that holds a capture at resolution are drawn from their console texels.
            std::lock_guard gl(gpu_lock_);
            if (gpu_) gpu_->tex_cache().add_captured(bank);
        }
        if (smoothed) {
            ppu::CaptureImage img = console_capture(copy, control, *smoothed);
            // The shadow copies img.writes, so it must be built before the words are moved into
            // pending_capture below.
            state_.pass_shadow = ppu::Shadow{img.writes, std::move(smooth_hi), img.bank, w, 4};
            state_.pending_bank = img.bank;
            state_.pending_capture = std::move(img.writes);
        }
    }
    // The real frame is stored, not the smoothed one, so halfway positions never build on each
    // other. A pass that throws earlier leaves the previous geometry in place.
    state_.capture_geometry[key] = current;
}

bool Present::after_pass_gpu(const Ram& copy, uint32_t control, const std::optional<Frame>& smoothed) {
    std::lock_guard gl(gpu_lock_);
    if (!gpu_) return false;
    gpu3d::Gpu3d& g = *gpu_;
    const uint32_t bank = (control >> 16) & 3;
    const uint32_t w = ppu::capture_size(control).first;
    const uint32_t s = uint32_t(res_);
    const uint64_t k = anti_aliasing_ ? 2 : 1;
    // The steps sit in a lambda so that a failure in any of them leads to the one place below that
    // drops the renderer and clears the half-made results.
    auto run = [&]() -> Result<void> {
        // Textures in a bank that holds a capture at resolution are drawn from their console texels.
        g.tex_cache().add_captured(bank);
        auto planes = plane_slots(copy, false);
        if (!planes) return std::unexpected(planes.error());
        std::vector<const ppu::Shadow*> shadows;
        for (const auto& [b, sh] : state_.bank_shadows)
            if (b != bank || sh.current(copy.vram)) shadows.push_back(&sh);
        const ppu::Records records = ppu::records(copy, ppu::Engine::A, shadows, true, (*planes)[0], {});
        // Widths are set before capture_hi because it receives the table. Slot 4 gets its width
        // even when no smoothed capture follows.
        state_.slot_cw[bank] = w;
        state_.slot_cw[4] = w;
        // Captures draw into layer 1 and screens_gpu into layer 0, so the display layer remembered
        // by gpu_layer_swap survives a capture.
        if (auto d = g.draw_layer(copy, copy.gx.frame, res_, k, options_, 1); !d) return std::unexpected(d.error());
        auto done = g.capture_hi(s, records, control, true, 1, bank, state_.slot_cw);
        if (!done) return std::unexpected(done.error());
        // A false value is not an error: no picture was made at the factor, so a shadow left from
        // an earlier capture must go. On success the pixel list stays empty, as the picture is in
        // the pool slot.
        if (*done) state_.bank_shadows[bank] = ppu::Shadow{capture_area(copy, control), {}, bank, w, bank};
        else state_.bank_shadows.erase(bank);  // later pictures show the bank's console words
        if (smoothed) {
            // This replaces the contents of layer 1, so the pass's own capture has to be finished
            // first.
            if (auto d = g.draw_layer(copy, *smoothed, res_, k, options_, 1); !d) return std::unexpected(d.error());
            ppu::CaptureImage img = console_capture(copy, control, *smoothed);
            auto in_pass_slot = g.capture_hi(s, records, control, true, 1, 4, state_.slot_cw);
            if (!in_pass_slot) return std::unexpected(in_pass_slot.error());
            if (*in_pass_slot) state_.pass_shadow = ppu::Shadow{img.writes, {}, img.bank, w, 4};
            state_.pending_bank = img.bank;
            state_.pending_capture = std::move(img.writes);
        }
        return {};
    };
    if (auto r = run(); !r) {
        drop_gpu(r.error());
        // The caller now runs the CPU road, which builds both again if there is a smoothed frame.
        state_.pass_shadow.reset();
        state_.pending_capture.reset();
        return false;
    }
    return true;
}

Result<PlaneSlots> Present::plane_slots(const Ram& copy, bool updating) {
    // The test comes before gpu_ is dereferenced; past it the caller must have a renderer. The
    // empty result still has an entry for each engine to index.
    if (!options_.enhanced || res_ < 2) return PlaneSlots{};
    return enhanced_planes(state_.planes, copy, *gpu_, updating,
                           PlaneSettings{res_, params_, mods_dir_, dumps_.get(), *plane_names_}, state_.slot_cw);
}

std::vector<const ppu::Shadow*> Present::screen_shadows(const Ram& copy) const {
    std::vector<const ppu::Shadow*> out;
    // Taken without a test against VRAM, because screens_body has already put its words into the
    // bank. The pointers reach into state_ and hold only until it changes.
    if (state_.pass_shadow) out.push_back(&*state_.pass_shadow);
    for (const auto& [b, s] : state_.bank_shadows)
        if (s.current(copy.vram)) out.push_back(&s);
    return out;
}

Screens Present::screens(Ram& copy) {
    std::lock_guard g(lock_);
    try {
        Screens out;
        pools::isolate([&] { out = screens_body(copy); });
        failed_ = false;
        last_ = out;
        return out;
    } catch (const std::exception& e) {
        failed_ = true;
        report("of the screens", e.what());
        if (last_.top.empty()) {
            // Nothing shown yet: the look of a screen that is switched off.
            const size_t n = size_t(256 * res_) * size_t(192 * res_) * 4;
            last_ = Screens{std::vector<uint8_t>(n, 0xFF), std::vector<uint8_t>(n, 0xFF)};
        }
        return last_;
    }
}

Screens Present::screens_body(Ram& copy) {
    // The pass's smoothed capture stands in the bank for the length of the call; the old words go back even
    // when rendering fails.
    struct Restore {
        std::vector<uint8_t>* bank = nullptr;
        std::vector<ppu::CaptureWrite> old;
        ~Restore() {
            // Undone in reverse so that an offset written twice ends with its first value. If a
            // word holds 5 and the capture writes 7 then 9, the saved list is 5, 7, and going
            // backwards restores 7, then 5.
            for (auto it = old.rbegin(); it != old.rend(); ++it) {
                (*bank)[it->offset] = uint8_t(it->value);
                (*bank)[it->offset + 1] = uint8_t(it->value >> 8);
            }
        }
    } restore;
    if (state_.pending_capture) {
        std::vector<uint8_t>& bank = capture_bank(copy, state_.pending_bank);
        restore.bank = &bank;
        restore.old.reserve(state_.pending_capture->size());
        for (const ppu::CaptureWrite& w : *state_.pending_capture) {
            // A throw here still restores the words changed so far, since each is saved before it
            // is overwritten and restore.bank is already set.
            if (size_t(w.offset) + 1 >= bank.size()) broken_invariant(fmt::format("capture word at {:#x}", w.offset));
            restore.old.push_back({w.offset, uint16_t(bank[w.offset] | bank[w.offset + 1] << 8)});
            bank[w.offset] = uint8_t(w.value);
            bank[w.offset + 1] = uint8_t(w.value >> 8);
        }
    }

    std::vector<uint8_t> a, b;
    if (plain()) {
        const std::vector<uint16_t> layer = console_layer(copy, copy.gx.frame);
        pools::parallel_pair([&] { a = ppu::render(copy, ppu::Engine::A, layer); },
                             [&] { b = ppu::render(copy, ppu::Engine::B, {}); });
    } else if (!screens_gpu(copy, a, b)) {
        // The swap counter names the geometry, so repeated calls between swaps reuse the layer.
        // The old layer is dropped first and the counter stored last, so a throwing draw cannot
        // leave a stale layer that looks current.
        if (!state_.cpu_layer || state_.cpu_layer_swap != copy.gx.swap_count) {
            state_.cpu_layer.reset();
            state_.cpu_layer = raster_into(targets_[0], copy, copy.gx.frame);
            state_.cpu_layer_swap = copy.gx.swap_count;
        }
        const std::vector<const ppu::Shadow*> shadows = screen_shadows(copy);
        ppu::Hi hi_a;
        hi_a.shadows = shadows;
        hi_a.scale = uint32_t(res_);
        hi_a.layer = state_.cpu_layer->words;
        if (state_.cpu_layer->coverage) hi_a.coverage = *state_.cpu_layer->coverage;
        // Engine B gets no 3D layer on any of the roads; only engine A shows one.
        ppu::Hi hi_b;
        hi_b.shadows = shadows;
        hi_b.scale = uint32_t(res_);
        pools::parallel_pair([&] { a = ppu::render_hi(copy, ppu::Engine::A, hi_a); },
                             [&] { b = ppu::render_hi(copy, ppu::Engine::B, hi_b); });
    }
    // Bit 15 set puts engine A on the top screen; clear, the pair is swapped.
    const bool a_on_top = (copy.read(power_control, 2) & 0x8000) != 0;
    return a_on_top ? Screens{std::move(a), std::move(b)} : Screens{std::move(b), std::move(a)};
}

bool Present::screens_gpu(const Ram& copy, std::vector<uint8_t>& a, std::vector<uint8_t>& b) {
    std::lock_guard gl(gpu_lock_);
    if (!gpu_) return false;
    gpu3d::Gpu3d& g = *gpu_;
    auto run = [&]() -> Result<gpu3d::ScreenPair> {
        const uint64_t swap = copy.gx.swap_count;
        if (state_.gpu_layer_swap != swap) {
            if (auto d = g.draw_layer(copy, copy.gx.frame, res_, anti_aliasing_ ? 2 : 1, options_, 0); !d)
                return std::unexpected(d.error());
            // Recorded only after the draw succeeded, so a failed draw is never taken for a
            // finished layer.
            state_.gpu_layer_swap = swap;
        }
        auto planes = plane_slots(copy, true);
        if (!planes) return std::unexpected(planes.error());
        // With enhanced textures off the record builder gets no flags at all; on, the flags of the sprites
        // that have a replacement (none without a mods or dumps folder).
        SpriteFlags flags{};
        if (options_.enhanced) {
            if (auto r = replace_sprites(state_.sprites, copy, g, SpriteSettings{res_, mods_dir_, dumps_.get()}, flags);
                !r)
                return std::unexpected(r.error());
        }
        std::array<std::span<const uint8_t>, 2> sprites{};
        // These spans point into flags, which must outlive both record builders below.
        if (options_.enhanced) sprites = {flags[0], flags[1]};

        const std::vector<const ppu::Shadow*> shadows = screen_shadows(copy);
        ppu::Records ra, rb;
        pools::parallel_pair(
            [&] { ra = ppu::records(copy, ppu::Engine::A, shadows, false, (*planes)[0], sprites[0]); },
            [&] { rb = ppu::records(copy, ppu::Engine::B, shadows, false, (*planes)[1], sprites[1]); });
        return g.screens_hi(uint32_t(res_), ra, rb, true, 0, state_.slot_cw);
    };
    auto pictures = run();
    if (!pictures) {
        drop_gpu(pictures.error());
        return false;
    }
    // The outputs are touched only on success, so the CPU road starts from empty pictures after a
    // failure.
    a = std::move(pictures->first);
    b = std::move(pictures->second);
    return true;
}

}  // namespace vl::present
