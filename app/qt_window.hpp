#pragma once
// The window on Qt: a main window whose central widget draws the picture of both screens letterboxed, the
// event-loop turn on a timer (gamepads, the fault and notice dialogs, the touch, the input for the game
// thread, the passes handed to the presenter) and the keyboard, mouse and minimise events. The menu bar
// fills the main window's menu bar when it is built; until then Ctrl+Q quits.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "app/gamepad.hpp"
#include "app/host.hpp"
#include "app/startup.hpp"
#include "app/window_geometry.hpp"
#include "present/present.hpp"

class QMainWindow;
class QTimer;

namespace vl::game {

class Picture;

// Modal dialogs through QMessageBox; the error dialog also prints its text.
class QtDialogs final : public Dialogs {
public:
    explicit QtDialogs(Console& console) : console_(console) {}
    void error(std::string_view title, std::string_view text) override;
    void message(std::string_view title, std::string_view text, bool warning) override;
    bool ask(std::string_view title, std::string_view text) override;
    std::optional<std::filesystem::path> open_file(std::string_view title, std::string_view filter_name,
                                                   std::span<const std::string_view> extensions) override;
    std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view default_name) override;

private:
    Console& console_;
};

class QtLoop final : public EventLoop {
public:
    // A QApplication must exist. `gamepads` may be none (the service failed).
    // `stop`, raised from outside (SIGTERM), closes the window as the close button does.
    QtLoop(Clock& clock, Console& console, Dialogs& dialogs, std::unique_ptr<Gamepads> gamepads,
           std::atomic<bool>* stop = nullptr);
    ~QtLoop() override;

    void configure(App& app) override;
    void run(App& app) override;

    // One turn of the loop; the timer calls it.
    void turn();
    // Window events.
    void key(int qt_key, const QString& text, bool pressed, bool repeat);
    void mouse(double x, double y, std::optional<bool> left_down);
    void minimised(bool on);
    void close();
    // Draws the newest pass; the widget calls it for every redraw.
    void redraw();
    // Binding mode for DS key i (the Controls menu starts it).
    void begin_binding(size_t i) { binding_ = i; }
    std::optional<size_t> binding() const { return binding_; }

    present::Present* present() { return present_.get(); }
    QMainWindow* window() { return window_.get(); }

private:
    void send_lid();

    Clock& clock_;
    Console& console_;
    Dialogs& dialogs_;
    std::unique_ptr<Gamepads> gamepads_;
    std::atomic<bool>* stop_;
    App* app_ = nullptr;
    std::unique_ptr<present::Present> present_;
    std::unique_ptr<QMainWindow> window_;
    Picture* picture_ = nullptr;  // owned by the window
    QTimer* timer_ = nullptr;

    uint16_t keyboard_keys_ = 0;
    uint16_t gamepad_keys_ = 0;
    std::optional<size_t> binding_;
    double cursor_x_ = 0, cursor_y_ = 0;
    bool mouse_down_ = false;
    bool lid_item_ = false;
    bool minimised_ = false;
    bool stopped_ = false;

    std::optional<Pass> last_pass_;
    std::vector<uint8_t> composite_;
    std::chrono::nanoseconds display_time_{0};
    uint32_t frame_count_ = 0;
    Clock::Instant title_timer_;
};

}  // namespace vl::game
