#pragma once
// The window on Qt: a main window whose central widget draws the picture of both screens letterboxed, the
// event-loop turn on a timer (gamepads, the fault, notice and opener dialogs, the touch, the input for the game
// thread, the passes handed to the presenter) and the keyboard, mouse and minimise events, and the menu bar
// whose choices run in the turn.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "app/gamepad.hpp"
#include "app/host.hpp"
#include "app/menus.hpp"
#include "app/startup.hpp"
#include "app/window_geometry.hpp"
#include "present/present.hpp"

class QMainWindow;
class QTimer;

namespace vl::game {

class Picture;
class QtMenuBar;

// Whether an OpenGL renderer's name is one of Mesa's renderers that run on the CPU (llvmpipe, softpipe,
// swrast), in any case.
bool software_renderer(std::string_view renderer);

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

class QtLoop final : public EventLoop, private MenuHost {
public:
    // A QApplication must exist. `gamepads` may be none (the service failed). `outputs` names the audio
    // output devices for the Sound menu. `stop`, raised from outside (SIGTERM), closes the window as the
    // close button does.
    QtLoop(Clock& clock, Console& console, Dialogs& dialogs, Launcher& launcher, std::unique_ptr<Gamepads> gamepads,
           std::vector<std::string> outputs, std::atomic<bool>* stop = nullptr);
    ~QtLoop() override;

    void configure(App& app) override;
    void run(App& app) override;

    // One turn of the loop; the timer calls it.
    void turn();
    // Window events.
    void key(int qt_key, const QString& text, bool pressed, bool repeat);
    // A key went up wherever the keyboard is (binding mode included): its DS key is let go.
    void release(int qt_key, const QString& text);
    // The window lost the keyboard: every DS key held on it is let go (the gamepads' are not).
    void release_keys();
    void mouse(double x, double y, std::optional<bool> left_down);
    void minimised(bool on);
    void close();
    // Draws the newest pass; the widget calls it for every redraw.
    void redraw();
    std::optional<size_t> binding() const { return binding_; }

    present::Present* present() { return present_.get(); }
    QMainWindow* window() { return window_.get(); }

private:
    void send_lid();
    void build_menus();
    void refresh_bind_labels();

    // MenuHost
    uint64_t res() override;
    texcache::Params params() override;
    void set_present(uint64_t res, const raster3d::RenderOptions& options, bool anti_aliasing) override;
    void set_params(const texcache::Params& params) override;
    std::optional<std::string> use_gpu(bool on) override;
    void set_smooth_motion(bool on) override;
    void full_screen(bool on) override;
    void actual_size() override;
    void set_filter(bool linear) override;
    void set_texture(uint64_t res) override;
    void end_loop() override;
    void send_lid(bool lid_item) override;
    void begin_binding(size_t i) override { binding_ = i; }

    Clock& clock_;
    Console& console_;
    Dialogs& dialogs_;
    Launcher& launcher_;
    std::unique_ptr<Gamepads> gamepads_;
    std::vector<std::string> outputs_;
    std::unique_ptr<Menus> menus_;
    std::unique_ptr<QtMenuBar> bar_;
    std::vector<ItemId> menu_events_;  // chosen since the last turn
    bool smooth_window_ = false;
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
