/*
 * Shows the output peak as a small pill of text and colour. The first show event starts a 100 ms
 * poll. A tick reads the peak held since the last read, turns it into dB, updates the gliding
 * level and the ceiling hold, and calls redraw, which picks the text and colour that paintEvent
 * draws. The constructor also calls redraw, so the pill has both before the first tick.
 */
#include "page_kit/output_level_chip.h"

#include "core/timing/tavrix_timers.h"
#include "page_kit/tuner_paint.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QShowEvent>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace tavrix {

namespace {

// Red while the ceiling holds, amber from -6 dB, green below.
const QColor kOutputChipCeiling(0xFF, 0x4D, 0x4D);
const QColor kOutputChipHot(0xFF, 0xC5, 0x3D);
const QColor kOutputChipGreen(0x2B, 0xD9, 0x91);

constexpr int kOutputChipPollMs = 100;
constexpr double kOutputChipFallDb = 1.5;
constexpr double kOutputChipCeilingDb = -1.0;
// The hold is set and reduced by one in the same tick, so a single peak at the ceiling shows TETO
// for 19 ticks, about 1.9 s. Another such peak restarts the count.
constexpr int kOutputChipCeilingHoldTicks = 20;

}  // namespace

OutputLevelChip::OutputLevelChip(std::function<double()> takePeakHold, QWidget* parent)
    : OutputLevelChip(std::move(takePeakHold), nullptr, parent) {}

OutputLevelChip::OutputLevelChip(std::function<double()> takePeakHold, std::shared_ptr<TavrixTimers> timers,
                                 QWidget* parent)
    : QWidget(parent), takePeakHold_(std::move(takePeakHold)), timers_(tunerTimersOr(std::move(timers))) {
    setObjectName(QStringLiteral("outputLevelChip"));
    setToolTip(QStringLiteral("Pico da saída. Vermelho = passou de -1 dBFS e o teto segurou: baixe o OUTPUT LEVEL do "
                              "amp ou o nível do preset."));
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::Bold);
    setFont(f);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    redraw();
}

QSize OutputLevelChip::sizeHint() const {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const char* sample : {"-88 dB", "SAÍDA", "TETO"}) {
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(sample)));
    }
    // The width fits the widest sample, not the current text, so the chip keeps its size as the
    // text changes.
    return {widest + 28, 32};
}

void OutputLevelChip::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever the widget reappears. A second poll would double the speed
    // of the fall and of the hold count.
    if (polling_) return;
    polling_ = true;
    timers_->every(kOutputChipPollMs, this, [this] { tick(); });
}

void OutputLevelChip::tick() {
    double peak = 0;
    try {
        if (!takePeakHold_) return;
        peak = takePeakHold_();
    } catch (const std::exception& e) {
        if (!readFailed_) qWarning("TAVRIX OUTPUT LEVEL: %s", e.what());
        readFailed_ = true;  // one line for a run of failures, not one every tick
        // A failed read leaves shownDb_ and hold_ alone, so the chip stays on its last reading
        // until a read succeeds.
        return;
    }
    readFailed_ = false;
    // A peak of 0.5 gives -6.02 dB, still green, and 0.9 gives -0.92 dB, which trips the ceiling.
    // Peaks that are not finite or not above 1e-6 count as -99 dB, which keeps log10 away from
    // zero.
    const double level = std::isfinite(peak) && peak > 1e-6 ? 20.0 * std::log10(peak) : -99.0;
    // A rise shows at once; a fall glides down and comes to rest on the level.
    shownDb_ = std::max(level, shownDb_ - kOutputChipFallDb);
    if (level >= kOutputChipCeilingDb) hold_ = kOutputChipCeilingHoldTicks;
    if (hold_ > 0) --hold_;
    redraw();
}

void OutputLevelChip::redraw() {
    if (hold_ > 0) {
        colour_ = kOutputChipCeiling;
        text_ = QStringLiteral("TETO");
    } else if (shownDb_ >= -6.0) {
        colour_ = kOutputChipHot;
        text_ = tunerWhole(shownDb_) + QStringLiteral(" dB");
    } else if (shownDb_ > -60.0) {
        colour_ = kOutputChipGreen;
        text_ = tunerWhole(shownDb_) + QStringLiteral(" dB");
    } else {
        colour_ = kOutputChipGreen;
        text_ = QStringLiteral("SAÍDA");
    }
    setAccessibleName(text_);
    update();
}

void OutputLevelChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = pill.height() / 2.0;
    p.setPen(QPen(tunerWithAlpha(colour_, 0.55), 1));
    p.setBrush(tunerWithAlpha(colour_, 0.14));
    p.drawRoundedRect(pill, radius, radius);
    p.setPen(colour_);
    p.drawText(rect(), Qt::AlignCenter, text_);
}

}  // namespace tavrix
