/*
 * Measures, breaks and draws the game's text so that single-byte characters can take proportional
 * widths. proportional_text_ink builds a table of ink starts and ends from two fonts when the text
 * file asks for it. With such a table in m.ink, the measuring and line-breaking natives take those
 * characters' widths from proportional_width; without it they use fixed widths or hand the call to
 * the game's code through run_own_routine. Text positions are addresses in the game's memory, and
 * work done natively is charged to the machine by the path taken.
 */
#include "natives/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "common/files.hpp"
#include "import/font.hpp"
#include "machine/ext.hpp"
#include "machine/interp.hpp"
#include "machine/machine.hpp"
#include "natives/bit_reader.hpp"
#include "natives/contract.hpp"
#include "natives/patch_text.hpp"
#include "natives/ports.hpp"

namespace vl::natives {

namespace {

// Literal word of the game's text routines: the address of its text settings; the setting word lies at +8.
constexpr uint32_t settings_literal = 0x02084B78;

// The natives' own addresses, for running the game's routine instead.
constexpr uint32_t count_chars_address = 0x0208475C;
// These two are also the overlay_6_routines of overlay.hpp: the addresses hold the profile
// routines only while that overlay is loaded.
constexpr uint32_t profile_entry_address = 0x0217CA80;
constexpr uint32_t profile_by_id_address = 0x0217CBA8;

// Game routines the natives call.
constexpr uint32_t char_length_routine = 0x0208BC14;  // (position) -> bytes of the character there
constexpr uint32_t line_tail_routine = 0x0208BFB8;    // (position, last class, one-word buffer) -> count
constexpr uint32_t mem_copy_bytes = 0x0202CAF0;       // (destination, source, length)
constexpr uint32_t text_by_id_routine = 0x0209EDE4;   // (u16, u8, u16) -> text address
constexpr uint32_t text_width_routine = 0x02084768;   // (string) -> width
constexpr uint32_t text_draw_routine = 0x02084328;    // the game's text drawer, eight arguments

// The call sites of Text_InvokeCallback that measure a whole string: return address, the instruction
// word found there while the expected overlay is loaded, and the cell width the caller divides by.
struct MeasureSite {
    // The instruction word is part of the match because different overlays can occupy the same
    // address; the return address alone would not identify the caller.
    uint32_t return_address;
    uint32_t instruction;
    uint32_t cell;
};
constexpr std::array<MeasureSite, 3> measure_sites = {{
    {0x02173A68, 0xE3A0100C, 12},
    {0x02173C5C, 0xE3A0100C, 12},
    {0x0216DADC, 0xE88D0030, 11},
}};

// `base` is the width of a glyph without ink: its entry ends at base - 2, and proportional_width
// adds 2 again. The 12-pixel font must come first, since that function takes the first half of the
// table for setting 1.
struct InkFont {
    const char* file;
    int base;
};
constexpr std::array<InkFont, 2> ink_fonts = {{{"LC12_UTF8_R90.NFTR", 4}, {"LC10_UTF8_R90.NFTR", 3}}};

// The game's text setting: 1 selects the 12-pixel font and cells, anything else the 10-pixel ones.
uint32_t text_setting(const Machine& m) { return m.ram.u32(m.lit(settings_literal) + 8); }

uint32_t char_length(Machine& m, Subsystems& hook, uint32_t pos) {
    return call_game(m, hook, char_length_routine, {pos});
}

// One byte below 0x80 is enough, so a text mixing both kinds of character counts as well.
bool holds_ascii(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return uint8_t(c) < 0x80; });
}

// The ink entry of one font: ink start and end, or the space's entry when the glyph has no ink.
std::array<uint8_t, 2> ink_entry(const font::Font& f, uint16_t code, int base) {
    // A character the font does not map uses the font's alternative glyph, and a glyph without a
    // width entry uses the default left offset.
    const auto mapped = f.glyph_of.find(code);
    const uint64_t glyph = mapped != f.glyph_of.end() ? mapped->second : f.alt_glyph;
    // The glyph number is held in 64 bits, so its range is tested before the cast; a cut-off
    // number could find the widths of a different glyph.
    const auto width = glyph <= UINT32_MAX ? f.widths.find(uint32_t(glyph)) : f.widths.end();
    const int32_t left = width != f.widths.end() ? width->second.left : f.default_left;
    const font::GlyphBitmap bitmap = f.glyph_bitmap(glyph);
    std::optional<uint64_t> first, last;
    // Each column is searched through all rows, and one nonzero pixel makes it inked. Rows may be
    // shorter than the bitmap is wide; the missing pixels count as empty.
    for (uint64_t x = 0; x < bitmap.width; ++x) {
        const bool inked = std::any_of(bitmap.rows.begin(), bitmap.rows.end(),
                                       [&](const std::vector<uint8_t>& row) { return x < row.size() && row[x] != 0; });
        if (!inked) continue;
        if (!first) first = x;
        last = x;
    }
    if (!first) return {0, uint8_t(base - 2)};
    // A left offset can be negative, so the sum may wrap in the byte: left -1 with ink from column
    // 0 is stored as 0xFF and read back as -1 by proportional_width.
    return {uint8_t(uint64_t(left) + *first), uint8_t(uint64_t(left) + *last)};
}

// The ink start and end of single bytes in both fonts, copied for the call.
InkTable ink_copy(const Machine& m) { return *m.ink; }

// Copies the line into the cursor's buffer the game's way: the byte after the line's terminator position
// gets the zero, the byte at dest + length is left as it was.
void copy_line(Machine& m, Subsystems& hook, uint32_t dest, uint32_t src, uint32_t length) {
    call_game(m, hook, mem_copy_bytes, {dest, src, length});
    m.ram.set_u8(dest + length + 1, 0);
}

}  // namespace

// Gives a table only when "proportional" is true and both fonts can be read and parsed; one font
// alone gives none. Only a value of the wrong type is reported.
std::optional<InkTable> proportional_text_ink(const std::filesystem::path& root,
                                              const std::optional<nlohmann::json>& text) {
    if (!text) return std::nullopt;
    const auto key = text->find("proportional");
    if (key == text->end()) return std::nullopt;
    if (!key->is_boolean()) {
        report_patch_text(root, "\"proportional\" is not true or false");
        return std::nullopt;
    }
    if (!key->get<bool>()) return std::nullopt;

    InkTable table{};
    for (size_t f = 0; f < ink_fonts.size(); ++f) {
        const auto bytes = files::read(root / "assets" / "test_font" / ink_fonts[f].file);
        if (!bytes) return std::nullopt;
        const auto parsed = font::Font::parse(*bytes);
        if (!parsed) return std::nullopt;
        const int base = ink_fonts[f].base;
        // Each font has its own run of start and end pairs counted from 0x20, so the letter at
        // 0x41 uses bytes 66 and 67 of its font's part.
        uint8_t* entries = table.data() + f * ink_font_bytes;
        // The space has no ink to measure, so its entry is set directly and the loop begins at
        // 0x21.
        entries[0] = 0;
        entries[1] = uint8_t(base - 2);
        for (uint16_t c = 0x21; c <= 0x7E; ++c) {
            const auto e = ink_entry(*parsed, c, base);
            entries[(c - 0x20) * 2] = e[0];
            entries[(c - 0x20) * 2 + 1] = e[1];
        }
    }
    return table;
}

// The early returns also guard the table: only bytes 0x20 to 0x7E get as far as the index. Bytes
// above 0x7F give 0 because the callers give multi-byte characters a fixed width themselves.
uint32_t proportional_width(const InkTable& ink, uint32_t setting, uint8_t b) {
    const bool large = setting == 1;
    if (b == 0x5C) return 0;  // the backslash is a control mark, not drawn
    if (b < 0x20) return large ? 6 : 5;
    if (b == 0x7F) return large ? 4 : 3;
    if (b > 0x7F) return 0;
    const size_t at = (large ? 0 : ink_font_bytes) + size_t(b - 0x20) * 2;
    // End minus start plus 1 is the number of columns, and 1 more leaves a gap: ink from 1 to 5
    // gives a width of 6. The bytes are read as signed because a start may lie left of the pen.
    const int w = int(int8_t(ink[at + 1])) - int(int8_t(ink[at])) + 2;
    return w < 2 ? 1 : uint32_t(w);
}

// Stops at the zero byte or after `max` bytes, so a longer text comes back cut off, possibly
// within a character.
std::string read_string(const Ram& ram, uint32_t addr, uint32_t max) {
    std::string s;
    for (uint32_t i = 0; i < max; ++i) {
        const uint8_t b = ram.u8(addr + i);
        if (b == 0) break;
        s.push_back(char(b));
    }
    return s;
}

// The trap at this address leads calls to the native, so it is lifted while the game's code runs;
// otherwise the call would come straight back here. While it is lifted, nested calls to the same
// address run the game's code too. `address` must be one that normally carries a trap, since one
// is set afterwards.
uint32_t run_own_routine(Machine& m, Subsystems& hook, uint32_t address, std::span<ext::Arg> args) {
    m.ram.unset_trap(address);
    const uint32_t r = interp::interpret(m, hook, address, args);
    m.ram.set_trap(address);
    return r;
}

uint32_t text_count_chars(Machine& m, Subsystems& hook, std::span<ext::Arg> args) {
    if (!m.ink) return run_own_routine(m, hook, count_chars_address, args);
    // Bit 0 of a return address marks the Thumb state on ARM and is not part of the location, so
    // it is cleared before comparing. The memory word is read only when the address matches.
    const uint32_t site = m.return_address & ~1u;
    const auto match = std::find_if(measure_sites.begin(), measure_sites.end(), [&](const MeasureSite& s) {
        return s.return_address == site && m.ram.u32(site) == s.instruction;
    });
    const uint32_t str = arg(args, 0);
    if (match == measure_sites.end()) return run_own_routine(m, hook, count_chars_address, args);
    const std::string s = read_string(m.ram, str, 512);
    // Without single-byte characters no proportional width is involved, and the game's own count
    // serves.
    if (!holds_ascii(s)) return run_own_routine(m, hook, count_chars_address, args);

    const InkTable ink = ink_copy(m);
    const uint32_t multi = text_setting(m) == 1 ? 12 : 10;
    uint32_t width = 0;
    for (size_t i = 0; i < s.size();) {
        const uint8_t b = uint8_t(s[i]);
        if (b >= 0x80) {
            width += multi;
            // A lead byte of the form 110xxxxx starts a two-byte UTF-8 character; other high bytes
            // are taken as three. A cut-off last character moves `i` past the end, which the loop
            // test allows for.
            i += (b & 0xE0) == 0xC0 ? 2 : 3;
        } else {
            width += proportional_width(ink, text_setting(m), m.ram.u8(str + uint32_t(i)));
            i += 1;
        }
    }
    charge(m, 20 + 12 * uint64_t(s.size()));
    // The caller works in cells, so the pixel width is rounded to the nearest one: with 12-pixel
    // cells, 29 gives 35 / 12 = 2 and 30 gives 36 / 12 = 3.
    return (width + match->cell / 2) / match->cell;
}

// Argument 0 is the address of a position word, which moves past the character read. At the zero
// byte it stays put, so further calls return 0 again. A high byte and its successor form one code,
// high byte first. Without an ink table, 0x41 becomes 0x8260, the full-width A.
uint32_t text_read_char_sjis(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    const uint32_t at = arg(args, 0);
    const uint32_t p = m.ram.u32(at);
    const uint32_t b = m.ram.u8(p);
    if (b == 0) {
        charge(m, 8);
        return 0;
    }
    if (b >= 0x80) {
        const uint32_t r = (b << 8) | m.ram.u8(p + 1);
        m.ram.set_u32(at, p + 2);
        charge(m, 13);
        return r;
    }
    // Without proportional text the game shows ASCII as its full-width Shift-JIS form.
    const uint32_t r = m.ink ? b : b + 0x821F;
    m.ram.set_u32(at, p + 1);
    charge(m, 14);
    return r;
}

// Returns the character's code, writes its width to the address in argument 1 and moves the
// position word on. At the zero byte the position stays, with code and width 0.
uint32_t text_get_glyph_width(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    const uint32_t at = arg(args, 0);
    const uint32_t out = arg(args, 1);
    const uint32_t setting = text_setting(m);
    const uint32_t p = m.ram.u32(at);
    const uint32_t b = m.ram.u8(p);
    uint32_t result = 0, advance = 0, width = 0, cost = 0;
    if (b == 0) {
        cost = 17;
    } else if (b == 0x5C) {
        // The code returned is 0, as at the end of the text, but the position moves on, so the
        // control mark is passed without being drawn.
        advance = 1;
        cost = 25;
    } else if (b >= 0x80) {
        width = setting == 1 ? 12 : 10;
        if (b >> 5 == 6) {
            // The masks strip the UTF-8 marker bits: C3 A9 gives 0xC0 | 0x29 = 0xE9.
            result = ((b << 6) & 0x7FF) | (m.ram.u8(p + 1) & 0x3F);
            advance = 2;
            cost = 39;
        } else {
            // Three bytes likewise: E3 81 82 gives 0x3000 | 0x40 | 0x02 = 0x3042. The final mask
            // removes what is left of the lead byte's marker.
            result = ((b << 12) | ((uint32_t(m.ram.u8(p + 1)) << 6) & 0xFFF) | (m.ram.u8(p + 2) & 0x3F)) & 0xFFFF;
            advance = 3;
            cost = 42;
        }
    } else {
        result = b;
        advance = 1;
        cost = 25;
        width = m.ink ? proportional_width(ink_copy(m), text_setting(m), uint8_t(b)) : (setting == 1 ? 6 : 5);
    }
    m.ram.set_u32(at, p + advance);
    m.ram.set_u32(out, width);
    charge(m, cost);
    return result;
}

// Takes one line from the source, copies it to the destination and returns how many source bytes
// it used. Argument 2 is the line width in cells of 12 pixels, so 10 cells make 120 pixels.
uint32_t text_cursor_initialize(Machine& m, Subsystems& hook, std::span<ext::Arg> args) {
    const uint32_t src = arg(args, 0);
    const uint32_t dest = arg(args, 1);
    // The game keeps the line width in a signed word.
    const int64_t max = int32_t(arg(args, 2) * 12);

    uint64_t cost = 0;
    uint32_t pos = src, count = 0, last = 0;
    bool newline = false;
    uint32_t newline_length = 0;

    // Here a character is measured before it is taken, so one that would cross the limit stays for
    // the next line. The fixed-width branch below adds the width afterwards and keeps the
    // character that crosses it.
    if (m.ink) {
        const InkTable ink = ink_copy(m);
        int64_t width = 0;
        cost = 15;
        for (;;) {
            const uint32_t l = char_length(m, hook, pos);
            if (l == 0) {
                cost += 4;
                break;
            }
            cost += 6;
            if (width >= max) break;
            const uint8_t c = m.ram.u8(pos);
            const int64_t w = l == 1 ? proportional_width(ink, text_setting(m), c) : 12;
            // A newline is exempt from the fit test, so it ends this line even when no room is
            // left, instead of opening an empty next one.
            if (c != 0x0A && width + w > max) break;
            width += w;
            cost += l != 3 ? 9 : 4;
            if (c == 0x0A) {
                cost += 13;
                newline = true;
                newline_length = l;
                break;
            }
            // The line-tail routine wants the class of the last character taken: 1 for a single
            // byte, 3 for anything longer. It stays 0 when nothing was taken.
            last = l == 1 ? 1 : 3;
            pos += l;
            count += l;
            cost += 10;
        }
    } else {
        uint32_t l = char_length(m, hook, src);
        if (l == 0) {
            cost = 19;
        } else if (max <= 0) {
            cost = 21;
        } else {
            cost = 21;
            int64_t width = 0;
            for (;;) {
                const uint8_t c = m.ram.u8(pos);
                cost += l != 3 ? 9 : 4;
                if (c == 0x0A) {
                    cost += 13;
                    newline = true;
                    newline_length = l;
                    break;
                }
                pos += l;
                count += l;
                // Looking ahead ends the line at the end of the text. With a limit of 12, a
                // one-byte character brings the width to 6 and a three-byte one to 18, so both are
                // on the line when it stops.
                const uint32_t l2 = char_length(m, hook, pos);
                if (l2 == 0) {
                    last = l == 1 ? 1 : 3;
                    cost += 14;
                    break;
                }
                width += l == 1 ? 6 : 12;
                cost += 16;
                if (width < max) {
                    l = l2;
                    continue;
                }
                last = l == 1 ? 1 : 3;
                break;
            }
        }
    }

    uint32_t length = 0, result = 0;
    if (newline) {
        // The newline is used up but not copied: the returned count includes it, the copied length
        // does not.
        length = count;
        result = count + newline_length;
    } else {
        std::array<ext::Arg, 3> tail = {ext::Arg::of(pos), ext::Arg::of(last), ext::Arg::buffer({0u})};
        // When the line ends without a newline, the game decides how many following bytes still
        // belong to it. They are always counted as used, but copied only when the flag word is 0:
        // with count 20 and r 3, the length is 23 or 20 and the result 23.
        const uint32_t r = ext::call(m, hook, line_tail_routine, tail);
        const uint32_t flag = tail[2].slots.empty() ? 0 : tail[2].slots[0].value_or(0);
        length = flag == 0 ? count + r : count;
        result = count + r;
        cost += 9;
    }
    copy_line(m, hook, dest, src, length);
    charge(m, cost + 14);
    return result;
}

// Like text_cursor_initialize, but for an object that holds several lines: it keeps a line number
// at +10, per-line counters from +5 and 64-byte line buffers from +12.
uint32_t text_cursor_update(Machine& m, Subsystems& hook, std::span<ext::Arg> args) {
    const uint32_t src = arg(args, 0);
    const uint32_t obj = arg(args, 1);
    const uint32_t line = arg(args, 2);
    const int64_t max = int32_t(arg(args, 3) * 12);
    const uint32_t lines_at = obj + 10;
    // Read before the loop because a newline raises this byte; the counter updated further down
    // belongs to the line number at entry.
    const int8_t v = int8_t(m.ram.u8(lines_at));
    // One copy serves the whole loop, and its presence selects the rule: with a table, a character
    // that would not fit is left; without one, the line stops only once the width has reached the
    // limit.
    const std::optional<InkTable> ink = m.ink;

    uint64_t cost = 13;
    uint32_t pos = src, count = 0, length = 0, result = 0;
    int64_t width = 0;
    for (;;) {
        const uint32_t l = char_length(m, hook, pos);
        if (l == 0) {
            cost += 4;
            length = result = count;
            break;
        }
        if (width >= max) {
            cost += 6;
            length = result = count;
            break;
        }
        const uint8_t c = m.ram.u8(pos);
        const int64_t w = ink && l == 1 ? proportional_width(*ink, text_setting(m), c) : (l == 3 ? 12 : 6);
        if (ink && c != 0x0A && width + w > max) {
            cost += 6;
            length = result = count;
            break;
        }
        if (c == 0x0A) {
            m.ram.set_u8(lines_at, uint8_t(m.ram.u8(lines_at) + 1));
            pos += l;
            width += w;
            cost += 20;
            length = count;
            result = count + l;
            break;
        }
        pos += l;
        count += l;
        width += w;
        cost += 15;
    }

    // An empty line, such as one holding just a newline, leaves the counter alone.
    if (length != 0) {
        const uint32_t counter = obj + 5 + uint32_t(int32_t(v));
        m.ram.set_u8(counter, uint8_t(m.ram.u8(counter) + 1));
    }
    copy_line(m, hook, obj + 12 + 64 * line, src, length);
    cost += 18;
    // A line that fills the width exactly also takes the newline that follows it.
    if (width == max && m.ram.u8(pos) == 0x0A) {
        // The line has already been copied, so this newline adds to the bytes used without
        // entering the buffer.
        result += char_length(m, hook, pos);
        m.ram.set_u8(lines_at, uint8_t(m.ram.u8(lines_at) + 1));
        cost += 6;
    }
    charge(m, cost);
    return result;
}

// Draws one glyph into a single 8 by 8 character, taking all its inputs from a record in memory. A
// glyph crossing the character's edge is clipped, so drawing it whole takes a call for each
// character it touches.
uint32_t g2d_letter_char(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    const uint32_t rec = arg(args, 0);
    Ram& ram = m.ram;
    const uint32_t dest = ram.u32(rec);
    const uint32_t glyph = ram.u32(rec + 4);
    const int64_t dx = ram.i32(rec + 8);
    const int64_t dy = ram.i32(rec + 12);
    const int64_t w = ram.i32(rec + 16);
    const int64_t h = ram.i32(rec + 20);
    const uint32_t row_bits = ram.u32(rec + 24);
    const uint32_t pixel_bits = ram.u32(rec + 28);
    const bool wide = ram.u32(rec + 32) == 8;  // 8 bits per character pixel, else 4
    const uint32_t colour = ram.u32(rec + 36);

    // The drawn area is the overlap of the glyph's rectangle with columns and rows 0 to 7. Without
    // an overlap the loops write nothing.
    const int64_t x_end = std::min<int64_t>(dx + w, 8);
    const int64_t y_end = std::min<int64_t>(dy + h, 8);
    const int64_t y0 = std::max<int64_t>(dy, 0);
    const int64_t x0 = std::max<int64_t>(dx, 0);
    // In the game's 32-bit arithmetic: the glyph bits cut off above and to the left of the character.
    uint32_t bit = 0u - (uint32_t(std::min<int64_t>(dx, 0)) * pixel_bits + uint32_t(std::min<int64_t>(dy, 0)) * row_bits);

    uint64_t rows = 0, visited = 0, written = 0, reader_cost = 0;
    for (int64_t y = y0; y < y_end; ++y) {
        const uint32_t row = wide ? dest + 8 * uint32_t(y) : dest + 4 * uint32_t(y);
        // The row is loaded, changed and stored back whole, so pixels the glyph leaves empty keep
        // what was drawn there before.
        uint32_t words[2] = {ram.u32(row), wide ? ram.u32(row + 4) : 0};
        // Reading starts at a whole byte, and the leftover bits are read and dropped. With dx -3,
        // dy -2, 1 bit per pixel and 16 per row, `bit` starts at 35: byte 4, then 3 bits skipped.
        BitReader reader{glyph + (bit >> 3), 0, 0, 0};
        reader.read(ram, bit & 7);
        for (int64_t x = x0; x < x_end; ++x) {
            ++visited;
            const uint32_t v = reader.read(ram, pixel_bits);
            // A glyph value of 0 is transparent; other values are added to the base colour, so 3
            // on base 16 gives 19.
            if (v == 0) continue;
            ++written;
            const uint32_t value = v + colour;
            if (wide) {
                const uint32_t shift = 8 * uint32_t(x & 3);
                uint32_t& word = words[x < 4 ? 0 : 1];
                word = (word & ~(0xFFu << shift)) | (value << shift);
            } else {
                const uint32_t shift = 4 * uint32_t(x);
                words[0] = (words[0] & ~(0xFu << shift)) | (value << shift);
            }
        }
        ram.set_u32(row, words[0]);
        if (wide) ram.set_u32(row + 4, words[1]);
        reader_cost += reader.cost;
        // Advances by the full stride of a glyph row, however few of its pixels were inside the
        // character.
        bit += row_bits;
        ++rows;
    }
    if (wide)
        charge(m, reader_cost + 23 * rows + 8 * visited + 10 * written + 51);
    else
        charge(m, reader_cost + 25 * rows + 11 * visited + 55);
    return 0;
}

// Draws natively only when an ink table is present and the text has a single-byte character in its
// first 256 bytes; otherwise the game's routine does it.
uint32_t profile_draw_text_entry(Machine& m, Subsystems& hook, std::span<ext::Arg> args) {
    const uint32_t s = args.size() >= 2 ? arg(args, 1) : 0;
    if (!m.ink || !holds_ascii(read_string(m.ram, s, 256)))
        return run_own_routine(m, hook, profile_entry_address, args);
    const uint32_t w = call_game(m, hook, text_width_routine, {s});
    // Right-aligned entries are placed by the proportional width instead of the game's cell count.
    const bool right_aligned = args.size() >= 7 && args[6].kind == ext::Arg::Kind::Word && args[6].word != 0;
    // The given x is the left edge of the last 12-pixel cell, so the text must end at x + 12: with
    // x 200 and width 50 it starts at 162 and ends at 212.
    const uint32_t x = right_aligned ? arg(args, 3) - w + 12 : arg(args, 3);
    call_game(m, hook, text_draw_routine, {arg(args, 0), s, arg(args, 2), x, 0, 0, 2, 0x20});
    charge(m, 40);
    return 0;
}

// Argument 4 limits how many bytes are examined. The first single-byte character found ends the
// call with nothing drawn; a text without one goes to the game's routine, as does a limit of 0 or
// less.
uint32_t profile_draw_text_by_id(Machine& m, Subsystems& hook, std::span<ext::Arg> args) {
    if (m.ink && args.size() >= 5 && args[4].kind == ext::Arg::Kind::Word && int32_t(args[4].word) > 0) {
        const uint32_t k = args[4].word;
        const uint32_t t =
            call_game(m, hook, text_by_id_routine, {arg(args, 1) & 0xFFFF, arg(args, 2) & 0xFF, arg(args, 3) & 0xFFFF});
        for (uint32_t i = 0; i < k; ++i) {
            const uint8_t b = m.ram.u8(t + i);
            if (b == 0) break;
            if (b >= 0x80) continue;
            // An ASCII text: the translation draws it through the entry routine instead.
            charge(m, 30);
            return 0;
        }
    }
    return run_own_routine(m, hook, profile_by_id_address, args);
}

namespace {

constexpr Port ports[] = {
    {"text_count_chars", text_count_chars},
    {"text_read_char_sjis", text_read_char_sjis},
    {"text_get_glyph_width", text_get_glyph_width},
    {"text_cursor_initialize", text_cursor_initialize},
    {"text_cursor_update", text_cursor_update},
    {"g2d_letter_char", g2d_letter_char},
    {"profile_draw_text_entry", profile_draw_text_entry},
    {"profile_draw_text_by_id", profile_draw_text_by_id},
};

}  // namespace

const std::span<const Port> text_ports{ports};

}  // namespace vl::natives
