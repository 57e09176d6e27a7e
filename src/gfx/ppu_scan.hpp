#pragma once
// The first half of the 2D renderer: one engine's registers, palettes, OAM and VRAM turned into layer
// candidates per pixel. A Scan is made once per picture (objects drawn into a screen-sized buffer, the
// window map built); the BG rows are then read line by line, possibly on many threads at once.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "gfx/ppu_pages.hpp"

namespace vl {
class Ram;
}

namespace vl::ppu {

inline constexpr int screen_width = 256;
inline constexpr int screen_height = 192;
inline constexpr size_t screen_pixels = size_t(screen_width) * screen_height;

enum class Engine : uint8_t { A = 0, B = 1 };

inline constexpr uint8_t layer_obj = 4;
inline constexpr uint8_t layer_backdrop = 5;

// What a BG is in a BG mode (display control bits 0-2); modes 6 and 7 read as text BGs.
enum class BgKind : uint8_t { Text, Affine, Extended };
BgKind bg_kind_of(uint32_t mode, int n);

// Where a higher-resolution version of a pixel can be found.
enum class SourceKind : uint8_t { None, VramAddress, PlanePosition, SpriteTexel };

struct Source {
    // VramAddress: the CPU address of the pixel's halfword; PlanePosition: x | y << 16;
    // SpriteTexel: OAM index | texel x << 8 | texel y << 16.
    uint32_t value = 0;
    SourceKind kind = SourceKind::None;
    uint8_t flips = 0;  // bit 0 flip x, bit 1 flip y

    static constexpr Source vram(uint32_t address, bool fx, bool fy) {
        return {address, SourceKind::VramAddress, uint8_t(fx | fy << 1)};
    }
    static constexpr Source plane(uint32_t x, uint32_t y) {
        return {(x & 0xFFFF) | (y & 0xFFFF) << 16, SourceKind::PlanePosition, 0};
    }
    static constexpr Source sprite(uint32_t oam, uint32_t tx, uint32_t ty, bool fx, bool fy) {
        return {(oam & 0xFF) | (tx & 0xFF) << 8 | (ty & 0xFF) << 16, SourceKind::SpriteTexel, uint8_t(fx | fy << 1)};
    }
    constexpr bool flip_x() const { return flips & 1; }
    constexpr bool flip_y() const { return flips & 2; }
    constexpr uint32_t address() const { return value; }
    constexpr uint32_t plane_x() const { return value & 0xFFFF; }
    constexpr uint32_t plane_y() const { return value >> 16; }
    constexpr uint32_t oam() const { return value & 0xFF; }
    constexpr uint32_t texel_x() const { return (value >> 8) & 0xFF; }
    constexpr uint32_t texel_y() const { return (value >> 16) & 0xFF; }
    constexpr bool operator==(const Source&) const = default;
};

// One layer candidate of one pixel. Every candidate's colour has bit 15 set, so a cell without a pixel is
// simply colour 0 (its other fields mean nothing): rows and the OBJ buffer hold Px values and test present().
struct Px {
    Source source;
    uint16_t colour = 0;  // RGB555 | 0x8000
    uint8_t layer = 0;    // 0-3 BG0-BG3 (the 3D layer is BG0), 4 OBJ, 5 backdrop
    uint8_t priority = 0; // 0 front .. 3
    uint8_t alpha = 0;    // 0 opaque, 1 semi-transparent OBJ, 2 + a bitmap OBJ with alpha a

    constexpr bool present() const { return colour & 0x8000; }
    constexpr bool operator==(const Px&) const = default;
};

// One BG's candidates on one line. Layer, priority and source kind are the same all along a line (BGs have
// no alpha and no flips), so a row keeps only what changes from pixel to pixel.
struct Row {
    // Left uninitialised: every line writes all colours, and the sources of all present pixels.
    std::array<uint16_t, screen_width> colour;  // RGB555 | 0x8000, or 0 where there is no pixel
    std::array<uint32_t, screen_width> source;  // Source::value of each present pixel
    SourceKind kind = SourceKind::None;
    uint8_t layer = 0;
    uint8_t priority = 0;

    bool present(size_t x) const { return colour[x] & 0x8000; }
    Px at(size_t x) const { return Px{Source{source[x], kind, 0}, colour[x], layer, priority, 0}; }
    void clear() { colour.fill(0); }
};

// The blend registers as the compositor reads them.
struct Blend {
    uint16_t control = 0;  // bits 0-5 first targets, 6-7 effect, 8-13 second targets
    uint16_t alpha = 0;    // EVA bits 0-4, EVB bits 8-12
    uint8_t evy = 0;       // already limited to 16
    uint16_t backdrop = 0; // BG palette entry 0, bit 15 cleared
};
struct BgRows {
    std::array<Row, 4> bg;
};

// What the BG and OBJ readers need of one engine, gathered once per picture: palettes and OAM copied, VRAM
// resolved into pages of the banks. Registers are read through the memory map when asked.
struct EngineMemory {
    const Ram* ram = nullptr;
    Engine engine = Engine::A;
    uint32_t reg_base = 0;
    uint32_t bg_vram_base = 0;
    uint32_t obj_vram_base = 0;
    std::array<uint16_t, 256> bg_palette{};  // bit 15 cleared
    std::array<uint16_t, 256> obj_palette{}; // bit 15 cleared
    // The palettes as candidates hold them, bit 15 set, with 0 (no pixel) for index 0 of every 16-colour
    // bank (marked4) or of the 256 colours (marked8): a tile's indices read them without a test.
    std::array<uint16_t, 256> bg_marked4{}, bg_marked8{}, obj_marked4{}, obj_marked8{};
    std::array<uint8_t, 0x400> oam{};
    Pages bg_vram, obj_vram, bg_ext, obj_ext;

    EngineMemory() = default;
    EngineMemory(const Ram& ram, Engine engine);
    uint16_t reg16(uint32_t off) const;
    uint32_t reg32(uint32_t off) const;
    uint16_t oam16(uint32_t off) const { return uint16_t(oam[off & 0x3FF] | oam[(off + 1) & 0x3FF] << 8); }
};

// The reader of one text BG.
struct Text {
    uint32_t char_base = 0;
    uint32_t screen_base = 0;
    uint32_t width_tiles = 32;
    uint32_t height_tiles = 32;
    uint32_t ext_slot = 0;
    bool colours256 = false;
    bool ext_palette = false;

    // BG n of the engine as a text BG, with display control `dispcnt`.
    static Text of(const EngineMemory& mem, uint32_t dispcnt, int n);
    // The pixel at plane position (x, y): 0 when transparent, else 0x8000 | colour.
    uint16_t at(const EngineMemory& mem, uint32_t x, uint32_t y) const;
    // Offset in BG VRAM of the screen entry of plane position (x, y).
    uint32_t entry_offset(uint32_t x, uint32_t y) const;
    // The colour indices of line y of the tile that screen entry `entry` names, flips applied: byte k is the
    // pixel at plane x with x & 7 == k.
    uint64_t tile_row(const EngineMemory& mem, uint16_t entry, uint32_t y) const;
    // Colour index `idx` (not 0) of a tile with screen entry `entry`, as 0x8000 | colour.
    uint16_t colour(const EngineMemory& mem, uint16_t entry, uint8_t idx) const;
};

// A text BG's registers, read once per picture.
struct TextPlan {
    Text t;
    uint32_t hs = 0, vs = 0;  // scroll
    uint8_t prio = 0;

    TextPlan() = default;
    TextPlan(const EngineMemory& mem, uint32_t dispcnt, int n);
};

// One texel of a tiled object: 0 when transparent, else 0x8000 | colour.
uint16_t obj_texel(const EngineMemory& mem, uint32_t dispcnt, uint16_t attr0, uint16_t attr2, uint32_t width,
                   uint32_t tx, uint32_t ty);

// Object size (width, height) by shape and size fields; shape 3 gives 0 x 0.
std::pair<uint32_t, uint32_t> obj_size(uint32_t shape, uint32_t size);

// The candidates of BG n (0-3) on line y, read from VRAM (the 3D row is made by Scan::bg_rows).
void bg_line(const EngineMemory& mem, uint32_t dispcnt, int n, int y, Row& row);

// One engine's picture-wide state. It reads the memory map it was made from (VRAM through pointers into its
// banks), so it must not outlive that map or see it change.
class Scan {
public:
    // Reads the registers, draws the objects (in bands of rows on the caller's pool) and builds the window map.
    Scan(const Ram& ram, Engine engine);

    // The four BG rows of line y; `layer3d` (256 x 192, bit 15 = drawn, or empty) feeds engine A's BG0
    // when the 3D flag is set.
    void bg_rows(int y, std::span<const uint16_t> layer3d, BgRows& rows) const;
    // As bg_rows, but only the colours: the rows' sources are left unset.
    void bg_colours(int y, std::span<const uint16_t> layer3d, BgRows& rows) const;
    // Fills `list` with the pixel's candidates in gathering order (OBJ, BG0..BG3), returns how many, and
    // stores the pixel's window byte.
    int cands(const BgRows& rows, int x, int y, Px* list, uint8_t& window) const;

    uint8_t window_at(int x, int y) const {
        return window_map.empty() ? 63 : window_map[size_t(y) * screen_width + size_t(x)];
    }

    std::vector<Px> obj;               // 256 x 192, row-major
    std::vector<uint8_t> window_map;   // empty when no window is enabled
    EngineMemory mem;
    Blend blend;
    Engine engine = Engine::A;
    uint32_t dispcnt = 0;
    bool has_3d = false;
    uint8_t bg0_priority = 0;

private:
    template <bool Sources>
    void rows_of(int y, std::span<const uint16_t> layer3d, BgRows& rows) const;
    void draw_objects();
    void build_window_map();

    std::array<TextPlan, 4> text_plans;  // of the BGs that are text BGs
};

}  // namespace vl::ppu
