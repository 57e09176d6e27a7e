// Where the game folder is, for the environments players start the program in.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/game_folder.hpp"
#include "support/env_guard.hpp"

namespace vl::game {
namespace {

TEST(GameFolder, FollowsTheDataFolderRulesWithTheEnvironmentsBytes) {
    struct Case {
        std::optional<std::string> home, data;
        std::optional<std::string> want;  // none: no game folder
    };
    const Case cases[] = {
        {"/home/ann", std::nullopt, "/home/ann/.local/share/Velmora+"},
        {"/home/ann", "", "/home/ann/.local/share/Velmora+"},
        {"/home/ann", "/srv/data", "/srv/data/Velmora+"},
        {"/home/ann", "/srv/data/", "/srv/data/Velmora+"},
        // Relative data folders are ignored: they would follow the working folder.
        {"/home/ann", "rel data", "/home/ann/.local/share/Velmora+"},
        {"/home/ann", "./data", "/home/ann/.local/share/Velmora+"},
        // Names that are not UTF-8 (a Latin-1 "é") are the player's folders all the same.
        {"/home/caf\xe9", std::nullopt, "/home/caf\xe9/.local/share/Velmora+"},
        {"/home/ann", "/srv/caf\xe9", "/srv/caf\xe9/Velmora+"},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "/srv/data", std::nullopt},
        {"", "/srv/data", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("HOME=" + c.home.value_or("(unset)") + " XDG_DATA_HOME=" + c.data.value_or("(unset)"));
        test::EnvGuard home("HOME", c.home);
        test::EnvGuard data("XDG_DATA_HOME", c.data);
        const auto found = find_game_folder();
        ASSERT_EQ(found.has_value(), c.want.has_value());
        if (found) {
            EXPECT_EQ(found->native(), *c.want);
        }
    }
}

}  // namespace
}  // namespace vl::game
