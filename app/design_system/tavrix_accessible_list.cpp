/*
 * Gives screen readers the rows of an item view, and the parts drawn inside a row, as accessible
 * objects, though neither is a widget. A view's callbacks are stored in one map under its address,
 * and the factory answers only for views found there. The list interface makes rows when asked, a
 * row makes its parts, and both look the callbacks up in the map instead of keeping a copy, so a
 * replaced reading takes effect on objects already handed out. Qt's cache holds rows and parts by
 * id; the list deletes its rows, and a row its parts. A drop-down uses the same path for its
 * pop-up list. The map has no lock, so all of this belongs on the GUI thread.
 */
#include "design_system/tavrix_accessible_list.h"

#include "design_system/tavrix_accessible.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWindow>

#include <map>

namespace tavrix {

namespace {

// Keyed by address only, so an entry must go when its view does: tavrixReadItemsAsList ties the
// erase to the view's destroyed signal. Otherwise a later object at the same address would inherit
// the callbacks.
std::map<const QObject*, TavrixListReading>& tavrixListReadings() {
    static std::map<const QObject*, TavrixListReading> readings;
    return readings;
}

// The pointer leads into the map: adding other views leaves it valid, but it dangles once this
// view's entry is erased. Callers fetch it afresh in each call and do not store it.
const TavrixListReading* tavrixListReadingOf(const QObject* view) {
    const auto found = tavrixListReadings().find(view);
    return found != tavrixListReadings().end() ? &found->second : nullptr;
}

// A list view can show a column other than the first, and the row's text and flags must come from
// that one; other views are read by column 0.
int tavrixListColumn(const QAbstractItemView* view) {
    const auto* list = qobject_cast<const QListView*>(view);
    return list ? list->modelColumn() : 0;
}

// Where `shown` (in the viewport) lies on screen, when the view shows it at all.
QRect tavrixShownOnScreen(const QAbstractItemView* view, const QRect& shown) {
    // A row that is partly scrolled out keeps its full size, since the test is for overlap and
    // nothing is clipped. In a viewport 200 high, a row 40 high at y 190 is returned whole; at y
    // 200 it gives an empty rectangle, which callers take as not shown.
    if (!view || !view->isVisible() || shown.isEmpty() || !view->viewport()->rect().intersects(shown)) return {};
    return QRect(view->viewport()->mapToGlobal(shown.topLeft()), shown.size());
}

class TavrixListItemAccessible;

// A part of a row (TavrixRowPart), as a child of the row.
class TavrixRowPartAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The row is held by plain pointer: its destructor deletes its parts first, so it outlives
    // them. `part` is a position in the reading's parts, not a fixed identity: after the reading
    // is replaced, the same object speaks for whatever part is now at that position.
    TavrixRowPartAccessible(const TavrixListItemAccessible* row, int part) : row_(row), part_(part) {}

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text kind) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override;
    void doAction(const QString& name) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    const TavrixRowPart* spec() const;

    const TavrixListItemAccessible* row_;
    int part_;
};

// One row of the view, tied to its model item and not to a row number. Its view and index can both
// vanish while a screen reader still holds it, so methods check isValid() before they touch the
// model.
class TavrixListItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TavrixListItemAccessible(QAbstractItemView* view, const QModelIndex& index) : view_(view), index_(index) {}
    ~TavrixListItemAccessible() override {
        // Parts were registered without a QObject, so nothing else ties their lifetime to the row,
        // and they point back at it.
        for (const QAccessible::Id id : parts_) QAccessible::deleteAccessibleInterface(id);
    }

    QAbstractItemView* view() const { return view_; }
    QModelIndex index() const { return index_; }
    int row() const { return index_.row(); }
    const TavrixListReading* reading() const { return view_ ? tavrixListReadingOf(view_) : nullptr; }

    bool isValid() const override { return view_ && index_.isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr; }
    int childCount() const override {
        const TavrixListReading* r = isValid() ? reading() : nullptr;
        return r ? static_cast<int>(r->parts.size()) : 0;
    }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Parts are made at the first request and only ever added. If a new reading raises the
        // count from 2 to 3, the loop starts at 2 and makes just the third; if the count falls,
        // the surplus objects stay but are out of reach here and read as invalid, as spec() finds
        // nothing for them.
        if (parts_.size() != static_cast<size_t>(childCount())) {
            for (int i = static_cast<int>(parts_.size()); i < childCount(); ++i) {
                parts_.push_back(QAccessible::registerAccessibleInterface(new TavrixRowPartAccessible(this, i)));
            }
        }
        return QAccessible::accessibleInterface(parts_[static_cast<size_t>(index)]);
    }
    // Finds only parts that child() has already made; it makes none itself.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (size_t i = 0; i < parts_.size(); ++i) {
            if (QAccessible::accessibleInterface(parts_[i]) == child) return static_cast<int>(i);
        }
        return -1;
    }
    // Goes through child(), so a hit test also makes the parts. Where two overlap, the one listed
    // first wins, and a part that is not shown has an empty rectangle and cannot match.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* part = child(i);
            if (part && part->rect().contains(x, y)) return part;
        }
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        if (!isValid()) return {};
        if (kind == QAccessible::Name) {
            const QString name = index_.data(Qt::AccessibleTextRole).toString();
            return name.isEmpty() ? index_.data(Qt::DisplayRole).toString() : name;
        }
        if (kind == QAccessible::Description) return index_.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect shownRect() const { return isValid() ? view_->visualRect(index_) : QRect(); }
    QRect rect() const override { return tavrixShownOnScreen(view_, shownRect()); }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.invisible = rect().isEmpty();
        state.offscreen = state.invisible;
        state.disabled = !(index_.flags() & Qt::ItemIsEnabled);
        state.selectable = true;
        const TavrixListReading* r = reading();
        // The reading's own test, when given, replaces the view's selection: in a drop-down the
        // highlighted row can differ from the chosen one.
        state.selected = r && r->selected ? r->selected(index_)
                                          : view_->selectionModel() && view_->selectionModel()->isSelected(index_);
        state.focusable = view_->focusPolicy() != Qt::NoFocus;
        state.focused = view_->hasFocus() && view_->currentIndex() == index_;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override {
        const TavrixListReading* r = isValid() ? reading() : nullptr;
        if (!r || !r->press || !(index_.flags() & Qt::ItemIsEnabled)) return {};
        return {pressAction()};
    }
    void doAction(const QString& name) override {
        const TavrixListReading* r = isValid() ? reading() : nullptr;
        // Repeats the conditions of actionNames(), because the item may have been disabled or
        // removed since the action was offered.
        if (name == pressAction() && r && r->press && (index_.flags() & Qt::ItemIsEnabled)) r->press(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Becomes null when the view is destroyed, which turns the row invalid.
    QPointer<QAbstractItemView> view_;
    // Follows the item as rows are inserted or removed above it, and becomes invalid when the item
    // itself is removed. TavrixListAccessible::child relies on both to spot a stale entry.
    QPersistentModelIndex index_;
    // Ids in Qt's cache, in the order of the reading's parts. Mutable because Qt declares child()
    // const, and that is where they are made.
    mutable std::vector<QAccessible::Id> parts_;
};

bool TavrixRowPartAccessible::isValid() const { return row_->isValid() && spec(); }
QWindow* TavrixRowPartAccessible::window() const { return row_->window(); }
QAccessibleInterface* TavrixRowPartAccessible::parent() const {
    // Qt wants a non-const parent, while the row hands itself over from its const child().
    return const_cast<TavrixListItemAccessible*>(row_);
}

const TavrixRowPart* TavrixRowPartAccessible::spec() const {
    const TavrixListReading* reading = row_->reading();
    return reading && part_ < static_cast<int>(reading->parts.size()) ? &reading->parts[static_cast<size_t>(part_)] : nullptr;
}

QString TavrixRowPartAccessible::text(QAccessible::Text kind) const {
    const TavrixRowPart* part = isValid() ? spec() : nullptr;
    return part && kind == QAccessible::Name && part->name ? part->name(row_->index()) : QString();
}

QRect TavrixRowPartAccessible::rect() const {
    const TavrixRowPart* part = isValid() ? spec() : nullptr;
    // The callback gets the row's rectangle in viewport coordinates and must answer in the same.
    // With the viewport at (100, 200) on screen, a part at (260, 40) is reported at (360, 240).
    // When the row is not shown, the callback is not asked.
    if (!part || !part->rect || row_->rect().isEmpty()) return {};
    return tavrixShownOnScreen(row_->view(), part->rect(row_->index(), row_->shownRect()));
}

QAccessible::Role TavrixRowPartAccessible::role() const {
    const TavrixRowPart* part = spec();
    return part ? part->role : QAccessible::NoRole;
}

QAccessible::State TavrixRowPartAccessible::state() const {
    QAccessible::State state;
    const TavrixRowPart* part = isValid() ? spec() : nullptr;
    if (!part) {
        state.invalid = true;
        return state;
    }
    state.invisible = rect().isEmpty();
    state.offscreen = state.invisible;
    // Having a `checked` callback is what makes a part checkable; it also turns its action from
    // press into toggle, so actionNames() and doAction() must test the same thing.
    if (part->checked) {
        state.checkable = true;
        state.checked = part->checked(row_->index());
    }
    return state;
}

QStringList TavrixRowPartAccessible::actionNames() const {
    const TavrixRowPart* part = isValid() ? spec() : nullptr;
    if (!part || !part->press) return {};
    return {part->checked ? toggleAction() : pressAction()};
}

void TavrixRowPartAccessible::doAction(const QString& name) {
    const TavrixRowPart* part = isValid() ? spec() : nullptr;
    // Accepts only the one name actionNames() offers: a press sent to a checkable part does
    // nothing. The callback is expected to change the checked state itself, as nothing is stored
    // here.
    if (part && part->press && name == (part->checked ? toggleAction() : pressAction())) part->press(row_->index());
}

// The view as a list whose children are its rows under the root index. Rows are made on request,
// so a long model costs nothing until it is read.
class TavrixListAccessible : public QAccessibleWidget {
public:
    explicit TavrixListAccessible(QAbstractItemView* view) : QAccessibleWidget(view, QAccessible::List) {}
    bool isValid() const override { return QAccessibleWidget::isValid() && view(); }
    ~TavrixListAccessible() override {
        // Deleting a row's interface runs its destructor, which takes its parts along.
        for (const auto& [row, id] : items_) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override {
        return view() && view()->model() ? view()->model()->rowCount(view()->rootIndex()) : 0;
    }
    QAccessibleInterface* child(int index) const override {
        if (!view() || index < 0 || index >= childCount()) return nullptr;
        // Made once per row while that row stays the same item: the model may have changed since.
        const auto kept = items_.find(index);
        if (kept != items_.end()) {
            auto* item = static_cast<TavrixListItemAccessible*>(QAccessible::accessibleInterface(kept->second));
            // Suppose a row is inserted above row 2: the item kept under 2 now says it is row 3,
            // so it is deleted and a new one is made for the item now at 2. An id the cache no
            // longer knows gives null and is replaced too.
            if (item && item->isValid() && item->row() == index) return item;
            QAccessible::deleteAccessibleInterface(kept->second);
            items_.erase(kept);
        }
        const QModelIndex at = view()->model()->index(index, tavrixListColumn(view()), view()->rootIndex());
        auto* made = new TavrixListItemAccessible(view(), at);
        // Registering hands ownership to Qt's cache, so from here the object may be freed only
        // through its id.
        items_[index] = QAccessible::registerAccessibleInterface(made);
        return made;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* item = dynamic_cast<const TavrixListItemAccessible*>(child);
        // Uses the row the item has now, not the key it was stored under, and turns away rows of
        // another view.
        return item && item->isValid() && item->view() == view() ? item->row() : -1;
    }
    QAccessibleInterface* focusChild() const override {
        if (!view()) return nullptr;
        const QModelIndex current = view()->currentIndex();
        // Null unless the view has the keyboard focus, so that a current row in an unfocused list
        // is not taken for the focused one.
        return view()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (!view() || !view()->isVisible()) return nullptr;
        const QModelIndex under = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return under.isValid() ? child(under.row()) : nullptr;
    }

private:
    // None while the view is being destroyed: it is a plain widget by then.
    QAbstractItemView* view() const { return qobject_cast<QAbstractItemView*>(widget()); }

    // Row number at the time of making, to cache id. Entries go stale when the model changes and
    // are checked only when child() is next asked for that number.
    mutable std::map<int, QAccessible::Id> items_;
};

QAccessibleInterface* tavrixListAccessible(const QString&, QObject* object) {
    // Asked for every object's class and base classes: the view is found by its address; one being
    // destroyed, a plain widget by then, is left to the toolkit.
    auto* view = qobject_cast<QAbstractItemView*>(object);
    return view && tavrixListReadingOf(object) ? new TavrixListAccessible(view) : nullptr;
}

}  // namespace

// Calling it again for the same view replaces the callbacks; rows already made use the new ones.
void tavrixReadItemsAsList(QAbstractItemView* view, TavrixListReading reading) {
    if (!view) return;
    static const bool installed = [] {
        QAccessible::installFactory(tavrixListAccessible);
        return true;
    }();
    (void)installed;
    // Looked up before the reading is stored, or a first call would seem a repeat and the erase on
    // destruction would never be connected.
    const bool known = tavrixListReadingOf(view) != nullptr;
    tavrixListReadings()[view] = std::move(reading);
    if (!known) QObject::connect(view, &QObject::destroyed, [view] { tavrixListReadings().erase(view); });
    // The toolkit's own reading may have been made already (a name given to the view is news).
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(view);
    // Comes after the reading is stored: the factory turns down a view without one, so the next
    // query would bring the toolkit's interface back. One of ours is kept, along with its rows.
    if (made && !dynamic_cast<TavrixListAccessible*>(made)) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

// Binds to the list the box has now, so a view set on the box later is not covered. Call it once
// per box, since each call adds another change notice.
void tavrixReadAsDropDown(QComboBox* box) {
    if (!box) return;
    installTavrixAccessibleWidgets();
    // The callbacks are stored under the list view and not the box, so they check that the box
    // still exists.
    QPointer<QComboBox> guard(box);
    TavrixListReading reading;
    // Its list read with the shown item selected, and shown only while it is open.
    reading.selected = [guard](const QModelIndex& row) { return guard && row.row() == guard->currentIndex(); };
    // A row chosen as a player does: the list open, the row current, Enter.
    reading.press = [guard](const QModelIndex& row) {
        if (!guard || !guard->isEnabled()) return;
        // Opening comes first because showPopup() moves the list's current row back to the box's
        // own item, which would undo the line below.
        if (!guard->view()->isVisible()) guard->showPopup();
        guard->view()->setCurrentIndex(row);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // Making a row current only moves the highlight; the key is what has the box take it and
        // close. sendEvent() delivers at once, so the event can live on the stack.
        QCoreApplication::sendEvent(guard->view(), &enter);
    };
    tavrixReadItemsAsList(box->view(), std::move(reading));
    // TavrixAccessibleComboBox gives the shown item as the description, so that is the property
    // reported as changed. With the box as context, the connection ends with it.
    QObject::connect(box, &QComboBox::currentIndexChanged, box, [box] {
        QAccessibleEvent event(box, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    });
}

}  // namespace tavrix
