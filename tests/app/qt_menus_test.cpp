// The menu bar on Qt's offscreen platform: built with the model's menus, texts, orders, ticks, radio
// groups and shortcuts, and a triggered item handed back by its identifier.

#include <gtest/gtest.h>

// The leak checker's interface exists only in builds with the address sanitizer.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VL_ADDRESS_SANITIZER 1
#endif
#if defined(VL_ADDRESS_SANITIZER) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define VL_LEAK_CHECKER 1
#endif

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include "app/qt_menus.hpp"

namespace vl::game {
namespace {

// While one is alive, what is allocated is not reported as leaked.
#if defined(VL_LEAK_CHECKER)
using LeaksKept = __lsan::ScopedDisabler;
#else
struct LeaksKept {
    LeaksKept() {}  // user-provided, so that an otherwise unused variable draws no warning
};
#endif

// One application for the process, on the offscreen platform (no display needed).
QApplication& application() {
    static int argc = 3;
    static char arg0[] = "test_app", arg1[] = "-platform", arg2[] = "offscreen";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    // Qt keeps some of its start-up allocations (fonts, plugins) to the end of the process.
    LeaksKept keep;
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// The bar's own view of itself, in the form of the model's listing: menus, submenus, separators, ticks
// and shortcuts.
void list_menu(const QMenu& menu, int depth, std::string& out) {
    for (QAction* a : menu.actions()) {
        out += std::string(size_t(depth) * 2, ' ');
        if (a->isSeparator()) {
            out += "---\n";
            continue;
        }
        if (a->menu()) {
            out += "submenu " + a->text().toStdString() + "\n";
            list_menu(*a->menu(), depth + 1, out);
            continue;
        }
        if (a->isCheckable()) {
            const bool radio = a->actionGroup() && a->actionGroup()->isExclusive();
            out += radio ? (a->isChecked() ? "(o) " : "( ) ") : (a->isChecked() ? "[x] " : "[ ] ");
        }
        out += a->text().toStdString();
        if (!a->shortcut().isEmpty()) out += "  <" + a->shortcut().toString(QKeySequence::PortableText).toStdString() + ">";
        out += "\n";
    }
}

TEST(QtMenus, TheBarIsBuiltFromTheModel) {
    application();
    LeaksKept keep;
    View view;
    view.resolution = 2;
    view.anti_aliasing = true;
    Prefs prefs;
    prefs.volume = 50;
    prefs.keys[0] = "&";  // Qt's mnemonic sign shows as itself
    const std::vector<std::string> outputs = {"Speakers"};
    Menus model(view, false, prefs, outputs);
    QMenuBar bar;
    std::vector<ItemId> chosen;
    QtMenuBar qt(bar, model, [&](ItemId id) { chosen.push_back(id); });

    std::string out;
    for (QAction* top : bar.actions()) {
        ASSERT_TRUE(top->menu());
        out += "menu " + top->text().toStdString() + "\n";
        list_menu(*top->menu(), 1, out);
    }
    // The model's listing with the accelerators in Qt's form.
    std::string want;
    for (const Item& it : model.items()) {
        size_t depth = 0;
        for (auto p = it.parent; p; p = model.item(*p).parent) ++depth;
        want += std::string(depth * 2, ' ');
        switch (it.kind) {
        case ItemKind::menu: want += "menu "; break;
        case ItemKind::submenu: want += "submenu "; break;
        case ItemKind::separator: want += "---\n"; continue;
        case ItemKind::normal: break;
        case ItemKind::check: want += it.on ? "[x] " : "[ ] "; break;
        case ItemKind::radio: want += it.on ? "(o) " : "( ) "; break;
        }
        want += it.text == "A: &" ? "A: &&" : it.text;
        if (const auto a = parse_accelerator(it.accelerator)) want += "  <" + portable_text(*a) + ">";
        want += "\n";
    }
    EXPECT_EQ(out, want);
    // Spot checks of the Qt form itself.
    EXPECT_NE(out.find("  Quit  <Ctrl+Q>\n"), std::string::npos);
    EXPECT_NE(out.find("  [ ] Full Screen  <Ctrl+F>\n"), std::string::npos);
    EXPECT_NE(out.find("  (o) 2x Resolution  <Ctrl+2>\n"), std::string::npos);
    EXPECT_NE(out.find("  (o) Volume 50%\n"), std::string::npos);
    EXPECT_NE(out.find("  [x] Anti-aliasing (2x2 3D)\n"), std::string::npos);
    EXPECT_NE(out.find("    (o) System Default\n    ( ) Speakers\n"), std::string::npos);

    // A choice reaches the model by its identifier; the ticks then follow the model.
    const ItemId four = *model.find(Act::resolution, 3);
    qt.action(four)->trigger();
    EXPECT_EQ(chosen, std::vector<ItemId>{four});
    model.choose(four);
    model.show_binding(1);
    qt.sync(model);
    EXPECT_TRUE(qt.action(four)->isChecked());
    EXPECT_FALSE(qt.action(*model.find(Act::resolution, 1))->isChecked());
    EXPECT_EQ(qt.action(*model.find(Act::key, 1))->text().toStdString(), "B: press a key\u2026");
    // A check item that Qt ticked on its trigger is unticked again when the model says so.
    const ItemId lid = *model.find(Act::close_lid);
    qt.action(lid)->trigger();
    EXPECT_TRUE(qt.action(lid)->isChecked());
    qt.sync(model);
    EXPECT_FALSE(qt.action(lid)->isChecked());
}

}  // namespace
}  // namespace vl::game
