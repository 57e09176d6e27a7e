#include "app/signals.hpp"

#include <unistd.h>

#include <csignal>

namespace vl::game {

namespace {

// Lock-free atomics only, with static storage and no destructor: the handler reads and writes them at any
// moment, the program's end included.
std::atomic<bool> stop_requested{false};
std::atomic<bool> signalled{false};
std::atomic<bool> exit_on_signal{false};
std::atomic<int> holds{0};

extern "C" void on_stop_signal(int) {
    signalled.store(true);
    stop_requested.store(true);
    if (exit_on_signal.load() && holds.load() == 0) _exit(1);
}

void exit_if_signalled() {
    if (exit_on_signal.load() && holds.load() == 0 && signalled.load()) _exit(1);
}

}  // namespace

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

std::atomic<bool>& stop_on_signals() {
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    return stop_requested;
}

ExitOnSignals::ExitOnSignals() {
    exit_on_signal.store(true);
    exit_if_signalled();
}

ExitOnSignals::~ExitOnSignals() { exit_on_signal.store(false); }

HoldSignals::HoldSignals() { holds.fetch_add(1); }

HoldSignals::~HoldSignals() {
    holds.fetch_sub(1);
    exit_if_signalled();
}

}  // namespace vl::game
