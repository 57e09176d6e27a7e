/*
 * Runs the window, its input and its drawing on the GUI thread. A timer calls `turn`, which
 * carries out queued menu choices, hands keys and touch to the game's shared state and gives
 * arriving passes to the presenter. A turn that got a pass asks the central widget for a repaint;
 * the widget's paint event calls back into `redraw`, which composes both screens and returns the
 * picture through `Picture::draw`. Key, mouse and menu events mostly just record state for the
 * next turn. `configure` must come before `run`, because it creates the presenter that the turns
 * use.
 */
#include "app/qt_window.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLExtraFunctions>
#include <QPainter>
#include <QScreen>
#include <QOpenGLWidget>
#include <QTimer>
#include <QWindowStateChangeEvent>
#include <fmt/format.h>

#include "app/headless.hpp"
#include "app/key_names.hpp"
#include "app/keys.hpp"
#include "app/launcher.hpp"
#include "app/present_setup.hpp"
#include "app/qt_menus.hpp"
#include "app/window_icon.hpp"

namespace vl::game {

// Looks for the names anywhere in the text, so "llvmpipe (LLVM, 256 bits)" matches. An empty name
// gives false. The lambda takes unsigned char because `tolower` is undefined for negative values.
bool software_renderer(std::string_view renderer) {
    std::string lower(renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (std::string_view cpu : {"llvmpipe", "softpipe", "swrast"})
        if (lower.find(cpu) != std::string::npos) return true;
    return false;
}

// Printed before the box opens, because the box holds this call until it is dismissed.
void QtDialogs::error(std::string_view title, std::string_view text) {
    console_.print(fmt::format("{}: {}\n", title, text));
    QMessageBox::critical(nullptr, QString::fromUtf8(title.data(), qsizetype(title.size())),
                          QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void QtDialogs::message(std::string_view title, std::string_view text, bool warning) {
    const QString t = QString::fromUtf8(title.data(), qsizetype(title.size()));
    const QString m = QString::fromUtf8(text.data(), qsizetype(text.size()));
    if (warning) QMessageBox::warning(nullptr, t, m);
    else QMessageBox::information(nullptr, t, m);
}

namespace {

QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Qt returns an empty name when the file dialog is cancelled, which becomes no path here.
std::optional<std::filesystem::path> chosen(const QString& file) {
    if (file.isEmpty()) return std::nullopt;
    const QByteArray bytes = file.toUtf8();
    return std::filesystem::path(std::string(bytes.constData(), size_t(bytes.size())));
}

}  // namespace

// Only OK gives true. Escape or closing the box counts as Cancel and gives false.
bool QtDialogs::ask(std::string_view title, std::string_view text) {
    return QMessageBox::information(nullptr, qtext(title), qtext(text), QMessageBox::Ok | QMessageBox::Cancel,
                                    QMessageBox::Ok) == QMessageBox::Ok;
}

std::optional<std::filesystem::path> QtDialogs::open_file(std::string_view title, std::string_view filter_name,
                                                          std::span<const std::string_view> extensions) {
    // Builds Qt's filter syntax: the name "Images" with the extensions "png" and "jpg" becomes
    // "Images (*.png *.jpg)".
    QString filter = qtext(filter_name) + " (";
    for (size_t i = 0; i < extensions.size(); ++i) filter += (i ? " *." : "*.") + qtext(extensions[i]);
    filter += ")";
    return chosen(QFileDialog::getOpenFileName(nullptr, qtext(title), QString(), filter));
}

std::optional<std::filesystem::path> QtDialogs::save_file(std::string_view title, std::string_view default_name) {
    return chosen(QFileDialog::getSaveFileName(nullptr, qtext(title), qtext(default_name)));
}

// What the loop needs of the central widget.
class Picture {
public:
    virtual ~Picture() = default;
    virtual QWidget* widget() = 0;
    // Takes the composite for the redraw in progress.
    virtual void draw(const std::vector<uint8_t>& picture, uint32_t w, uint32_t h, bool smooth) = 0;
    // Qt sizes are in logical units; these two give device pixels. A widget 800 units wide at a
    // ratio of 1.5 is 1200 pixels wide.
    float pixel_width() { return float(widget()->width() * widget()->devicePixelRatioF()); }
    float pixel_height() { return float(widget()->height() * widget()->devicePixelRatioF()); }
};

namespace {

// Scales the position to device pixels, the unit of `pixel_width` and `pixel_height`, because
// `turn` passes both to `touch_at`. An empty `down` means a move, which leaves the button state as
// it is.
void forward_mouse(QtLoop& loop, QWidget* w, QMouseEvent* e, std::optional<bool> down) {
    const double dpr = w->devicePixelRatioF();
    loop.mouse(e->position().x() * dpr, e->position().y() * dpr, down);
}

}  // namespace

// The central widget: the window texture of 384 res x 256 res, copied letterboxed into the widget's frame
// by a framebuffer blit, nearest when magnifying unless Smooth Window Scaling is on.
class GlPicture final : public QOpenGLWidget, public Picture, protected QOpenGLExtraFunctions {
public:
    explicit GlPicture(QtLoop& loop) : loop_(loop) {
        setFocusPolicy(Qt::StrongFocus);
        // Without tracking, Qt reports moves only while a button is held.
        setMouseTracking(true);
    }
    QWidget* widget() override { return this; }
    // GL objects can be deleted only while their context is current. Both names are still 0 if
    // `initializeGL` never ran, and then no GL function is called before it has been resolved.
    ~GlPicture() override {
        makeCurrent();
        if (fbo_) glDeleteFramebuffers(1, &fbo_);
        if (texture_) glDeleteTextures(1, &texture_);
        doneCurrent();
    }

    // Called from QtLoop::redraw inside paintGL: uploads the composite and draws it.
    void draw(const std::vector<uint8_t>& picture, uint32_t w, uint32_t h, bool smooth) override {
        // The stored sizes start at 0, so the first draw also comes through here, allocates the
        // storage and attaches the texture to the framebuffer that the blit reads from.
        if (w != tex_w_ || h != tex_h_) {
            // A new factor: a new texture, filled by this redraw.
            glBindTexture(GL_TEXTURE_2D, texture_);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            tex_w_ = w;
            tex_h_ = h;
            glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
        }
        glBindTexture(GL_TEXTURE_2D, texture_);
        // Each row is w * 4 bytes, always a multiple of 4, so the upload expects no padding
        // between rows.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
        smooth_ = smooth;
    }

protected:
    void initializeGL() override {
        // Has to come first: the GL calls of this class go through the function table it fills.
        initializeOpenGLFunctions();
        glGenTextures(1, &texture_);
        glGenFramebuffers(1, &fbo_);
    }

    void paintGL() override {
        // Comes before the target is bound, because it calls back into `draw`, which uploads the
        // texture and may change the framebuffer binding.
        loop_.redraw();
        const GLuint target = defaultFramebufferObject();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // No composite has been uploaded yet, so the frame stays black.
        if (tex_w_ == 0) return;
        // Keeps a zero size out of the letterbox computation.
        const float W = std::max(pixel_width(), 1.0f), H = std::max(pixel_height(), 1.0f);
        const Viewport v = letterbox(W, H);
        // GL counts rows from the bottom; the texture's first row is the picture's top.
        const GLint x0 = GLint(std::lround(v.x)), x1 = GLint(std::lround(v.x + v.width));
        // With H = 1000, v.y = 100 and v.height = 800, top is 900 and bottom is 100. Source row 0
        // therefore lands at 900, and the blit turns the picture upright.
        const GLint top = GLint(std::lround(H - v.y)), bottom = GLint(std::lround(H - v.y - v.height));
        // Nearest filtering would drop texels when shrinking, so a texture 1536 wide shown 1000
        // wide is filtered linearly even with smoothing off.
        const bool minifying = v.width < float(tex_w_);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        glBlitFramebuffer(0, 0, GLint(tex_w_), GLint(tex_h_), x0, top, x1, bottom, GL_COLOR_BUFFER_BIT,
                          smooth_ || minifying ? GL_LINEAR : GL_NEAREST);
        // The read binding goes back to the widget's own framebuffer, so `fbo_` is not left bound
        // for whatever Qt does next.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target);
    }

    void keyPressEvent(QKeyEvent* e) override { loop_.key(e->key(), e->text(), true, e->isAutoRepeat()); }
    void keyReleaseEvent(QKeyEvent* e) override {
        // Some platforms send release and press pairs while a key is held down. Passing on those
        // releases would let go of a key that is still pressed.
        if (!e->isAutoRepeat()) loop_.key(e->key(), e->text(), false, false);
    }
    void mouseMoveEvent(QMouseEvent* e) override { move(e, std::nullopt); }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) move(e, true);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) move(e, false);
    }

private:
    void move(QMouseEvent* e, std::optional<bool> down) { forward_mouse(loop_, this, e, down); }

    QtLoop& loop_;
    GLuint texture_ = 0, fbo_ = 0;
    uint32_t tex_w_ = 0, tex_h_ = 0;
    bool smooth_ = false;
};

// Without OpenGL (a display server without it, Qt's offscreen platform), or with one that runs on the CPU,
// the picture is drawn by the raster painter into the widget's own buffer, with the same letterbox and
// filters: the margins filled black and the picture scaled once into the rest, so no pixel is written twice.
class RasterPicture final : public QWidget, public Picture {
public:
    explicit RasterPicture(QtLoop& loop) : loop_(loop) {
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(true);
        // Promises Qt that `paintEvent` covers every pixel, so Qt does not erase the background
        // first. This is why the margins, and the whole widget before the first picture, have to
        // be filled.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    QWidget* widget() override { return this; }
    // The loop's composite is left alone until its next redraw, which comes back here: it is drawn from
    // where it is, without a copy.
    void draw(const std::vector<uint8_t>& picture, uint32_t w, uint32_t h, bool smooth) override {
        // The fourth byte of each pixel is ignored in this format, so the picture is drawn as
        // opaque.
        image_ = QImage(picture.data(), int(w), int(h), int(w) * 4, QImage::Format_RGBX8888);
        smooth_ = smooth;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Has to run before `image_` is looked at, since it calls `draw`, which points the image
        // at the current composite.
        loop_.redraw();
        QPainter p(this);
        // Logical units, unlike in the GL widget, because the painter applies the device pixel
        // ratio itself.
        const int W = width(), H = height();
        if (image_.isNull()) {
            p.fillRect(rect(), Qt::black);
            return;
        }
        const Viewport v = letterbox(float(W), float(H));
        // Both edges are rounded and then shared by margins and picture, so no gap or overlap
        // appears. With v.x = 50.4 and v.width = 899.2 they are 50 and 950: the left strip ends at
        // 50, the picture is 900 wide and the right strip starts at 950.
        const int x0 = int(std::lround(v.x)), x1 = int(std::lround(v.x + v.width));
        const int y0 = int(std::lround(v.y)), y1 = int(std::lround(v.y + v.height));
        p.fillRect(0, 0, W, y0, Qt::black);
        p.fillRect(0, y1, W, H - y1, Qt::black);
        p.fillRect(0, y0, x0, y1 - y0, Qt::black);
        p.fillRect(x1, y0, W - x1, y1 - y0, Qt::black);
        p.setRenderHint(QPainter::SmoothPixmapTransform, smooth_ || v.width < float(image_.width()));
        p.drawImage(QRect(x0, y0, x1 - x0, y1 - y0), image_);
    }
    void keyPressEvent(QKeyEvent* e) override { loop_.key(e->key(), e->text(), true, e->isAutoRepeat()); }
    void keyReleaseEvent(QKeyEvent* e) override {
        if (!e->isAutoRepeat()) loop_.key(e->key(), e->text(), false, false);
    }
    void mouseMoveEvent(QMouseEvent* e) override { forward_mouse(loop_, this, e, std::nullopt); }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) forward_mouse(loop_, this, e, true);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) forward_mouse(loop_, this, e, false);
    }

private:
    QtLoop& loop_;
    QImage image_;
    bool smooth_ = false;
};

namespace {

// The window's OpenGL, when there is one: its renderer's name, and whether it runs on the CPU.
struct WindowGl {
    // Stays empty when the context could not be made current or gave no name.
    std::string renderer;
    bool software = false;
};

// Asks through a temporary context and an offscreen surface, both gone on return, so the kind of
// widget can be chosen before one exists. The result is empty only if no context could be created;
// one that cannot be made current still counts as OpenGL, with an empty name.
std::optional<WindowGl> window_gl() {
    QOpenGLContext context;
    if (!context.create()) return std::nullopt;
    WindowGl gl;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (context.makeCurrent(&surface)) {
        if (const GLubyte* name = context.functions()->glGetString(GL_RENDERER))
            gl.renderer = reinterpret_cast<const char*>(name);
        context.doneCurrent();
    }
    gl.software = QCoreApplication::testAttribute(Qt::AA_UseSoftwareOpenGL) || software_renderer(gl.renderer);
    return gl;
}

class MainWindow final : public QMainWindow {
public:
    explicit MainWindow(QtLoop& loop) : loop_(loop) {}

protected:
    void closeEvent(QCloseEvent* e) override {
        // Stops the game before the window goes away. The close is always accepted.
        loop_.close();
        e->accept();
    }
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::WindowStateChange) loop_.minimised(isMinimized());
        // Keys released while another window has the keyboard are never seen here.
        if (e->type() == QEvent::ActivationChange && !isActiveWindow()) loop_.release_keys();
        QMainWindow::changeEvent(e);
    }

private:
    QtLoop& loop_;
};

// Sees every key release of the program, wherever the keyboard is (an open menu, a dialog), so that no DS
// key stays held after its key went up.
class KeyReleases final : public QObject {
public:
    KeyReleases(QtLoop& loop, QObject* parent) : QObject(parent), loop_(loop) {}

protected:
    // The event still goes on to its target, so a release over the picture reaches the loop twice.
    // That does no harm, as the second one clears a bit that is already clear.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(e);
            if (!key->isAutoRepeat()) loop_.release(key->key(), key->text());
        }
        return QObject::eventFilter(watched, e);
    }

private:
    QtLoop& loop_;
};

}  // namespace

QtLoop::QtLoop(Clock& clock, Console& console, Dialogs& dialogs, Launcher& launcher, std::unique_ptr<Gamepads> gamepads,
               std::vector<std::string> outputs, std::atomic<bool>* stop)
    : clock_(clock),
      console_(console),
      dialogs_(dialogs),
      launcher_(launcher),
      gamepads_(std::move(gamepads)),
      outputs_(std::move(outputs)),
      stop_(stop),
      title_timer_(clock.now()) {}

// Defined here because the header only forward-declares the window and menu bar classes, and their
// owning pointers need the complete types to delete them.
QtLoop::~QtLoop() = default;

void QtLoop::configure(App& app) {
    present_ = make_present(app.view, app.options, app.content, console_);
    // The GPU is tried only when the app asks for it. An empty name afterwards means the CPU draws
    // the 3D, and the console line, the menus and the window title all go by it.
    if (app.gpu) app.gpu_name = present_->use_gpu(true);
    if (app.gpu_name) console_.print(fmt::format("3D beyond the DS on the GPU: {}\n", *app.gpu_name));
    else console_.print("3D beyond the DS on the CPU\n");
    app.menus = MenuState::first(app.view, app.gpu_name.has_value());
    smooth_window_ = app.view.smooth_window_scaling;
}

void QtLoop::run(App& app) {
    app_ = &app;
    window_ = std::make_unique<MainWindow>(*this);
    window_->setWindowTitle(QString::fromUtf8(app_title.data(), qsizetype(app_title.size())));
    const std::optional<WindowGl> gl = window_gl();
    if (gl && !gl->software) {
        picture_ = new GlPicture(*this);
    } else {
        // OpenGL run on the CPU keeps several cores busy drawing what the painter draws in a millisecond or two.
        if (!gl) console_.print("no OpenGL for the window: the picture is drawn without it\n");
        else
            console_.print(fmt::format("OpenGL for the window runs on the CPU ({}): the picture is drawn without it\n",
                                       gl->renderer.empty() ? "software" : gl->renderer));
        picture_ = new RasterPicture(*this);
    }
    // The window takes ownership of the widget, so `picture_` is never deleted by the loop.
    window_->setCentralWidget(picture_->widget());
    if (const QImage icon = window_icon(); !icon.isNull()) window_->setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    build_menus();
    // The size is the picture's; the menu bar sits above it.
    const int bar = window_->menuBar()->sizeHint().height();
    // The default size, for example 768 x 512 at a scale of 2. A saved size replaces it below.
    std::pair<int, int> size(int(384 * app.scale), int(256 * app.scale));
    if (app.view.window_size) {
        // A saved size larger than the screen would give a window that cannot be drawn.
        const QScreen* screen = window_->screen();
        const QSize room = screen ? screen->availableSize() : QSize(int(max_window_side), int(max_window_side));
        size = fit_to_screen(*app.view.window_size, room.width(), room.height(), bar);
    }
    // The bar's height is added on top, so that the picture itself gets the chosen size.
    window_->resize(size.first, size.second + bar);
    app.window_size = [this]() -> std::optional<std::pair<double, double>> {
        if (!picture_) return std::nullopt;
        return std::pair<double, double>(picture_->widget()->width(), picture_->widget()->height());
    };
    // The window is the filter's parent, so the filter is deleted with it and does not outlive
    // this run.
    QApplication::instance()->installEventFilter(new KeyReleases(*this, window_.get()));
    window_->show();
    picture_->widget()->setFocus();
    timer_ = new QTimer(window_.get());
    QObject::connect(timer_, &QTimer::timeout, [this] { turn(); });
    // An interval of 0 fires each time Qt has worked through its pending events. `turn` sleeps
    // briefly when idle, which keeps this from spinning.
    timer_->start(0);
    QApplication::exec();
    timer_->stop();
    // The event loop can also end without `close` or `end_loop`, and then the game is stopped
    // here. After either of those, the flag is already set.
    if (!stopped_) {
        stopped_ = true;
        app.stop_game(false);
    }
    // The callback captures this loop and reads the widget, so it is cleared before the widget is
    // destroyed. The menu bar object goes before the window too, because its action pointers
    // belong to the window's menus.
    app.window_size = nullptr;
    picture_ = nullptr;
    bar_.reset();
    window_.reset();
    app_ = nullptr;
}

void QtLoop::build_menus() {
    App& app = *app_;
    // The model is kept if it already exists, while the Qt side is built anew for the current
    // window.
    if (!menus_) menus_ = std::make_unique<Menus>(app.view, app.gpu_name.has_value(), app.prefs, outputs_);
    // The callback only queues the identifier. The action runs in the next turn, outside Qt's menu
    // signal.
    bar_ = std::make_unique<QtMenuBar>(*window_->menuBar(), *menus_, [this](ItemId id) { menu_events_.push_back(id); });
    app.menus = menus_->state();
}

void QtLoop::refresh_bind_labels() {
    if (!menus_ || !app_) return;
    menus_->refresh_bind_labels(app_->prefs.keys);
    if (bar_) bar_->sync(*menus_);
}

void QtLoop::close() {
    if (stopped_ || !app_) return;
    // Set before quitting, because `quit` may close the window, whose close event calls this
    // method again; that second call returns at the check above.
    stopped_ = true;
    app_->stop_game(false);
    QApplication::quit();
}

void QtLoop::send_lid() {
    // The lid is closed if either cause holds. With the menu item ticked, restoring a minimised
    // window leaves it closed.
    const bool lid = lid_item_ || minimised_;
    app_->shared->change_input([&](Input& in) { in.lid_closed = lid; });
}

void QtLoop::minimised(bool on) {
    minimised_ = on;
    if (app_) send_lid();
}

void QtLoop::key(int qt_key, const QString& text, bool pressed, bool) {
    if (!app_) return;
    // While a binding is awaited, presses go to it alone and never reach the game. Escape cancels,
    // and a key without a name is ignored, so the wait goes on.
    if (binding_) {
        if (!pressed) return;
        if (qt_key == Qt::Key_Escape) {
            binding_.reset();
            refresh_bind_labels();
            return;
        }
        if (auto name = key_name(qt_key, text)) {
            bind_key(app_->prefs.keys, *binding_, *name);
            refresh_bind_labels();
            binding_.reset();
            app_->save_view();
        }
        return;
    }
    // Escape is taken before any key lookup, so it cannot act as a DS key. The menu tick is
    // cleared even if the window was not in full screen.
    if (qt_key == Qt::Key_Escape) {
        if (window_ && menus_) {
            if (window_->isFullScreen()) window_->showNormal();
            menus_->set_on(Act::full_screen, 0, false);
            if (bar_) bar_->sync(*menus_);
        }
        return;
    }
    if (!pressed) return release(qt_key, text);
    // Setting a bit that is already set changes nothing, so repeated presses need no special case.
    if (const auto name = key_name(qt_key, text)) keyboard_keys_ |= key_bit(app_->prefs.keys, *name);
}

void QtLoop::release(int qt_key, const QString& text) {
    if (!app_) return;
    // Clears just this key's bit: with 0b0101 held and the bit 0b0100, 0b0001 remains. The cast is
    // needed because `~` widens its operand to int.
    if (const auto name = key_name(qt_key, text)) keyboard_keys_ &= uint16_t(~key_bit(app_->prefs.keys, *name));
}

void QtLoop::release_keys() { keyboard_keys_ = 0; }

// Only records the state; the next turn makes a touch of it.
void QtLoop::mouse(double x, double y, std::optional<bool> left_down) {
    cursor_x_ = x;
    cursor_y_ = y;
    if (left_down) mouse_down_ = *left_down;
}

void QtLoop::turn() {
    if (!app_ || stopped_) return;
    // Raised from outside the loop, so it is polled at the start of each turn.
    if (stop_ && stop_->load()) {
        close();
        return;
    }
    App& app = *app_;
    // Menu choices: each action, then the settings written, then the restart it asked for.
    while (!menu_events_.empty() && menus_) {
        const ItemId id = menu_events_.front();
        // Removed before it is handled, so the choice cannot run twice and anything queued
        // meanwhile waits its turn.
        menu_events_.erase(menu_events_.begin());
        MenuContext cx{app, *menus_, *this, dialogs_, launcher_, shipped_file};
        handle_menu_event(cx, id);
        if (bar_) bar_->sync(*menus_);
        // The action may have ended the loop. Choices still waiting are dropped and the rest of
        // the turn is skipped.
        if (stopped_) {
            menu_events_.clear();
            return;
        }
    }
    // An opener started by an earlier choice may have failed since.
    report_open_failures(dialogs_, launcher_);
    if (gamepads_) {
        // Polled even when gamepads are switched off; the result is then replaced by 0, so a
        // button held at that moment does not stay pressed.
        const uint16_t held = gamepads_->poll();
        gamepad_keys_ = app.prefs.gamepad ? held : 0;
    }
    if (app.shared->faulted()) {
        if (auto text = app.shared->take_first_fault())
            dialogs_.message("Velmora+ hit a problem", fault_text(*text, app.recording), true);
    }
    Touch touch;
    if (auto notice = app.shared->take_notice()) {
        dialogs_.message("Velmora+", *notice, false);
        // The dialog may have swallowed the button's release, which would leave the touch held
        // down. This turn sends no touch either.
        mouse_down_ = false;
    } else if (mouse_down_ && picture_) {
        touch = touch_at(picture_->pixel_width(), picture_->pixel_height(), cursor_x_, cursor_y_);
    }
    // A DS key counts as held while either the keyboard or a gamepad holds it.
    const uint16_t keys = uint16_t(gamepad_keys_ | keyboard_keys_);
    // Sets only the keys and the touch. The lid is written by `send_lid`.
    app.shared->change_input([&](Input& in) {
        in.keys = keys;
        in.touch_pressed = touch.pressed;
        in.touch_x = touch.x;
        in.touch_y = touch.y;
    });
    bool any = false;
    // Takes every waiting pass. With three waiting, `after_pass` runs three times in order, but
    // only the last is kept and one repaint is requested.
    while (auto pass = app.passes.try_receive()) {
        any = true;
        const auto t0 = clock_.now();
        // The lambda uses `pass` by reference, so this relies on `run` returning after the work is
        // done, before `pass` is moved from below.
        app.pool->run([&] { present_->after_pass(pass->ram, pass->capture); });
        display_time_ += clock_.now() - t0;
        last_pass_ = std::move(pass);
    }
    if (!any) {
        clock_.sleep(std::chrono::milliseconds(1));
        return;
    }
    // Only schedules a repaint; the drawing happens later in the widget's paint event.
    if (picture_) picture_->widget()->update();
}

void QtLoop::redraw() {
    // Before the first pass nothing is handed to the widget, which then paints black.
    if (!last_pass_ || !app_) return;
    App& app = *app_;
    const auto t0 = clock_.now();
    present::Screens screens;
    // Draws from the kept pass, so a repaint caused by a resize needs no new one.
    app.pool->run([&] { screens = present_->screens(last_pass_->ram); });
    const uint64_t res = present_->res();
    // Writes into the buffer that the raster widget's image points to. The `draw` call at the end
    // gives the widget the buffer's current address and size before it paints.
    compose(screens.top, screens.bottom, res, composite_);
    display_time_ += clock_.now() - t0;
    ++frame_count_;
    // The title changes at most once a second. 60 frames with 120 ms of display time in total show
    // as 2.0 ms/frame.
    if (frame_count_ >= 1 && clock_.now() - title_timer_ >= std::chrono::seconds(1)) {
        const PassStats stats = app.shared->take_stats();
        // Without any pass there is nothing to divide by. The title stays, and the timer and
        // counters run on until a later redraw finds passes.
        if (stats.passes != 0) {
            const double game_ms = std::chrono::duration<double, std::milli>(stats.pass_time).count() / stats.passes;
            const double display_ms = std::chrono::duration<double, std::milli>(display_time_).count() / frame_count_;
            const std::string title =
                fmt::format("Velmora+  ({}x, 3D on {})  game {:.1f} ms/pass, display {:.1f} ms/frame, {} frames/s",
                            res, app.gpu_name ? "GPU" : "CPU", game_ms, display_ms, frame_count_);
            if (window_) window_->setWindowTitle(QString::fromStdString(title));
            title_timer_ = clock_.now();
            display_time_ = {};
            frame_count_ = 0;
        }
    }
    if (picture_)
        picture_->draw(composite_, uint32_t(picture_width * res), uint32_t(picture_height * res),
                       smooth_window_);
}

uint64_t QtLoop::res() { return present_->res(); }

texcache::Params QtLoop::params() { return present_->params(); }

void QtLoop::set_present(uint64_t res, const raster3d::RenderOptions& options, bool anti_aliasing) {
    present_->set(res, options, anti_aliasing);
}

void QtLoop::set_params(const texcache::Params& params) { present_->set_params(params); }

std::optional<std::string> QtLoop::use_gpu(bool on) { return present_->use_gpu(on); }

void QtLoop::set_smooth_motion(bool on) { present_->set_smooth_motion(on); }

void QtLoop::full_screen(bool on) {
    if (!window_) return;
    if (on) window_->showFullScreen();
    else window_->showNormal();
}

void QtLoop::actual_size() {
    if (!window_ || !picture_) return;
    // One texel per screen pixel: the picture's size in device pixels, the menu bar above it.
    const double dpr = picture_->widget()->devicePixelRatioF();
    const double r = double(present_->res());
    // Dividing by the ratio turns device pixels into the logical units of `resize`. At a factor of
    // 2 and a ratio of 1.5, a 384 x 256 picture gives 512 x 341.
    const int w = int(std::lround(picture_width * r / dpr)), h = int(std::lround(picture_height * r / dpr));
    const int bar = window_->menuBar()->isVisible() ? window_->menuBar()->height() : 0;
    // A full-screen window keeps its size.
    if (window_->isFullScreen()) return;
    window_->resize(w, h + bar);
}

void QtLoop::set_filter(bool linear) {
    if (!window_) return;
    smooth_window_ = linear;
    // Repaints from the kept pass, so the new filter shows without waiting for the game.
    if (picture_) picture_->widget()->update();
}

void QtLoop::set_texture(uint64_t) {
    // The picture's texture follows the composite's size at the next redraw.
    if (picture_) picture_->widget()->update();
}

// Unlike `close`, this does not stop the game, and since the flag is set, `run` does not stop it
// afterwards either.
void QtLoop::end_loop() {
    stopped_ = true;
    QApplication::quit();
}

// Stores the menu item's state, then sends it combined with the minimised state.
void QtLoop::send_lid(bool lid_item) {
    lid_item_ = lid_item;
    send_lid();
}

}  // namespace vl::game
