/*
 * Turns guitar settings into a fixed-size button with a picture above two lines of text. present()
 * stores the texts and the highlight flag and hands model and position to the child art widget.
 * paintEvent() then draws the box and the texts from those fields, while the child paints itself
 * over the box.
 */
#include "page_kit/tavrix_guitar_chip.h"

#include "page_kit/tavrix_guitar_drawing.h"

#include <QFont>
#include <QPainter>

#include <optional>

namespace tavrix {

TavrixGuitarChip::TavrixGuitarChip(std::shared_ptr<TavrixMyGuitarPhoto> photo, QWidget* parent)
    : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(QStringLiteral("Escolher a guitarra (sua ou virtual) e os controles dela"));
    setFixedSize(120, 72);
    art_ = new TavrixGuitarArt(std::move(photo), this);
    art_->setGeometry(8, 4, 104, 34);
}

void TavrixGuitarChip::present(const TavrixGuitarSettings& settings) {
    // Model 0 keeps the plain colours and gives the art no position, so no pickup is lit.
    highlighted_ = settings.model != 0;
    first_ = tavrixGuitarShortName(settings.model);
    second_ = tavrixGuitarChipSecondLine(settings);
    art_->present(settings.model, highlighted_ ? std::optional<int>(settings.position) : std::nullopt);
    setAccessibleName(first_ + QStringLiteral(" ") + second_);
    update();
}

void TavrixGuitarChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the edge: half of its 1.6 px is 0.8, so a 1 px inset keeps the stroke
    // from being clipped.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = highlighted_ ? QColor(kTavrixGuitarAmber.red(), kTavrixGuitarAmber.green(), kTavrixGuitarAmber.blue(), 40)
                               : QColor(0x16, 0x1B, 0x24);
    p.setBrush(fill);
    p.setPen(QPen(highlighted_ ? kTavrixGuitarAmber : QColor(0x2A, 0x31, 0x40), highlighted_ ? 1.6 : 1.0));
    p.drawRoundedRect(box, 12, 12);
    QFont f = font();
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(4, 40, width() - 8, 14), Qt::AlignCenter, p.fontMetrics().elidedText(first_, Qt::ElideRight, width() - 8));
    f.setPixelSize(10);
    f.setBold(false);
    p.setFont(f);
    p.setPen(highlighted_ ? kTavrixGuitarAmber : QColor(0xB0, 0xB8, 0xC8));
    p.drawText(QRectF(4, 54, width() - 8, 13), Qt::AlignCenter, p.fontMetrics().elidedText(second_, Qt::ElideRight, width() - 8));
}

}  // namespace tavrix
