/*
 * Checks the steps from a key press or a gamepad to the DS key bits. A Qt key becomes a name, the
 * bindings turn the name into a bit, and a pad's buttons and stick give bits in the same layout.
 * The bindings are indexed by bit number, from A at 0 to Y at 11, so a binding's index and its bit
 * always agree.
 */
#include <gtest/gtest.h>

#include <Qt>

#include "app/gamepad.hpp"
#include "app/key_names.hpp"
#include "app/keys.hpp"
#include "common/error.hpp"

namespace vl::game {
namespace {

// Named keys win over their text, so Enter is not taken for "\r". Otherwise the typed character is
// used in lower case, and when that is a control character the key code decides. Dead and unknown
// keys have no name.
TEST(KeyName, NamedKeysCharactersAndKeysWithoutName) {
    struct Case {
        int key;
        QString text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {Qt::Key_Return, "\r", "Enter"},
        {Qt::Key_Enter, "\r", "Enter"},
        {Qt::Key_Left, "", "ArrowLeft"},
        {Qt::Key_Down, "", "ArrowDown"},
        {Qt::Key_Backspace, "\b", "Backspace"},
        {Qt::Key_Space, " ", "Space"},
        {Qt::Key_Tab, "\t", "Tab"},
        {Qt::Key_F1, "", "F1"},
        {Qt::Key_Shift, "", "Shift"},
        {Qt::Key_Escape, "\x1b", "Escape"},
        {Qt::Key_X, "x", "x"},
        {Qt::Key_X, "X", "x"},            // Shift+X is the same key as X
        {Qt::Key_X, "\x18", "x"},         // Control+X types a control character
        {Qt::Key_Semicolon, ";", ";"},
        {Qt::Key_1, "1", "1"},
        {Qt::Key_Z, QString::fromUtf8("\xd0\xaf"), QString::fromUtf8("\xd1\x8f").toStdString()},  // layout's letter
        {Qt::Key_Dead_Acute, "", std::nullopt},
        {Qt::Key_unknown, "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(key_name(c.key, c.text), c.want) << c.key;
}

TEST(KeyLabel, SpacesArrowsOneCharacterAndTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {" ", "Space"},     {"Space", "Space"}, {"ArrowUp", "\u2191"}, {"ArrowLeft", "\u2190"},
        {"ArrowDown", "\u2193"}, {"ArrowRight", "\u2192"}, {"x", "X"}, {";", ";"},
        {"\u00df", "SS"},   {"f1", "f1"},       {"", ""},             {"Enter", "Enter"},
        {"\u00e9", "\u00c9"},
    };
    for (const auto& [name, label] : cases) EXPECT_EQ(key_label(name), label) << name;
}

TEST(BindKey, TakesTheKeyFromAnotherDsKeyAndShowsNone) {
    Bindings keys = default_bindings();
    // One key serves one DS key, so giving "z" to A empties B's binding instead of leaving both on
    // it.
    bind_key(keys, 0, "z");  // B had "z"
    EXPECT_EQ(keys[0], "z");
    EXPECT_EQ(keys[1], "");
    EXPECT_EQ(bind_item_text(keys, 1), "B: (none)");
    EXPECT_EQ(bind_item_text(keys, 0), "A: Z");
    EXPECT_EQ(bind_item_text(keys, 4), "Right: \u2192");
    // The key a DS key already has stays with it.
    bind_key(keys, 3, "Enter");
    EXPECT_EQ(keys[3], "Enter");
    EXPECT_EQ(key_bit(keys, "Enter"), 1u << 3);
    // Twelve is one past the last DS key, Y at 11.
    EXPECT_THROW(bind_key(keys, 12, "y"), BrokenInvariant);
}

TEST(KeyBit, FirstBindingWinsAndUnboundNamesAndEmptyGiveNothing) {
    // DS keys the settings leave out keep their defaults, so Up and Y still answer below. A has
    // moved from "x" to "q", which leaves "x" unbound, and "q" is also on L, where A's lower bit
    // wins.
    Bindings keys = read_bindings(nlohmann::json::parse(R"({"keys": {"A": "q", "L": "q", "B": ""}})"));
    EXPECT_EQ(key_bit(keys, "q"), 1u << 0);
    EXPECT_EQ(key_bit(keys, "x"), 0u);
    EXPECT_EQ(key_bit(keys, ""), 0u);  // B's empty binding is no key
    EXPECT_EQ(key_bit(keys, "ArrowUp"), 1u << 6);
    EXPECT_EQ(key_bit(keys, "a"), 1u << 11);
}

// The face buttons go by place, not by printed letter: right is A, left is Y. The stick needs more
// than 0.5, so exactly 0.5 gives nothing, and upwards is positive.
TEST(PadKeys, ButtonsByPositionAndTheStickStrictlyBeyondHalf) {
    PadState pad;
    EXPECT_EQ(pad_keys(pad), 0u);
    pad.held[size_t(PadButton::face_right)] = true;
    pad.held[size_t(PadButton::face_left)] = true;
    pad.held[size_t(PadButton::shoulder_left)] = true;
    EXPECT_EQ(pad_keys(pad), (1u << 0) | (1u << 11) | (1u << 9));

    struct Stick {
        float x, y;
        uint16_t want;
    };
    const Stick sticks[] = {
        {0.5f, 0.5f, 0},   {-0.5f, -0.5f, 0},         {0.51f, 0, 1u << 4},  {-0.51f, 0, 1u << 5},
        {0, 0.51f, 1u << 6}, {0, -0.51f, 1u << 7},    {1, 1, (1u << 4) | (1u << 6)},
    };
    for (const Stick& s : sticks) {
        PadState p;
        p.stick_x = s.x;
        p.stick_y = s.y;
        EXPECT_EQ(pad_keys(p), s.want) << s.x << "," << s.y;
    }
    // The stick and the d-pad OR together.
    PadState both;
    // Stick and d-pad both say Right, which is still the single bit 4.
    both.stick_x = 0.9f;
    both.held[size_t(PadButton::dpad_right)] = true;
    both.held[size_t(PadButton::start)] = true;
    EXPECT_EQ(pad_keys(both), (1u << 4) | (1u << 3));
}

TEST(PadKeys, TwoPadsGiveTheUnion) {
    PadState a, b;
    a.held[size_t(PadButton::face_bottom)] = true;
    b.held[size_t(PadButton::face_top)] = true;
    b.stick_y = -1;
    const PadState pads[] = {a, b};
    // B comes from the first pad, X and Down from the second. An empty list of pads gives no keys.
    EXPECT_EQ(pads_keys(pads), (1u << 1) | (1u << 10) | (1u << 7));
    EXPECT_EQ(pads_keys({}), 0u);
}

}  // namespace
}  // namespace vl::game
