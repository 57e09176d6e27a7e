#include "app/recorder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/folders.hpp"

namespace vl::game {

namespace fs = std::filesystem;

namespace {

// Deletes the oldest runs in the open recordings folder, by the bytes of their names ("1000" before "999"), that
// hold "events.txt" until at most `keep` remain; failures are ignored and other entries are left alone.
Result<void> prune(int recordings, size_t keep) {
    const auto names = folders::entries(recordings);
    if (!names) return std::unexpected(names.error());
    std::vector<std::string> runs;
    for (const std::string& name : *names) {
        struct stat st {};
        if (::fstatat(recordings, (name + "/events.txt").c_str(), &st, 0) == 0 && S_ISREG(st.st_mode))
            runs.push_back(name);
    }
    for (size_t i = 0; i + keep < runs.size(); ++i) (void)folders::remove_tree_at(recordings, runs[i]);
    return {};
}

}  // namespace

Recorder::Recorder(fs::path folder, std::unique_ptr<std::FILE, FileCloser> file, int64_t rtc)
    : folder_(std::move(folder)), file_(std::move(file)), rtc_(rtc) {}

std::optional<Recorder> Recorder::start(const fs::path& folder, int64_t unix_seconds, std::span<const uint8_t> save,
                                        uint32_t rate, int64_t rtc, Console& console) {
    auto give_up = [&](const std::string& why) -> std::optional<Recorder> {
        console.print(fmt::format("no recording: {}\n", why));
        return std::nullopt;
    };
    // The folders are looked at once, and everything after is made and written through them: nothing put on
    // their paths since is followed.
    const fs::path recordings = folder / "recordings";
    auto dir = folders::make_open(recordings);
    if (!dir) return give_up(dir.error().message);
    if (auto r = prune(dir->get(), kept_recordings); !r) return give_up(r.error().message);

    const std::string name = fmt::format("{}", std::max<int64_t>(unix_seconds, 0));
    const fs::path run = recordings / name;
    auto run_dir = folders::make_at(dir->get(), name, run);
    if (!run_dir) return give_up(run_dir.error().message);
    auto start_save = files::create_at(run_dir->get(), "start.sav", run / "start.sav");
    if (!start_save) return give_up(start_save.error().message);
    if (auto r = files::write_all(start_save->get(), save); !r) return give_up(r.error().message);
    if (start_save->close() != 0) return give_up(std::strerror(errno));

    // Opened close-on-exec: the file stays open all the run, and no program started meanwhile may get it.
    auto events = files::create_at(run_dir->get(), "events.txt", run / "events.txt");
    if (!events) return give_up(events.error().message);
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(events->get(), "wb"));
    if (!file) return give_up(std::strerror(errno));
    events->release();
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
