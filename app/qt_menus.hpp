#pragma once
// The menu bar on Qt, built from the menu model: menus and submenus, checkable actions, exclusive groups for
// the radio lists, shortcuts from the accelerator texts. A choice is handed on by its item identifier; the
// ticks and texts follow the model again after every action.

#include <functional>
#include <vector>

#include "app/menus.hpp"

class QAction;
class QMenuBar;

namespace vl::game {

class QtMenuBar {
public:
    // Fills `bar` with the model's menus; `chosen` receives the identifier of every triggered item.
    QtMenuBar(QMenuBar& bar, const Menus& menus, std::function<void(ItemId)> chosen);

    // The ticks and texts of every item as the model holds them.
    void sync(const Menus& menus);
    // The action of an item; null for menus, submenus and separators.
    QAction* action(ItemId id) const { return id < actions_.size() ? actions_[id] : nullptr; }

private:
    std::vector<QAction*> actions_;  // owned by the bar's menus
};

}  // namespace vl::game
