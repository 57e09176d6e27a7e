#include "app/startup.hpp"

#include <cstdlib>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/battery_save.hpp"
#include "app/options.hpp"
#include "app/recorder.hpp"
#include "app/signals.hpp"
#include "machine/clock.hpp"

namespace vl::game {

namespace fs = std::filesystem;

namespace {

int64_t saturating_mul(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return r;
}

int64_t saturating_add(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

}  // namespace

int present_pool_size(unsigned available) {
    if (available == 0) return 2;
    return available > 3 ? int(available - 2) : 1;
}

int run(std::span<const std::string> args, Platform& p) {
    Console& console = p.console;

    // 1. The command line.
    auto parsed = parse_options(args);
    if (auto* exit = std::get_if<Exit>(&parsed)) {
        if (!exit->out.empty()) std::fwrite(exit->out.data(), 1, exit->out.size(), stdout);
        if (!exit->err.empty()) console.print(exit->err);
        return exit->status;
    }
    const Options options = std::get<Options>(std::move(parsed));

    // 2-3. The game folder and the settings.
    const std::optional<fs::path> game_folder = p.game_folder ? p.game_folder() : std::nullopt;
    std::optional<fs::path> settings_path;
    if (options.settings) settings_path = fs::path(*options.settings);
    else if (game_folder) settings_path = *game_folder / "settings.json";
    Settings settings;
    if (auto loaded = load_settings(settings_path)) {
        settings = std::move(*loaded);
    } else {
        // Written over, the file would lose what it holds: this run keeps its settings to itself.
        console.print(fmt::format("{}: cannot be read ({}); the default settings are used and the file is left as "
                                  "it is\n",
                                  settings_path->string(), loaded.error().message));
    }

    // 4. The content folder, by argument or from the set-up.
    fs::path content;
    if (options.content) {
        content = *options.content;
    } else {
        // The set-up waits on the player and runs long steps, where nothing reads the stop flag.
        const ExitOnSignals during_setup;
        if (!game_folder) {
            p.dialogs.error(app_title, no_home_text);
            return 1;
        }
        auto prepared = p.setup.prepare(*game_folder);
        if (!prepared) {
            if (prepared.error().message != no_game_file_chosen) p.dialogs.error(app_title, prepared.error().message);
            return 1;
        }
        content = *prepared;
    }

    // 5. The translation off: the machine is built without the patch.
    Prefs prefs = read_prefs(settings.map);
    bool set_no_patch = false;
    if (!prefs.english) {
        ::setenv("VL_NO_PATCH", "1", 1);
        set_no_patch = true;
    }

    // 6-7. The engine.
    auto unreadable = [&](const Error& e) {
        p.dialogs.error(app_title, fmt::format("The game's files could not be opened ({}). Delete the content folder "
                                               "to read them again from your game file.",
                                               e.message));
        return 1;
    };
    auto rom = Rom::open(content);
    if (!rom) return unreadable(rom.error());
    // An image whose flow constants cannot be read is not the supported build: the same as unreadable files.
    auto built = Game::open(std::move(*rom));
    if (!built) return unreadable(built.error());
    std::unique_ptr<Game> game = std::make_unique<Game>(std::move(*built));
    Machine& m = game->machine;

    // 8-9.
    if (options.profile) m.profile_counts = std::vector<uint32_t>(0x204000, 0);
    if (const auto& patched = m.ram.virtual_rom.patched; !patched.empty())
        console.print(fmt::format("patch overlay: {} file(s) replaced: {}\n", patched.size(), patched));

    // 10. The battery save.
    std::optional<fs::path> save_path;
    if (options.save) {
        save_path = fs::path(*options.save);
    } else if (auto found = default_save_path(content)) {
        save_path = std::move(*found);
    } else if (found.error().kind == Error::Kind::Foreign) {
        // Without a word the game would run without ever saving.
        console.print(fmt::format("no battery save: {}\n", found.error().message));
    }
    if (save_path) {
        console.print(fmt::format("battery save: {}\n", save_path->string()));
        auto loaded = load_save(*save_path);
        if (auto* bytes = std::get_if<std::vector<uint8_t>>(&loaded)) {
            m.save = std::move(*bytes);
        } else if (std::holds_alternative<SaveMissing>(loaded)) {
            console.print(fmt::format("{}: no save yet; starting with an empty one\n", save_path->string()));
        } else if (auto* unreadable = std::get_if<SaveUnreadable>(&loaded)) {
            // Starting with an empty save would write it over the player's file within seconds.
            p.dialogs.error(app_title, fmt::format("The save file {} could not be read ({}), so the game was not "
                                                   "started and the file is left as it is. Make it readable, or "
                                                   "name another file with --save.",
                                                   save_path->string(), unreadable->reason));
            return 1;
        } else {
            p.dialogs.error(app_title,
                            fmt::format("The save file {} holds {} bytes, more than the {} bytes of this game's save, "
                                        "so it was not loaded and is left as it is. Move it away, or name another "
                                        "file with --save.",
                                        save_path->string(), std::get<SaveTooLarge>(loaded).size, machine::save_size));
            return 1;
        }
    }

    // 11. The preferences and the shared volume.
    auto volume = std::make_shared<std::atomic<uint32_t>>(prefs.volume);

    // 12. The audio output, kept until the event loop has returned.
    std::unique_ptr<AudioStream> output;
    if (!options.mute) {
        if (auto opened = p.audio.open_output(prefs.output, options.audio_ms, volume)) {
            m.snd7.set_output(opened->queue, opened->rate);
            output = std::move(opened->stream);
        } else {
            console.print(fmt::format("no sound: {}\n", opened.error().message));
        }
    }

    // 13. The emulated clock.
    CLOCK_OFFSET.store(saturating_mul(prefs.clock_hours, 3600));
    const int64_t rtc = saturating_add(p.clock.local_seconds(), CLOCK_OFFSET.load());
    m.rtc = sdk::rtc_from_local_seconds(rtc);

    // 14. The recording of the run, beside the settings file.
    std::optional<Recorder> recorder;
    if (!options.no_record && settings_path && settings_path->has_parent_path())
        recorder = Recorder::start(settings_path->parent_path(), p.clock.unix_seconds(), m.save, m.snd7.output_rate, rtc,
                                   console);

    // 15. Power-on.
    for (const std::string& line : game->power_on()) console.print(fmt::format("power on stopped: {}\n", line));

    // 16-20. The event loop and the view.
    std::unique_ptr<EventLoop> loop = p.event_loop();
    App app(console, p.launcher);
    app.args.assign(args.begin(), args.end());
    app.options = options;
    app.settings = std::move(settings);
    app.prefs = prefs;
    app.view = read_view(app.settings.map);
    if (options.res) app.view.resolution = *options.res;
    if (options.smooth) app.view.smooth_motion = true;
    app.gpu = read_gpu(app.settings.map) && !options.cpu;
    app.volume = volume;
    app.save_path = save_path;
    app.game_folder = game_folder;
    app.content = content;
    app.scale = options.scale;
    app.set_no_patch = set_no_patch;
    if (recorder) app.recording = recorder->folder();
    loop->configure(app);

    // 21-22. The shared state, the pass channel and the game thread.
    app.shared = std::make_shared<Shared>();
    app.shared->change_input([&](Input& in) { in.mic_allowed = prefs.mic; });
    auto [sender, receiver] = PassChannel::make();
    app.passes = std::move(receiver);
    GameRun run;
    run.game = std::make_unique<GameEmulation>(std::move(game));
    run.save_path = save_path;
    run.shared = app.shared;
    run.passes = std::move(sender);
    if (options.profile) run.profile = fs::path(*options.profile);
    run.write_profile = p.write_profile;
    run.recorder = std::move(recorder);
    run.clock = &p.clock;
    run.console = &console;
    run.audio = &p.audio;
    app.thread.start(std::move(run));

    // 23. The presentation pool.
    app.pool = std::make_unique<pools::Pool>("present", present_pool_size(std::thread::hardware_concurrency()));

    // 25. The event loop runs until the program quits.
    loop->run(app);
    if (app.thread.joinable()) app.stop_game(false);
    return 0;
}

}  // namespace vl::game
