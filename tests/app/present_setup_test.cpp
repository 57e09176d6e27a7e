/*
 * Checks how a View and the command-line Options become a presenter: the mods folder and the
 * upscaling parameters are tested on their own, then make_present, which must arrive at the same
 * results. The folder tests build a temporary tree with patch beside content, because the default
 * mods folder is looked up relative to content. A value given in the options wins over the one
 * found in the tree or derived from the View.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/present_setup.hpp"
#include "fakes.hpp"
#include "support/process.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;

TEST(PresentSetup, TheModsFolder) {
    vl::test::TempDir tmp;
    const fs::path content = fs::path(tmp.path()) / "content";
    fs::create_directories(content);
    Options o;
    EXPECT_EQ(mods_folder(o, content), std::nullopt);
    // A file of that name is no folder of mods.
    fs::create_directories(fs::path(tmp.path()) / "patch");
    // The unnamed stream is closed at the end of this statement, so the file is on disk before the
    // next lookup.
    std::ofstream(fs::path(tmp.path()) / "patch" / "hires") << "x";
    EXPECT_EQ(mods_folder(o, content), std::nullopt);
    // create_directories cannot replace a file with a folder, so the file has to go first.
    fs::remove(fs::path(tmp.path()) / "patch" / "hires");
    fs::create_directories(fs::path(tmp.path()) / "patch" / "hires");
    // Paths compare element by element without resolving "..", so the result must be spelled just
    // like this.
    EXPECT_EQ(mods_folder(o, content), content / ".." / "patch" / "hires");
    // The option is taken as given: patch/hires exists by now, and this test does not create the
    // other folder.
    o.mods = "/elsewhere/mods";
    EXPECT_EQ(mods_folder(o, content), fs::path("/elsewhere/mods"));
}

TEST(PresentSetup, FsrParametersFromTheLevelsThenTheOptions) {
    const texcache::Params base{};
    struct Case {
        uint64_t bg, tex;
        std::optional<float> tex_sharpness, tex_denoise, bg_sharpness, bg_denoise;
        texcache::Params want;
    };
    // The two fields not overridden below keep their preset values, which shows that each option
    // replaces its own field only.
    texcache::Params overridden = base.bg_preset(0).tex_preset(2);
    overridden.tex_sharpness = 0.25f;
    overridden.bg_denoise = -0.5f;
    for (const Case& c : {
             Case{1, 1, {}, {}, {}, {}, base.bg_preset(1).tex_preset(1)},
             Case{2, 0, {}, {}, {}, {}, base.bg_preset(2).tex_preset(0)},
             Case{0, 2, 0.25f, {}, {}, -0.5f, overridden},
         }) {
        View v;
        v.background_upscaling = c.bg;
        v.texture_upscaling = c.tex;
        Options o;
        o.tex_sharpness = c.tex_sharpness;
        o.tex_denoise = c.tex_denoise;
        o.bg_sharpness = c.bg_sharpness;
        o.bg_denoise = c.bg_denoise;
        EXPECT_EQ(start_params(v, o), c.want) << c.bg << " " << c.tex;
    }
    // The levels change the pairs they name.
    EXPECT_NE(base.bg_preset(0), base.bg_preset(2));
}

TEST(PresentSetup, ThePresenterGetsFoldersNamesAndParameters) {
    vl::test::TempDir tmp;
    const fs::path content = fs::path(tmp.path()) / "content";
    fs::create_directories(content / "index");
    fs::create_directories(fs::path(tmp.path()) / "patch" / "hires");
    View v;
    v.resolution = 2;
    v.outlines_at_ds_thickness = true;
    v.anti_aliasing = true;
    v.smooth_motion = true;
    v.background_upscaling = 2;
    Options o;
    // Neither "dumps" nor "new" exists yet, so make_present has to create the parent as well.
    o.dump_textures = (fs::path(tmp.path()) / "dumps" / "new").string();
    {
        // The console is declared before the presenter and so outlives it; the block ends both
        // before the index files are written.
        test::FakeConsole console;
        auto p = make_present(v, o, content, console);
        EXPECT_EQ(console.text(), no_asset_index_line);
        EXPECT_EQ(p->res(), 2u);
        EXPECT_EQ(p->options().outline, 2u);
        EXPECT_TRUE(p->anti_aliasing());
        EXPECT_TRUE(p->smooth_motion());
        EXPECT_EQ(p->mods_dir(), content / ".." / "patch" / "hires");
        EXPECT_EQ(p->dump_dir(), fs::path(*o.dump_textures));
        EXPECT_TRUE(fs::is_directory(*o.dump_textures));
        EXPECT_EQ(p->params(), start_params(v, o));
        EXPECT_TRUE(p->texture_names()->empty());
    }
    std::ofstream(content / "index" / "textures.json") << R"({"1f": "chara/face"})";
    std::ofstream(content / "index" / "planes.json") << R"({"2a": [["3b", "bg/sky"]]})";
    test::FakeConsole console;
    auto p = make_present(v, o, content, console);
    EXPECT_EQ(console.text(), "");
    // Keys in the index are hexadecimal text: "1f" is found under 0x1f, which is 31.
    EXPECT_EQ(p->texture_names()->at(0x1f), "chara/face");
    // Stops here if the key is missing, since at() below would throw.
    ASSERT_EQ(p->plane_names()->count(0x2a), 1u);
    EXPECT_EQ(p->plane_names()->at(0x2a).at(0).second, "bg/sky");
}

}  // namespace
}  // namespace vl::game
