#pragma once

namespace tavrix {

// How the app reads toolkit widgets whose own reading a screen reader on Linux misreads, for the
// whole application, once:
// - a menu that pops up (a row's "⋮" menu) is a window of the application while it shows: the
//   toolkit leaves pop-up windows out of the application's windows, so its items were on screen
//   and nowhere a screen reader walks; an item's press closes the menu first, as a click does;
// - a tab bar's tabs show, and have a place on screen, only while the bar shows (the toolkit gave
//   the tabs of a page that another covers their place, and the current one the focus with it);
//   the current tab reads selected, and focused only while the bar has the focus.
void installTavrixToolkitReadings();

}  // namespace tavrix
