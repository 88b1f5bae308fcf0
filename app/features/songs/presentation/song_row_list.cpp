/*
 * Makes an item view whose rows are drawn by widgets read as one list with one child per model
 * row. songReadRowsAsListItems stores the callbacks of a view in a map keyed by its address, and
 * an accessibility factory answers for just the objects found in that map. A row that has a widget
 * is read through the widget's own interface, and a row without one through an interface that
 * reads its model index. In the other direction songRowListOf leads from a row widget to its list,
 * so parent and child agree. The map has no lock, so all of this belongs on the UI thread.
 */
#include "features/songs/presentation/song_row_list.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QPersistentModelIndex>
#include <QPointer>

#include <map>

namespace tavrix {

namespace {

// The keys are compared as addresses and not dereferenced through the map, so a lookup works for
// an object in the middle of its destruction.
std::map<const QObject*, SongRowListReading>& songRowLists() {
    static std::map<const QObject*, SongRowListReading> lists;
    return lists;
}

// The pointer leads into the map and holds until the view's entry is erased; other views coming
// and going do not move it.
const SongRowListReading* songRowReadingOf(const QObject* view) {
    const auto found = songRowLists().find(view);
    return found != songRowLists().end() ? &found->second : nullptr;
}

// A row out of sight, which has no widget yet: read from its item, its actions done by the
// widget made for them.
class SongRowItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SongRowItemAccessible(QAbstractItemView* view, const QModelIndex& index) : view_(view), index_(index) {}

    int row() const { return index_.row(); }

    bool isValid() const override { return view_ && index_.isValid(); }
    // No object stands behind such a row, so indexOfChild() has to know it by its class.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        if (!isValid()) return {};
        if (kind == QAccessible::Name) return index_.data(Qt::AccessibleTextRole).toString();
        if (kind == QAccessible::Description) return index_.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    // visualRect() answers in the viewport's coordinates, hence the mapping through the viewport
    // and not through the view.
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect shown = view_->visualRect(index_);
        return QRect(view_->viewport()->mapToGlobal(shown.topLeft()), shown.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.focusable = true;
        // isValid() comes first because it also covers a view that is gone.
        state.offscreen = !isValid() || !view_->viewport()->rect().intersects(view_->visualRect(index_));
        return state;
    }
    // The cast picks the second base class, which lies at another address than this object; a bare
    // this would be misread through the void pointer.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override {
        const SongRowListReading* reading = isValid() ? songRowReadingOf(view_) : nullptr;
        return reading && reading->actionNames ? reading->actionNames(row()) : QStringList();
    }
    void doAction(const QString& name) override {
        const SongRowListReading* reading = isValid() ? songRowReadingOf(view_) : nullptr;
        // Any missing link here (no reading, no callback, no widget, no interface) drops the
        // action quietly. The name goes on unchanged, so actionNames must give the names the made
        // widget knows.
        QWidget* made = reading && reading->makeRow ? reading->makeRow(row()) : nullptr;
        QAccessibleInterface* reader = made ? QAccessible::queryAccessibleInterface(made) : nullptr;
        if (QAccessibleActionInterface* actions = reader ? reader->actionInterface() : nullptr) actions->doAction(name);
    }
    QString localizedActionName(const QString& name) const override { return name; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Turns null when the view is destroyed, as a reader may still hold this interface.
    QPointer<QAbstractItemView> view_;
    // Follows its item when rows are inserted or moved and turns invalid when the item goes, so
    // row() gives the present place.
    QPersistentModelIndex index_;
};

class SongRowListAccessible : public QAccessibleWidget {
public:
    explicit SongRowListAccessible(QAbstractItemView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~SongRowListAccessible() override {
        // The interfaces were registered with the toolkit, so they are released through their ids
        // and not deleted directly.
        for (const auto& [row, id] : items_) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override {
        return view() && view()->model() ? view()->model()->rowCount(view()->rootIndex()) : 0;
    }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        const SongRowListReading* reading = songRowReadingOf(view());
        // Asked anew on each call, as a row's widget may have been made or dropped since the last
        // one.
        if (QWidget* row = reading && reading->rowWidget ? reading->rowWidget(index) : nullptr) {
            return QAccessible::queryAccessibleInterface(row);
        }
        return item(index);
    }
    // The inverse of child(): a row read from its item knows its own index, while a row widget is
    // placed by its position in the view.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child || !view()) return -1;
        if (auto* item = dynamic_cast<const SongRowItemAccessible*>(child)) return item->isValid() ? item->row() : -1;
        auto* row = qobject_cast<QWidget*>(child->object());
        // A hidden row waits to show another item.
        if (!row || row->isHidden() || row->parentWidget() != view()->viewport()) return -1;
        // The row is a child of the viewport, so its geometry already is in the coordinates
        // indexAt() takes: a row at y 120 and 60 high is looked up at y 149.
        const QModelIndex under = view()->indexAt(row->geometry().center());
        return under.isValid() ? under.row() : -1;
    }
    // Climbs from the focused widget to the row directly under the viewport; the climb ends in
    // null when the focus is outside the rows.
    QAccessibleInterface* focusChild() const override {
        QWidget* focused = QApplication::focusWidget();
        while (focused && focused->parentWidget() != view()->viewport()) focused = focused->parentWidget();
        return focused ? QAccessible::queryAccessibleInterface(focused) : nullptr;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QModelIndex under = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return under.isValid() ? child(under.row()) : nullptr;
    }

private:
    QAbstractItemView* view() const { return static_cast<QAbstractItemView*>(widget()); }
    // Made once per row while that row stays the same item; the list's model may have changed
    // since it was made.
    QAccessibleInterface* item(int index) const {
        const auto kept = items_.find(index);
        if (kept != items_.end()) {
            auto* item = static_cast<SongRowItemAccessible*>(QAccessible::accessibleInterface(kept->second));
            // If row 1 is removed, the interface kept under 4 now says row 3; it no longer fits
            // its key and is replaced.
            if (item && item->isValid() && item->row() == index) return item;
            QAccessible::deleteAccessibleInterface(kept->second);
            items_.erase(kept);
        }
        auto* made = new SongRowItemAccessible(view(), view()->model()->index(index, 0, view()->rootIndex()));
        // Registering hands the interface to the toolkit's cache, so just the id is kept.
        items_[index] = QAccessible::registerAccessibleInterface(made);
        return made;
    }

    // Filled from child(), which is const.
    mutable std::map<int, QAccessible::Id> items_;
};

QAccessibleInterface* songRowListAccessible(const QString&, QObject* object) {
    // Asked for every object's class and base classes: the list is found by its address alone,
    // as a list being destroyed may be asked for too.
    if (songRowReadingOf(object)) return new SongRowListAccessible(static_cast<QAbstractItemView*>(object));
    return nullptr;
}

}  // namespace

void songReadRowsAsListItems(QAbstractItemView* view, SongRowListReading reading) {
    static const bool installed = [] {
        QAccessible::installFactory(songRowListAccessible);
        return true;
    }();
    (void)installed;
    // Stored before the interface is queried below, because the factory recognises the view by
    // this entry. A second call for the same view replaces its reading.
    songRowLists()[view] = std::move(reading);
    QObject::connect(view, &QObject::destroyed, [view] { songRowLists().erase(view); });
    // The toolkit's own reading may have been made already (a name given to the list is news).
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(view);
    // Dropping the interface made earlier lets the next query go through the factory.
    if (made && !dynamic_cast<SongRowListAccessible*>(made)) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

QAccessibleInterface* songRowListOf(const QWidget* row) {
    const QWidget* viewport = row ? row->parentWidget() : nullptr;
    QWidget* view = viewport ? viewport->parentWidget() : nullptr;
    // The cast is reached only for an address found in the map, where item views alone are
    // entered. The viewport test leaves out widgets nested elsewhere in the view.
    if (!view || !songRowReadingOf(view) || static_cast<QAbstractItemView*>(view)->viewport() != viewport) return nullptr;
    return QAccessible::queryAccessibleInterface(view);
}

QAccessibleInterface* SongRowAccessible::parent() const {
    QAccessibleInterface* list = songRowListOf(widget());
    return list ? list : QAccessibleWidget::parent();
}

}  // namespace tavrix
