// asset_index, the program that writes a content folder's asset index, as a player runs it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/present_setup.hpp"
#include "common/files.hpp"
#include "fakes.hpp"
#include "present/assetindex.hpp"
#include "support/nns3d_files.hpp"
#include "support/process.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;

#ifdef VL_ASSET_INDEX_EXE

std::string text(const fs::path& p) { return files::read_text(p).value_or("(unreadable)"); }

TEST(AssetIndexProgram, WritesTheIndexTheStartUpReads) {
    vl::test::TempDir dir;
    const fs::path content = fs::path(dir.path()) / "Velmora+" / "content";
    // One model with a direct-colour texture, which the index names.
    vl::test::Tex0Spec model;
    model.texels = std::vector<uint8_t>(128, 0x5A);
    model.textures = {{"face", 7u << 26}};
    fs::create_directories(content / "assets" / "chara");
    ASSERT_TRUE(files::write(content / "assets" / "chara" / "face.btx0", vl::test::btx0_file(model).bytes));
    {
        // Without an index the start-up says how to make one.
        test::FakeConsole console;
        make_present(View{}, Options{}, content, console);
        ASSERT_EQ(console.text(), no_asset_index_line);
    }

    // The folder as tab completion writes it.
    std::string errors;
    ASSERT_EQ(vl::test::run_tool({VL_ASSET_INDEX_EXE, content.string() + "/"}, &errors), 0) << errors;
    EXPECT_EQ(errors, "wrote " + (content / "index").string() + "\n");
    EXPECT_EQ(text(content / "index" / "textures.json"), assetindex::to_json(assetindex::textures(content)));
    EXPECT_EQ(text(content / "index" / "planes.json"), assetindex::planes_to_json(assetindex::planes(content)));
    test::FakeConsole console;
    auto present = make_present(View{}, Options{}, content, console);
    EXPECT_EQ(console.text(), "");
    ASSERT_EQ(present->texture_names()->size(), 1u);
    EXPECT_EQ(present->texture_names()->begin()->second, "chara/face/face");
}

TEST(AssetIndexProgram, RefusesWhatItCannotIndexWithOneLine) {
    vl::test::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "content" / "assets");
    ASSERT_TRUE(files::write(root / "content" / "index", std::vector<uint8_t>{1}));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string first_line;
    };
    const Case cases[] = {
        {{}, 1, "usage: asset_index CONTENT"},
        {{"a", "b"}, 1, "usage: asset_index CONTENT"},
        {{"--bogus"}, 1, "usage: asset_index CONTENT"},
        {{"--help"}, 0, "usage: asset_index CONTENT"},
        {{(root / "none").string()}, 1,
         (root / "none").string() + ": no \"assets\" folder, so not an extracted content folder"},
        // "index" is a file here: the folder cannot be made.
        {{(root / "content").string()}, 1, (root / "content" / "index").string() + ": "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {VL_ASSET_INDEX_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(no arguments)");
        std::string errors;
        EXPECT_EQ(vl::test::run_tool(argv, &errors), c.status);
        EXPECT_TRUE(errors.starts_with(c.first_line)) << errors;
    }
    EXPECT_FALSE(fs::exists(root / "none"));
    EXPECT_EQ(files::read(root / "content" / "index").value(), std::vector<uint8_t>{1});
}

#endif

}  // namespace
}  // namespace vl::game
