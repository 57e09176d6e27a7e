#pragma once
// The event loop without a window: passes are taken and dropped, the fault and notice texts go to the
// dialogs, and SIGINT or SIGTERM runs the stop sequence. It stands in until the window takes its place.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "app/host.hpp"
#include "app/startup.hpp"

namespace vl::game {

// The fault dialog's text, with the recording folder when the run has one.
std::string fault_text(const std::string& fault, const std::optional<std::filesystem::path>& recording);

class HeadlessLoop final : public EventLoop {
public:
    // `stop` is raised by the signal handlers (or a test) to end the loop.
    HeadlessLoop(Clock& clock, Dialogs& dialogs, std::atomic<bool>& stop) : clock_(clock), dialogs_(dialogs), stop_(stop) {}

    void configure(App& app) override;
    void run(App& app) override;
    // One turn: the fault and notice dialogs, then the passes that arrived.
    void turn(App& app);

private:
    Clock& clock_;
    Dialogs& dialogs_;
    std::atomic<bool>& stop_;
};

}  // namespace vl::game
