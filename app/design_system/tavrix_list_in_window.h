#pragma once

class QComboBox;

namespace tavrix {

// A drop-down's open list kept inside its window. The toolkit widens the list to its longest item
// and holds it to the screen only, so one long library name opened it past the window's edge.

// Rows of `box`'s list as wide as the list, their text cut with "…" to it (the toolkit's rows are
// as wide as the longest text). Once, before the list first opens.
void tavrixCutListRows(QComboBox* box);

// After the toolkit has placed `box`'s open list: the list narrowed and moved into the window (the
// part of it on the screen), and each row it cuts given its whole text as its tool tip; a tip the
// page gave a row stays.
void tavrixKeepListInWindow(QComboBox* box);

}  // namespace tavrix
