#include "design_system/tavrix_list_in_window.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QScreen>
#include <QStyledItemDelegate>

#include <algorithm>

namespace tavrix {

namespace {

// A row asks for no width: the list view then makes every row the list's width, and the style
// cuts its text with "…" to it.
class CutRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {0, QStyledItemDelegate::sizeHint(option, index).height()};
    }

    // Whether `view` shows the row's text cut at its present width. It errs towards "cut": a tip
    // on a row that just fits says no more than the row.
    bool cuts(const QAbstractItemView* view, const QModelIndex& index) const {
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.widget = view;
        option.font = view->font();
        option.rect = QRect(0, 0, view->viewport()->width(), sizeHint(option, index).height());
        initStyleOption(&option, index);
        const QString text = option.text;
        // The room the style gives a row's text (after its icon and padding) is what it gives one
        // longer than any row.
        const int letters = option.rect.width() / std::max(1, option.fontMetrics.averageCharWidth()) + 8;
        option.text = QString(letters, QLatin1Char('W'));
        QStyle* style = view->style();
        const int room = style->subElementRect(QStyle::SE_ItemViewItemText, &option, view).width() -
                         2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
        return option.fontMetrics.horizontalAdvance(text) > room - 2;
    }
};

}  // namespace

void tavrixCutListRows(QComboBox* box) {
    box->setItemDelegate(new CutRowDelegate(box));
    box->view()->setTextElideMode(Qt::ElideRight);
}

void tavrixKeepListInWindow(QComboBox* box) {
    QWidget* list = box->view()->window();
    if (!list || !list->isVisible() || list == box->window()) return;
    const QWidget* window = box->window();
    QRect room(window->mapToGlobal(QPoint(0, 0)), window->size());
    if (const QScreen* screen = box->screen()) {
        const QRect shown = room.intersected(screen->availableGeometry());
        if (!shown.isEmpty()) room = shown;
    }
    QRect placed = list->geometry();
    // Narrowed, it starts under its box and ends at the window's edge.
    const int boxLeft = std::max(room.left(), box->mapToGlobal(QPoint(0, 0)).x());
    const int besideBox = std::max(box->width(), room.right() + 1 - boxLeft);
    if (placed.width() > besideBox) {
        placed.setWidth(besideBox);
        placed.moveLeft(boxLeft);
    }
    placed.setWidth(std::min(placed.width(), room.width()));
    placed.setHeight(std::min(placed.height(), room.height()));
    placed.moveLeft(std::clamp(placed.left(), room.left(), room.right() + 1 - placed.width()));
    placed.moveTop(std::clamp(placed.top(), room.top(), room.bottom() + 1 - placed.height()));
    if (placed != list->geometry()) {
        list->setGeometry(placed);
        box->view()->scrollTo(box->view()->currentIndex());
    }

    const auto* rows = dynamic_cast<const CutRowDelegate*>(box->itemDelegate());
    if (!rows) return;
    for (int i = 0; i < box->count(); ++i) {
        const QModelIndex index = box->model()->index(i, box->modelColumn(), box->rootModelIndex());
        if (!box->itemData(i, Qt::ToolTipRole).toString().isEmpty() || !rows->cuts(box->view(), index)) continue;
        box->setItemData(i, box->itemText(i), Qt::ToolTipRole);
    }
}

}  // namespace tavrix
