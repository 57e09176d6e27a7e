#pragma once
// The presenter as start-up configures it: the factor and options of the view settings, the mods and dump
// folders, the asset names of the content's index and the FSR parameters of the saved levels with the
// command line's overrides. The GPU renderer is asked for afterwards by the window.

#include <filesystem>
#include <memory>
#include <optional>

#include "app/host.hpp"
#include "app/options.hpp"
#include "app/settings.hpp"
#include "present/present.hpp"

namespace vl::game {

constexpr std::string_view no_asset_index_line =
    "no asset index (content/index/textures.json): dumps and mods use keys; `asset_index CONTENT` builds it\n";

// --mods, else "../patch/hires" beside the content folder when that is a folder.
std::optional<std::filesystem::path> mods_folder(const Options& options, const std::filesystem::path& content);

// The background preset, then the texture preset, then the four float options in the order of the usage text.
texcache::Params start_params(const View& view, const Options& options);

std::unique_ptr<present::Present> make_present(const View& view, const Options& options,
                                               const std::filesystem::path& content, Console& console);

}  // namespace vl::game
