/*
 * Builds the presenter from the saved view settings, with the command line laid over them.
 * make_present creates it, then hands over the render options, folders, asset names and upscaling
 * parameters, using the other two functions to work out the mods folder and the parameters.
 */
#include "app/present_setup.hpp"

#include "present/assetindex.hpp"

namespace vl::game {

namespace fs = std::filesystem;

std::optional<fs::path> mods_folder(const Options& options, const fs::path& content) {
    // A folder named on the command line is returned unchecked; only the default location must
    // exist.
    if (options.mods) return fs::path(*options.mods);
    const fs::path beside = content / ".." / "patch" / "hires";
    // With an error code, a failed lookup counts as no folder instead of throwing.
    std::error_code ec;
    if (fs::is_directory(beside, ec)) return beside;
    return std::nullopt;
}

texcache::Params start_params(const View& view, const Options& options) {
    texcache::Params p = texcache::Params{}.bg_preset(view.background_upscaling).tex_preset(view.texture_upscaling);
    // The presets must come first, since each option replaces a single value of theirs. Presence
    // is tested, not the number, so a given 0 still overrides.
    if (options.tex_sharpness) p.tex_sharpness = *options.tex_sharpness;
    if (options.tex_denoise) p.tex_denoise = *options.tex_denoise;
    if (options.bg_sharpness) p.bg_sharpness = *options.bg_sharpness;
    if (options.bg_denoise) p.bg_denoise = *options.bg_denoise;
    return p;
}

std::unique_ptr<present::Present> make_present(const View& view, const Options& options, const fs::path& content,
                                               Console& console) {
    auto present = std::make_unique<present::Present>(view.resolution, view.smooth_motion);
    const uint64_t res = present->res();
    present->set(res, MenuState::first(view, false).render_options(res), view.anti_aliasing);
    std::optional<fs::path> dumps;
    if (options.dump_textures) dumps = fs::path(*options.dump_textures);
    present->set_textures(mods_folder(options, content), dumps);
    auto names = assetindex::load_texture_names(content);
    // Tested before the move below, which gives the names away; an empty result is only reported
    // and start-up goes on.
    if (names.empty()) console.print(no_asset_index_line);
    present->set_names(std::move(names));
    present->set_plane_names(assetindex::load_plane_names(content));
    present->set_params(start_params(view, options));
    return present;
}

}  // namespace vl::game
