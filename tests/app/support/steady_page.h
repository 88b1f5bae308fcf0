#pragma once

// What a page offers a keyboard or screen-reader user, to check that updates leave it in place:
// its widgets, and the accessible objects a screen reader finds by name.

#include <QAccessible>
#include <QList>
#include <QString>
#include <QWidget>

#include <map>

namespace tavrix::testing {

struct PageSnapshot {
    QList<QWidget*> widgets;
    // The accessible objects of visible widgets, by name (the last one when names repeat).
    std::map<QString, QAccessible::Id> accessible;
};

inline void collectAccessible(QAccessibleInterface* node, std::map<QString, QAccessible::Id>& out, int depth = 0) {
    if (!node || depth > 64) return;
    if (!node->state().invisible) {
        const QString name = node->text(QAccessible::Name);
        if (!name.isEmpty()) out[name] = QAccessible::uniqueId(node);
    }
    for (int i = 0; i < node->childCount(); ++i) collectAccessible(node->child(i), out, depth + 1);
}

inline PageSnapshot snapshotPage(QWidget& page) {
    PageSnapshot snapshot;
    // Read first: reading a combo box makes its popup list, which would count as new widgets.
    collectAccessible(QAccessible::queryAccessibleInterface(&page), snapshot.accessible);
    snapshot.widgets = page.findChildren<QWidget*>();
    return snapshot;
}

}  // namespace tavrix::testing
