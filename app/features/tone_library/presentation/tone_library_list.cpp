/*
 * Keeps the rows of the tone list and draws them by hand. ToneItemListModel holds the items and
 * the selected id; ToneItemRowDelegate reads items straight from that model instead of through
 * roles, so the view must use the model directly, with no proxy between. Painting, clicks and
 * tooltips share the same rectangle functions, so what is drawn and what reacts stay together. A
 * click on the star only emits the wanted state; the row changes once new items come in through
 * setItems().
 */
#include "features/tone_library/presentation/tone_library_list.h"

#include "design_system/tavrix_action_icons.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_list_rows.h"
#include "design_system/tavrix_status_icons.h"
#include "design_system/tavrix_theme.h"
#include "page_kit/tone_display_kit.h"
#include "page_kit/tone_page_parts.h"
#include "page_kit/tone_ui.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

namespace tavrix {

namespace {

// The painted offsets have to fit these heights: the technical line ends 50 px down, the tag boxes
// run from 54 to 72.
constexpr int kRowHeight = 64;
constexpr int kRowWithTagsHeight = 82;

TavrixStatusIcon rowKindIcon(ToneFileKind kind) {
    return kind == ToneFileKind::nam               ? TavrixStatusIcon::chip
           : kind == ToneFileKind::impulseResponse ? TavrixStatusIcon::speaker
                                                   : TavrixStatusIcon::file;
}

// Anything but missing reads as altered here, ok included, so callers test for ok first.
QString fileStatusTip(ToneItemFileStatus status) {
    return status == ToneItemFileStatus::missing ? QStringLiteral("Cópia não encontrada") : QStringLiteral("Cópia alterada fora da TAVRIX");
}

QFont sized(const QFont& base, int pixels, bool bold) {
    QFont f(base);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The pill's width, so the name knows where to stop.
int pillWidth(const QFont& base, ToneCompatibility verdict) {
    // Measured in the 11 px bold font that paint() uses, plus 28 px. paint() insets the text by 10
    // and 6, so a 60 px text gives an 88 px pill with 72 px for the text.
    return QFontMetrics(sized(base, 11, true)).horizontalAdvance(toneCompatibilityText(verdict)) + 12 + 16;
}

}  // namespace

void ToneItemListModel::setItems(ToneItems items, std::optional<std::string> selectedId) {
    // The size test has to come first: this form of std::equal reads as many elements from items_
    // as the new list holds and would run past the end of a shorter one.
    const bool sameRows = items.size() == items_.size() &&
                          std::equal(items.begin(), items.end(), items_.begin(),
                                     [](const ToneLibraryItem& a, const ToneLibraryItem& b) {
                                         // Same rule as in sizeHint(): a style or a tag makes the
                                         // row tall. If the two drift apart, a row could change
                                         // height without the reset below.
                                         const bool tallA = a.style.has_value() || !a.tags.empty();
                                         const bool tallB = b.style.has_value() || !b.tags.empty();
                                         return a.id == b.id && tallA == tallB;
                                     });
    if (sameRows) {
        // The same rows in the same order and heights: texts or the highlight changed, not the layout.
        items_ = std::move(items);
        selectedId_ = std::move(selectedId);
        // Two empty lists also count as the same rows, and then there is no last row to name in
        // the signal.
        if (!items_.empty()) emit dataChanged(index(0), index(static_cast<int>(items_.size()) - 1));
        return;
    }
    // A reset makes the view forget its own current index and selection; the highlight survives
    // because it lives in selectedId_.
    beginResetModel();
    items_ = std::move(items);
    selectedId_ = std::move(selectedId);
    endResetModel();
}

void ToneItemListModel::setSelectedId(std::optional<std::string> selectedId) {
    if (selectedId == selectedId_) return;
    // The old row is looked up before the id is overwritten, since the row that loses the
    // highlight needs a repaint too. An id that is not listed gives -1 and is skipped.
    const int before = selectedId_ ? rowOf(*selectedId_) : -1;
    selectedId_ = std::move(selectedId);
    const int after = selectedId_ ? rowOf(*selectedId_) : -1;
    for (int row : {before, after}) {
        if (row >= 0) emit dataChanged(index(row), index(row));
    }
}

int ToneItemListModel::rowOf(const std::string& id) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

int ToneItemListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant ToneItemListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& item = items_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(item.displayName);
    case itemIdRole: return QString::fromStdString(item.id);
    case Qt::AccessibleTextRole:
    case Qt::AccessibleDescriptionRole: {
        // What the painted row shows, in its order: the technical line, the verdict pill, the red
        // mark, the favourite star, the style and tags.
        QStringList details{ToneUi::techLine(item.analysis), toneCompatibilityText(item.analysis.compatibility())};
        if (item.fileStatus != ToneItemFileStatus::ok) details << fileStatusTip(item.fileStatus);
        if (item.favorite) details << QStringLiteral("Favorito");
        if (item.style) details << QString::fromStdString(*item.style);
        // No limit here, unlike paint(), which stops at four tags: the details also carry the tags
        // that are not drawn.
        for (const std::string& tag : item.tags) details << QString::fromStdString(tag);
        return tavrixRowRoleData(role, QString::fromStdString(item.displayName), details);
    }
    default: return {};
    }
}

// Measured from the right edge: in a row 400 px wide from x 0, right() is 399 and the square spans
// 359 to 390. It is the click area; the star drawn in its middle is only 20 px wide.
QRect ToneItemRowDelegate::starRect(const QRect& row) { return QRect(row.right() - 40, row.top() + 14, 32, 32); }

// Repeats the text limits of paint(), so the two must change together. 48 is the star's 40 plus a
// gap of 8, and the 22 is a 6 px gap plus the 16 px mark. With a 400 px row from x 0 and an 88 px
// pill the limit is 255: a 100 px name puts the mark at 172, while a 300 px name is capped at 167
// and puts it at 239, ending exactly at the limit.
QRect ToneItemRowDelegate::fileMarkRect(const QStyleOptionViewItem& option, const ToneLibraryItem& item) {
    const QRect r = option.rect;
    const int textLeft = r.left() + 66;
    const int right = r.right() - 48 - pillWidth(option.font, item.analysis.compatibility()) - 8;
    const QFontMetrics name(sized(option.font, 14, true));
    const int width = std::min(name.horizontalAdvance(QString::fromStdString(item.displayName)), right - textLeft - 22);
    return QRect(textLeft + std::max(0, width) + 6, r.top() + 12, 16, 16);
}

QSize ToneItemRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const auto* model = static_cast<const ToneItemListModel*>(index.model());
    const auto& item = model->item(index.row());
    const bool third = item.style.has_value() || !item.tags.empty();
    // No width of its own: the list gives each row its visible width and the row elides into it.
    // A row that asked for the width it was last drawn at kept the list that wide after the
    // window shrank or the vertical scroll bar came, and the list scrolled sideways.
    return QSize(0, third ? kRowWithTagsHeight : kRowHeight);
}

void ToneItemRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto& p = TavrixTheme::dark().palette();
    const auto* model = static_cast<const ToneItemListModel*>(index.model());
    const auto& item = model->item(index.row());
    // The highlight comes from the model's id, not from the view's selection state. With no
    // selected id the comparison is false for every row.
    const bool selected = model->selectedId() == item.id;
    const QRect r = option.rect;
    // Pen, font and render hint must not leak into whatever is painted next; an early return added
    // below would have to restore as well.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected) {
        painter->fillRect(r, QColor(255, 255, 255, 16));
        painter->fillRect(QRect(r.left(), r.top(), 3, r.height()), p.primary);
    } else if (option.state & QStyle::State_MouseOver) {
        painter->fillRect(r, QColor(255, 255, 255, 8));
    }
    painter->setPen(QColor(255, 255, 255, 14));
    painter->drawLine(r.bottomLeft() + QPoint(16, 0), r.bottomRight());

    // Kind tile.
    const QRect tile(r.left() + 16, r.top() + 12, 40, 40);
    QPainterPath rounded;
    rounded.addRoundedRect(tile, 8, 8);
    painter->fillPath(rounded, selected ? QColor(p.primary.red(), p.primary.green(), p.primary.blue(), 40) : QColor(255, 255, 255, 14));
    drawTavrixStatusIcon(*painter, rowKindIcon(item.kind), selected ? p.primary : p.secondaryText, QRectF(tile.adjusted(9, 9, -9, -9)));

    // Pill and star at the right.
    const QRect star = starRect(r);
    const QRectF starBox(QRectF(star).center() - QPointF(10, 10), QSizeF(20, 20));
    if (item.favorite) {
        drawTavrixIcon(*painter, TavrixIcon::star, toneAmber(), starBox);
    } else {
        drawTavrixActionIcon(*painter, TavrixActionIcon::starOutline, p.secondaryText, starBox);
    }
    const ToneCompatibility verdict = item.analysis.compatibility();
    const QColor vc = toneCompatibilityColor(verdict);
    const int pw = pillWidth(option.font, verdict);
    // Laid out from the right: star, then pill, then the texts take what is left, so a longer
    // verdict shortens the name.
    const QRect pill(star.left() - 8 - pw, r.top() + 20, pw, 22);
    QPainterPath pillPath;
    pillPath.addRoundedRect(pill, 11, 11);
    painter->fillPath(pillPath, QColor(vc.red(), vc.green(), vc.blue(), 33));
    painter->setPen(QPen(QColor(vc.red(), vc.green(), vc.blue(), 115), 1));
    painter->drawPath(pillPath);
    painter->setPen(vc);
    painter->setFont(sized(option.font, 11, true));
    painter->drawText(pill.adjusted(10, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, toneCompatibilityText(verdict));

    // Texts.
    const int textLeft = r.left() + 66;
    const int textRight = pill.left() - 8;
    const int textWidth = std::max(0, textRight - textLeft);
    const bool marked = item.fileStatus != ToneItemFileStatus::ok;
    QFont nameFont = sized(option.font, 14, true);
    painter->setFont(nameFont);
    painter->setPen(p.mainText);
    const QFontMetrics nm(nameFont);
    const QString name = nm.elidedText(QString::fromStdString(item.displayName), Qt::ElideRight, textWidth - (marked ? 22 : 0));
    painter->drawText(QRect(textLeft, r.top() + 10, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter, name);
    if (marked) drawTavrixStatusIcon(*painter, TavrixStatusIcon::warning, toneRed(), QRectF(fileMarkRect(option, item)));
    QFont small = sized(option.font, 12, false);
    painter->setFont(small);
    painter->setPen(p.secondaryText);
    const QFontMetrics sm(small);
    painter->drawText(QRect(textLeft, r.top() + 32, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                      sm.elidedText(ToneUi::techLine(item.analysis), Qt::ElideRight, textWidth));
    if (item.style || !item.tags.empty()) {
        int x = textLeft;
        QFont tagFont = sized(option.font, 11, true);
        painter->setFont(tagFont);
        const QFontMetrics tm(tagFont);
        // Draws one box and moves x past it. A box that would cross textRight is skipped without
        // moving x, so a shorter one after it can still appear: from x 66 with limit 255, a 60 px
        // text takes 72 and moves x to 144, a 100 px text would end at 256 and is left out, a 40
        // px text still fits.
        auto tag = [&](const QString& text, const QColor& color) {
            const int w = tm.horizontalAdvance(text) + 12;
            if (x + w > textRight) return;
            const QRect box(x, r.top() + 54, w, 18);
            QPainterPath path;
            path.addRoundedRect(box, 9, 9);
            painter->fillPath(path, QColor(color.red(), color.green(), color.blue(), 30));
            painter->setPen(color);
            painter->drawText(box, Qt::AlignCenter, text);
            x += w + 6;
        };
        // The style goes first and does not count towards the four tags.
        if (item.style) tag(QString::fromStdString(*item.style), p.primary);
        for (std::size_t i = 0; i < item.tags.size() && i < 4; ++i) tag(QString::fromStdString(item.tags[i]), p.secondaryText);
    }
    painter->restore();
}

bool ToneItemRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    // Presses and double clicks on the star are swallowed too, but only a left release toggles, so
    // one click emits one signal.
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress ||
        event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (starRect(option.rect).contains(mouse->position().toPoint())) {
            if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton && index.model() == model) {
                toggleFavorite(index);
            }
            return true;  // the star never selects the row
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

void ToneItemRowDelegate::toggleFavorite(const QModelIndex& index) {
    // This can be called from outside with any index, so unlike the painting code it checks the
    // model's type and the row.
    const auto* model = qobject_cast<const ToneItemListModel*>(index.model());
    if (!model || index.row() < 0 || index.row() >= model->rowCount()) return;
    const auto& item = model->item(index.row());
    // Both values are worked out before the signal goes out, so a slot may replace the model's
    // items although that ends the reference.
    emit favoriteToggled(QString::fromStdString(item.id), !item.favorite);
}

bool ToneItemRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip && index.isValid()) {
        const auto& item = static_cast<const ToneItemListModel*>(index.model())->item(index.row());
        if (starRect(option.rect).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), item.favorite ? QStringLiteral("Tirar dos favoritos") : QStringLiteral("Favoritar"), view);
            return true;
        }
        if (item.fileStatus != ToneItemFileStatus::ok && fileMarkRect(option, item).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), fileStatusTip(item.fileStatus), view);
            return true;
        }
    }
    // The base delegate shows Qt::ToolTipRole, for which data() returns nothing, so the rest of
    // the row has no tip.
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace tavrix
