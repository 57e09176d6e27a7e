/*
 * Backs the host interfaces with the standard clocks and with plain console output, for runs
 * without a window system. The console dialogs print title and text in one go and then answer as a
 * player who declines would, so a caller must be able to go on after a refusal.
 */
#include "app/host.hpp"

#include <thread>

#include <fmt/format.h>

#include "common/diagnostic.hpp"
#include "machine/clock.hpp"

namespace vl::game {

Clock::Instant SystemClock::now() { return std::chrono::steady_clock::now(); }

void SystemClock::sleep(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

int64_t SystemClock::local_seconds() { return sdk::host_local_seconds(); }

int64_t SystemClock::unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // The cast rounds toward zero, so half a second before 1970 already counts as 0; a count of -5
    // is raised to 0 below.
    const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return s < 0 ? 0 : s;
}

void StderrConsole::print(std::string_view text) { diagnostic::line(text); }

void ConsoleDialogs::error(std::string_view title, std::string_view text) {
    console_.print(fmt::format("{}: {}\n", title, text));
}

void ConsoleDialogs::message(std::string_view title, std::string_view text, bool) {
    console_.print(fmt::format("{}: {}\n", title, text));
}

bool ConsoleDialogs::ask(std::string_view title, std::string_view text) {
    console_.print(fmt::format("{}: {}\n", title, text));
    return false;
}

std::optional<std::filesystem::path> ConsoleDialogs::open_file(std::string_view, std::string_view,
                                                               std::span<const std::string_view>) {
    return std::nullopt;
}

std::optional<std::filesystem::path> ConsoleDialogs::save_file(std::string_view, std::string_view) {
    return std::nullopt;
}

}  // namespace vl::game
