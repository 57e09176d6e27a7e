/*
 * Turns a keyboard event into the name under which a key is bound and looked up. The sources are
 * tried in a fixed order: the table of named keys, the refusal of dead keys, the typed text, and
 * last the key code itself. The first one that applies decides, so moving a step changes the names
 * of keys that would satisfy two of them.
 */
#include "app/key_names.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <Qt>

namespace vl::game {

namespace {

// Codes that share a name act as one key for the bindings: both Enter keys give "Enter", and
// Backtab, which Qt reports for Shift+Tab, stays "Tab".
constexpr std::array<std::pair<int, std::string_view>, 64> named_keys = {{
    {Qt::Key_Return, "Enter"},
    {Qt::Key_Enter, "Enter"},
    {Qt::Key_Space, "Space"},
    {Qt::Key_Tab, "Tab"},
    {Qt::Key_Backtab, "Tab"},
    {Qt::Key_Backspace, "Backspace"},
    {Qt::Key_Escape, "Escape"},
    {Qt::Key_Delete, "Delete"},
    {Qt::Key_Insert, "Insert"},
    {Qt::Key_Home, "Home"},
    {Qt::Key_End, "End"},
    {Qt::Key_PageUp, "PageUp"},
    {Qt::Key_PageDown, "PageDown"},
    {Qt::Key_Left, "ArrowLeft"},
    {Qt::Key_Right, "ArrowRight"},
    {Qt::Key_Up, "ArrowUp"},
    {Qt::Key_Down, "ArrowDown"},
    {Qt::Key_Shift, "Shift"},
    {Qt::Key_Control, "Control"},
    {Qt::Key_Alt, "Alt"},
    {Qt::Key_AltGr, "AltGraph"},
    {Qt::Key_Meta, "Meta"},
    {Qt::Key_Super_L, "Super"},
    {Qt::Key_Super_R, "Super"},
    {Qt::Key_Hyper_L, "Hyper"},
    {Qt::Key_Hyper_R, "Hyper"},
    {Qt::Key_CapsLock, "CapsLock"},
    {Qt::Key_NumLock, "NumLock"},
    {Qt::Key_ScrollLock, "ScrollLock"},
    {Qt::Key_Pause, "Pause"},
    {Qt::Key_Print, "PrintScreen"},
    {Qt::Key_Menu, "ContextMenu"},
    {Qt::Key_Help, "Help"},
    {Qt::Key_Clear, "Clear"},
    {Qt::Key_F1, "F1"},
    {Qt::Key_F2, "F2"},
    {Qt::Key_F3, "F3"},
    {Qt::Key_F4, "F4"},
    {Qt::Key_F5, "F5"},
    {Qt::Key_F6, "F6"},
    {Qt::Key_F7, "F7"},
    {Qt::Key_F8, "F8"},
    {Qt::Key_F9, "F9"},
    {Qt::Key_F10, "F10"},
    {Qt::Key_F11, "F11"},
    {Qt::Key_F12, "F12"},
    {Qt::Key_F13, "F13"},
    {Qt::Key_F14, "F14"},
    {Qt::Key_F15, "F15"},
    {Qt::Key_F16, "F16"},
    {Qt::Key_F17, "F17"},
    {Qt::Key_F18, "F18"},
    {Qt::Key_F19, "F19"},
    {Qt::Key_F20, "F20"},
    {Qt::Key_VolumeUp, "AudioVolumeUp"},
    {Qt::Key_VolumeDown, "AudioVolumeDown"},
    {Qt::Key_VolumeMute, "AudioVolumeMute"},
    {Qt::Key_MediaPlay, "MediaPlay"},
    {Qt::Key_MediaPause, "MediaPause"},
    {Qt::Key_MediaTogglePlayPause, "MediaPlayPause"},
    {Qt::Key_MediaStop, "MediaStop"},
    {Qt::Key_MediaNext, "MediaTrackNext"},
    {Qt::Key_MediaPrevious, "MediaTrackPrevious"},
    {Qt::Key_Eject, "Eject"},
}};

// One control character rejects the whole text, and so does an empty text; the caller then falls
// back to the key code.
bool printable(const QString& text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c.category() == QChar::Other_Control) return false;
    return true;
}

}  // namespace

std::optional<std::string> key_name(int qt_key, const QString& text) {
    // The table goes before the text because the space bar types a printable " " and would
    // otherwise get that as its name.
    for (const auto& [code, name] : named_keys)
        if (code == qt_key) return std::string(name);
    if (qt_key >= Qt::Key_Dead_Grave && qt_key <= Qt::Key_Dead_Longsolidusoverlay) return std::nullopt;
    // Lower case makes the name independent of Shift and Caps Lock: "A" and "a" both give "a".
    if (printable(text)) return text.toLower().toStdString();
    // With Control held the text is a control character; the key code still names the character.
    if (qt_key >= 0x20 && qt_key <= 0x7e) return QString(QChar(qt_key)).toLower().toStdString();
    return std::nullopt;
}

}  // namespace vl::game
