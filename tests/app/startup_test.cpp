/*
 * Runs the whole start-up, game::run, inside the test process and checks its exit status, dialogs,
 * console text and the files it leaves. Start owns the fakes and joins them into a Platform; a
 * test sets its fields, calls run and reads them afterwards. When the start-up gets as far as the
 * event loop, FakeLoop copies the application record into Seen, which outlives the run, lets the
 * game thread work for a number of passes and stops it. VL_NO_PATCH and CLOCK_OFFSET are
 * process-wide, so Start also keeps one test's values from reaching the next.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.hpp"
#include "common/files.hpp"
#include "fakes.hpp"
#include "support/env_guard.hpp"
#include "support/paced_game.hpp"
#include "support/program_machine.hpp"
#include "support/process.hpp"
#include "support/file_tree.hpp"
#include "support/read_watch.hpp"
#include "support/shared_link.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;

// Plays the first-run set-up without asking a player: prepare notes the folder it was given and
// hands back the scripted answer, either a content folder to run or a failure.
class ScriptedSetup final : public Setup {
public:
    Result<fs::path> prepare(const fs::path& folder) override {
        asked = folder;
        return answer;
    }
    // This text stands for a cancelled set-up: run ends with status 1 and shows no dialog for it,
    // while another failure text is shown. Changing the wording here breaks that case.
    Result<fs::path> answer = fail("no game file chosen");
    // Stays empty until prepare is called, which is how the tests tell that the set-up was never
    // reached.
    std::optional<fs::path> asked;
};

// What the event loop saw of the application record.
struct Seen {
    View view;
    Prefs prefs;
    bool gpu = false;
    uint32_t scale = 0;
    uint32_t volume = 0;
    std::optional<fs::path> recording;
    std::optional<fs::path> save_path;
    fs::path content;
    bool set_no_patch = false;
    // The running total of passes that FakeLoop has taken from the game thread; 0 after a run
    // means that the loop never ran or waited for none.
    uint64_t passes = 0;
    int pool = 0;
};

// Takes the place of the window's event loop. It writes into a Seen owned by Start because the App
// record belongs to the run and the tests look at the values after run has returned.
class FakeLoop final : public EventLoop {
public:
    FakeLoop(Seen& seen, uint64_t passes) : seen_(seen), passes_(passes) {}
    void configure(App& app) override {
        EXPECT_FALSE(app.shared);  // before the game thread exists
        app.menus = MenuState::first(app.view, false);
    }
    void run(App& app) override {
        seen_.view = app.view;
        seen_.prefs = app.prefs;
        seen_.gpu = app.gpu;
        seen_.scale = app.scale;
        seen_.volume = app.volume->load();
        seen_.recording = app.recording;
        seen_.save_path = app.save_path;
        seen_.content = app.content;
        seen_.set_no_patch = app.set_no_patch;
        // The pool may be absent, which is recorded as 0 threads.
        seen_.pool = app.pool ? app.pool->threads() : 0;
        // The copies above are taken before this wait, so they show the record as the start-up
        // left it. The counts from take_stats are added up until the game thread has made the
        // passes asked for.
        while (seen_.passes < passes_) {
            seen_.passes += app.shared->take_stats().passes;
            // Finished passes are received and dropped, since nothing is drawn here.
            while (app.passes.try_receive()) {
            }
            std::this_thread::yield();
        }
        // Stopping from the loop is the ordinary quit: run then returns 0, and the settings, the
        // last save and the recording are dealt with on the way out.
        app.stop_game(false);
    }

private:
    Seen& seen_;
    uint64_t passes_;
};

// One machine and one player for a single start. Member order matters: game_folder is built from
// dir, so dir has to be declared before it. The environment guard comes first and is therefore
// destroyed last.
struct Start {
    vl::test::EnvGuard no_patch{"VL_NO_PATCH", std::nullopt};
    vl::test::TempDir dir;
    test::FakeClock clock;
    test::FakeConsole console;
    test::FakeDialogs dialogs;
    test::FakeAudio audio;
    test::FakeLauncher launcher;
    ScriptedSetup setup;
    // Where the program would keep its game. A test resets it to act as a system without a user
    // folder.
    std::optional<fs::path> game_folder = fs::path(dir.path()) / "Velmora+";
    Seen seen;
    // How many passes FakeLoop waits for. Tests that look for the game's own byte in the save keep
    // the 100; those that just need a start that works set 1.
    uint64_t passes = 100;

    // A run sets this global from the clock_hours setting, -7200 for -2 hours for example, and it
    // would still be in force in the next test.
    ~Start() { CLOCK_OFFSET = 0; }

    int run(std::vector<std::string> args) {
        // The two lambdas with this read game_folder, passes and seen when the start-up calls
        // them, so a test may change those fields up to the moment it calls run.
        Platform p{clock,
                   console,
                   dialogs,
                   setup,
                   audio,
                   launcher,
                   [this] { return game_folder; },
                   [this] { return std::make_unique<FakeLoop>(seen, passes); },
                   {}};
        return game::run(args, p);
    }
    fs::path path(const std::string& rel) const { return fs::path(dir.path()) / rel; }
};

TEST(Startup, HelpAndBadOptionsEndBeforeAnythingOpens) {
    Start s;
    EXPECT_EQ(s.run({"velmora", "--help"}), 0);
    EXPECT_EQ(s.console.text(), usage_text);
    // A second Start gives an empty console, so the exact comparison below does not see the usage
    // text of the first run.
    Start t;
    // 0 lies just below the accepted range of 1 to 21. The message goes to the console, and
    // neither the set-up nor a dialog is reached.
    EXPECT_EQ(t.run({"velmora", "--scale", "0"}), 1);
    EXPECT_EQ(t.console.text(), "--scale needs a number from 1 to 21\n");
    EXPECT_FALSE(t.setup.asked);
    EXPECT_TRUE(t.dialogs.shown.empty());
}

TEST(Startup, WithoutContentTheSetUpRuns) {
    {
        Start s;
        // With no folder to put the game in, the set-up must not even be asked; the player gets
        // the reason in a dialog instead.
        s.game_folder.reset();
        EXPECT_EQ(s.run({"velmora"}), 1);
        EXPECT_EQ(s.dialogs.shown, (std::vector<std::string>{
                                       "Velmora+: There is no user folder to keep the game in (HOME / APPDATA is not set)."}));
        EXPECT_FALSE(s.setup.asked);
    }
    {
        Start s;
        EXPECT_EQ(s.run({"velmora"}), 1);  // cancelled: nothing more is shown
        EXPECT_EQ(s.setup.asked, s.game_folder);
        EXPECT_TRUE(s.dialogs.shown.empty());
    }
    {
        Start s;
        // Unlike a cancelled set-up, a failure with something to tell is shown, with the program's
        // name in front of the set-up's own text.
        s.setup.answer = fail("The translation could not be applied: damaged");
        EXPECT_EQ(s.run({"velmora", "--mute"}), 1);
        EXPECT_EQ(s.dialogs.shown,
                  (std::vector<std::string>{"Velmora+: The translation could not be applied: damaged"}));
    }
    {
        // The set-up's content folder is the one that runs.
        Start s;
        vl::test::PacedGame paced;
        s.setup.answer = paced.content();
        s.passes = 1;
        EXPECT_EQ(s.run({"velmora", "--mute", "--no-record"}), 0);
        EXPECT_GE(s.seen.passes, 1u);
    }
}

TEST(Startup, UnreadableGameFilesAreShownInADialog) {
    Start s;
    // The temporary folder is empty, so as a content folder it lacks memory_map.json. The dialog
    // has to name that file, the system's reason and the way out.
    EXPECT_EQ(s.run({"velmora", s.dir.path()}), 1);
    EXPECT_EQ(s.dialogs.shown,
              (std::vector<std::string>{"Velmora+: The game's files could not be opened (memory_map.json: No such file or "
                                        "directory). Delete the content folder to read them again from your game "
                                        "file."}));
}

TEST(Startup, AProgramImageWithoutTheFlowsConstantsIsRefused) {
    Start s;
    vl::test::ProgramMachine program;  // an image, but not of the supported build
    (void)program.start();
    EXPECT_EQ(s.run({"velmora", program.folder().content().string(), "--mute"}), 1);
    ASSERT_EQ(s.dialogs.shown.size(), 1u);
    // Just the opening of the message is compared, as the reason in the brackets depends on what
    // the image lacks.
    EXPECT_TRUE(s.dialogs.shown[0].starts_with("Velmora+: The game's files could not be opened (")) << s.dialogs.shown[0];
    // An empty console shows that the refusal came before the lines about the battery save, which
    // a normal start prints.
    EXPECT_EQ(s.console.text(), "");
}

TEST(Startup, ASaveLargerThanTheGamesIsRefused) {
    Start s;
    vl::test::PacedGame paced;
    // One byte over the limit is the smallest size to be refused: 524288 + 1 = 524289, the two
    // numbers in the message below.
    const std::vector<uint8_t> big(machine::save_size + 1, 0x11);
    ASSERT_TRUE(files::write(s.path("big.sav"), big));
    // The watch starts after the test has written the file and is asked before the test reads it
    // back, so a read it reports can come from the run alone.
    vl::test::ReadWatch watch(s.path("big.sav"));
    ASSERT_TRUE(watch.ok());
    EXPECT_EQ(s.run({"velmora", paced.content().string(), "--save", s.path("big.sav").string(), "--mute"}), 1);
    EXPECT_FALSE(watch.read());  // refused by its size alone
    ASSERT_EQ(s.dialogs.shown.size(), 1u);
    EXPECT_EQ(s.dialogs.shown[0], "Velmora+: The save file " + s.path("big.sav").string() +
                                      " holds 524289 bytes, more than the 524288 bytes of this game's save, so it was "
                                      "not loaded and is left as it is. Move it away, or name another file with --save.");
    EXPECT_EQ(files::read(s.path("big.sav")).value(), big);
}

// A save that is there but cannot be read is not "no save yet": the game does not start, so that nothing is
// written over the file.
TEST(Startup, ASaveThatCannotBeReadStopsTheStartAndIsLeftAsItIs) {
    struct Case {
        const char* name;
        // Returns the path instead of taking it, because the device case names a file outside the
        // temporary folder.
        std::function<fs::path(const fs::path& dir)> make;  // gives the --save path
        const char* reason;
    };
    std::vector<Case> cases = {
        {"a folder",
         [](const fs::path& d) {
             // The entry inside lets the check at the end tell this folder from an empty one put
             // in its place.
             fs::create_directories(d / "velmora.sav" / "inside");
             return d / "velmora.sav";
         },
         "Is a directory"},
        {"a FIFO",
         [](const fs::path& d) {
             // Opening a FIFO for reading normally blocks until a writer comes, and there is none
             // here, so a start-up that simply opened it would hang the test.
             EXPECT_EQ(::mkfifo((d / "velmora.sav").c_str(), 0644), 0);
             return d / "velmora.sav";
         },
         "not a regular file"},
        {"a device", [](const fs::path&) { return fs::path("/dev/zero"); }, "not a regular file"},
        {"a link to a device",
         [](const fs::path& d) {
             // The path itself is a link, so the type has to be judged by what it leads to; the
             // link must still be there afterwards.
             fs::create_symlink("/dev/zero", d / "velmora.sav");
             return d / "velmora.sav";
         },
         "not a regular file"},
    };
    // Permissions do not hold the system's administrator back.
    if (::geteuid() != 0)
        cases.push_back({"a file without read permission",
                         [](const fs::path& d) {
                             // Size and content would make a good save, so the missing permission
                             // is the sole reason for the refusal.
                             const std::vector<uint8_t> bytes(machine::save_size, 0x33);
                             EXPECT_TRUE(files::write(d / "velmora.sav", bytes));
                             fs::permissions(d / "velmora.sav", fs::perms::none);
                             return d / "velmora.sav";
                         },
                         "Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start s;
        vl::test::PacedGame paced;
        const fs::path save = c.make(s.dir.path());
        // symlink_status looks at the link itself, not at its target, so the comparison after the
        // run would notice a link replaced by a regular file.
        const auto before = fs::symlink_status(save);
        EXPECT_EQ(s.run({"velmora", paced.content().string(), "--save", save.string(), "--mute", "--settings",
                         s.path("settings.json").string()}),
                  1);
        const std::string text = "Velmora+: The save file " + save.string() + " could not be read (" + c.reason +
                                 "), so the game was not started and the file is left as it is. Make it readable, "
                                 "or name another file with --save.";
        EXPECT_EQ(s.dialogs.shown, (std::vector<std::string>{text}));
        // This is the line for a missing save. Printing it here would mean the unreadable file was
        // taken for none, and a new save could then be written over it.
        EXPECT_EQ(s.console.count("no save yet"), 0u);
        EXPECT_EQ(s.seen.passes, 0u);
        // The refusal comes early enough that the settings file named on the command line is not
        // created either.
        EXPECT_FALSE(fs::exists(s.path("settings.json")));
        EXPECT_EQ(fs::symlink_status(save).type(), before.type());
        EXPECT_EQ(fs::symlink_status(save).permissions(), before.permissions());
        if (fs::is_directory(before)) {
            EXPECT_TRUE(fs::exists(save / "inside"));
        }
        if (fs::is_regular_file(before)) {
            // The owner's read permission is given back after the permissions were compared, so
            // that the test itself can read the bytes.
            fs::permissions(save, fs::perms::owner_read);
            EXPECT_EQ(files::read(save).value(), std::vector<uint8_t>(machine::save_size, 0x33));
        }
    }
}

// Settings that are there but cannot be read: the run goes on with the defaults and leaves the file alone;
// a FIFO does not hold the start-up up.
TEST(Startup, SettingsThatCannotBeReadAreUsedAsDefaultsAndNotWrittenOver) {
    struct Case {
        const char* name;
        // Returns nothing because ASSERT_ macros leave the function with a plain return, which a
        // lambda with a result would not allow.
        std::function<void(const fs::path& settings)> make;
        const char* reason;
    };
    // Well-formed JSON whose theme alone is max_settings_size characters long, so the whole is
    // just over the limit. A run that used it all the same would show volume 5 instead of the
    // default settings.
    const std::string big = "{\"volume\": 5, \"theme\": \"" + std::string(max_settings_size, 'x') + "\"}";
    const Case cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "not a regular file"},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "Is a directory"},
        {"larger than any settings",
         [&big](const fs::path& p) {
             ASSERT_TRUE(files::write(p, std::span(reinterpret_cast<const uint8_t*>(big.data()), big.size())));
         },
         "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start s;
        vl::test::PacedGame paced;
        s.passes = 1;
        const fs::path settings = s.path("settings.json");
        c.make(settings);
        // Noted before the run, to show later that the quit did not put a regular file in place of
        // the FIFO or the folder.
        const auto type = fs::symlink_status(settings).type();
        vl::test::ReadWatch watch(settings);
        EXPECT_EQ(s.run({"velmora", paced.content().string(), "--settings", settings.string(), "--mute"}), 0);
        EXPECT_EQ(s.console.count(settings.string() + ": cannot be read (" + c.reason +
                                  "); the default settings are used and the file is left as it is\n"),
                  1u)
            << s.console.text();
        EXPECT_EQ(s.seen.prefs, Prefs{});
        // Whether the file was read is checked only where a watch could be set on it.
        if (watch.ok()) {
            EXPECT_FALSE(watch.read());
        }
        EXPECT_EQ(fs::symlink_status(settings).type(), type);
        if (type == fs::file_type::regular) {
            EXPECT_EQ(files::read_text(settings).value(), big);
        }
        // The run was recorded beside the settings all the same.
        EXPECT_TRUE(s.seen.recording);
    }
}

// Quitting writes settings read from a file nested far too deep as a small file, and the game's last save.
TEST(Startup, SettingsNestedThousandsOfLevelsDeepNeitherCrashNorGrow) {
    Start s;
    vl::test::PacedGame paced;
    const fs::path settings = s.path("settings.json");
    // 20000 arrays inside one another, each closed again, so depth is the only odd thing about the
    // text. It is over 40000 bytes long, and the limit of 1000 below shows that the unknown member
    // is not carried over, while volume 40 is.
    const std::string text = "{\"volume\": 40, \"deep\": " + std::string(20000, '[') + std::string(20000, ']') + "}";
    ASSERT_TRUE(files::write(settings, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    EXPECT_EQ(s.run({"velmora", paced.content().string(), "--settings", settings.string(), "--mute", "--save",
                     s.path("velmora.sav").string()}),
              0);
    EXPECT_EQ(s.seen.volume, 40u);
    const std::string written = files::read_text(settings).value();
    EXPECT_LT(written.size(), 1000u);
    EXPECT_EQ(written.find("deep"), std::string::npos);
    EXPECT_NE(written.find("\"volume\": 40"), std::string::npos);
    const auto save = files::read(s.path("velmora.sav")).value();
    ASSERT_EQ(save.size(), machine::save_size);
    // 0xFF is the filler for save bytes that nobody has written, so another value at this offset
    // shows that the game's own write reached the file.
    EXPECT_NE(save[vl::test::PacedGame::save_offset], 0xFF);
}

// However the player writes the content folder, everything the run derives from it starts from one path.
TEST(Startup, TheContentFolderIsOneFolderHoweverItIsWritten) {
    vl::test::PacedGame paced;
    const fs::path content = paced.content();
    // The save's path is expected with links resolved, since the temporary folder may itself lie
    // behind one, while the content path is compared as PacedGame gives it.
    const fs::path save = fs::canonical(content).parent_path() / "saves" / "velmora.sav";
    // A slash at the end, doubled slashes with a dot, and a step up and back down. Without
    // tidying, the parent of the first spelling would be the content folder itself, and the save
    // would land inside it.
    const std::string spellings[] = {content.string() + "/", content.parent_path().string() + "//./content//",
                                     content.string() + "/../content/"};
    for (const std::string& given : spellings) {
        SCOPED_TRACE(given);
        Start s;
        s.passes = 1;
        const std::string settings = s.path("settings.json").string();
        EXPECT_EQ(s.run({"velmora", given, "--mute", "--no-record", "--settings", settings}), 0);
        EXPECT_EQ(s.seen.content, content);
        EXPECT_EQ(s.seen.save_path, save);
    }
}

// The default save goes beside the content folder the path leads to, through the player's own links; a link
// that another user made in a shared folder on the way is not followed, which is told, and the run has no save
// rather than one beside the folder his link leads to.
TEST(Startup, TheDefaultSaveGoesBesideTheContentFolderItsPathLeadsTo) {
    vl::test::PacedGame paced;
    {
        Start s;
        s.passes = 1;
        // The player's own link to the game's folder. The save is expected beside the real content
        // folder, not under the link's path.
        fs::create_symlink(paced.folder().root(), s.path("mine"));
        EXPECT_EQ(s.run({"velmora", s.path("mine/content").string(), "--mute", "--no-record", "--settings",
                         s.path("settings.json").string()}),
                  0);
        EXPECT_EQ(s.seen.save_path, fs::canonical(paced.content()).parent_path() / "saves" / "velmora.sav");
    }
    vl::test::with_a_shared_link_to_documents(
        "the content folder", [&](const fs::path& d, const fs::path& documents, uid_t owner) {
            // The copy is made before the tree is recorded, so a difference afterwards can come
            // only from the run.
            fs::copy(paced.folder().root(), documents / "game", fs::copy_options::recursive);
            const auto before = vl::test::file_tree(documents);
            Start s;
            s.passes = 1;
            EXPECT_EQ(s.run({"velmora", (d / "shared" / "n" / "game" / "content").string(), "--mute", "--no-record",
                             "--settings", s.path("settings.json").string()}),
                      0);
            // The callback handles both owners of the link. A stranger's link costs the run its
            // save, yet the game still starts and ends with 0; the other owner's link is followed
            // to the folder in documents.
            if (owner == vl::test::stranger) {
                EXPECT_EQ(s.seen.save_path, std::nullopt);
                EXPECT_EQ(s.console.count("no battery save: " + vl::test::not_followed(d / "shared" / "n") + "\n"), 1u)
                    << s.console.text();
                EXPECT_EQ(vl::test::file_tree(documents), before);
            } else {
                EXPECT_EQ(s.seen.save_path, documents / "game" / "saves" / "velmora.sav");
            }
        });
}

TEST(Startup, ARunFromContentToStop) {
    Start s;
    vl::test::PacedGame paced;
    const fs::path settings = s.path("config/settings.json");
    fs::create_directories(settings.parent_path());
    ASSERT_TRUE(files::write(settings, std::vector<uint8_t>{}));
    const std::string text =
        R"({"theme": "dark", "volume": 55, "clock_hours": -2, "english": false, "gpu": false, "output": "Speakers"})";
    ASSERT_TRUE(files::write(settings, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    // --res counts for this run alone: the view gets resolution 6, while the settings written at
    // the quit still say 1.
    EXPECT_EQ(s.run({"velmora", paced.content().string(), "--settings", settings.string(), "--res", "6"}), 0);

    // The translation is off: the machine was built without the patch.
    ASSERT_NE(std::getenv("VL_NO_PATCH"), nullptr);
    // The setting english false reaches the machine through this variable, and set_no_patch
    // records that the run set it itself.
    EXPECT_STREQ(std::getenv("VL_NO_PATCH"), "1");
    EXPECT_TRUE(s.seen.set_no_patch);
    // The setting is in hours and the offset in seconds: -2 * 3600 = -7200.
    EXPECT_EQ(CLOCK_OFFSET.load(), -7200);
    EXPECT_EQ(s.seen.view.resolution, 6u);
    EXPECT_FALSE(s.seen.gpu);
    EXPECT_EQ(s.seen.scale, 3u);
    EXPECT_EQ(s.seen.volume, 55u);
    EXPECT_EQ(s.seen.prefs.output, "Speakers");
    EXPECT_EQ(s.audio.asked_device, "Speakers");
    // The value used when --audio-ms is not given; the next test asks for 40 instead.
    EXPECT_EQ(s.audio.asked_ms, 150u);
    EXPECT_EQ(s.seen.pool, present_pool_size(std::thread::hardware_concurrency()));

    // The save beside the content folder, written while the game changed it and at the quit.
    const fs::path save = fs::canonical(paced.content()).parent_path() / "saves" / "velmora.sav";
    EXPECT_EQ(s.seen.save_path, save);
    const auto bytes = files::read(save).value();
    ASSERT_EQ(bytes.size(), machine::save_size);
    EXPECT_NE(bytes[vl::test::PacedGame::save_offset], 0xFF);

    // The recording was made beside the settings and deleted at the stop: no fault, not kept.
    ASSERT_TRUE(s.seen.recording);
    EXPECT_EQ(s.seen.recording->parent_path(), settings.parent_path() / "recordings");
    EXPECT_FALSE(fs::exists(*s.seen.recording));

    const std::string out = s.console.text();
    // Finding the text at position 0 fixes both the wording and the order of these lines at the
    // start of the output; more may follow them.
    EXPECT_EQ(out.find("battery save: " + save.string() + "\n" + save.string() +
                       ": no save yet; starting with an empty one\nno sound: no output device\nrecording this session: " +
                       s.seen.recording->string() + "\n"),
              0u)
        << out;

    const std::string written = files::read_text(settings).value();
    // The commas and the closing brace belong to the check: volume has to be the last member, and
    // the others listed with a comma must have something after them.
    for (const char* member : {"\"theme\": \"dark\"", "\"resolution\": 1,", "\"volume\": 55\n}", "\"clock_hours\": -2",
                               "\"english\": false,", "\"gpu\": false,", "\"output\": \"Speakers\","})
        EXPECT_NE(written.find(member), std::string::npos) << member << "\n" << written;
}

TEST(Startup, AShortSaveIsPaddedAndTheRecordingKept) {
    Start s;
    vl::test::PacedGame paced;
    s.audio.output_rate = 48000;
    // 100 bytes, far short of a full save. Bytes 0 to 99 must keep 0x11, and from byte 100 on the
    // game must see 0xFF.
    const std::vector<uint8_t> little(100, 0x11);
    ASSERT_TRUE(files::write(s.path("mine.sav"), little));
    // 1e300 hours do not fit the 64-bit offset in seconds, so the offset has to stop at its
    // largest value, 9223372036854775807, instead of overflowing. The same number appears on the
    // recording's rtc line.
    const std::string text = R"({"keep_recordings": true, "clock_hours": 1e300})";
    ASSERT_TRUE(files::write(s.path("settings.json"), std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    EXPECT_EQ(s.run({"velmora", paced.content().string(), "--settings", s.path("settings.json").string(), "--save",
                     s.path("mine.sav").string(), "--audio-ms", "40"}),
              0);
    EXPECT_EQ(s.audio.asked_ms, 40u);
    EXPECT_EQ(s.audio.outputs_open, 0);  // released when the program ends
    // These settings leave the translation on, so the variable that the test before may have set
    // has to be gone.
    EXPECT_EQ(std::getenv("VL_NO_PATCH"), nullptr);
    EXPECT_EQ(CLOCK_OFFSET.load(), INT64_MAX);

    ASSERT_TRUE(s.seen.recording);
    std::vector<uint8_t> padded(machine::save_size, 0xFF);
    std::fill_n(padded.begin(), 100, 0x11);
    // The recording keeps the save as the game got it at the start, padding included, and not the
    // short file from the disk.
    EXPECT_EQ(files::read(*s.seen.recording / "start.sav").value(), padded);
    const std::string events = files::read_text(*s.seen.recording / "events.txt").value();
    EXPECT_TRUE(events.starts_with("rate 48000\nrtc 9223372036854775807\n")) << events;

    // The quit writes the save in full size, so the file of 100 bytes has grown; its first byte is
    // still the player's.
    const auto saved = files::read(s.path("mine.sav")).value();
    ASSERT_EQ(saved.size(), machine::save_size);
    EXPECT_EQ(saved[0], 0x11);
    EXPECT_NE(saved[vl::test::PacedGame::save_offset], 0xFF);
}

TEST(Startup, NoRecordingWhenAskedAndNoSoundWhenMuted) {
    Start s;
    vl::test::PacedGame paced;
    // x is no number, but with --mute no output is opened and the value is not held against the
    // start: the run still ends with 0.
    EXPECT_EQ(s.run({"velmora", paced.content().string(), "--settings", s.path("settings.json").string(), "--mute",
                     "--no-record", "--audio-ms", "x"}),
              0);
    EXPECT_FALSE(s.seen.recording);
    EXPECT_FALSE(fs::exists(s.path("recordings")));
    // An empty device and 0 ms show that the output was never asked for, which is also why there
    // is no line about missing sound.
    EXPECT_FALSE(s.audio.asked_device);
    EXPECT_EQ(s.audio.asked_ms, 0u);
    EXPECT_EQ(s.console.count("no sound"), 0u);
}

TEST(Startup, ThePresentationPoolLeavesTwoCoresFree) {
    // A count of 0 is what hardware_concurrency gives when it does not know, and it is treated
    // like 4 cores. Otherwise two cores are left out, 12 - 2 = 10, but at least one thread
    // remains: 1, 2 and 3 cores all give 1.
    EXPECT_EQ(present_pool_size(0), 2);
    EXPECT_EQ(present_pool_size(1), 1);
    EXPECT_EQ(present_pool_size(2), 1);
    EXPECT_EQ(present_pool_size(3), 1);
    EXPECT_EQ(present_pool_size(4), 2);
    EXPECT_EQ(present_pool_size(12), 10);
}

}  // namespace
}  // namespace vl::game
