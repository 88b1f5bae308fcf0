#pragma once

#include <vector>

class QWidget;

namespace tavrix {

// Tab follows the page as it reads. The toolkit chains widgets in the order they were made, so
// the controls of a section rebuilt after its page was made (a card filled when its data comes,
// rows of a list) are reached last, and blocks a layout reorders keep their first order.
//
// Chains the controls under each of `blocks`, one block after another (a block that takes the
// focus itself first, then its controls in their present order), right after `after`; without
// `after`, after the last control the chain reaches before the earliest of the blocks, which
// stands where it was made. Hidden and disabled controls keep their place too, for when they show.
// [UI thread]
void tavrixTabInReadingOrder(const std::vector<QWidget*>& blocks, QWidget* after = nullptr);

// The same for everything `container`'s layout holds, in the layout's order (a nested layout, or a
// widget that takes no focus and lays out its own children, opened where it stands): a page that
// reads down its column. [UI thread]
void tavrixTabInLayoutOrder(QWidget* container);

}  // namespace tavrix
