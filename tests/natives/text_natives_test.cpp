// The text natives against hand-computed guest memory and charges: reading characters, glyph widths,
// string measurement at the known call sites, the two line-cursor routines, the glyph drawer, the two
// profile routines of overlay 6, and the fall-back to the game's own routine.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "machine/interp.hpp"
#include "natives/text.hpp"
#include "support/asm.hpp"
#include "text_machine.hpp"

namespace vl {
namespace {

using natives::InkTable;
using test::text::spent;
using test::text::TextMachine;

// A string here has 0x400 bytes before it would run into the position word.
constexpr uint32_t str = 0x02302000;     // strings under test
constexpr uint32_t pos_word = 0x02302400;  // a text position
constexpr uint32_t out_word = 0x02302404;
constexpr uint32_t dest = 0x02302800;    // line buffers
// Used for measuring nested routines, so that the measurements leave the line buffers alone.
constexpr uint32_t scratch = 0x02303000;

constexpr uint32_t count_chars = 0x0208475C;
constexpr uint32_t read_char = 0x02084A48;
constexpr uint32_t glyph_width = 0x02084A94;
constexpr uint32_t cursor_init = 0x0208BA18;
constexpr uint32_t cursor_update = 0x0208BB14;
constexpr uint32_t letter_char = 0x02012694;
// This address and the next belong to overlay 6, so the natives for them apply just while that
// overlay is loaded.
constexpr uint32_t profile_entry = 0x0217CA80;
constexpr uint32_t profile_by_id = 0x0217CBA8;

// Game routines that the cursor natives call in turn; TextMachine supplies small assembled
// versions, whose instructions add to the charge.
constexpr uint32_t len_routine = 0x0208BC14;
constexpr uint32_t tail_routine = 0x0208BFB8;
constexpr uint32_t copy_routine = 0x0202CAF0;

// A table where 'A' is 5 wide in font 0 and 7 in font 1, 'B' 5 and 'C' 12 in font 0, the space 4 and 3.
InkTable sample_ink() {
    InkTable t{};
    // A font takes 190 bytes: 95 characters from the space on, with two signed bytes each. A
    // glyph's width is end - start + 2, so 'A' is 4 - 1 + 2 = 5 wide in font 0 and 2 - (-3) + 2 =
    // 7 in font 1.
    auto set = [&](int font, uint8_t c, int8_t start, int8_t end) {
        t[size_t(font) * 190 + size_t(c - 0x20) * 2] = uint8_t(start);
        t[size_t(font) * 190 + size_t(c - 0x20) * 2 + 1] = uint8_t(end);
    };
    set(0, ' ', 0, 2);
    set(1, ' ', 0, 1);
    set(0, 'A', 1, 4);
    set(1, 'A', -3, 2);
    set(0, 'B', 0, 3);
    set(0, 'C', 0, 10);
    return t;
}

// The game's own Text_InvokeCallback for the fall-back: r0 + 0x1000.
void own_count_chars(test::NativeRig& rig) { rig.code(count_chars, "add r0, r0, #0x1000\nbx lr\n"); }

// The argument is the address of a position word, not of the text: the routine returns the
// character found there and moves the position past it. At the end of the text it returns 0 and
// the position stays.
TEST(TextReadCharSjis, ReadsOneCharacterAndAdvances) {
    struct Row {
        std::string text;
        bool ink;
        uint32_t result, advance, charge;
    };
    const Row rows[] = {
        {"A", true, 0x41, 1, 14},
        {"A", false, 0x8260, 1, 14},  // the full-width form without proportional text
        {"\x82\x60", true, 0x8260, 2, 13},
        {"\x82\x60", false, 0x8260, 2, 13},
        {"", true, 0, 0, 8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text + (r.ink ? " with ink" : " without"));
        TextMachine tm;
        // An all-zero table is enough, since the result depends on a table being there and not on
        // its widths.
        if (r.ink) tm.m().ink = InkTable{};
        tm.put_string(str, r.text);
        tm.ram().set_u32(pos_word, str);
        // The meter runs on from the start of the machine, so a call's charge is the difference
        // between two readings.
        const uint64_t before = spent(tm.m());
        EXPECT_EQ(tm.call(read_char, {pos_word}), r.result);
        EXPECT_EQ(spent(tm.m()) - before, r.charge);
        EXPECT_EQ(tm.ram().u32(pos_word), str + r.advance);
    }
}

// The code point is returned and the width goes to a second address. The bytes E3 81 82 decode to
// 3 << 12 | 1 << 6 | 2 = 0x3042.
TEST(TextGetGlyphWidth, ResultAdvanceAndWidth) {
    struct Row {
        std::string text;
        uint32_t setting;
        bool ink;
        uint32_t result, advance, width, charge;
    };
    // With a table, setting 1 uses font 0 and setting 0 uses font 1, hence 5 and 7 for 'A'.
    // Without one, 'A' has a fixed width of 6 at setting 1 and 5 at setting 3. The table begins at
    // the space, so byte 1 gets the fixed 6 even with ink. The multi-byte characters are 12 wide
    // at setting 1 and 10 at setting 0.
    const Row rows[] = {
        {"", 1, true, 0, 0, 0, 17},
        {"\\n", 1, true, 0, 1, 0, 25},
        {"\xE3\x81\x82", 1, true, 0x3042, 3, 12, 42},
        {"\xE3\x81\x82", 0, false, 0x3042, 3, 10, 42},
        {"\xC3\xA9", 1, false, 0xE9, 2, 12, 39},
        {"A", 1, true, 0x41, 1, 5, 25},
        {"A", 0, true, 0x41, 1, 7, 25},
        {"A", 1, false, 0x41, 1, 6, 25},
        {"A", 3, false, 0x41, 1, 5, 25},
        {"\x01", 1, true, 1, 1, 6, 25},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "'" << r.text << "' setting " << r.setting << (r.ink ? " ink" : ""));
        TextMachine tm;
        if (r.ink) tm.m().ink = sample_ink();
        tm.set_setting(r.setting);
        tm.put_string(str, r.text);
        tm.ram().set_u32(pos_word, str);
        // The filler shows that a width of 0 is really written at the end of the text.
        tm.ram().set_u32(out_word, 0xDEADBEEF);
        const uint64_t before = spent(tm.m());
        EXPECT_EQ(tm.call(glyph_width, {pos_word, out_word}), r.result);
        EXPECT_EQ(spent(tm.m()) - before, r.charge);
        EXPECT_EQ(tm.ram().u32(pos_word), str + r.advance);
        EXPECT_EQ(tm.ram().u32(out_word), r.width);
    }
}

// The result is the text's width in cells, rounded to nearest by adding half a cell before the
// division. The call site decides whether a cell is 11 or 12 wide.
TEST(TextCountChars, MeasuresASCIIStringsAtTheKnownSites) {
    struct Row {
        std::string text;
        uint32_t site, word, setting, result;
    };
    // Literals such as "\xC3\xA9" "A" are split because a hex escape swallows every hex digit that
    // follows it, and 'A' is one.
    const Row rows[] = {
        // One 'A' of font 1 is 7 wide: (7 + 5) / 11.
        {"A", 0x0216DADC, 0xE88D0030, 0, 1},
        // 5 + 12 + 4 + 5 = 26 in font 0: (26 + 6) / 12.
        {"A\xE3\x81\x82 A", 0x02173A68, 0xE3A0100C, 1, 2},
        // A two-byte sequence counts as one cell: 12 + 5 = 17, (17 + 5) / 11.
        {"\xC3\xA9" "A", 0x0216DADC, 0xE88D0030, 1, 2},
        {"AAAAAAAAAAAA", 0x02173C5C, 0xE3A0100C, 1, 5},  // 60 / 12, rounded
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        TextMachine tm(own_count_chars);
        tm.m().ink = sample_ink();
        tm.set_setting(r.setting);
        tm.put_string(str, r.text);
        // A site is recognised by its address together with the instruction word stored there,
        // since different overlays can occupy the same address.
        tm.ram().set_u32(r.site, r.word);
        tm.m().return_address = r.site | 1;  // a Thumb caller's return address
        const uint64_t before = spent(tm.m());
        // The game's own version would return str + 0x1000, so a small count also shows that the
        // native answered.
        EXPECT_EQ(tm.call(count_chars, {str}), r.result);
        // The charge goes by bytes, not by characters: the second row's 6 bytes cost 20 + 12 * 6 =
        // 92.
        EXPECT_EQ(spent(tm.m()) - before, 20 + 12 * r.text.size());
    }
}

// The native measures a text itself if there is an ink table, the return address is a known site,
// the expected instruction is there and the text holds ASCII. Each row breaks one of these
// conditions, and the game's routine has to answer.
TEST(TextCountChars, RunsTheGamesRoutineAndRestoresItsTrap) {
    struct Row {
        const char* why;
        std::string text;
        bool ink;
        uint32_t site, word;
    };
    const Row rows[] = {
        {"no ink table", "A", false, 0x0216DADC, 0xE88D0030},
        {"another caller", "A", true, 0x0216DAE0, 0xE88D0030},
        {"another overlay at the site", "A", true, 0x0216DADC, 0xE3A0100C},
        {"an empty string", "", true, 0x0216DADC, 0xE88D0030},
        {"no ASCII", "\xE3\x81\x82\xE3\x81\x84", true, 0x0216DADC, 0xE88D0030},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        TextMachine tm(own_count_chars);
        if (r.ink) tm.m().ink = sample_ink();
        tm.put_string(str, r.text);
        tm.ram().set_u32(r.site, r.word);
        tm.m().return_address = r.site;
        ASSERT_TRUE(tm.ram().trapped(count_chars));
        EXPECT_EQ(tm.call(count_chars, {str}), str + 0x1000);
        // A trap left off would let later calls from game code bypass the native.
        EXPECT_TRUE(tm.ram().trapped(count_chars));
        EXPECT_TRUE(tm.m().log.empty());
    }
}

TEST(TextCountChars, ReachedFromGameCodeAtAKnownSite) {
    TextMachine tm(own_count_chars);
    tm.m().ink = sample_ink();
    tm.set_setting(1);
    tm.put_string(str, "AAAAAAAAAAAAAAAAAAAAAA");  // 22 x 5 = 110 wide: (110 + 5) / 11
    // mov r6, lr; bl Text_InvokeCallback; (the site's instruction); bx r6
    const uint32_t bl = 0xEB000000 | (((count_chars - (0x0216DAD8 + 8)) >> 2) & 0x00FFFFFF);
    // The bl at 0x0216DAD8 returns to 0x0216DADC, so the known return address comes from running
    // code here and is not set by hand. The bl overwrites lr, which is why the outer return
    // address is kept in r6. Its offset counts words from the instruction's address plus 8:
    // -0xE9384 shifted right by 2 and cut to 24 bits is 0xFC5B1F.
    for (auto [at, word] : {std::pair{0x0216DAD4u, 0xE1A0600Eu}, {0x0216DAD8u, bl}, {0x0216DADCu, 0xE88D0030u},
                            {0x0216DAE0u, 0xE12FFF16u}})
        tm.ram().set_u32(at, word);
    std::vector<ext::Arg> args = {ext::Arg::of(str)};
    EXPECT_EQ(interp::interpret(tm.m(), *tm.rig.game().subsystems, 0x0216DAD4, args), 10u);
    EXPECT_TRUE(tm.m().log.empty());
}

TEST(TextCountChars, ReachedFromAnyOtherCodeRunsTheGamesRoutine) {
    // Through a trap the fall-back interprets the routine's own address: with its trap set again it would
    // come straight back here.
    TextMachine tm(own_count_chars);
    tm.m().ink = sample_ink();
    tm.put_string(str, "A");
    // The ink table and the ASCII text are both there, so it is the calling address alone that
    // rules out the native's measurement.
    EXPECT_EQ(tm.rig.call_from_code(count_chars, {str}), str + 0x1000);
    EXPECT_TRUE(tm.ram().trapped(count_chars));
    EXPECT_TRUE(tm.m().log.empty());
}

// Without an ink table a letter becomes its full-width form: 0x8260 for 'A' plus 25 is 0x8279 for
// 'Z'.
TEST(TextReadCharSjis, ReachedFromGameCode) {
    TextMachine tm;
    tm.put_string(str, "Z");
    tm.ram().set_u32(pos_word, str);
    EXPECT_EQ(tm.rig.call_from_code(read_char, {pos_word}), 0x8279u);
    EXPECT_EQ(tm.ram().u32(pos_word), str + 1);
}

// The instructions of the nested game routines, measured by calling them the same way.
struct Nested {
    // The cost of one call of each routine. A single sample is enough, because neither routine's
    // instruction count depends on its arguments.
    uint64_t len, tail;
    explicit Nested(TextMachine& tm) {
        tm.put_string(scratch, "A");
        len = tm.cost(len_routine, {scratch});
        tail = tm.cost(tail_routine, {scratch, 0, scratch + 0x100});
        // Measuring the tail routine has raised its call counter, which the tests read later.
        tm.ram().set_u32(test::text::tail_calls, 0);
    }
};

// A copy's cost grows with its length, so it is measured per case. The bytes themselves do not
// matter, and the string need not be in place yet.
uint64_t copy_cost(TextMachine& tm, uint32_t length) { return tm.cost(copy_routine, {scratch + 0x200, str, length}); }

// `result` is how far the text advances and `copied` how many bytes reach the buffer. They differ
// by a newline, which is consumed but not copied, or by the tail's bytes when its flag holds them
// back. `charge` leaves out the nested routines, which are measured and added separately.
struct InitCase {
    const char* why;
    std::string text;
    bool ink;
    uint32_t chars;        // line length in characters
    uint32_t tail_result;  // what the line tail returns
    uint32_t tail_flag;    // what it leaves in its buffer
    uint32_t result, copied, charge;
    uint32_t len_calls;
    int tail_last;  // the class the tail routine is given; -1: not called
    uint32_t tail_pos;
};

// The width limit is 12 per character of line length. For 2 characters it is 24: four 'A's take 20
// and a fifth would make 25. A tail result of 2 then extends the line from 4 bytes to 6; with the
// flag set the routine still returns 6 but copies 4. After a newline the tail routine is not
// called.
TEST(TextCursorInitialize, TakesOneLine) {
    const InitCase cases[] = {
        // With the ink table: 'A' is 5 wide, the width limit 24 stops before the fifth.
        {"stops at the width", "AAAAAA", true, 2, 0, 0, 4, 4, 144, 5, 1, 4},
        {"tail adds to the copy", "AAAAAA", true, 2, 2, 0, 6, 6, 144, 5, 1, 4},
        {"tail flag keeps the copy", "AAAAAA", true, 2, 2, 1, 6, 4, 144, 5, 1, 4},
        {"ends at a newline", "AB\nC", true, 10, 0, 0, 3, 2, 107, 3, -1, 0},
        {"multi-byte then end", "\xE3\x81\x82" "A", true, 10, 0, 0, 4, 4, 87, 3, 1, 4},
        {"a line of no characters", "AB", true, 0, 0, 0, 0, 0, 44, 1, 0, 0},
        // Without it: fixed cells of 6 and 12.
        {"empty text", "", false, 10, 0, 0, 0, 0, 42, 1, 0, 0},
        {"no room", "AB", false, 0, 0, 0, 0, 0, 44, 1, 0, 0},
        {"text ends", "AB", false, 10, 0, 0, 2, 2, 92, 3, 1, 2},
        {"width reached", "AAA", false, 1, 0, 0, 2, 2, 94, 3, 1, 2},
        {"newline", "A\nB", false, 10, 0, 0, 2, 1, 82, 2, -1, 0},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.why);
        TextMachine tm;
        if (c.ink) tm.m().ink = sample_ink();
        tm.set_setting(1);
        // Has to come before the starting charge is read, since its own calls are charged too.
        const Nested nested(tm);
        const uint64_t copy = copy_cost(tm, c.copied);
        tm.put_string(str, c.text);
        for (uint32_t i = 0; i < 16; ++i) tm.ram().set_u8(dest + i, 0xEE);
        // These two words set what the assembled tail routine will answer and write during the
        // call under test.
        tm.ram().set_u32(test::text::tail_result, c.tail_result);
        tm.ram().set_u32(test::text::tail_flag, c.tail_flag);

        const uint64_t before = spent(tm.m());
        EXPECT_EQ(tm.call(cursor_init, {str, dest, c.chars}), c.result);
        const uint64_t tail_calls = tm.ram().u32(test::text::tail_calls);
        // The first case adds up to 144, five length calls, one tail call and a copy of 4 bytes.
        // The copy is charged even for a line of 0 bytes.
        EXPECT_EQ(spent(tm.m()) - before, c.charge + c.len_calls * nested.len + tail_calls * nested.tail + copy);

        for (uint32_t i = 0; i < c.copied; ++i) EXPECT_EQ(tm.ram().u8(dest + i), uint8_t(c.text[i])) << i;
        EXPECT_EQ(tm.ram().u8(dest + c.copied), 0xEE);  // the byte after the line is left alone
        // The zero comes one byte after the untouched one: with 4 bytes copied, dest + 4 keeps
        // 0xEE and dest + 5 is 0.
        EXPECT_EQ(tm.ram().u8(dest + c.copied + 1), 0);
        // Without a call the record still holds the arguments of the measuring call in Nested, so
        // just the counter is checked.
        if (c.tail_last < 0) {
            EXPECT_EQ(tail_calls, 0u);
        } else {
            EXPECT_EQ(tail_calls, 1u);
            EXPECT_EQ(tm.ram().u32(test::text::tail_record), str + c.tail_pos);
            EXPECT_EQ(tm.ram().u32(test::text::tail_record + 4), uint32_t(c.tail_last));
            EXPECT_EQ(tm.ram().u32(test::text::tail_record + 8), 0u);  // the buffer starts at 0
        }
    }
}

// `result` and `copied` mean the same as in InitCase. There are no tail fields, because the
// expected charge of this routine includes no tail call.
struct UpdateCase {
    const char* why;
    std::string text;
    bool ink;
    uint32_t chars;
    uint32_t result, copied, charge, len_calls;
    uint8_t lines_after;  // the line counter at obj + 10, 2 before
    uint8_t counted;      // the per-line counter at obj + 5 + 2, 0 before
};

TEST(TextCursorUpdate, TakesTheNextLineIntoTheCursor) {
    constexpr uint32_t obj = 0x02304000;
    constexpr uint32_t line = 1;
    // Two 'C's are exactly 24 wide, the limit for 2 characters, and the newline after them is
    // consumed as well: the result is 3, 2 bytes are copied and the line counter goes from 2 to 3.
    // A line that stops at its width leaves the line counter alone. Without ink the cells 12 + 6 +
    // 6 also fill the 24 exactly.
    const UpdateCase cases[] = {
        {"stops at the width", "AAAAAA", true, 2, 4, 4, 97, 5, 2, 1},
        {"newline inside", "A\nB", true, 10, 2, 1, 66, 2, 3, 1},
        {"exactly full, newline next", "CC\nD", true, 2, 3, 2, 73, 4, 3, 1},
        {"fixed cells to the end", "\xE3\x81\x82" "AA", false, 2, 5, 5, 80, 4, 2, 1},
        {"empty text", "", true, 2, 0, 0, 35, 1, 2, 0},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.why);
        TextMachine tm;
        if (c.ink) tm.m().ink = sample_ink();
        tm.set_setting(1);
        const Nested nested(tm);
        const uint64_t copy = copy_cost(tm, c.copied);
        tm.put_string(str, c.text);
        tm.ram().set_u8(obj + 10, 2);
        const uint32_t buffer = obj + 12 + 64 * line;
        for (uint32_t i = 0; i < 16; ++i) tm.ram().set_u8(buffer + i, 0xEE);

        const uint64_t before = spent(tm.m());
        EXPECT_EQ(tm.call(cursor_update, {str, obj, line, c.chars}), c.result);
        EXPECT_EQ(spent(tm.m()) - before, c.charge + c.len_calls * nested.len + copy);
        EXPECT_EQ(tm.ram().u8(obj + 10), c.lines_after);
        EXPECT_EQ(tm.ram().u8(obj + 7), c.counted);
        for (uint32_t i = 0; i < c.copied; ++i) EXPECT_EQ(tm.ram().u8(buffer + i), uint8_t(c.text[i])) << i;
        EXPECT_EQ(tm.ram().u8(buffer + c.copied), 0xEE);
        EXPECT_EQ(tm.ram().u8(buffer + c.copied + 1), 0);
    }
}

// `dx` and `dy` place the glyph relative to the character. They may be negative or lie beyond it,
// and the parts outside are cut off.
struct LetterCase {
    const char* why;
    int32_t dx, dy, w, h;
    uint32_t row_bits, pixel_bits, char_bits, colour;
    std::vector<uint8_t> glyph;
    uint32_t fill;  // every row word before
    std::vector<std::pair<uint32_t, uint32_t>> changed;  // (word index, value after)
    uint64_t charge;
};

TEST(LetterChar, DrawsOneGlyphIntoOneCharacter) {
    constexpr uint32_t rec = 0x02305000, chr = 0x02305100, glyph = 0x02305200;
    // Glyph pixels are read from the top bit down, character pixels from the low bits up. A
    // nonzero glyph pixel replaces its field with colour + pixel, and a zero leaves the field
    // alone. 0xB0 starts with 1, 0, 1, 1, so fields 0, 2 and 3 become 2 + 1 = 3, giving
    // 0x11113313. In the 8-bit case 0x72 holds 1, 3, 0, 2: the last gives 0xFE + 2 = 0x100, which
    // leaves 0 in its field and turns the next 0x40 into 0x41.
    const LetterCase cases[] = {
        {"4 bits, two rows", 0, 0, 4, 2, 8, 1, 4, 2, {0xB0, 0x40}, 0x11111111,
         {{0, 0x11113313}, {1, 0x11111131}}, 371},
        {"starts two pixels into the glyph", -2, 0, 4, 1, 8, 1, 4, 2, {0xB0}, 0x11111111, {{0, 0x11111133}}, 165},
        {"only column 7", 7, 0, 4, 1, 8, 1, 4, 2, {0x80}, 0x11111111, {{0, 0x31111111}}, 141},
        {"one glyph row cut off above", 0, -1, 2, 3, 8, 1, 4, 2, {0xB0, 0x40, 0x80}, 0x11111111,
         {{0, 0x11111131}, {1, 0x11111113}}, 275},
        // 8 bits per pixel, two bits per glyph pixel; sums past 0xFF run into the next field.
        {"8 bits with carries", 2, 0, 4, 1, 8, 2, 8, 0xFE, {0x72}, 0x40404040,
         {{0, 0x01FF4040}, {1, 0x40410040}}, 225},
        {"below the character", 0, 8, 4, 2, 8, 1, 4, 2, {0xFF}, 0x11111111, {}, 55},
    };
    for (const LetterCase& c : cases) {
        SCOPED_TRACE(c.why);
        TextMachine tm;
        // The routine's one argument is the address of a record of ten words, laid out in this
        // order.
        const uint32_t words[10] = {chr,          glyph,         uint32_t(c.dx), uint32_t(c.dy), uint32_t(c.w),
                                    uint32_t(c.h), c.row_bits, c.pixel_bits, c.char_bits, c.colour};
        for (uint32_t i = 0; i < 10; ++i) tm.ram().set_u32(rec + 4 * i, words[i]);
        tm.ram().put(glyph, c.glyph);
        // Sixteen words are a whole 8 by 8 character at 8 bits per pixel. At 4 bits a character
        // takes eight, and the other eight reveal writes past its end.
        for (uint32_t i = 0; i < 16; ++i) tm.ram().set_u32(chr + 4 * i, c.fill);
        const uint64_t before = spent(tm.m());
        EXPECT_EQ(tm.call(letter_char, {rec}), 0u);
        EXPECT_EQ(spent(tm.m()) - before, c.charge);
        // Words missing from `changed` must keep the fill, so a stray write fails the test as
        // well.
        for (uint32_t i = 0; i < 16; ++i) {
            uint32_t want = c.fill;
            for (auto [index, value] : c.changed)
                if (index == i) want = value;
            EXPECT_EQ(tm.ram().u32(chr + 4 * i), want) << "word " << i;
        }
    }
}

// Overlay 6: the profile drawers and the game routines they call.
constexpr uint32_t width_routine = 0x02084768;
constexpr uint32_t draw_routine = 0x02084328;
constexpr uint32_t by_id_routine = 0x0209EDE4;

// A machine with overlay 6 loaded and the game's own two routines in place: r0 + 0x500 and r0 + 0x600.
struct ProfileMachine {
    ProfileMachine()
        : tm([](test::NativeRig& rig) {
              rig.returns(width_routine, 30);
              // The answer 0x99 must not turn up as the profile routine's result, which is 0.
              rig.stub(draw_routine, {0x99});
              // The lookup answers with str, so the text stored there is the one that the native
              // inspects.
              rig.stub(by_id_routine, {str});
          }) {
        // The overlay is entered as loaded by hand, and its two routines are written to RAM once
        // the machine has started, not into the image.
        tm.m().loaded_overlays.push_back({6, 0, 0});
        tm.ram().put(profile_entry, test::assemble("add r0, r0, #0x500\nbx lr\n"));
        tm.ram().put(profile_by_id, test::assemble("add r0, r0, #0x600\nbx lr\n"));
    }
    // The calls of one game routine, each as r0-r3 and four stack words.
    std::vector<std::array<uint32_t, 8>> calls_of(uint32_t routine) {
        std::vector<std::array<uint32_t, 8>> v;
        for (const auto& c : tm.rig.stub_calls())
            if (c.routine == routine) v.push_back(c.args);
        return v;
    }
    TextMachine tm;
};

// A seventh argument of 1 aligns to the right: x = 100 - 30 + 12 = 82. If it is missing, the text
// is left-aligned. The width routine is part of the charge in every row, so it runs even where x
// does not depend on it.
TEST(ProfileDrawTextEntry, DrawsASCIIThroughTheGamesTextDrawer) {
    struct Row {
        const char* why;
        std::vector<uint32_t> args;
        uint32_t x;
    };
    const Row rows[] = {
        {"left-aligned", {0x11, str, 0x33, 100, 0, 0, 0, 0}, 100},
        {"right-aligned by the measured width", {0x11, str, 0x33, 100, 0, 0, 1, 0}, 100 - 30 + 12},
        {"six arguments", {0x11, str, 0x33, 100, 0, 0}, 100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        ProfileMachine p;
        p.tm.m().ink = sample_ink();
        p.tm.put_string(str, "\xE3\x81\x82" "Ann");
        const uint64_t before = spent(p.tm.m());
        EXPECT_EQ(p.tm.call(profile_entry, r.args), 0u);
        EXPECT_EQ(spent(p.tm.m()) - before, 40 + test::rig_mem::returns_charge + test::rig_mem::stub_charge);
        using Call = std::array<uint32_t, 8>;
        EXPECT_EQ(p.calls_of(draw_routine), (std::vector<Call>{{0x11, str, 0x33, r.x, 0, 0, 2, 0x20}}));
    }
}

// An ink table without ASCII in the text is not enough, nor is ASCII without a table. The game's
// routine then returns 0x11 + 0x500 = 0x511.
TEST(ProfileDrawTextEntry, RunsTheGamesRoutineWithoutInkOrASCII) {
    for (bool ink : {false, true}) {
        ProfileMachine p;
        if (ink) p.tm.m().ink = sample_ink();
        p.tm.put_string(str, ink ? "\xE3\x81\x82" : "Ann");
        // Taken off beforehand, so the trap found after the call must have been set during it.
        p.tm.ram().unset_trap(profile_entry);
        EXPECT_EQ(p.tm.call(profile_entry, {0x11, str, 0x33, 100, 0, 0, 0, 0}), 0x511u);
        EXPECT_TRUE(p.calls_of(draw_routine).empty());
        EXPECT_TRUE(p.tm.ram().trapped(profile_entry));
    }
}

TEST(ProfileDrawTextById, SuppressesASCIITexts) {
    struct Row {
        const char* why;
        std::string text;
        bool ink;
        std::vector<uint32_t> args;
        bool suppressed;
        bool looked_up;
    };
    // The fifth argument limits the look to that many bytes: the first character takes 3, so 5
    // bytes reach the 'A' and 3 do not. With a count of 0 or less, with four arguments or without
    // an ink table, the text is not even looked up.
    const Row rows[] = {
        {"ASCII after multi-byte", "\xE3\x81\x82" "AB", true, {0x11, 0x12345, 0x1FF, 0xABCDE, 5, 0, 0, 0}, true, true},
        {"too short a look", "\xE3\x81\x82" "AB", true, {0x11, 0x12345, 0x1FF, 0xABCDE, 3, 0, 0, 0}, false, true},
        {"ends first", "\xE3\x81\x82", true, {0x11, 0x12345, 0x1FF, 0xABCDE, 8, 0, 0, 0}, false, true},
        {"no count", "AB", true, {0x11, 1, 2, 3, 0, 0, 0, 0}, false, false},
        {"negative count", "AB", true, {0x11, 1, 2, 3, 0xFFFFFFFF, 0, 0, 0}, false, false},
        {"four arguments", "AB", true, {0x11, 1, 2, 3}, false, false},
        {"no ink table", "AB", false, {0x11, 1, 2, 3, 5, 0, 0, 0}, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        ProfileMachine p;
        if (r.ink) p.tm.m().ink = sample_ink();
        p.tm.put_string(str, r.text);
        const uint64_t before = spent(p.tm.m());
        const uint32_t result = p.tm.call(profile_by_id, r.args);
        if (r.suppressed) {
            EXPECT_EQ(result, 0u);
        } else {
            EXPECT_EQ(result, 0x611u);
            EXPECT_TRUE(p.tm.ram().trapped(profile_by_id));
        }
        const auto lookups = p.calls_of(by_id_routine);
        if (r.looked_up) {
            ASSERT_EQ(lookups.size(), 1u);
            // The arguments are cut to 16, 8 and 16 bits before the lookup, so 0x12345 arrives as
            // 0x2345.
            EXPECT_EQ(lookups[0][0], 0x2345u);
            EXPECT_EQ(lookups[0][1], 0xFFu);
            EXPECT_EQ(lookups[0][2], 0xBCDEu);
        } else {
            EXPECT_TRUE(lookups.empty());
        }
        if (r.suppressed) {
            // Checked just for suppressed texts, since the fall-back adds the instructions of the
            // game's routine.
            EXPECT_EQ(spent(p.tm.m()) - before, 30 + test::rig_mem::stub_charge);
        }
    }
}

// With overlay 6 unloaded its addresses may hold unrelated code, so the native has to stand aside
// although the ink table and the ASCII text are both there.
TEST(ProfileDrawText, WithoutOverlay6TheAddressesAreLikeAnyOther) {
    ProfileMachine p;
    p.tm.m().ink = sample_ink();
    p.tm.m().loaded_overlays.clear();
    p.tm.put_string(str, "Ann");
    EXPECT_EQ(p.tm.call(profile_entry, {0x11, str, 0x33, 100, 0, 0, 0, 0}), 0x511u);
    EXPECT_TRUE(p.calls_of(draw_routine).empty());
}

}  // namespace
}  // namespace vl
