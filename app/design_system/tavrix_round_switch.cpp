/*
 * Paints a round two-state button and fades it between its looks. One number, amount_, drives the
 * border's width, the fill's opacity and both colour mixes, so a repaint in mid-fade shows them
 * all at the same stage. The state comes in through present(); a press changes nothing here by
 * itself.
 */
#include "design_system/tavrix_round_switch.h"

#include "design_system/tavrix_keyboard_focus.h"

#include <QPainter>
#include <QVariantAnimation>

namespace tavrix {

namespace {

QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

}  // namespace

TavrixRoundSwitch::TavrixRoundSwitch(const QString& caption, const QColor& litColour, QWidget* parent)
    : QAbstractButton(parent), caption_(caption), lit_colour_(litColour), word_(QStringLiteral("OFF")) {
    setFixedSize(64, 64);
    setCursor(Qt::PointingHandCursor);
    tavrixTakeKeyboard(this, 32);
    setAccessibleName(caption);
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(150);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        amount_ = v.toDouble();
        update();
    });
}

void TavrixRoundSwitch::present(bool lit, const QString& stateWord) {
    word_ = stateWord;
    setAccessibleDescription(stateWord);
    if (lit != lit_) {
        lit_ = lit;
        fade_->stop();
        if (isVisible()) {
            // Starts from the amount reached so far, so a change in mid-fade turns round without a
            // jump: stopped at 0.4 on its way to lit, it fades from 0.4 back to 0.
            fade_->setStartValue(amount_);
            fade_->setEndValue(lit ? 1.0 : 0.0);
            fade_->start();
        } else {
            // Not visible, it takes the end look at once.
            amount_ = lit ? 1.0 : 0.0;
        }
    }
    update();
}

void TavrixRoundSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double border = 1.5 + 1.5 * amount_;
    // A pen straddles its outline, so the circle is drawn in by half the border and 1 px more:
    // lit, 3 / 2 + 1 = 2.5 px a side, 59 of the 64 px.
    const QRectF circle = QRectF(rect()).adjusted(border / 2 + 1, border / 2 + 1, -border / 2 - 1, -border / 2 - 1);
    QColor fill = lit_colour_;
    fill.setAlphaF(0.22 * amount_);
    p.setBrush(fill);
    p.setPen(QPen(mix(QColor(0x2A, 0x31, 0x40), lit_colour_, amount_), border));
    p.drawEllipse(circle);

    QFont small = font();
    small.setPixelSize(8);
    small.setBold(true);
    p.setFont(small);
    p.setPen(QColor(0xB0, 0xB8, 0xC8));
    p.drawText(QRectF(0, 12, width(), 12), Qt::AlignCenter, caption_);
    QFont big = font();
    big.setPixelSize(13);
    big.setBold(true);
    p.setFont(big);
    p.setPen(mix(Qt::white, lit_colour_, amount_));
    p.drawText(QRectF(0, 28, width(), 20), Qt::AlignCenter, word_);
}

}  // namespace tavrix
