#include "features/songs/presentation/song_track_row.h"

#include "design_system/tavrix_list_rows.h"
#include "design_system/tavrix_theme.h"
#include "features/songs/presentation/song_page_parts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <algorithm>

namespace tavrix {

namespace {

constexpr int kTextLeft = 13;  // where the old frame with its 1 px border put its labels
constexpr int kTextGap = 2;  // between the title and the second line

}  // namespace

SongTrackRow::SongTrackRow(const QString& title, const QString& detail, bool selected, QWidget* parent)
    : QWidget(parent), title_(title), detail_(detail), selected_(selected) {
    setObjectName(QStringLiteral("songTrackRow"));
    setProperty("selectedTrack", selected);
    tavrixExposeRow(this, title, {detail});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 6, 6);
    layout->addStretch(1);
    play_ = songBareSymbolButton(this, QStringLiteral("▶"), QStringLiteral("Selecionar ") + title);
    play_->setObjectName(QStringLiteral("songTrackPlay"));
    layout->addWidget(play_);
    add_ = songBareSymbolButton(this, QStringLiteral("＋"), QStringLiteral("Adicionar ao Show"));
    add_->setObjectName(QStringLiteral("songTrackAdd"));
    layout->addWidget(add_);
}

void SongTrackRow::paintEvent(QPaintEvent*) {
    const auto& theme = TavrixTheme::dark();
    const auto& palette = theme.palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = QColor::fromRgb(kSongAccentRgb);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(box, selected_ ? QColor(43, 217, 145, 41) : palette.surface);
    painter.setPen(QPen(selected_ ? accent : palette.surface, 1));
    painter.drawPath(box);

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

}  // namespace tavrix
