/*
 * Tests the menu bar and what its items do, without a window. A Rig sets up an App with a running
 * game thread, a settings file in a temporary folder, and fakes that log each call. Choosing an
 * item passes its identifier to handle_menu_event, which updates the ticks, runs the action and
 * writes the settings; it returns true when the program is to be restarted. The tests then compare
 * the log, the settings file, the ticks, and whether the game thread was stopped.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/menus.hpp"
#include "common/files.hpp"
#include "fakes.hpp"
#include "support/process.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;
using test::FakeConsole;
using test::FakeDialogs;
using test::FakeLauncher;

// The presenter, window and loop as the actions see them: every call logged.
class FakeHost final : public MenuHost {
public:
    uint64_t res() override { return res_; }
    texcache::Params params() override { return params_; }
    // The factor is kept so that a later res() gives the new one, which is how choosing the
    // current resolution again can be told from a change.
    void set_present(uint64_t res, const raster3d::RenderOptions& o, bool aa) override {
        res_ = res;
        log.push_back(fmt::format("set {} outline {} filtering {} toon {} enhanced {} aa {}", res, o.outline,
                                  o.filtering, o.smooth_toon, o.enhanced, aa));
    }
    // Kept for the next params() call, so a texture level chosen after a background level builds
    // on it.
    void set_params(const texcache::Params& p) override {
        params_ = p;
        log.push_back(fmt::format("params {} {} {} {}", p.tex_sharpness, p.tex_denoise, p.bg_sharpness, p.bg_denoise));
    }
    // Leaving adapter empty plays a computer on which no GPU can be used; switching off returns
    // nothing in either case.
    std::optional<std::string> use_gpu(bool on) override {
        log.push_back(fmt::format("use_gpu {}", on));
        return on ? adapter : std::nullopt;
    }
    void set_smooth_motion(bool on) override { log.push_back(fmt::format("smooth_motion {}", on)); }
    void full_screen(bool on) override { log.push_back(fmt::format("full_screen {}", on)); }
    void actual_size() override { log.push_back("actual_size"); }
    void set_filter(bool linear) override { log.push_back(fmt::format("filter {}", linear ? "linear" : "nearest")); }
    void set_texture(uint64_t res) override { log.push_back(fmt::format("texture {}", res)); }
    void end_loop() override { log.push_back("end_loop"); }
    void send_lid(bool item) override { log.push_back(fmt::format("lid {}", item)); }
    void begin_binding(size_t i) override { log.push_back(fmt::format("binding {}", i)); }

    std::vector<std::string> log;
    uint64_t res_ = 1;
    texcache::Params params_{};
    std::optional<std::string> adapter;  // what use_gpu(true) finds
};

// Records, at each restart, whether the game thread had been told to quit (and how) and what the
// settings file held.
class OrderLauncher final : public Launcher {
public:
    // The state is read at the moment of the call, so the strings show the order: "joinable false"
    // means the game thread had already been joined.
    void restart(std::span<const std::string>, bool drop_no_patch) override {
        const Input in = app->shared->input();
        restarts.push_back(fmt::format("restart quit {} no_save {} joinable {} drop {}", in.quit, in.no_save_on_quit,
                                       app->thread.joinable(), drop_no_patch));
        // A file not yet written reads as empty, so a test that looks for a setting fails if the
        // restart came before the write.
        settings_at_restart = files::read_text(*app->settings.path).value_or("");
    }
    void open(const fs::path& target, std::string_view title) override { desktop.open(target, title); }
    std::vector<OpenFailure> take_failures() override { return desktop.take_failures(); }
    // The Rig sets this before any item is chosen; restart reads through it without a check.
    App* app = nullptr;
    std::vector<std::string> restarts;
    FakeLauncher desktop;  // opens the files
    std::string settings_at_restart;
};

// The sound devices offered to the menu. "System Default" is not among them, since the menu adds
// it itself.
const std::vector<std::string> outputs = {"Speakers", "USB Headset"};

// The order of the members matters, as they are destroyed from last to first. The app ends before
// the clock, frame log and audio its thread uses, and before the console and launcher it refers
// to.
struct Rig {
    vl::test::TempDir dir;
    FakeConsole console;
    FakeDialogs dialogs;
    OrderLauncher launcher;
    FakeHost host;
    // The game thread uses these until the app's end joins it.
    test::FakeClock clock;
    test::FrameLog frames;
    test::FakeAudio audio;
    App app{console, launcher};
    std::optional<Menus> menus;
    std::optional<fs::path> notices;

    // The arguments stand for what the program would have loaded at its start. They go both into
    // the app and into the menus, so the first ticks and the app's state agree.
    explicit Rig(const View& view = {}, const Prefs& prefs = {}, bool gpu = false) {
        launcher.app = &app;
        app.prefs = prefs;
        app.view = view;
        app.shared = std::make_shared<Shared>();
        app.volume = std::make_shared<std::atomic<uint32_t>>(prefs.volume);
        app.settings.path = fs::path(dir.path()) / "settings.json";
        app.args = {"velmora", "content"};
        if (gpu) app.gpu_name = "Fake GPU";
        // The host starts with the view's factor, even one such as 6 that has no menu item, as if
        // the picture were already shown that way.
        host.res_ = view.resolution;
        menus.emplace(view, gpu, prefs, outputs);
        app.menus = menus->state();
        // A running game thread, so that a stop really waits for it.
        auto [tx, rx] = PassChannel::make();
        app.passes = std::move(rx);
        GameRun run;
        // With no script the machine just runs its frames until a quit is asked for.
        run.game = std::make_unique<test::Scripted>(clock, frames, nullptr);
        run.shared = app.shared;
        run.passes = std::move(tx);
        run.clock = &clock;
        run.console = &console;
        run.audio = &audio;
        // Started last, once the shared state and the channel are in place.
        app.thread.start(std::move(run));
    }

    // The first item with exactly this text is taken. "Soft" and "Sharp (FSR)" occur in two
    // submenus, so a plain name means the one under Background Upscaling. A miss is reported as a
    // failure and gives an identifier that no item has.
    ItemId id(std::string_view text) const {
        for (ItemId i = 0; i < menus->items().size(); ++i)
            if (menus->items()[i].text == text) return i;
        ADD_FAILURE() << "no item " << text;
        return ItemId(-1);
    }
    bool on(std::string_view text) const { return menus->item(id(text)).on; }
    // Acts as a click would: the item is not flipped here, because handle_menu_event does that
    // itself. The notices lookup ignores the name it is given and returns whatever the test put in
    // notices.
    bool choose(std::string_view text) {
        MenuContext cx{app, *menus, host, dialogs, launcher, [this](std::string_view) { return notices; }};
        return handle_menu_event(cx, id(text));
    }
    std::string settings() const { return files::read_text(*app.settings.path).value_or("<none>"); }
    bool settings_hold(std::string_view line) const { return settings().find(line) != std::string::npos; }
};

// The whole bar: kind, text, accelerator and tick of every item, indented under its menu.
std::string listing(const Menus& m) {
    std::string out;
    for (const Item& it : m.items()) {
        size_t depth = 0;
        // Walks up the parents to count how deep the item lies; each level indents by two spaces.
        // A menu of the bar has no parent and starts at the margin.
        for (auto p = it.parent; p; p = m.item(*p).parent) ++depth;
        out += std::string(depth * 2, ' ');
        switch (it.kind) {
        case ItemKind::menu: out += "menu "; break;
        case ItemKind::submenu: out += "submenu "; break;
        case ItemKind::separator: out += "---"; break;
        case ItemKind::normal: break;
        case ItemKind::check: out += it.on ? "[x] " : "[ ] "; break;
        case ItemKind::radio: out += it.on ? "(o) " : "( ) "; break;
        }
        out += it.text;
        if (!it.accelerator.empty()) out += "  <" + it.accelerator + ">";
        out += "\n";
    }
    return out;
}

TEST(Menus, TheWholeBarInOrderWithItsTextsAcceleratorsAndFirstStates) {
    View view;
    view.resolution = 3;
    // Levels count from 0 for Sharp to 2 for Soft. The two settings differ, so mixing up the
    // submenus would show in the listing.
    view.background_upscaling = 0;
    view.texture_upscaling = 2;
    view.smooth_motion = true;
    view.outlines_at_ds_thickness = true;
    view.smooth_window_scaling = true;
    Prefs prefs;
    prefs.volume = 55;  // not in the list: no volume item is on
    prefs.clock_hours = -9;
    prefs.output = "USB Headset";
    prefs.english = false;
    prefs.mic = false;
    // In a newly built bar an unbound key leaves the label as "B: " with nothing after it; the
    // "(none)" text comes from a later relabelling.
    prefs.keys[1] = "";   // B without a key
    prefs.keys[10] = " ";  // X on the space bar
    // The true ticks "Draw 3D on the GPU". Each name in outputs becomes an item after "System
    // Default", and the one that equals prefs.output is ticked.
    const Menus m(view, true, prefs, outputs);
    EXPECT_EQ(listing(m), "menu Velmora+\n"
                          "  Quit  <CmdOrCtrl+Q>\n"
                          "menu Game\n"
                          "  [ ] Close the Lid  <CmdOrCtrl+L>\n"
                          "  submenu Clock\n"
                          "    ( ) The Computer's Time\n"
                          "    ( ) +3 Hours\n"
                          "    ( ) +6 Hours\n"
                          "    ( ) +9 Hours\n"
                          "    ( ) +12 Hours\n"
                          "    ( ) -3 Hours\n"
                          "    ( ) -6 Hours\n"
                          "    (o) -9 Hours\n"
                          "    ( ) -12 Hours\n"
                          "  ---\n"
                          "  Import Save\u2026\n"
                          "  Export Save\u2026\n"
                          "  ---\n"
                          "  [ ] English Translation (restarts)\n"
                          "  [ ] Keep Session Recordings (for bug reports)\n"
                          "  ---\n"
                          "  Show Game Folder\n"
                          "menu View\n"
                          "  ( ) 1x Resolution  <CmdOrCtrl+1>\n"
                          "  ( ) 2x Resolution  <CmdOrCtrl+2>\n"
                          "  (o) 3x Resolution  <CmdOrCtrl+3>\n"
                          "  ( ) 4x Resolution  <CmdOrCtrl+4>\n"
                          "  ---\n"
                          "  [x] Smooth Motion (30 fps heroine)  <CmdOrCtrl+M>\n"
                          "  ---\n"
                          "  [ ] Texture Filtering\n"
                          "  [ ] Smooth Toon Shading\n"
                          "  [x] Outlines at DS Thickness\n"
                          "  [ ] Anti-aliasing (2x2 3D)\n"
                          "  [ ] Enhanced Textures (FSR 1, mods)\n"
                          "  submenu Background Upscaling\n"
                          "    (o) Sharp (FSR)\n"
                          "    ( ) Smooth (denoised FSR)\n"
                          "    ( ) Soft\n"
                          "  submenu Texture Upscaling\n"
                          "    ( ) Sharp (FSR)\n"
                          "    ( ) Smooth (denoised FSR)\n"
                          "    (o) Soft\n"
                          "  ---\n"
                          "  [x] Smooth Window Scaling\n"
                          "  ---\n"
                          "  [x] Draw 3D on the GPU\n"
                          "  Actual Size  <CmdOrCtrl+0>\n"
                          "  [ ] Full Screen  <CmdOrCtrl+Ctrl+F>\n"
                          "menu Sound\n"
                          "  ( ) Volume 100%\n"
                          "  ( ) Volume 75%\n"
                          "  ( ) Volume 50%\n"
                          "  ( ) Volume 25%\n"
                          "  ( ) Mute\n"
                          "  ---\n"
                          "  [ ] Use the Microphone\n"
                          "  submenu Output Device (restarts)\n"
                          "    ( ) System Default\n"
                          "    ( ) Speakers\n"
                          "    (o) USB Headset\n"
                          "menu Controls\n"
                          "  A: X\n"
                          "  B: \n"
                          "  Select: Backspace\n"
                          "  Start: Enter\n"
                          "  Right: \u2192\n"
                          "  Left: \u2190\n"
                          "  Up: \u2191\n"
                          "  Down: \u2193\n"
                          "  R: W\n"
                          "  L: Q\n"
                          "  X: Space\n"
                          "  Y: A\n"
                          "  ---\n"
                          "  Reset Keys\n"
                          "  [x] Use Gamepad\n"
                          "menu Help\n"
                          "  About Velmora+\u2026\n"
                          "  Third-Party Notices\n");
}

TEST(Menus, FirstTicksFollowTheSettings) {
    struct Case {
        uint64_t resolution;
        std::optional<std::string> output;
        int64_t clock;
        uint32_t volume;
        std::string resolution_on, output_on, clock_on, volume_on;  // empty: none of the list is on
    };
    for (const Case& c : {
             Case{1, std::nullopt, 0, 100, "1x Resolution", "System Default", "The Computer's Time", "Volume 100%"},
             Case{4, "Speakers", 12, 0, "4x Resolution", "Speakers", "+12 Hours", "Mute"},
             // --res 6, a device that is gone, an offset and a volume off the lists: nothing ticked.
             Case{6, "Gone", 5, 55, "", "", "", ""},
         }) {
        View v;
        v.resolution = c.resolution;
        Prefs p;
        p.output = c.output;
        p.clock_hours = c.clock;
        p.volume = c.volume;
        const Menus m(v, false, p, outputs);
        // Each list is paired with the text of the one item expected to be on in it.
        for (const auto& [act, want] : {std::pair{Act::resolution, c.resolution_on}, {Act::output, c.output_on},
                                        {Act::clock, c.clock_on}, {Act::volume, c.volume_on}}) {
            // The texts of all ticked items are joined, so a second tick in a list would fail the
            // comparison just as a missing one does.
            std::string ticked;
            for (ItemId id : m.list(act))
                if (m.item(id).on) ticked += m.item(id).text;
            EXPECT_EQ(ticked, want) << c.resolution;
        }
    }
    // Without a device list only "System Default" is there.
    const Menus bare(View{}, false, Prefs{}, {});
    ASSERT_EQ(bare.list(Act::output).size(), 1u);
    EXPECT_EQ(bare.item(bare.list(Act::output)[0]).text, "System Default");
}

// A restart stops the game thread (joined, with or without the save) and writes the settings before the
// program is started again, and ends the loop.
TEST(Menus, EnglishTranslationStopsTheGameThenRestarts) {
    Rig r;
    // The translation is on by default, so choosing the item turns it off.
    ASSERT_TRUE(r.on("English Translation (restarts)"));
    EXPECT_TRUE(r.choose("English Translation (restarts)"));
    EXPECT_FALSE(r.app.prefs.english);  // the item flipped before its action read it
    // By the time of the restart the quit has been asked for, the save was not declined, and the
    // thread has been joined. The new program therefore starts from a finished save file.
    EXPECT_EQ(r.launcher.restarts, std::vector<std::string>{"restart quit true no_save false joinable false drop false"});
    // The restarted program learns of the change from the settings file, so the file has to hold
    // it before restart is called, not just afterwards.
    EXPECT_NE(r.launcher.settings_at_restart.find("\"english\": false"), std::string::npos);
    EXPECT_EQ(r.host.log, std::vector<std::string>{"end_loop"});
}

TEST(Menus, EnglishBackOnDropsTheSwitchThisRunSet) {
    Prefs p;
    p.english = false;
    Rig r({}, p);
    // Says that this run itself set the switch against the patch. Turning English on then has to
    // pass drop as true, or the restarted program would be given the switch again and stay
    // untranslated.
    r.app.set_no_patch = true;
    EXPECT_TRUE(r.choose("English Translation (restarts)"));
    EXPECT_TRUE(r.app.prefs.english);
    EXPECT_EQ(r.launcher.restarts, std::vector<std::string>{"restart quit true no_save false joinable false drop true"});
}

TEST(Menus, OutputDevices) {
    {  // Another device: stored, the game stopped, a restart.
        Rig r;
        EXPECT_TRUE(r.choose("USB Headset"));
        EXPECT_EQ(r.app.prefs.output, "USB Headset");
        EXPECT_EQ(r.launcher.restarts.size(), 1u);
        EXPECT_TRUE(r.settings_hold("\"output\": \"USB Headset\""));
        // The tick moves even though a restart follows, so the bar agrees with the stored setting
        // in the meantime.
        EXPECT_TRUE(r.on("USB Headset"));
        EXPECT_FALSE(r.on("System Default"));
    }
    {  // "System Default" while a device is named: a restart with no name stored.
        Prefs p;
        p.output = "Speakers";
        Rig r({}, p);
        EXPECT_TRUE(r.choose("System Default"));
        EXPECT_EQ(r.app.prefs.output, std::nullopt);
        EXPECT_EQ(r.launcher.restarts.size(), 1u);
        // No device is stored as null, which keeps it apart from a device's name.
        EXPECT_TRUE(r.settings_hold("\"output\": null"));
    }
    {  // The current device again: only the settings are written.
        Prefs p;
        p.output = "Speakers";
        Rig r({}, p);
        // The choice is compared with the stored one first. Picking the ticked device again must
        // not interrupt the game, so there is no quit and no restart, and the preferences stay
        // equal to those at the start.
        EXPECT_FALSE(r.choose("Speakers"));
        EXPECT_TRUE(r.launcher.restarts.empty());
        EXPECT_TRUE(r.host.log.empty());
        EXPECT_FALSE(r.app.shared->input().quit);
        EXPECT_TRUE(r.app.thread.joinable());
        EXPECT_TRUE(r.settings_hold("\"output\": \"Speakers\""));
        EXPECT_EQ(r.app.prefs, p);
    }
}

TEST(Menus, QuitStopsWithTheSaveAndEndsTheLoop) {
    Rig r;
    // Quit gives false although it ends the loop, because true is kept for a restart.
    EXPECT_FALSE(r.choose("Quit"));
    EXPECT_TRUE(r.app.shared->input().quit);
    EXPECT_FALSE(r.app.shared->input().no_save_on_quit);
    // The action waits for the thread, so the last save is on disk before the loop is told to end.
    EXPECT_FALSE(r.app.thread.joinable());
    EXPECT_EQ(r.host.log, std::vector<std::string>{"end_loop"});
    EXPECT_TRUE(r.launcher.restarts.empty());
}

// Actions on the presenter, the window and the loop: the calls and what the settings then hold.
TEST(Menus, ActionsTable) {
    // The expected parameter lines are worked out from the default Params and their presets, in
    // the same format the host logs, so the table need not repeat the numbers.
    const texcache::Params base{};
    const auto params_line = [](const texcache::Params& p) {
        return fmt::format("params {} {} {} {}", p.tex_sharpness, p.tex_denoise, p.bg_sharpness, p.bg_denoise);
    };
    // One row: prepare the settings, choose the items in order, then compare the host's calls
    // exactly and look for the given lines in the settings file. Rows without calls leave log
    // empty, which means the host must not be touched.
    struct Case {
        std::string name;
        // Runs before the Rig exists, so it can change what the app starts with. The host it
        // receives is a stand-by object from which the test copies just the adapter.
        std::function<void(View&, Prefs&, bool& gpu, FakeHost&)> setup;
        std::vector<std::string> items;
        std::vector<std::string> log;
        std::vector<std::string> settings;  // lines the file holds afterwards
        std::function<void(Rig&)> check;
    };
    // The outline value is the resolution factor when outlines are at DS thickness and 1
    // otherwise: at 3x with the setting on it is 3, while going from 6x to 2x with it off gives 1.
    // A new factor also needs a new texture, so its row expects two calls; choosing the current
    // factor makes none.
    const std::vector<Case> cases = {
        {"render option at 1x", {}, {"Texture Filtering"},
         {"set 1 outline 1 filtering true toon false enhanced false aa false"}, {"\"texture_filtering\": true"}},
        {"outlines follow the factor",
         [](View& v, Prefs&, bool&, FakeHost&) { v.resolution = 3; },
         {"Outlines at DS Thickness", "Anti-aliasing (2x2 3D)"},
         {"set 3 outline 3 filtering false toon false enhanced false aa false",
          "set 3 outline 3 filtering false toon false enhanced false aa true"},
         {"\"outlines_at_ds_thickness\": true", "\"anti_aliasing\": true"}},
        {"toon and enhanced", {}, {"Smooth Toon Shading", "Enhanced Textures (FSR 1, mods)"},
         {"set 1 outline 1 filtering false toon true enhanced false aa false",
          "set 1 outline 1 filtering false toon true enhanced true aa false"},
         {"\"smooth_toon_shading\": true", "\"enhanced_textures\": true"}},
        {"another resolution", [](View& v, Prefs&, bool&, FakeHost&) { v.outlines_at_ds_thickness = true; },
         {"4x Resolution"}, {"set 4 outline 4 filtering false toon false enhanced false aa false", "texture 4"},
         {"\"resolution\": 4"}},
        {"the current resolution again only ticks", [](View& v, Prefs&, bool&, FakeHost&) { v.resolution = 2; },
         {"2x Resolution"}, {}, {"\"resolution\": 2"}},
        {"--res 6: choosing 2x changes the factor", [](View& v, Prefs&, bool&, FakeHost&) { v.resolution = 6; },
         {"2x Resolution"}, {"set 2 outline 1 filtering false toon false enhanced false aa false", "texture 2"},
         {"\"resolution\": 2"}},
        {"background level", {}, {"Soft"}, {params_line(base.bg_preset(2))}, {"\"background_upscaling\": 2"}},
        {"texture level after background level", {}, {"Soft", "Texture Upscaling/Sharp (FSR)"},
         {params_line(base.bg_preset(2)), params_line(base.bg_preset(2).tex_preset(0))},
         {"\"background_upscaling\": 2", "\"texture_upscaling\": 0"}},
        {"smooth motion", {}, {"Smooth Motion (30 fps heroine)"}, {"smooth_motion true"}, {"\"smooth_motion\": true"}},
        {"smooth window scaling on and off", {}, {"Smooth Window Scaling", "Smooth Window Scaling"},
         {"filter linear", "filter nearest"}, {"\"smooth_window_scaling\": false"}},
        {"full screen", {}, {"Full Screen"}, {"full_screen true"}, {}},
        {"actual size", {}, {"Actual Size"}, {"actual_size"}, {}},
        {"lid", {}, {"Close the Lid", "Close the Lid"}, {"lid true", "lid false"}, {}},
        {"GPU found", [](View&, Prefs&, bool&, FakeHost& h) { h.adapter = "Fake GPU"; }, {"Draw 3D on the GPU"},
         {"use_gpu true"}, {"\"gpu\": true"},
         [](Rig& r) {
             // The adapter's name is kept in the app, where its presence means that 3D is drawn on
             // the GPU.
             EXPECT_EQ(r.app.gpu_name, "Fake GPU");
             EXPECT_TRUE(r.on("Draw 3D on the GPU"));
         }},
        {"no GPU: the item goes off again", {}, {"Draw 3D on the GPU"}, {"use_gpu true"}, {"\"gpu\": false"},
         [](Rig& r) {
             // The item flips on before the action runs. When no adapter is found it has to be
             // turned back, and the setting stored as false, so that tick, setting and drawing
             // agree.
             EXPECT_EQ(r.app.gpu_name, std::nullopt);
             EXPECT_FALSE(r.on("Draw 3D on the GPU"));
         }},
        {"GPU off", [](View&, Prefs&, bool& gpu, FakeHost&) { gpu = true; }, {"Draw 3D on the GPU"},
         {"use_gpu false"}, {"\"gpu\": false"}, [](Rig& r) { EXPECT_EQ(r.app.gpu_name, std::nullopt); }},
        {"keep recordings", {}, {"Keep Session Recordings (for bug reports)"}, {}, {"\"keep_recordings\": true"},
         [](Rig& r) { EXPECT_TRUE(r.app.prefs.keep_recordings); }},
        {"gamepad off", {}, {"Use Gamepad"}, {}, {"\"gamepad\": false"},
         [](Rig& r) { EXPECT_FALSE(r.app.prefs.gamepad); }},
        {"microphone off", {}, {"Use the Microphone"}, {}, {"\"mic\": false"},
         [](Rig& r) {
             EXPECT_FALSE(r.app.prefs.mic);
             // The permission goes to the game thread through the shared input, so it takes effect
             // without a restart.
             EXPECT_FALSE(r.app.shared->input().mic_allowed);
         }},
        {"microphone on", [](View&, Prefs& p, bool&, FakeHost&) { p.mic = false; }, {"Use the Microphone"}, {},
         {"\"mic\": true"}, [](Rig& r) { EXPECT_TRUE(r.app.shared->input().mic_allowed); }},
        {"volume", [](View&, Prefs& p, bool&, FakeHost&) { p.volume = 55; }, {"Volume 25%"}, {}, {"\"volume\": 25"},
         [](Rig& r) {
             // The volume is an atomic held apart from the preferences, so it has to be set along
             // with them.
             EXPECT_EQ(r.app.volume->load(), 25u);
             EXPECT_TRUE(r.on("Volume 25%"));
         }},
        {"mute", {}, {"Mute"}, {}, {"\"volume\": 0"}, [](Rig& r) { EXPECT_EQ(r.app.volume->load(), 0u); }},
        {"a volume of 55 stays 55 until chosen", [](View&, Prefs& p, bool&, FakeHost&) { p.volume = 55; },
         {"Texture Filtering"}, {"set 1 outline 1 filtering true toon false enhanced false aa false"},
         {"\"volume\": 55"},
         [](Rig& r) {
             // Choosing something unrelated writes all settings, and must not round a volume off
             // the list to one of its items.
             EXPECT_EQ(r.app.volume->load(), 55u);
             for (ItemId id : r.menus->list(Act::volume)) EXPECT_FALSE(r.menus->item(id).on);
         }},
        {"export without a save path does nothing but write the settings", {}, {"Export Save\u2026"}, {}, {"{"},
         [](Rig& r) { EXPECT_TRUE(r.dialogs.shown.empty()); }},
        {"import without a save path does nothing", {}, {"Import Save\u2026"}, {}, {"{"},
         [](Rig& r) {
             // The action stops before asking anything, as there is no place to import to; no file
             // dialog and no question appear.
             EXPECT_TRUE(r.dialogs.shown.empty());
             EXPECT_TRUE(r.launcher.restarts.empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View v;
        Prefs p;
        bool gpu = false;
        FakeHost preset;
        if (c.setup) c.setup(v, p, gpu, preset);
        Rig r(v, p, gpu);
        // The Rig builds its own host, so what the setup put into the preset has to be carried
        // over here.
        r.host.adapter = preset.adapter;
        for (const std::string& item : c.items) {
            // "Menu/Item" picks an item of a submenu whose text repeats elsewhere.
            if (const size_t slash = item.find('/'); slash != std::string::npos) {
                // The part before the slash names the submenu. For "Texture Upscaling/Sharp (FSR)"
                // the loop below then takes the item with that parent, where a search by text
                // alone would find the background one.
                const ItemId sub = r.id(item.substr(0, slash));
                ItemId target = ItemId(-1);
                for (ItemId i = 0; i < r.menus->items().size(); ++i)
                    if (r.menus->item(i).parent == sub && r.menus->item(i).text == item.substr(slash + 1)) target = i;
                ASSERT_NE(target, ItemId(-1));
                // No notices lookup is given, since a level item has no use for one.
                MenuContext cx{r.app, *r.menus, r.host, r.dialogs, r.launcher, nullptr};
                EXPECT_FALSE(handle_menu_event(cx, target));
            } else {
                EXPECT_FALSE(r.choose(item));
            }
        }
        // The whole log is compared, so an extra call or a different order fails too.
        EXPECT_EQ(r.host.log, c.log);
        for (const std::string& line : c.settings) EXPECT_TRUE(r.settings_hold(line)) << line << "\n" << r.settings();
        EXPECT_TRUE(r.launcher.restarts.empty());
        EXPECT_TRUE(r.app.thread.joinable());  // nothing here stops the game
        if (c.check) c.check(r);
    }
}

TEST(Menus, RadioGroupsTickOnlyTheChosenItem) {
    Rig r;
    r.choose("3x Resolution");
    // The app keeps its own copy of the tick states, which has to follow the change as well as the
    // menu items.
    EXPECT_EQ(r.app.menus->resolution, (std::array<bool, 4>{false, false, true, false}));
    // Two choices in a row in one list: the first has to lose its tick when the second gets it.
    r.choose("+6 Hours");
    r.choose("-12 Hours");
    std::vector<std::string> ticked;
    for (ItemId id : r.menus->list(Act::clock))
        if (r.menus->item(id).on) ticked.push_back(r.menus->item(id).text);
    EXPECT_EQ(ticked, std::vector<std::string>{"-12 Hours"});
    // Background and texture levels are separate groups.
    r.choose("Soft");
    EXPECT_TRUE(r.menus->on(Act::background_level, 2));
    // Level 1 is where the texture group starts, and "Soft" was chosen in the background group, so
    // this tick must not have moved.
    EXPECT_TRUE(r.menus->on(Act::texture_level, 1));
}

TEST(Menus, TheClockOffsetIsSetAtOnce) {
    // The offset is a global that outlasts this test, so its value is put back at the end.
    const int64_t before = CLOCK_OFFSET.load();
    {
        // The inner block ends the Rig, and with it the game thread, before the offset is
        // restored.
        Rig r;
        r.choose("-3 Hours");
        // The menu counts in hours and the offset in seconds: -3 * 3600 = -10800.
        EXPECT_EQ(CLOCK_OFFSET.load(), -3 * 3600);
        EXPECT_EQ(r.app.prefs.clock_hours, -3);
        EXPECT_TRUE(r.settings_hold("\"clock_hours\": -3"));
        r.choose("+12 Hours");
        EXPECT_EQ(CLOCK_OFFSET.load(), 12 * 3600);
        r.choose("The Computer's Time");
        EXPECT_EQ(CLOCK_OFFSET.load(), 0);
        EXPECT_TRUE(r.settings_hold("\"clock_hours\": 0"));
    }
    CLOCK_OFFSET.store(before);
}

TEST(Menus, ControlsItemsStartBindingModeAndResetKeysRelabels) {
    Prefs p;
    p.keys[0] = "";  // A without a key
    p.keys[8] = "m";
    Rig r({}, p);
    r.choose("A: ");
    r.choose("B: Z");  // a second Controls item before a key: binding moves to B
    EXPECT_EQ(r.host.log, (std::vector<std::string>{"binding 0", "binding 1"}));
    // Moving on to B leaves A's label asking for a key as well; the labels are put right by the
    // next relabelling.
    EXPECT_EQ(r.menus->item(*r.menus->find(Act::key, 0)).text, "A: press a key\u2026");
    EXPECT_EQ(r.menus->item(*r.menus->find(Act::key, 1)).text, "B: press a key\u2026");

    // A relabelling shows "(none)" for a DS key without a key.
    r.menus->refresh_bind_labels(r.app.prefs.keys);
    EXPECT_EQ(r.menus->item(*r.menus->find(Act::key, 0)).text, "A: (none)");
    EXPECT_EQ(r.menus->item(*r.menus->find(Act::key, 8)).text, "R: M");

    // Brings back A's missing key and R's changed one, and has to renew all twelve labels, not
    // just those two.
    r.choose("Reset Keys");
    EXPECT_EQ(r.app.prefs.keys, default_bindings());
    std::vector<std::string> labels;
    for (ItemId id : r.menus->list(Act::key)) labels.push_back(r.menus->item(id).text);
    EXPECT_EQ(labels, (std::vector<std::string>{"A: X", "B: Z", "Select: Backspace", "Start: Enter", "Right: \u2192",
                                                "Left: \u2190", "Up: \u2191", "Down: \u2193", "R: W", "L: Q", "X: S",
                                                "Y: A"}));
    EXPECT_TRUE(r.settings_hold("\"A\": \"x\""));
    EXPECT_TRUE(r.settings_hold("\"R\": \"w\""));
}

TEST(Menus, FoldersNoticesAndAbout) {
    {
        // The item is chosen twice, once without a folder and once with one, so the single entry
        // in opened shows that the first choice did nothing.
        Rig r;
        r.choose("Show Game Folder");  // no game folder: nothing
        r.app.game_folder = fs::path(r.dir.path()) / "game";
        r.choose("Show Game Folder");
        EXPECT_EQ(r.launcher.desktop.opened, std::vector<fs::path>{fs::path(r.dir.path()) / "game"});
    }
    {
        Rig r;
        r.notices = fs::path(r.dir.path()) / "THIRD_PARTY_NOTICES.txt";
        r.choose("Third-Party Notices");
        EXPECT_EQ(r.launcher.desktop.opened, std::vector<fs::path>{*r.notices});
        EXPECT_TRUE(r.dialogs.shown.empty());
    }
    {
        // With no notices file found there is nothing to open, so a dialog says where the file was
        // expected.
        Rig r;
        r.choose("Third-Party Notices");
        EXPECT_TRUE(r.launcher.desktop.opened.empty());
        EXPECT_EQ(r.dialogs.shown, std::vector<std::string>{
                                       "Third-Party Notices: THIRD_PARTY_NOTICES.txt is not beside the program (the "
                                       "build copies it there from the top of the source tree)."});
        r.choose("About Velmora+\u2026");
        ASSERT_EQ(r.dialogs.shown.size(), 2u);
        const std::string& about = r.dialogs.shown[1];
        EXPECT_TRUE(about.starts_with("About Velmora+: Velmora+ engine 0.1.0\n\n")) << about;
        EXPECT_TRUE(about.ends_with("\n\nVoice playback: ITU-T G.722.1 Annex C decoder.\n\nThe third-party libraries "
                                    "it is built with and their licences: Help > Third-Party Notices."))
            << about;
        // Each blank line separates two paragraphs, so the count starts at 1. The search goes on
        // two characters later, past the separator just found, and ends when none is left.
        size_t paragraphs = 1;
        for (size_t at = about.find("\n\n"); at != std::string::npos; at = about.find("\n\n", at + 2)) ++paragraphs;
        EXPECT_EQ(paragraphs, 4u);
        EXPECT_TRUE(r.settings_hold("{"));  // every action writes the settings
    }
}

// What the opener did not open is told in a dialog under the item's title, with the path to open by hand, once.
TEST(Menus, WhatTheOpenerDidNotOpenIsToldWithItsPath) {
    Rig r;
    r.app.game_folder = fs::path(r.dir.path()) / "game";
    r.notices = fs::path(r.dir.path()) / "THIRD_PARTY_NOTICES.txt";
    // Makes the fake desktop refuse each open with this reason.
    r.launcher.desktop.fail = "xdg-open could not be started (No such file or directory)";
    r.choose("Show Game Folder");
    r.choose("Third-Party Notices");
    // The actions themselves show nothing: failures gather in the launcher, and this call takes
    // them and shows one dialog for each, in the order they came.
    report_open_failures(r.dialogs, r.launcher);
    EXPECT_EQ(r.dialogs.shown,
              (std::vector<std::string>{"Show Game Folder: xdg-open could not be started (No such file or directory). "
                                        "Open it by hand:\n" + r.app.game_folder->string(),
                                        "Third-Party Notices: xdg-open could not be started (No such file or "
                                        "directory). Open it by hand:\n" + r.notices->string()}));
    // The first report has emptied the list, so a repeat adds no dialog. That lets the loop call
    // it again and again without telling the player twice.
    report_open_failures(r.dialogs, r.launcher);
    EXPECT_EQ(r.dialogs.shown.size(), 2u);
}

TEST(Menus, ASaveImportStopsWithoutTheSaveThenRestarts) {
    {
        Rig r;
        // The folder "saves" is not created by the test, so the import has to make it before it
        // can write.
        r.app.save_path = fs::path(r.dir.path()) / "saves" / "velmora.sav";
        const fs::path chosen = fs::path(r.dir.path()) / "other.sav";
        ASSERT_TRUE(files::write(chosen, std::vector<uint8_t>(4096, 0x5A)));
        // The fake dialogs answer from these lists: the file picked, then yes to the question
        // whether to go on.
        r.dialogs.files = {chosen};
        r.dialogs.answers = {true};
        EXPECT_TRUE(r.choose("Import Save\u2026"));
        // Here the quit declines the save. The game's own save written at the stop would otherwise
        // replace the one being imported.
        EXPECT_EQ(r.launcher.restarts, std::vector<std::string>{"restart quit true no_save true joinable false drop false"});
        EXPECT_EQ(r.host.log, std::vector<std::string>{"end_loop"});
        // The imported bytes are still there after the stop, which is what declining the save is
        // for.
        EXPECT_EQ(files::read(*r.app.save_path).value_or(std::vector<uint8_t>{}), std::vector<uint8_t>(4096, 0x5A));
    }
    {  // Cancelled: nothing stops.
        Rig r;
        r.app.save_path = fs::path(r.dir.path()) / "velmora.sav";
        // With no answers prepared the fake dialogs decline, so the one dialog shown leads to
        // nothing.
        EXPECT_FALSE(r.choose("Import Save\u2026"));
        EXPECT_TRUE(r.launcher.restarts.empty());
        EXPECT_TRUE(r.app.thread.joinable());
        EXPECT_EQ(r.dialogs.shown.size(), 1u);
        // Export asks where to; with no save yet it says so.
        r.choose("Export Save\u2026");
        EXPECT_EQ(r.dialogs.shown.back(), "Export: There is no save yet.");
    }
}

TEST(Menus, AnUnknownIdentifierOnlyWritesTheSettings) {
    Rig r;
    MenuContext cx{r.app, *r.menus, r.host, r.dialogs, r.launcher, nullptr};
    // An identifier past the end of the list must not be used as an index. It has no action, so
    // the host is left alone, yet the settings are still written.
    EXPECT_FALSE(handle_menu_event(cx, r.menus->items().size() + 5));
    EXPECT_TRUE(r.host.log.empty());
    EXPECT_TRUE(fs::exists(*r.app.settings.path));
}

TEST(Menus, Accelerators) {
    // The text is an accelerator as the menus spell it, and portable is Qt's spelling of the same
    // keys, or nothing when it cannot be read.
    struct Case {
        std::string text;
        std::optional<std::string> portable;
    };
    // Letter case does not matter, "KeyL" means the plain letter, and naming Ctrl twice gives it
    // once. A missing key, an unknown modifier and an unknown key such as F99 make the whole text
    // invalid instead of being skipped.
    for (const Case& c : {
             Case{"CmdOrCtrl+Q", "Ctrl+Q"},
             Case{"CmdOrCtrl+0", "Ctrl+0"},
             Case{"CmdOrCtrl+Ctrl+F", "Ctrl+F"},  // both name Ctrl here
             Case{"cmdorctrl+shift+m", "Ctrl+Shift+M"},
             Case{"Alt+F4", "Alt+F4"},
             Case{"CmdOrCtrl+KeyL", "Ctrl+L"},
             Case{"Q", "Q"},
             Case{"CmdOrCtrl+", std::nullopt},
             Case{"", std::nullopt},
             Case{"Hyper+Q", std::nullopt},
             Case{"CmdOrCtrl+F99", std::nullopt},
             Case{"CmdOrCtrl+Nonsense", std::nullopt},
         }) {
        const auto a = parse_accelerator(c.text);
        EXPECT_EQ(a ? std::optional(portable_text(*a)) : std::nullopt, c.portable) << c.text;
    }
}

#ifdef VL_VELMORA_EXE
// The build puts the notices beside the program, where Help > Third-Party Notices looks for them.
TEST(Menus, TheNoticesAreBesideTheProgram) {
    // The folder is taken from the built program's path, so this looks at what the build really
    // produced and not at the source tree.
    const auto text = files::read_text(fs::path(VL_VELMORA_EXE).parent_path() / notices_file);
    ASSERT_TRUE(text);
    // A name has to appear somewhere in the text; the wording of the notice around it is not
    // checked. A library added to the program needs its name added here to be covered.
    for (const char* library : {"Qt 6", "SDL 2", "{fmt}", "nlohmann/json", "zlib", "libpng", "OpenSSL", "oneTBB",
                                "Vulkan loader"})
        EXPECT_NE(text->find(library), std::string::npos) << library;
}
#endif

}  // namespace
}  // namespace vl::game
