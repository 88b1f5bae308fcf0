#pragma once

class QWidget;

namespace tavrix {

// What a screen reader's actions on the app's buttons do, through Qt's accessibility interface.
// The toolkit's "Toggle" on a checkable button only flips its mark (the page's handler never runs,
// an exclusive choice keeps two marks); here every action a button offers does what a tap does.

// Reads every button (QAbstractButton) so. Called once the application exists, before any widget
// is made (the toolkit keeps the interface it made first for a widget) and before
// installTavrixAccessibleWidgets, whose widgets then keep the reading it gives them.
void installTavrixAccessibleActions();

// Reads `bar` as a list of page tabs: its buttons (direct children) are its tabs, the checked one
// selected, each pressed as a tap presses it (a bar whose entries change the page).
void tavrixReadAsPageTabs(QWidget* bar);

}  // namespace tavrix
