#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/setup.hpp"
#include "app/startup.hpp"
#include "common/bytes.hpp"
#include "common/files.hpp"
#include "fakes.hpp"
#include "import/extract.hpp"
#include "import/hex_sha1.hpp"
#include "present/assetindex.hpp"
#include "support/env_guard.hpp"
#include "support/file_tree.hpp"
#include "support/game_archive.hpp"
#include "support/nds_image.hpp"
#include "support/own_mounts.hpp"
#include "support/pinned_folder.hpp"
#include "support/process.hpp"
#include "support/read_watch.hpp"
#include "support/translation_patch.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using vl::test::text_bytes;

const std::string ask_welcome =
    "ask Velmora+: Welcome! Velmora+ needs the game's files before it can start.\n\nChoose your Velmora+ game file "
    "(the .nds dump of your own cartridge). It is read once into the game's folder; nothing is changed in it.";
const std::string ask_outdated =
    "ask Velmora+: This version of Velmora+ reads the game's files differently, so they need to be read again.\n\n"
    "Choose your Velmora+ game file (the .nds dump of your own cartridge). It is read once into the game's "
    "folder; nothing is changed in it.";
const std::string open_rom = "open Choose your Velmora+ game file: Nintendo DS ROM nds NDS";

std::string read_text(const fs::path& p) { return files::read_text(p).value_or("<unreadable>"); }

void write(const fs::path& p, const Bytes& bytes) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(files::write(p, bytes)) << p;
}

// The translation of the synthetic cartridge: one file rebuilt from the extracted one, and the texts; each
// of `more` is one more file that holds its own path.
Bytes translation(const std::string& added = " world", const std::vector<std::string>& more = {}) {
    std::vector<vl::test::PatchEntry> entries(2);
    entries[0] = {"fs/readme.txt", "fs/readme.txt", vl::test::PatchOps().copy(0, 5).insert(added),
                  text_bytes("hello" + added)};
    entries[1] = {"text.json", std::nullopt, vl::test::PatchOps().insert("{}"), text_bytes("{}")};
    for (const std::string& path : more)
        entries.push_back({path, std::nullopt, vl::test::PatchOps().insert(path), text_bytes(path)});
    return vl::test::build_patch(entries);
}

// A translation whose one result does not match its checksum.
Bytes mismatching_translation() {
    std::vector<vl::test::PatchEntry> entries(1);
    entries[0] = {"fs/readme.txt", "fs/readme.txt", vl::test::PatchOps().copy(0, 5), text_bytes("other")};
    return vl::test::build_patch(entries);
}

const std::string mismatch_shown =
    "Velmora+: The translation could not be applied: fs/readme.txt: the result does not match (is the ROM the "
    "same release the translation was made for?)";

struct Folder {
    vl::test::TempDir dir;
    fs::path root{dir.path()};
    fs::path game = root / "Velmora+";
    fs::path content = game / "content";
    fs::path patch = game / "patch";
    fs::path rom = root / "velmora.nds";
    fs::path wrong = root / "other.nds";
    fs::path beside_program = root / "program" / std::string(translation_file_name);
    Bytes image = vl::test::build_nds(vl::test::sample_nds_plan());
    test::FakeDialogs dialogs;
    std::unique_ptr<test::FakeConsole> console = std::make_unique<test::FakeConsole>();

    Folder() {
        write(rom, image);
        Bytes other = image;
        std::memcpy(other.data() + 0x0C, "ABCD", 4);
        write(wrong, other);
    }
    // The set-up as the program has it, with the program's own folder moved here.
    GameSetup setup() {
        return GameSetup(dialogs, *console, [this](const fs::path& g) {
            return std::vector<fs::path>{beside_program, g / std::string(translation_file_name)};
        });
    }
    Result<fs::path> prepare() { return setup().prepare(game); }
    // A fresh start: nothing asked or printed yet.
    void restart() {
        dialogs = test::FakeDialogs();
        console = std::make_unique<test::FakeConsole>();
    }
    void first_run() {
        dialogs.files = {rom};
        auto r = prepare();
        ASSERT_TRUE(r) << r.error().message;
        restart();
    }
};

TEST(Setup, FirstRunExtractsIndexesAndTranslates) {
    Folder f;
    const Bytes patch = translation();
    write(f.game / std::string(translation_file_name), patch);
    f.dialogs.files = {f.wrong, f.rom};
    const auto r = f.prepare();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, f.content);

    // A wrong dump is named and the file dialog comes again.
    EXPECT_EQ(f.dialogs.shown,
              (std::vector<std::string>{ask_welcome, open_rom,
                                        "Not Velmora+: this is not a Velmora+ ROM (game code ABCD).\n\nChoose the file "
                                        "of Velmora+ (the Japanese release, game code KTZJ).",
                                        open_rom}));
    EXPECT_EQ(f.console->text(), "reading " + f.rom.string() + " into " + f.content.string() +
                                    "\n  Copying game files\n  Unpacking archives\n  Reading the game's code\n  Done\n"
                                    "applying the translation (" +
                                    (f.game / std::string(translation_file_name)).string() + ")\n");

    // The extraction, its index and the translation.
    const auto installed = extract::installed(f.content);
    ASSERT_TRUE(installed);
    EXPECT_EQ(*installed, std::make_pair(extract::extractor_version, extract::hex_sha1(f.image)));
    EXPECT_TRUE(extract::usable(f.content));
    EXPECT_EQ(read_text(f.content / "fs" / "readme.txt"), "hello");
    EXPECT_EQ(read_text(f.content / "index" / "textures.json"),
              assetindex::to_json(assetindex::textures(f.content)));
    EXPECT_EQ(read_text(f.content / "index" / "planes.json"),
              assetindex::planes_to_json(assetindex::planes(f.content)));
    EXPECT_EQ(read_text(f.patch / "fs" / "readme.txt"), "hello world");
    EXPECT_EQ(read_text(f.patch / "text.json"), "{}");
    const std::string digits = read_text(f.patch / ".source");
    EXPECT_EQ(digits, extract::hex_sha1(patch));
    EXPECT_EQ(digits.size(), 40u);
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos);

    // The second start asks nothing and applies nothing.
    f.restart();
    const auto again = f.prepare();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(f.dialogs.shown.empty());
    EXPECT_EQ(f.console->text(), "");
}

TEST(Setup, DecliningEndsWithStatusOneAndNothingMore) {
    // Through the whole start-up: the question declined, or the file dialog cancelled.
    for (const bool decline : {true, false}) {
        SCOPED_TRACE(decline);
        Folder f;
        if (decline) f.dialogs.answers = {false};
        GameSetup setup = f.setup();
        test::FakeClock clock;
        test::FakeAudio audio;
        test::FakeLauncher launcher;
        Platform p{clock, *f.console, f.dialogs, setup, audio, launcher, [&] { return std::optional(f.game); },
                   nullptr, {}};
        const std::vector<std::string> args = {"velmora"};
        EXPECT_EQ(run(args, p), 1);
        const std::vector<std::string> want =
            decline ? std::vector<std::string>{ask_welcome} : std::vector<std::string>{ask_welcome, open_rom};
        EXPECT_EQ(f.dialogs.shown, want);
        EXPECT_FALSE(fs::exists(f.content));
        EXPECT_TRUE(fs::is_directory(f.game));
    }
}

TEST(Setup, OutdatedOrDamagedExtractionsAreReadAgain) {
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
        {"version 5",
         [](const fs::path& content) {
             auto manifest = nlohmann::json::parse(read_text(content / "manifest.json"));
             manifest["extractor_version"] = 5;
             write(content / "manifest.json", text_bytes(manifest.dump(2)));
         }},
        {"index missing", [](const fs::path& content) { fs::remove(content / "fs" / "index.json"); }},
        {"static image a folder",
         [](const fs::path& content) {
             fs::remove(content / "engine" / "static.bin");
             fs::create_directories(content / "engine" / "static.bin");
         }},
    };
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        Folder f;
        f.first_run();
        damage(f.content);
        f.dialogs.files = {f.rom};
        const auto r = f.prepare();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(f.dialogs.shown, (std::vector<std::string>{ask_outdated, open_rom}));
        EXPECT_EQ(extract::installed(f.content)->first, extract::extractor_version);
        EXPECT_TRUE(extract::usable(f.content));
        EXPECT_TRUE(fs::is_regular_file(f.content / "index" / "textures.json"));
    }
    // A newer version whose files are all there stays in use.
    Folder f;
    f.first_run();
    auto manifest = nlohmann::json::parse(read_text(f.content / "manifest.json"));
    manifest["extractor_version"] = 7;
    write(f.content / "manifest.json", text_bytes(manifest.dump(2)));
    ASSERT_TRUE(f.prepare());
    EXPECT_TRUE(f.dialogs.shown.empty());
}

TEST(Setup, TheTranslationIsAppliedAgainOnlyWhenItsRecordDiffers) {
    struct Case {
        std::string name;
        std::function<void(Folder&)> change;
        bool applied;
    };
    const std::vector<Case> cases = {
        {"same patch", [](Folder&) {}, false},
        {"record with a line end",
         [](Folder& f) { write(f.patch / ".source", text_bytes(read_text(f.patch / ".source") + "\n")); }, true},
        {"record in upper case",
         [](Folder& f) {
             std::string s = read_text(f.patch / ".source");
             for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
             write(f.patch / ".source", text_bytes(s));
         },
         true},
        {"no record", [](Folder& f) { fs::remove(f.patch / ".source"); }, true},
        {"patched files gone", [](Folder& f) { fs::remove_all(f.patch / "fs"); }, true},
        {"another patch file",
         [](Folder& f) { write(f.game / std::string(translation_file_name), translation(" there")); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        write(f.game / std::string(translation_file_name), translation());
        f.first_run();
        c.change(f);
        ASSERT_TRUE(f.prepare());
        EXPECT_TRUE(f.dialogs.shown.empty());
        EXPECT_EQ(f.console->count("applying the translation"), c.applied ? 1u : 0u);
        const Bytes patch = *files::read(f.game / std::string(translation_file_name));
        EXPECT_EQ(read_text(f.patch / ".source"), extract::hex_sha1(patch));
        EXPECT_TRUE(read_text(f.patch / "fs" / "readme.txt").starts_with("hello "));
    }
}

// Mods live in "patch/hires" by default, and the player may put other files in "patch": whenever the
// translation is applied again they stay byte for byte, and so do they when the application fails.
TEST(Setup, ApplyingTheTranslationAgainKeepsThePlayersFiles) {
    struct Case {
        std::string name;
        std::function<void(Folder&)> change;
        std::string readme;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"another patch file",
         [](Folder& f) { write(f.game / std::string(translation_file_name), translation(" there")); }, "hello there",
         false},
        {"patched files gone", [](Folder& f) { fs::remove_all(f.patch / "fs"); }, "hello world", false},
        {"a patch that fails",
         [](Folder& f) { write(f.game / std::string(translation_file_name), mismatching_translation()); },
         "hello world", true},
    };
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0xFF, 0x7F};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        write(f.game / std::string(translation_file_name), translation());
        f.first_run();
        const std::string old_record = read_text(f.patch / ".source");
        write(f.patch / "hires" / "0a1b2c3d" / "face.png", png);
        write(f.patch / "hires" / "bg.png", Bytes(300, 0xA5));
        write(f.patch / "my notes.txt", text_bytes("which pictures I drew"));
        const auto mods = vl::test::file_tree(f.patch / "hires");
        c.change(f);
        ASSERT_TRUE(f.prepare());
        EXPECT_EQ(f.console->count("applying the translation"), 1u);
        EXPECT_EQ(f.dialogs.shown, c.fails ? std::vector<std::string>{mismatch_shown} : std::vector<std::string>{});
        EXPECT_EQ(vl::test::file_tree(f.patch / "hires"), mods);
        EXPECT_EQ(read_text(f.patch / "my notes.txt"), "which pictures I drew");
        EXPECT_EQ(read_text(f.patch / "fs" / "readme.txt"), c.readme);
        const Bytes patch = *files::read(f.game / std::string(translation_file_name));
        EXPECT_EQ(read_text(f.patch / ".source"), c.fails ? old_record : extract::hex_sha1(patch));
        if (!c.fails) {
            EXPECT_FALSE(fs::exists(f.game / "patch.partial"));
        }
    }
}

// Every start over a game folder whose "patch" the player has placed somewhere (a link, a mount point):
// the first translation, a new one, a start with nothing new, a new one whose old "zz" cannot move (where
// a folder can be pinned here), and the same once it can. Tells what went wrong, one line each; runs in
// child processes too, where no test assertion reaches the test.
std::string translations_go_where_the_patch_folder_is(Folder& f, const fs::path& target) {
    std::string wrong;
    const auto check = [&](bool ok, const std::string& what) {
        if (!ok) wrong += what + "\n";
    };
    const fs::path patch_file = f.game / std::string(translation_file_name);
    const bool link = fs::is_symlink(f.patch);
    const fs::path link_text = link ? fs::read_symlink(f.patch) : fs::path();
    const auto still_placed = [&](const std::string& when) {
        std::error_code ec;
        check(fs::is_symlink(f.patch) == link, when + ": the patch folder is no longer as the player made it");
        if (link) check(fs::read_symlink(f.patch, ec) == link_text, when + ": the link leads elsewhere");
        check(fs::is_directory(target), when + ": the folder the patch folder leads to is gone");
        const std::set<fs::path> work = {f.game / "patch.partial", fs::path(target.string() + ".partial"),
                                         target / "..partial"};
        for (const fs::path& left : work)
            check(!fs::exists(fs::symlink_status(left)), when + ": left behind: " + left.string());
    };
    // One start with this patch file: whether it applied the translation, and what it showed.
    const auto start = [&](const Bytes& patch, const std::string& when) {
        f.restart();
        f.dialogs.files = {f.rom};
        check(files::write(patch_file, patch).has_value(), when + ": the patch file cannot be written");
        const auto r = f.prepare();
        check(r.has_value(), when + ": " + (r ? std::string() : r.error().message));
        return std::pair{f.console->count("applying the translation") == 1, f.dialogs.shown};
    };
    const auto recorded = [&](const Bytes& patch) { return read_text(target / ".source") == extract::hex_sha1(patch); };
    const auto readme = [&] { return read_text(target / "fs" / "readme.txt"); };

    auto [applied, shown] = start(translation(), "first start");
    check(applied && shown.size() == 2,
          "first start: not applied as it should be: " + (shown.empty() ? std::string() : shown.back()));
    check(readme() == "hello world", "first start: readme holds " + readme());
    check(recorded(translation()), "first start: the record does not name the patch");
    still_placed("first start");

    files::write(target / "my notes.txt", text_bytes("which pictures I drew"));
    fs::create_directories(target / "hires" / "0a1b2c3d");
    files::write(target / "hires" / "0a1b2c3d" / "face.png", Bytes(300, 0xA5));
    const auto mods = vl::test::file_tree(target / "hires");
    const auto players_files_stay = [&](const std::string& when) {
        check(vl::test::file_tree(target / "hires") == mods, when + ": the mods changed");
        check(read_text(target / "my notes.txt") == "which pictures I drew", when + ": the notes changed");
    };

    const Bytes there = translation(" there");
    std::tie(applied, shown) = start(there, "new translation");
    check(applied && shown.empty(), "new translation: not applied, or a dialog: " +
                                        (shown.empty() ? std::string() : shown.front()));
    check(readme() == "hello there", "new translation: readme holds " + readme());
    check(recorded(there), "new translation: the record does not name the patch");
    still_placed("new translation");
    players_files_stay("new translation");

    std::tie(applied, shown) = start(there, "same translation");
    check(!applied && shown.empty(), "same translation: applied again");

    // "fs" and "text.json" move in before the old "zz" cannot move out: both go back.
    fs::create_directories(target / "zz");
    files::write(target / "zz" / "old.bin", text_bytes("old"));
    const Bytes again = translation(" again", {"zz/b.bin"});
    {
        vl::test::PinnedFolder pin(target / "zz");
        if (pin.pinned()) {
            auto before = vl::test::file_tree(target);
            before.erase(".source");
            std::tie(applied, shown) = start(again, "an entry that cannot move");
            check(shown.size() == 1 && shown[0].starts_with("Velmora+: The translation could not be applied: "),
                  "an entry that cannot move: no failure shown");
            // A work folder inside the target stays until the next application, as one beside it does.
            auto after = vl::test::file_tree(target);
            std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("..partial/"); });
            check(after == before, "an entry that cannot move: the old output is not back");
            check(!fs::exists(target / ".source"), "an entry that cannot move: a record is left");
            check(fs::is_symlink(f.patch) == link, "an entry that cannot move: the patch folder was replaced");
        }
    }
    std::tie(applied, shown) = start(again, "once it can move");
    check(applied && shown.empty(), "once it can move: not applied, or a dialog");
    check(readme() == "hello again" && read_text(target / "zz" / "b.bin") == "zz/b.bin" &&
              !fs::exists(target / "zz" / "old.bin"),
          "once it can move: the new output is not in place");
    check(recorded(again), "once it can move: the record does not name the patch");
    still_placed("once it can move");
    players_files_stay("once it can move");
    return wrong;
}

// A player may move "patch" (mods and all) to another drive and link it back: the translation then goes
// into the folder the link leads to, as it goes into a plain one, and the link stays. What an application
// that could not rename across the drives left beside the link goes at the next one.
TEST(Setup, ALinkedPatchFolderOnAnotherDriveTakesNewTranslations) {
    const auto other = vl::test::other_file_system(fs::temp_directory_path());
    if (!other) GTEST_SKIP() << "no second file system here";
    enum class Link { none, absolute, relative };
    struct Case {
        std::string name;
        Link link;
        bool made;    // the folder the link leads to exists before the first start
        bool pinned;  // nothing can be made beside that folder
    };
    const Case cases[] = {
        {"plain folder", Link::none, false, false},
        {"absolute link", Link::absolute, true, false},
        {"relative link", Link::relative, true, false},
        {"link to a folder not made yet", Link::absolute, false, false},
        {"link into a folder that cannot be written to", Link::absolute, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        vl::test::TempDir drive(*other, "vl-drive");
        fs::path target = f.patch;
        fs::create_directories(f.game / "patch.partial" / "fs");
        if (c.link != Link::none) {
            target = fs::path(drive.path()) / "big disk" / "velmora patch";
            if (c.made) fs::create_directories(target);
            fs::create_symlink(c.link == Link::absolute ? target : fs::relative(target, f.game), f.patch);
        }
        std::optional<vl::test::PinnedFolder> pin;
        if (c.pinned) pin.emplace(target.parent_path());
        // Where no folder can be pinned the case is the absolute link's.
        if (pin && !pin->pinned()) continue;
        EXPECT_EQ(translations_go_where_the_patch_folder_is(f, target), "");
    }
}

// A "patch" that is a mount point (of another file system, or of a folder bound there from the same one:
// no rename crosses a mount either way) takes new translations in the same way. The mount is made in a
// child process of its own, which runs the starts there.
TEST(Setup, APatchFolderThatIsAMountPointTakesNewTranslations) {
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bind mount" : "tmpfs");
        Folder f;
        fs::create_directories(f.patch);
        const fs::path bind_from = bound ? f.root / "elsewhere" : fs::path();
        if (bound) fs::create_directories(bind_from);
        const auto wrong = vl::test::with_own_mount(
            f.patch, bind_from, [&] { return translations_go_where_the_patch_folder_is(f, f.patch); });
        if (!wrong) GTEST_SKIP() << "no mount can be made here";
        EXPECT_EQ(*wrong, "");
    }
}

// Another user, for the folders and links a test plants as somebody else's.
constexpr uid_t stranger = 65534;

// Makes `p` (not followed when a link) another user's.
void give_away(const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), stranger, stranger), 0) << p; }

uid_t owner(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

const std::string not_applied = "Velmora+: The translation could not be applied: ";

// A start with a new translation beside the game's file (its text "hello" + `added`), which must go in.
void start_with_translation(Folder& f, const std::string& added) {
    f.restart();
    f.dialogs.files = {f.rom};
    write(f.game / std::string(translation_file_name), translation(added));
    const auto r = f.prepare();
    ASSERT_TRUE(r) << r.error().message;
    for (const std::string& line : f.dialogs.shown) EXPECT_FALSE(line.starts_with(not_applied)) << line;
}

// Beside the folder a linked "patch" leads to lie the player's own folders, and, in a folder every user may
// write to (/tmp, /dev/shm), other users' folders: none is used, emptied or moved into the output, whatever
// its name, on the first start and on a start with a new translation.
TEST(Setup, NothingBesideTheFolderALinkedPatchLeadsToIsTouched) {
    struct Case {
        std::string name;
        bool shared;         // the folders lie in a sticky folder all may write to, and the one beside is a stranger's
        std::string target;  // the folder "patch" leads to
        bool made;           // that folder exists before the first start
        std::string beside;  // the folder beside it
    };
    const Case cases[] = {
        {"another user's folder at the old work folder's name", true, "out", true, "out.partial"},
        {"the same before the linked folder is made", true, "out", false, "out.partial"},
        {"the player's folder that a version number made look like it", false, "mods-1.2", true, "mods-1.partial"},
        {"the same before the linked folder is made", false, "mods-1.2", false, "mods-1.partial"},
    };
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.shared && ::geteuid() != 0) {
            skipped = true;
            continue;
        }
        Folder f;
        const fs::path place = f.root / "place";
        fs::create_directories(place);
        if (c.shared) fs::permissions(place, fs::perms::all | fs::perms::sticky_bit);
        const fs::path target = place / c.target;
        if (c.made) fs::create_directories(target);
        fs::create_directories(f.game);
        fs::create_symlink(target, f.patch);
        // What lies beside: a file of its own, and a link to a file of the player's under a name the
        // translation writes.
        const fs::path victim = f.root / "victim.txt";
        write(victim, text_bytes("the player's own"));
        const fs::path beside = place / c.beside;
        write(beside / "mine.txt", text_bytes("not the program's"));
        fs::create_symlink(victim, beside / "text.json");
        if (c.shared) {
            for (const fs::path& p : {beside, beside / "mine.txt", beside / "text.json"}) give_away(p);
        }
        const auto kept = vl::test::file_tree(beside);
        const uid_t kept_owner = owner(beside);

        for (const std::string& added : std::vector<std::string>{" world", " there"}) {
            SCOPED_TRACE(added);
            ASSERT_NO_FATAL_FAILURE(start_with_translation(f, added));
            EXPECT_EQ(read_text(target / "fs" / "readme.txt"), "hello" + added);
            EXPECT_EQ(vl::test::file_tree(beside), kept);
            EXPECT_EQ(owner(beside), kept_owner);
            EXPECT_EQ(read_text(victim), "the player's own");
            EXPECT_TRUE(fs::is_symlink(f.patch));
            EXPECT_FALSE(fs::exists(fs::symlink_status(target / "..partial")));
        }
    }
    if (skipped) GTEST_SKIP() << "another user's folder can only be made by the administrator";
}

// "patch" is the player's link to a folder in a place every user may write to, its text ending in "/" as a
// shell completes it; there another user has put his own link in the way, to the player's documents. It is
// not followed: the translation is not applied, the game starts, and nothing is made or moved in the folder
// his link leads to, at the first start or any later one.
TEST(Setup, AStrangersLinkOnTheWayOfThePatchFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's link can only be made by the administrator";
    Folder f;
    const fs::path place = f.root / "shm";
    fs::create_directories(place);
    fs::permissions(place, fs::perms::all | fs::perms::sticky_bit);
    const fs::path documents = f.root / "home" / "Documents";
    write(documents / "letter.txt", text_bytes("the player's own"));
    fs::create_symlink(documents, place / "n");
    give_away(place / "n");
    fs::create_directories(f.game);
    fs::create_symlink((place / "n").string() + "/", f.patch);
    write(f.game / std::string(translation_file_name), translation());
    const auto kept = vl::test::file_tree(documents);
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first start" : "later start");
        f.restart();
        f.dialogs.files = {f.rom};
        const auto r = f.prepare();
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_FALSE(f.dialogs.shown.empty());
        EXPECT_EQ(f.dialogs.shown.back(), not_applied + (place / "n").string() +
                                              " is a link that another user made in a folder everyone may write "
                                              "to; it is not followed");
        EXPECT_EQ(vl::test::file_tree(documents), kept);
        EXPECT_TRUE(fs::is_symlink(f.patch));
    }
}

// A player may name the folder "patch" leads to as a work folder of older versions was named, beside the
// link: it is the player's, and its files stay while the translation goes in.
TEST(Setup, APatchLinkedToAFolderNamedLikeAnOldWorkFolderKeepsItsFiles) {
    Folder f;
    const fs::path target = f.game / "patch.partial";
    write(target / "hires" / "face.png", text_bytes("drawn"));
    fs::create_symlink("patch.partial", f.patch);
    for (const std::string& added : std::vector<std::string>{" world", " there"}) {
        SCOPED_TRACE(added);
        ASSERT_NO_FATAL_FAILURE(start_with_translation(f, added));
        EXPECT_EQ(read_text(target / "fs" / "readme.txt"), "hello" + added);
        EXPECT_EQ(read_text(target / "hires" / "face.png"), "drawn");
        EXPECT_EQ(fs::read_symlink(f.patch), "patch.partial");
    }
}

// The work folder is made where only the player writes and under a name of the program's own; whatever has
// that name and is not a folder the program left (a link, a file, another user's folder) is left as it is
// and named, and the translation already in place stays: nothing at all changes.
TEST(Setup, WhatIsInTheWayOfTheWorkFolderIsLeftAloneAndNamed) {
    enum class What { link, file, strangers };
    struct Case {
        std::string name;
        bool linked;  // "patch" is a link, and the work folder goes inside the folder it leads to
        What what;
    };
    const Case cases[] = {
        {"a link inside the linked folder", true, What::link},
        {"a file inside the linked folder", true, What::file},
        {"another user's folder inside the linked folder", true, What::strangers},
        {"a link beside a plain patch folder", false, What::link},
        {"a file beside a plain patch folder", false, What::file},
        {"another user's folder beside a plain patch folder", false, What::strangers},
    };
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.what == What::strangers && ::geteuid() != 0) {
            skipped = true;
            continue;
        }
        Folder f;
        fs::path target = f.patch;
        if (c.linked) {
            target = f.root / "elsewhere" / "velmora patch";
            fs::create_directories(target);
            fs::create_directories(f.game);
            fs::create_symlink(target, f.patch);
        }
        write(f.game / std::string(translation_file_name), translation());
        f.first_run();
        ASSERT_EQ(read_text(target / "fs" / "readme.txt"), "hello world");

        const fs::path work = c.linked ? target / "..partial" : f.game / "patch.partial";
        const fs::path victim = f.root / "victim.txt";
        write(victim, text_bytes("the player's own"));
        switch (c.what) {
            case What::link:
                write(f.root / "decoy" / "keep.txt", text_bytes("kept"));
                fs::create_symlink(f.root / "decoy", work);
                break;
            case What::file:
                write(work, text_bytes("a file of the player's"));
                break;
            case What::strangers:
                write(work / "mine.txt", text_bytes("not the program's"));
                fs::create_symlink(victim, work / "text.json");
                for (const fs::path& p : {work, work / "mine.txt", work / "text.json"}) give_away(p);
                break;
        }
        write(f.game / std::string(translation_file_name), translation(" there"));
        const auto before = vl::test::file_tree(f.root);

        f.dialogs.files = {f.rom};
        const auto r = f.prepare();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(f.dialogs.shown,
                  (std::vector<std::string>{not_applied + work.string() +
                                            ": in the way of the work folder and not one this program left (a link, "
                                            "a file or another user's folder); it is left as it is"}));
        EXPECT_EQ(vl::test::file_tree(f.root), before);
        if (c.what == What::strangers) {
            EXPECT_EQ(owner(work), stranger);
        }
        // Once it is moved away the translation goes in.
        f.restart();
        std::error_code ec;
        fs::rename(work, f.root / "moved away", ec);
        if (ec) {
            ADD_FAILURE() << work << " is gone: " << ec.message();
            continue;
        }
        ASSERT_TRUE(f.prepare());
        EXPECT_TRUE(f.dialogs.shown.empty());
        EXPECT_EQ(read_text(target / "fs" / "readme.txt"), "hello there");
    }
    if (skipped) GTEST_SKIP() << "another user's folder can only be made by the administrator";
}

// A "patch" that leads to a file of the player's (or a FIFO) is no folder to put the translation in: it is
// refused with its path, and the file stays as it is.
TEST(Setup, APatchLinkToSomethingElseThanAFolderIsRefused) {
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
        {"a file", [](const fs::path& p) { write(p, text_bytes("the player's notes")); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        Folder f;
        const fs::path target = f.root / "notes";
        make(target);
        fs::create_directories(f.game);
        fs::create_symlink(target, f.patch);
        write(f.game / std::string(translation_file_name), translation());
        const auto before = vl::test::file_tree(f.root);
        f.dialogs.files = {f.rom};
        const auto r = f.prepare();
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_FALSE(f.dialogs.shown.empty());
        EXPECT_EQ(f.dialogs.shown.back(), not_applied + target.string() + ": Not a directory");
        // Only the extraction is new.
        auto after = vl::test::file_tree(f.root);
        std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("Velmora+/content"); });
        EXPECT_EQ(after, before);
    }
}

TEST(Setup, ThePatchBesideTheProgramWinsOverTheGameFolders) {
    Folder f;
    write(f.beside_program, translation(" from the program"));
    write(f.game / std::string(translation_file_name), translation(" from the folder"));
    f.dialogs.files = {f.rom};
    ASSERT_TRUE(f.prepare());
    EXPECT_EQ(read_text(f.patch / "fs" / "readme.txt"), "hello from the program");
    EXPECT_NE(f.console->text().find("applying the translation (" + f.beside_program.string() + ")\n"),
              std::string::npos);
}

TEST(Setup, TheProgramsSearchOrder) {
    vl::test::TempDir dir;
    const fs::path game = fs::path(dir.path()) / "Velmora+";
    const fs::path in_game = game / std::string(translation_file_name);
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path beside = program / std::string(translation_file_name);
    ASSERT_FALSE(fs::exists(beside));
    ASSERT_FALSE(fs::exists(program / ".." / "Resources" / std::string(translation_file_name)));
    // Every place in order: beside the program, its resources folder, the game folder, then (in development
    // builds) the source tree's.
    const fs::path resources = program.parent_path() / "Resources" / std::string(translation_file_name);
    std::vector<fs::path> candidates = translation_candidates(game);
    ASSERT_GE(candidates.size(), 3u);
    ASSERT_LE(candidates.size(), 4u);
    EXPECT_EQ(candidates[0], beside);
    EXPECT_EQ(candidates[1], resources);
    EXPECT_EQ(candidates[2], in_game);
    if (candidates.size() == 4) {
        EXPECT_EQ(candidates[3].filename(), std::string(translation_file_name));
        EXPECT_EQ(candidates[3].parent_path().filename(), "dist");
    }
    // A file beside the program comes before all of them.
    write(in_game, text_bytes("in the game folder"));
    EXPECT_EQ(first_file(translation_candidates(game)), in_game);
    write(beside, text_bytes("shipped"));
    const auto found = first_file(translation_candidates(game));
    fs::remove(beside);
    EXPECT_EQ(found, beside);

    // The first existing file wins; folders and missing paths are passed over.
    const fs::path a = fs::path(dir.path()) / "a", b = fs::path(dir.path()) / "b", c = fs::path(dir.path()) / "c";
    fs::create_directories(a);
    write(c, text_bytes("c"));
    const std::vector<fs::path> order = {a, b, c};
    EXPECT_EQ(first_file(order), c);
    EXPECT_EQ(first_file(std::span(order).first(2)), std::nullopt);
}

TEST(Setup, AFailingPatchKeepsTheOldTranslationAndTheGameStarts) {
    Folder f;
    write(f.game / std::string(translation_file_name), translation());
    f.first_run();
    const std::string old_record = read_text(f.patch / ".source");
    write(f.game / std::string(translation_file_name), mismatching_translation());
    const auto r = f.prepare();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, f.content);
    EXPECT_EQ(f.dialogs.shown, (std::vector<std::string>{mismatch_shown}));
    EXPECT_EQ(read_text(f.patch / "fs" / "readme.txt"), "hello world");
    EXPECT_EQ(read_text(f.patch / ".source"), old_record);

    // On a first run there is no old translation: the game starts untranslated.
    Folder g;
    write(g.game / std::string(translation_file_name), text_bytes("not a patch"));
    g.dialogs.files = {g.rom};
    const auto first = g.prepare();
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_EQ(g.dialogs.shown.size(), 3u);
    EXPECT_TRUE(g.dialogs.shown[2].starts_with("Velmora+: The translation could not be applied: "))
        << g.dialogs.shown[2];
    EXPECT_FALSE(fs::exists(g.patch / "fs"));
}

TEST(Setup, WithoutAPatchTheGameRunsInJapanese) {
    Folder f;
    f.dialogs.files = {f.rom};
    ASSERT_TRUE(f.prepare());
    // The places looked at are named, in order, so that a player knows where to put the file.
    EXPECT_TRUE(f.console->text().ends_with("  Done\nno translation file found: the game runs in Japanese\n"
                                            "  looked for, in this order:\n    " +
                                            f.beside_program.string() + "\n    " + f.game.string() +
                                            "/translation-en.vldelta\n"))
        << f.console->text();
    EXPECT_FALSE(fs::exists(f.patch));
}

TEST(Setup, FailuresGiveTheirTexts) {
    {
        // The game folder cannot be made.
        Folder f;
        write(f.root / "file", text_bytes("x"));
        const auto r = f.setup().prepare(f.root / "file" / "Velmora+");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, (f.root / "file" / "Velmora+").string() + ": Not a directory");
    }
    {
        // The chosen file cannot be read: no "Not Velmora+" dialog, the text goes back.
        Folder f;
        f.dialogs.files = {f.root / "missing.nds"};
        const auto r = f.prepare();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, (f.root / "missing.nds").string() + ": No such file or directory");
        EXPECT_EQ(f.dialogs.shown, (std::vector<std::string>{ask_welcome, open_rom}));
    }
    {
        // A chosen file that is no cartridge dump at all is refused before anything is read from it: a FIFO
        // (nothing waits for a writer), a device, and a file larger than any DS card (1 GiB, stored sparse).
        Folder f;
        ASSERT_EQ(::mkfifo((f.root / "pipe.nds").c_str(), 0644), 0);
        write(f.root / "big.nds", {});
        fs::resize_file(f.root / "big.nds", uint64_t(1) << 30);
        vl::test::ReadWatch watch(f.root / "big.nds");
        ASSERT_TRUE(watch.ok());
        const std::pair<fs::path, std::string> cases[] = {
            {f.root / "pipe.nds", "not a regular file"},
            {"/dev/zero", "not a regular file"},
            {f.root / "big.nds", "File too large"},
        };
        for (const auto& [chosen, text] : cases) {
            SCOPED_TRACE(chosen.string());
            f.restart();
            f.dialogs.files = {chosen};
            const auto r = f.prepare();
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, chosen.string() + ": " + text);
            EXPECT_EQ(f.dialogs.shown, (std::vector<std::string>{ask_welcome, open_rom}));
        }
        EXPECT_FALSE(watch.read());
        EXPECT_FALSE(fs::exists(f.content));
    }
    {
        // A translation file larger than any game is refused in the same way, and the old translation stays.
        Folder f;
        write(f.game / std::string(translation_file_name), translation());
        f.first_run();
        const fs::path patch = f.game / std::string(translation_file_name);
        fs::resize_file(patch, uint64_t(1) << 30);
        vl::test::ReadWatch watch(patch);
        ASSERT_TRUE(watch.ok());
        const auto r = f.prepare();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, patch.string() + ": File too large");
        EXPECT_FALSE(watch.read());
        EXPECT_EQ(read_text(f.patch / "fs" / "readme.txt"), "hello world");
    }
    {
        // The extraction's own error.
        Folder f;
        Bytes damaged = f.image;
        vl::bytes::store32(damaged.data() + 0x40, uint32_t(damaged.size()));
        write(f.rom, damaged);
        f.dialogs.files = {f.rom};
        const auto r = f.prepare();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "the ROM looks damaged (file tables outside the image)");
        EXPECT_FALSE(fs::exists(f.content));
    }
}

TEST(Setup, EachStageIsPrintedOnce) {
    test::FakeConsole console;
    StagePrinter printer(console);
    for (const char* stage : {"Copying game files", "Copying game files", "Unpacking archives", "Unpacking archives",
                              "Copying game files"})
        printer.report(stage);
    EXPECT_EQ(console.text(), "  Copying game files\n  Unpacking archives\n  Copying game files\n");
}

}  // namespace
}  // namespace vl::game
