#include "app/qt_display.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>

namespace vl::game {

namespace {

struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

// The library's messages while it opens the display.
std::vector<HeldMessage>* held = nullptr;

void while_opening(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // The library found no platform it could start on and would abort after this message.
        static constexpr char line[] = "no display could be opened\n";
        (void)!::write(STDERR_FILENO, line, sizeof line - 1);
        std::_Exit(1);
    }
    if (held) held->push_back({type, context.category ? context.category : "", text});
}

}  // namespace

std::unique_ptr<QApplication> open_display(int& argc, char** argv) {
    std::vector<HeldMessage> messages;
    held = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(while_opening);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    held = nullptr;
    for (const HeldMessage& m : messages)
        qt_message_output(m.type, QMessageLogContext(nullptr, 0, nullptr, m.category.c_str()), m.text);
    return app;
}

}  // namespace vl::game
