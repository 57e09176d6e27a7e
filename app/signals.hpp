#pragma once
// SIGINT and SIGTERM. Once the window's loop runs they raise a flag that closes the window as its close
// button does; while the first-run set-up runs (modal dialogs and long steps, where nothing reads the flag)
// they end the program at once with status 1.

#include <atomic>

namespace vl::game {

// From now on a write to a pipe or socket whose reader has gone fails instead of ending the program (SIGPIPE is
// ignored), in every thread and in the libraries' own writes too: a message on standard error whose reader
// has gone is lost, and the program goes on. Programs it starts get SIGPIPE at its default again
// (launcher.cpp).
void ignore_broken_pipes();

// From now on SIGINT and SIGTERM raise the returned flag. It lives as long as the process, because a signal
// can still come while the program ends, after main has returned.
std::atomic<bool>& stop_on_signals();

// While one lives, SIGINT and SIGTERM end the program at once with status 1, and one that came before ends it
// as this starts. The set-up builds its folders under ".partial" names and renames them when complete, so an
// end at any point leaves nothing half-built under a final name.
class ExitOnSignals {
public:
    ExitOnSignals();
    ~ExitOnSignals();
    ExitOnSignals(const ExitOnSignals&) = delete;
    ExitOnSignals& operator=(const ExitOnSignals&) = delete;
};

// While one lives, an end by a signal waits until the step it guards is done (a file written whole).
class HoldSignals {
public:
    HoldSignals();
    ~HoldSignals();
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;
};

}  // namespace vl::game
