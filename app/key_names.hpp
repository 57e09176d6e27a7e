#pragma once
// Key names from the keyboard events of the window library: the W3C UI Events key values ("Enter",
// "ArrowLeft", "F1", "Shift"), "Space" for the space bar, and a character key's text in lower case, so that
// character keys follow the keyboard layout.

#include <optional>
#include <string>

#include <QString>

namespace vl::game {

// The name of a key event's logical key: `qt_key` is its Qt::Key code, `text` the text it types. None for
// keys without a name (dead keys, unknown keys).
std::optional<std::string> key_name(int qt_key, const QString& text);

}  // namespace vl::game
