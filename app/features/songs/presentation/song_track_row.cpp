#include "features/songs/presentation/song_track_row.h"

#include "design_system/tavrix_list_rows.h"
#include "design_system/tavrix_theme.h"
#include "features/songs/presentation/song_page_parts.h"
#include "features/songs/presentation/song_row_list.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QToolButton>

#include <algorithm>
#include <vector>

namespace tavrix {

namespace {

constexpr int kTextLeft = 13;  // where the old frame with its 1 px border put its labels
constexpr int kTextGap = 2;  // between the title and the second line

// The row as a screen reader sees it: a list item whose actions are its buttons' presses, each
// under the button's own name, so a track can be selected or added without finding the buttons.
class SongTrackRowAccessible : public SongRowAccessible {
public:
    explicit SongTrackRowAccessible(SongTrackRow* row) : SongRowAccessible(row) {}

    QStringList actionNames() const override {
        QStringList names;
        for (QToolButton* button : buttons()) {
            if (button->isEnabled()) names << button->accessibleName();
        }
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (QToolButton* button = buttonNamed(name)) {
            if (button->isEnabled()) button->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        const SongTrackRow* row = static_cast<const SongTrackRow*>(widget());
        if (QToolButton* button = buttonNamed(name)) {
            if (button == row->playButton()) return {QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText)};
            if (button == row->addButton()) return {QKeySequence(Qt::Key_Plus).toString(QKeySequence::NativeText)};
        }
        return QAccessibleWidget::keyBindingsForAction(name);
    }
    QString localizedActionName(const QString& name) const override {
        return buttonNamed(name) ? name : QAccessibleWidget::localizedActionName(name);
    }
    QString localizedActionDescription(const QString& name) const override {
        if (QToolButton* button = buttonNamed(name)) return button->toolTip();
        return QAccessibleWidget::localizedActionDescription(name);
    }

private:
    std::vector<QToolButton*> buttons() const {
        const SongTrackRow* row = static_cast<const SongTrackRow*>(widget());
        return {row->playButton(), row->addButton()};
    }
    QToolButton* buttonNamed(const QString& name) const {
        for (QToolButton* button : buttons()) {
            if (button->accessibleName() == name) return button;
        }
        return nullptr;
    }
};

QAccessibleInterface* songTrackRowAccessible(const QString&, QObject* object) {
    // Asked for every object's class and base classes: only a whole row answers (a row being
    // destroyed is no longer one).
    if (auto* row = dynamic_cast<SongTrackRow*>(object)) return new SongTrackRowAccessible(row);
    return nullptr;
}

// The row's rounded box, its border and the focus ring. Its antialiased outline, stroked pixel by
// pixel, cost the most of a row's drawing, and every row of a list has the same box: it is drawn
// once per size and look and then copied.
QPixmap songTrackRowBox(QSize size, bool selected, bool focused, qreal ratio) {
    const QString key = QStringLiteral("songTrackRowBox:%1x%2:%3%4@%5")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(int(selected))
                            .arg(int(focused))
                            .arg(ratio);
    QPixmap box;
    if (QPixmapCache::find(key, &box)) return box;
    box = QPixmap(size * ratio);
    box.setDevicePixelRatio(ratio);
    box.fill(Qt::transparent);
    {
        const auto& palette = TavrixTheme::dark().palette();
        const QColor accent = QColor::fromRgb(kSongAccentRgb);
        QPainter painter(&box);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF whole(QPointF(0, 0), QSizeF(size));
        QPainterPath outline;
        outline.addRoundedRect(whole.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(outline, selected ? QColor(43, 217, 145, 41) : palette.surface);
        painter.setPen(QPen(selected ? accent : palette.surface, 1));
        painter.drawPath(outline);
        if (focused) {
            QPainterPath ring;
            ring.addRoundedRect(whole.adjusted(1.5, 1.5, -1.5, -1.5), 7, 7);
            painter.setPen(QPen(accent, 1, Qt::DotLine));
            painter.drawPath(ring);
        }
    }
    QPixmapCache::insert(key, box);
    return box;
}

}  // namespace

SongTrackRow::SongTrackRow(QWidget* parent) : QWidget(parent) {
    static const bool accessibleRows = [] {
        QAccessible::installFactory(songTrackRowAccessible);
        return true;
    }();
    (void)accessibleRows;
    setObjectName(QStringLiteral("songTrackRow"));
    // Reached by Tab, not by a click: the mouse has the buttons, and a clicked row keeps its look.
    setFocusPolicy(Qt::TabFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 6, 6);
    layout->addStretch(1);
    play_ = songBareSymbolButton(this, QStringLiteral("▶"), QString());
    play_->setObjectName(QStringLiteral("songTrackPlay"));
    // The row's actions and keys: Tab goes from row to row, not through their buttons.
    play_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(play_);
    add_ = songBareSymbolButton(this, QStringLiteral("+"), QStringLiteral("Adicionar ao Show"));
    add_->setObjectName(QStringLiteral("songTrackAdd"));
    add_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(add_);
    setProperty("selectedTrack", false);
}

void SongTrackRow::showTrack(const QString& title, const QString& detail, bool selected) {
    // Only what changed is set again: each name set is news to a screen reader.
    if (title != title_ || detail != detail_ || accessibleName().isEmpty()) {
        title_ = title;
        detail_ = detail;
        tavrixExposeRow(this, title, {detail});
        // The title is drawn cut to the row: the whole of it on hover.
        setToolTip(title);
        const QString select = QStringLiteral("Selecionar ") + title;
        play_->setToolTip(select);
        play_->setAccessibleName(select);
    }
    if (selected != selected_) {
        selected_ = selected;
        setProperty("selectedTrack", selected);
    }
    update();
}

void SongTrackRow::paintEvent(QPaintEvent*) {
    const auto& theme = TavrixTheme::dark();
    const auto& palette = theme.palette();
    QPainter painter(this);
    painter.drawPixmap(0, 0, songTrackRowBox(size(), selected_, hasFocus(), devicePixelRatio()));

    // The texts stop short of the buttons; what does not fit ends in an ellipsis.
    const int right = play_->geometry().left() - 8;
    const int width = std::max(0, right - kTextLeft);
    const QFont titleFont = theme.font(TavrixTextRole::bodyLarge, font());
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics detailMetrics(font());
    const int block = titleMetrics.height() + kTextGap + detailMetrics.height();
    const int top = (height() - block) / 2;
    painter.setFont(titleFont);
    painter.setPen(theme.textStyle(TavrixTextRole::bodyLarge).color);
    painter.drawText(QRect(kTextLeft, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(title_, Qt::ElideRight, width));
    painter.setFont(font());
    painter.setPen(palette.secondaryText);
    painter.drawText(QRect(kTextLeft, top + titleMetrics.height() + kTextGap, width, detailMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, detailMetrics.elidedText(detail_, Qt::ElideRight, width));
}

void SongTrackRow::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Tab brings the row into sight, so the rows beyond it are made and Tab goes on to them.
    QWidget* viewport = parentWidget();
    if (auto* view = viewport ? qobject_cast<QAbstractItemView*>(viewport->parentWidget()) : nullptr) {
        if (const QModelIndex under = view->indexAt(geometry().center()); under.isValid()) view->scrollTo(under);
    }
}

void SongTrackRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        play_->click();
        return;
    case Qt::Key_Plus:
        add_->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

}  // namespace tavrix
