// The main thread's share of a redraw at 4x: the two screens turned into the window picture, then the
// picture uploaded into the window texture and drawn letterboxed, as the window does on OpenGL. The GL
// cases draw into an offscreen framebuffer of the picture's size and wait for the GL to finish; without a
// display (or a GL context) they are skipped.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include "app/window_geometry.hpp"

namespace {

constexpr uint64_t res = 4;
constexpr int tex_w = int(384 * res), tex_h = int(256 * res);

void BM_window_compose_4x(benchmark::State& state) {
    std::vector<uint8_t> top(256 * res * 192 * res * 4, 0x40), bottom(top.size(), 0x80), out;
    for (auto _ : state) {
        vl::game::compose(top, bottom, res, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(384 * res * 256 * res));
}
BENCHMARK(BM_window_compose_4x)->Name("window/compose_4x")->Unit(benchmark::kMillisecond);

// A GL context on an offscreen surface with the window's texture and a target of the same size.
// The GUI application the surfaces need, made once.
void gui() {
    if (QGuiApplication::instance()) return;
    static int argc = 1;
    static char name[] = "velmora_bench";
    static char* argv[] = {name, nullptr};
    // Without a display Qt's own platform would end the process; offscreen has no GL, and the cases skip.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
}

struct Gl {
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLContext> context;
    QOpenGLExtraFunctions* f = nullptr;
    GLuint texture = 0, read_fbo = 0, target = 0, draw_fbo = 0;

    bool open() {
        gui();
        surface = std::make_unique<QOffscreenSurface>();
        surface->create();
        context = std::make_unique<QOpenGLContext>();
        if (!context->create() || !context->makeCurrent(surface.get())) return false;
        f = context->extraFunctions();
        f->glGenTextures(1, &texture);
        f->glBindTexture(GL_TEXTURE_2D, texture);
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tex_w, tex_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        f->glGenFramebuffers(1, &read_fbo);
        f->glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
        f->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        f->glGenTextures(1, &target);
        f->glBindTexture(GL_TEXTURE_2D, target);
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tex_w, tex_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        f->glGenFramebuffers(1, &draw_fbo);
        f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo);
        f->glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        return f->glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    // The window's redraw: upload, clear, letterboxed blit (here one texel per pixel), and the wait.
    void draw(const std::vector<uint8_t>& picture) {
        f->glBindTexture(GL_TEXTURE_2D, texture);
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tex_w, tex_h, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
        f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo);
        f->glClearColor(0, 0, 0, 1);
        f->glClear(GL_COLOR_BUFFER_BIT);
        f->glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
        f->glBlitFramebuffer(0, 0, tex_w, tex_h, 0, tex_h, tex_w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        f->glFinish();
    }
};

void BM_window_upload_draw_4x(benchmark::State& state) {
    Gl gl;
    if (!gl.open()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const std::vector<uint8_t> picture(size_t(tex_w) * tex_h * 4, 0x60);
    for (auto _ : state) gl.draw(picture);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(tex_w) * tex_h);
    state.SetLabel(reinterpret_cast<const char*>(gl.f->glGetString(GL_RENDERER)));
}
BENCHMARK(BM_window_upload_draw_4x)->Name("window/upload_draw_4x")->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole main-thread redraw after the presenter: turning, upload and draw.
void BM_window_redraw_4x(benchmark::State& state) {
    Gl gl;
    if (!gl.open()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    std::vector<uint8_t> top(256 * res * 192 * res * 4, 0x40), bottom(top.size(), 0x80), out;
    for (auto _ : state) {
        vl::game::compose(top, bottom, res, out);
        gl.draw(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(tex_w) * tex_h);
}
BENCHMARK(BM_window_redraw_4x)->Name("window/redraw_4x")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
