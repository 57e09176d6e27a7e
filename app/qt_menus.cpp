/*
 * Builds the Qt menus in one pass over the model's items and later copies ticks and texts from the
 * model onto them. The item identifier ties the two sides together: it indexes the action list and
 * is what a triggered action passes to the callback. `sync` works only on the actions made by the
 * constructor, so an item added to the model afterwards gets none.
 */
#include "app/qt_menus.hpp"

#include <map>

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "common/error.hpp"

namespace vl::game {

namespace {

// "&" marks a mnemonic in Qt's menu texts; a key named "&" must show as itself.
QString menu_text(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).replace('&', "&&");
}

}  // namespace

QtMenuBar::QtMenuBar(QMenuBar& bar, const Menus& menus, std::function<void(ItemId)> chosen) {
    const auto& items = menus.items();
    actions_.assign(items.size(), nullptr);
    // Filled in the same pass that reads it, so a parent must have a smaller identifier than its
    // children.
    std::vector<QMenu*> menu_of(items.size(), nullptr);
    std::map<Act, QActionGroup*> groups;
    for (ItemId id = 0; id < items.size(); ++id) {
        const Item& it = items[id];
        QMenu* parent = it.parent ? menu_of[*it.parent] : nullptr;
        // Catches a parent that comes later or is no menu, before `parent` is dereferenced below.
        if (it.kind != ItemKind::menu && !parent) broken_invariant("a menu item outside every menu");
        switch (it.kind) {
        case ItemKind::menu:
            menu_of[id] = bar.addMenu(menu_text(it.text));
            break;
        case ItemKind::submenu:
            menu_of[id] = parent->addMenu(menu_text(it.text));
            break;
        case ItemKind::separator:
            parent->addSeparator();
            break;
        case ItemKind::normal:
        case ItemKind::check:
        case ItemKind::radio: {
            QAction* a = parent->addAction(menu_text(it.text));
            if (!a) broken_invariant("the menu bar could not add an item");
            if (it.kind != ItemKind::normal) {
                a->setCheckable(true);
                a->setChecked(it.on);
            }
            if (it.kind == ItemKind::radio) {
                // Radio items with the same act share one exclusive group, created at the first of
                // them and owned by that item's menu.
                QActionGroup*& g = groups[it.act];
                if (!g) {
                    g = new QActionGroup(parent);
                    g->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
                }
                g->addAction(a);
            }
            // A text that does not parse leaves the item without a shortcut but still usable.
            if (!it.accelerator.empty())
                if (const auto acc = parse_accelerator(it.accelerator))
                    a->setShortcut(QKeySequence(QString::fromStdString(portable_text(*acc)), QKeySequence::PortableText));
            QObject::connect(a, &QAction::triggered, [chosen, id] { chosen(id); });
            actions_[id] = a;
            break;
        }
        }
    }
}

void QtMenuBar::sync(const Menus& menus) {
    const auto& items = menus.items();
    for (ItemId id = 0; id < items.size() && id < actions_.size(); ++id) {
        QAction* a = actions_[id];
        if (!a) continue;
        const QString text = menu_text(items[id].text);
        // Both sides have their "&" doubled, so an unchanged text compares equal and is not set
        // again.
        if (a->text() != text) a->setText(text);
        // Only `triggered` is connected, which setChecked does not send; the group must see the change.
        if (a->isCheckable() && a->isChecked() != items[id].on) a->setChecked(items[id].on);
    }
}

}  // namespace vl::game
