#pragma once

#include <functional>

class QWidget;

namespace tavrix {

// What a screen reader reads of the app's own widgets, through Qt's accessibility interface.
// The toolkit reads a custom-drawn frame as a plain frame, a label as static text and, on Linux,
// names a drop-down by its current item; these give such widgets the role a player expects.

// Reads `widget` as a button named by its accessible name: a press action, and Space or Enter
// while it has focus, run `press`. It takes keyboard focus.
void tavrixReadAsButton(QWidget* widget, std::function<void()> press);

// Reads a button made by tavrixReadAsButton as one that opens and closes a section, in the
// given state; a screen reader hears of the change.
void tavrixSetReadExpanded(QWidget* widget, bool expanded);

// Reads a button made by tavrixReadAsButton as a choice that is or is not the current one (the
// current bank, the model a picker's row plays): checkable, in the given state.
void tavrixSetReadChecked(QWidget* widget, bool checked);

// Reads `widget` as an alert (a notice that comes and goes), named by its accessible name or,
// for a label, by its text.
void tavrixReadAsAlert(QWidget* widget);

// Leaves `widget` out of what a screen reader reads under its parent when the parent is read
// through one of these (tavrixReadAsButton): a drawn mark or glyph that only shows what the
// parent says itself (the open/closed arrow of a section's header).
void tavrixReadAsDecoration(QWidget* widget);

// Tells a screen reader that the alert `widget` has just shown.
void tavrixSendAlert(QWidget* widget);

// Tests: `watcher` sees every alert sent from now on (none when empty), whether or not a screen
// reader listens; the toolkit drops accessibility events while none does.
void setTavrixAlertWatcher(std::function<void(QWidget* widget)> watcher);

// Reads the app's drop-downs (TavrixComboBox) by their caption (accessible name, else the label
// that is their buddy) with the shown item as their value, and the toolkit's pop-up menus and tab
// bars as installTavrixToolkitReadings says. Before the first window shows.
void installTavrixAccessibleWidgets();

}  // namespace tavrix
