#pragma once
// FSR 1 upscaling of textures and background planes on the CPU (optional edge-preserving denoise, EASU,
// RCAS), and the bilinear resampler that fits a sprite mod to its on-screen size.

#include <cstdint>
#include <span>
#include <vector>

#include "present/image.hpp"

namespace vl::texcache {

// Sharpness is in RCAS stops (0 strongest, each stop halves it); denoise runs from 0 (off) to 1.
struct Params {
    float tex_sharpness = 1.0f;
    float tex_denoise = 0.5f;
    float bg_sharpness = 1.0f;
    float bg_denoise = 0.5f;

    // The texture (or background) pair replaced by preset min(index, 2); the other pair kept.
    Params tex_preset(uint64_t index) const;
    Params bg_preset(uint64_t index) const;

    bool operator==(const Params&) const = default;
};

// The texture chain: transparent fill, denoise when asked, EASU x4, RCAS; wrap from the parameter word.
Image fsr(const Image& image, uint32_t param, float sharpness, float denoise);

// The plane chain over RGB555 words (bit 15 opaque), repeating both ways; every output word has bit 15.
std::vector<uint32_t> upscale_plane(uint32_t width, uint32_t height, std::span<const uint16_t> pixels,
                                    uint32_t factor, float sharpness, float denoise);

// Edge-preserving 5 x 5 gaussian; alpha kept.
Image smooth(const Image& image, const Wrap& wrap, float denoise);
// Edge-adaptive upscale by an integer factor; alpha interpolated bilinearly.
Image easu(const Image& image, uint32_t factor, const Wrap& wrap);
// Contrast-adaptive sharpening; alpha kept.
Image rcas(const Image& image, const Wrap& wrap, float sharpness);

// Bilinear resize of RGBA8 bytes into RGB555 words, bit 15 where the interpolated alpha is at least 0.5.
std::vector<uint32_t> resample_rgb555(uint32_t src_width, uint32_t src_height, std::span<const uint8_t> rgba,
                                      uint32_t width, uint32_t height);

}  // namespace vl::texcache
