#pragma once
// Text and font natives: proportional widths for the translation's ASCII text, measured from two of the
// game's own fonts, and the ports of the game's routines that measure, read, lay out and draw text.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "machine/arg.hpp"

namespace vl {
class Machine;
class Ram;
class Subsystems;
}  // namespace vl

namespace vl::natives {

// Two fonts of 95 entries (codes 0x20 to 0x7E) of two signed bytes: ink start, ink end.
using InkTable = std::array<uint8_t, 380>;

inline constexpr uint32_t ink_font_bytes = 190;

// The ink table, when the translation's text file (`text`, see read_patch_text) asks for proportional text
// and both fonts under `root`/assets/test_font parse.
std::optional<InkTable> proportional_text_ink(const std::filesystem::path& root,
                                              const std::optional<nlohmann::json>& text);

// The width in pixels of a single byte (below 0x80) in the font that the text setting selects.
uint32_t proportional_width(const InkTable& ink, uint32_t setting, uint8_t b);

// The bytes of a game string from `addr` to its first zero byte, at most `max` of them.
std::string read_string(const Ram& ram, uint32_t addr, uint32_t max);

// The game's own routine at `address` with the same arguments: its trap is cleared for the run and set again.
uint32_t run_own_routine(Machine& m, Subsystems& hook, uint32_t address, std::span<ext::Arg> args);

uint32_t text_count_chars(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t text_read_char_sjis(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t text_get_glyph_width(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t text_cursor_initialize(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t text_cursor_update(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t g2d_letter_char(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t profile_draw_text_entry(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t profile_draw_text_by_id(Machine& m, Subsystems& hook, std::span<ext::Arg> args);

}  // namespace vl::natives
