#pragma once
// Opening the display: the window library's application object, or one line and status 1 when no display
// can be opened (the library itself would abort the process then).

#include <memory>

class QApplication;

namespace vl::game {

// The application object over the display. Without a display (none named, or one that cannot be reached)
// this prints "no display could be opened" and ends the process with status 1; the library's own messages
// of the attempt are dropped then, and passed on unchanged when the display opened.
std::unique_ptr<QApplication> open_display(int& argc, char** argv);

}  // namespace vl::game
