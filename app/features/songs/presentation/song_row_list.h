#pragma once

#include <QAccessibleWidget>
#include <QString>
#include <QStringList>

#include <functional>

class QAbstractItemView;
class QWidget;

namespace tavrix {

// How a list whose rows are widgets drawn over its items is read. The toolkit reads such a list
// by its bare items and leaves the row widgets, with their actions, beside the list, so a screen
// reader met each row twice. Read this way the list's items are its rows, once each, in order.
struct SongRowListReading {
    // The widget over item `row`, or none while that row is not made (out of sight).
    std::function<QWidget*(int row)> rowWidget;
    // For a row not made, whose name and description are its item's accessible roles: the names
    // of the actions its widget offers, and its widget made in sight to do one of them.
    std::function<QStringList(int row)> actionNames;
    std::function<QWidget*(int row)> makeRow;
};

// Reads `view` as a list of its rows. [UI thread]
void songReadRowsAsListItems(QAbstractItemView* view, SongRowListReading reading);

// The parent a row widget's accessible interface answers: its list when the list is read by
// songReadRowsAsListItems, else none (the toolkit's own parent then holds).
QAccessibleInterface* songRowListOf(const QWidget* row);

// A row widget read as one list item, under its list when the list is read by
// songReadRowsAsListItems: what the row shows is its name and description, what its buttons do
// its actions, so it has no children. [UI thread]
class SongRowAccessible : public QAccessibleWidget {
public:
    explicit SongRowAccessible(QWidget* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    QAccessibleInterface* parent() const override;
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
};

}  // namespace tavrix
