#pragma once
// A drop-down's open list against its window, in screen coordinates.
#include <QAbstractItemView>
#include <QComboBox>
#include <QRect>
#include <QWidget>

namespace tavrix::testing {

// The offscreen screen is 800 × 800, smaller than the windows these tests open: a window placed
// away from its top left corner leaves screen beside it where the toolkit would put a wide list.
inline void placeAwayFromScreenCorner(QWidget& window) { window.move(120, 60); }

inline QRect windowArea(const QWidget& widget) {
    const QWidget* window = widget.window();
    return {window->mapToGlobal(QPoint(0, 0)), window->size()};
}

// Where `box`'s list is while open.
inline QRect openListArea(const QComboBox& box) { return box.view()->window()->geometry(); }

}  // namespace tavrix::testing
