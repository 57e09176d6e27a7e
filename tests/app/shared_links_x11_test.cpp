// The real program under a virtual X server with the places it writes to behind a link that another user made
// in a folder everyone may write to: its texture dumps and its recordings are each refused and told once,
// naming the link, nothing is made or written where the link leads, and the game runs and ends at a stop signal
// as usual. The folder owner's link there is followed.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "support/file_tree.hpp"
#include "support/paced_game.hpp"
#include "support/process.hpp"
#include "support/shared_link.hpp"
#include "support/x_session.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;

#ifdef VL_VELMORA_EXE

size_t count(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    return n;
}

TEST(SharedLinksX11, DumpsAndRecordingsBehindAStrangersLinkAreToldOnceAndTheGameRuns) {
    vl::test::Xvfb x;
    if (!x.started()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(x.ok());
    vl::test::with_a_shared_link_to_documents(
        "the dump folder and the game folder", [&](const fs::path& d, const fs::path& documents, uid_t owner) {
            const fs::path link = d / "shared" / "n";
            vl::test::PacedGame paced;
            const fs::path save = fs::canonical(paced.content()).parent_path() / "saves" / "velmora.sav";
            std::vector<std::string> env = vl::test::program_env(x, d / "home");
            for (std::string& v : env)
                if (v.starts_with("XDG_DATA_HOME=")) v = "XDG_DATA_HOME=" + (link / "data").string();
            const auto before = vl::test::file_tree(documents);
            const fs::path err = d / "game.err";
            const pid_t game =
                vl::test::spawn({VL_VELMORA_EXE, paced.content().string(), "--mute", "--dump-textures",
                                 (link / "dumps").string()},
                                env, d / "game.out", err);
            ASSERT_GT(game, 0);
            const auto said = [&] { return files::read_text(err).value_or(""); };
            // The game runs once its first periodic save is written.
            const bool ran = vl::test::wait_until([&] { return fs::exists(save); });
            kill(game, SIGTERM);
            const int status = vl::test::wait_exit(game);
            EXPECT_TRUE(ran) << said();
            EXPECT_EQ(status, 0) << said();
            const std::string refused = vl::test::not_followed(link) + "\n";
            if (owner == vl::test::stranger) {
                EXPECT_EQ(count(said(), "texture dumps: " + refused), 1u) << said();
                EXPECT_EQ(count(said(), "no recording: " + refused), 1u) << said();
                EXPECT_EQ(vl::test::file_tree(documents), before);
            } else {
                EXPECT_EQ(said().find(refused), std::string::npos) << said();
                EXPECT_TRUE(fs::is_directory(documents / "dumps"));
                EXPECT_TRUE(fs::is_directory(documents / "data" / "Velmora+" / "recordings"));
            }
        });
}

#endif

}  // namespace
}  // namespace vl::game
