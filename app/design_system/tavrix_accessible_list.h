#pragma once

#include <QAccessible>
#include <QModelIndex>
#include <QRect>
#include <QString>

#include <functional>
#include <vector>

class QAbstractItemView;
class QComboBox;

namespace tavrix {

// A control a row's delegate draws in the row (a favourite star), read as a child of the row.
struct TavrixRowPart {
    std::function<QString(const QModelIndex& row)> name;
    QAccessible::Role role = QAccessible::CheckBox;
    // Where it is drawn, in the viewport, for the row drawn at `row`.
    std::function<QRect(const QModelIndex& index, const QRect& row)> rect;
    // Whether it reads checked; none for a part that is not checked or unchecked.
    std::function<bool(const QModelIndex& row)> checked;
    // What a click on it does.
    std::function<void(const QModelIndex& row)> press;
};

// How an item view's rows read, beyond their item's accessible text and description roles.
struct TavrixListReading {
    // Whether a row reads selected; none: as the view's selection holds it.
    std::function<bool(const QModelIndex& row)> selected;
    // What a click on a row does, offered as its press action; none: the row offers no action.
    std::function<void(const QModelIndex& row)> press;
    std::vector<TavrixRowPart> parts;
};

// Reads `view` as a list of its model's rows, each a list item named by the item's accessible text
// (else its display text) and described by its accessible description. The toolkit reads the rows
// of a hidden view, or rows scrolled out of sight, as shown, so a screen reader met a closed
// drop-down's whole list on screen; read this way a row is shown, and has its place, only while
// the view shows it. [UI thread]
void tavrixReadItemsAsList(QAbstractItemView* view, TavrixListReading reading = {});

// Reads `box` (made a TavrixComboBox) with its shown item as its description too, which a screen
// reader on Linux speaks after its caption, and its list as tavrixReadItemsAsList reads one: the
// shown item selected, no row on screen while the list is closed, a row's press choosing it.
void tavrixReadAsDropDown(QComboBox* box);

}  // namespace tavrix
