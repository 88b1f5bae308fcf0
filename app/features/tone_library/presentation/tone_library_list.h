#pragma once

#include "features/tone_library/application/tone_library.h"
#include "features/tone_library/domain/tone_library_item.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// The visible items of the tone library page as a list model: the view paints only the rows on
// screen, so a library of thousands of items lists at once. [UI thread]
class ToneItemListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { itemIdRole = Qt::UserRole + 1 };

    explicit ToneItemListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void setItems(ToneItems items, std::optional<std::string> selectedId);
    // Moves the highlight only.
    void setSelectedId(std::optional<std::string> selectedId);
    const ToneLibraryItem& item(int row) const { return items_[static_cast<std::size_t>(row)]; }
    const std::optional<std::string>& selectedId() const { return selectedId_; }
    int rowOf(const std::string& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    ToneItems items_;
    std::optional<std::string> selectedId_;
};

// One row: the kind tile, the name with a red mark when the stored copy is not intact, the
// technical line, the style and first four tags, the compact verdict pill and the favourite star.
// Clicking the star toggles the favourite and does not select the row. [UI thread]
class ToneItemRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit ToneItemRowDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    static QRect starRect(const QRect& row);
    static QRect fileMarkRect(const QStyleOptionViewItem& option, const ToneLibraryItem& item);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    // What a click on the star of the row at `index` does.
    void toggleFavorite(const QModelIndex& index);

signals:
    void favoriteToggled(const QString& id, bool favorite);
};

}  // namespace tavrix
