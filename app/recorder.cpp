#include "app/recorder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/files.hpp"

namespace vl::game {

namespace fs = std::filesystem;

namespace {

Result<void> prune(const fs::path& recordings, size_t keep) {
    std::error_code ec;
    fs::directory_iterator it(recordings, ec);
    if (ec) return fail(ec.message());
    std::vector<std::string> runs;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        std::error_code file_ec;
        if (fs::is_regular_file(it->path() / "events.txt", file_ec)) runs.push_back(it->path().filename().string());
    }
    if (ec) return fail(ec.message());
    // std::string compares as unsigned bytes: "1000" sorts before "999".
    std::sort(runs.begin(), runs.end());
    for (size_t i = 0; i + keep < runs.size(); ++i) {
        std::error_code rm;
        fs::remove_all(recordings / runs[i], rm);
    }
    return {};
}

}  // namespace

void prune_recordings(const fs::path& recordings, size_t keep) { (void)prune(recordings, keep); }

Recorder::Recorder(fs::path folder, std::unique_ptr<std::FILE, FileCloser> file, int64_t rtc)
    : folder_(std::move(folder)), file_(std::move(file)), rtc_(rtc) {}

std::optional<Recorder> Recorder::start(const fs::path& folder, int64_t unix_seconds, std::span<const uint8_t> save,
                                        uint32_t rate, int64_t rtc, Console& console) {
    auto give_up = [&](const std::string& why) -> std::optional<Recorder> {
        console.print(fmt::format("no recording: {}\n", why));
        return std::nullopt;
    };
    const fs::path recordings = folder / "recordings";
    std::error_code ec;
    fs::create_directories(recordings, ec);
    if (ec) return give_up(ec.message());
    if (auto r = prune(recordings, kept_recordings); !r) return give_up(r.error().message);

    const fs::path run = recordings / fmt::format("{}", std::max<int64_t>(unix_seconds, 0));
    fs::create_directories(run, ec);
    if (ec) return give_up(ec.message());
    if (auto r = files::write(run / "start.sav", save); !r) return give_up(r.error().message);

    // "e": the file stays open all the run, and no program started meanwhile may get it.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen((run / "events.txt").c_str(), "wbe"));
    if (!file) return give_up(std::strerror(errno));
    const std::string header = fmt::format("rate {}\nrtc {}\n", rate, rtc);
    if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size() || std::fflush(file.get()) != 0)
        return give_up(std::strerror(errno));

    console.print(fmt::format("recording this session: {}\n", run.string()));
    return Recorder(run, std::move(file), rtc);
}

void Recorder::line(std::string_view text) {
    if (!file_) return;
    // Every completed line goes to the file at once, so a crash loses at most a partial line; a line that
    // cannot be written is lost without a word.
    if (std::fwrite(text.data(), 1, text.size(), file_.get()) == text.size()) std::fflush(file_.get());
}

void Recorder::before_pass(const PassInput& in) {
    if (in.keys != keys_) {
        line(fmt::format("{} keys {:x}\n", n_, in.keys));
        keys_ = in.keys;
    }
    if (in.touch_pressed != 0) {
        if (touch_pressed_ == 0 || in.touch_x != touch_x_ || in.touch_y != touch_y_)
            line(fmt::format("{} touch {} {}\n", n_, in.touch_x, in.touch_y));
    } else if (touch_pressed_ != 0) {
        line(fmt::format("{} touch -\n", n_));
    }
    touch_pressed_ = in.touch_pressed;
    touch_x_ = in.touch_x;
    touch_y_ = in.touch_y;
    if (in.rtc != rtc_) {
        line(fmt::format("{} rtc {}\n", n_, in.rtc));
        rtc_ = in.rtc;
    }
}

void Recorder::after_pass(std::span<const int16_t> mic, bool sleep, std::span<const std::string> faults, bool reset) {
    if (!mic.empty()) {
        std::string text = fmt::format("{} mic ", n_);
        text.reserve(text.size() + mic.size() * 4 + 1);
        for (int16_t s : mic) fmt::format_to(std::back_inserter(text), "{:04x}", uint16_t(s));
        text += '\n';
        line(text);
    }
    if (sleep) line(fmt::format("{} sleep\n", n_));
    for (const std::string& f : faults) fault(f);
    if (reset) line(fmt::format("{} reset\n", n_));
    ++n_;
}

void Recorder::fault(std::string_view text) {
    std::string one(text);
    std::replace(one.begin(), one.end(), '\n', ' ');
    line(fmt::format("{} fault {}\n", n_, one));
}

void Recorder::close() { file_.reset(); }

}  // namespace vl::game
