#include "features/tone_match/presentation/tone_match_chart_painter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrix {
namespace {

const QColor kToneMatchGrid(0x2C, 0x33, 0x40);
const QColor kToneMatchZeroLine(0x4A, 0x54, 0x66);
const QColor kToneMatchLabel(0x9A, 0xA4, 0xB5);

bool toneMatchSameAnalysis(const ToneMatchAnalysis& a, const ToneMatchAnalysis& b) {
    return a.ok == b.ok && a.frequencies == b.frequencies && a.referenceCurve == b.referenceCurve &&
           a.ownCurve == b.ownCurve && a.targetCurve == b.targetCurve && a.realCurve == b.realCurve;
}

}  // namespace

ToneMatchChartPainter::ToneMatchChartPainter(ToneMatchAnalysis analysis, ToneMatchChartMode mode)
    : analysis_(std::move(analysis)), mode_(mode) {}

double ToneMatchChartPainter::xOf(double hz, double width) { return width * std::log(hz / kLowHz) / std::log(1000.0); }

double ToneMatchChartPainter::bottomOf(ToneMatchChartMode mode) { return mode == ToneMatchChartMode::spectra ? -36.0 : -14.0; }
double ToneMatchChartPainter::topOf(ToneMatchChartMode mode) { return mode == ToneMatchChartMode::spectra ? 12.0 : 14.0; }

std::vector<double> ToneMatchChartPainter::gridValues(ToneMatchChartMode mode) {
    const double step = mode == ToneMatchChartMode::spectra ? 12.0 : 6.0;
    std::vector<double> out;
    for (double v = bottomOf(mode); v <= topOf(mode) + 1e-9; v += step) out.push_back(v);
    return out;
}

std::vector<double> ToneMatchChartPainter::gridFrequencies() { return {50, 100, 200, 500, 1000, 2000, 5000, 10000}; }

QString ToneMatchChartPainter::frequencyLabel(double hz) {
    if (hz < 1000) return QString::number(std::llround(hz));
    return QString::number(std::llround(hz / 1000.0)) + QStringLiteral("k");
}

double ToneMatchChartPainter::yOf(double value, double height) const {
    const double bottom = bottomOf(mode_);
    const double top = topOf(mode_);
    const double v = std::clamp(value, bottom, top);
    return height * (1.0 - (v - bottom) / (top - bottom));
}

double ToneMatchChartPainter::spectrumMean(const std::vector<double>& frequencies, const std::vector<double>& values) {
    double sum = 0;
    int count = 0;
    const size_t n = std::min(frequencies.size(), values.size());
    for (size_t i = 0; i < n; ++i) {
        if (frequencies[i] >= 200.0 && frequencies[i] < 2000.0) {
            sum += values[i];
            ++count;
        }
    }
    return count > 0 ? sum / count : 0.0;
}

std::vector<ToneMatchChartPainter::Curve> ToneMatchChartPainter::curves() const {
    const auto minusMean = [this](const std::vector<double>& values) {
        const double mean = spectrumMean(analysis_.frequencies, values);
        std::vector<double> out(values);
        for (double& v : out) v -= mean;
        return out;
    };
    if (mode_ == ToneMatchChartMode::spectra)
        return {{minusMean(analysis_.referenceCurve), QColor(0xF5, 0xA5, 0x24), 1.8},
                {minusMean(analysis_.ownCurve), QColor(0x4C, 0xC3, 0xFF), 1.8}};
    return {{analysis_.targetCurve, QColor(0x8C, 0x9B, 0xB3), 1.2}, {analysis_.realCurve, QColor(0x30, 0xA4, 0x6C), 1.8}};
}

bool ToneMatchChartPainter::shouldRepaint(const ToneMatchChartPainter& previous) const {
    return previous.mode_ != mode_ || !toneMatchSameAnalysis(previous.analysis_, analysis_);
}

void ToneMatchChartPainter::paint(QPainter& painter, const QSizeF& size) const {
    if (analysis_.frequencies.empty()) return;
    const double w = size.width();
    const double h = size.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QFont font = painter.font();
    font.setPixelSize(10);  // labels 9.5 high, to the nearest whole pixel
    painter.setFont(font);
    QColor label = kToneMatchLabel;
    label.setAlphaF(0.8f);

    for (const double hz : gridFrequencies()) {
        const double x = xOf(hz, w);
        painter.setPen(QPen(kToneMatchGrid, 1.0));
        painter.drawLine(QPointF(x, 0), QPointF(x, h));
        painter.setPen(label);
        painter.drawText(QPointF(x + 2, h - 2), frequencyLabel(hz));
    }
    for (const double v : gridValues(mode_)) {
        const double y = yOf(v, h);
        painter.setPen(QPen(std::abs(v) < 1e-9 ? kToneMatchZeroLine : kToneMatchGrid, 1.0));
        painter.drawLine(QPointF(0, y), QPointF(w, y));
        painter.setPen(label);
        // The top line's label would stand above the chart: it goes just under the line there.
        painter.drawText(QPointF(2, std::max(y - 2, 11.0)), QString::number(std::llround(v)) + QStringLiteral(" dB"));
    }
    for (const Curve& curve : curves()) {
        const size_t n = std::min(analysis_.frequencies.size(), curve.values.size());
        if (n == 0) continue;
        QPainterPath path;
        bool started = false;
        for (size_t i = 0; i < n; ++i) {
            // A frequency of 0 or below has no place on a log axis.
            if (!(analysis_.frequencies[i] > 0) || !std::isfinite(curve.values[i])) continue;
            const QPointF p(xOf(analysis_.frequencies[i], w), yOf(curve.values[i], h));
            if (!std::exchange(started, true))
                path.moveTo(p);
            else
                path.lineTo(p);
        }
        painter.setPen(QPen(curve.colour, curve.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    painter.restore();
}

ToneMatchChart::ToneMatchChart(const QString& title, ToneMatchChartPainter painter, QWidget* parent)
    : QWidget(parent), painter_(std::move(painter)) {
    setAccessibleName(title);
    setFixedHeight(170);
    setMinimumWidth(200);
}

void ToneMatchChart::setPainter(ToneMatchChartPainter painter) {
    const bool repaint = painter.shouldRepaint(painter_);
    painter_ = std::move(painter);
    if (repaint) {
        drawn_ = QPixmap();
        update();
    }
}

void ToneMatchChart::paintEvent(QPaintEvent*) {
    // Stroking the curves takes milliseconds; scrolling the column and overlays repaint the chart
    // from the picture drawn last.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (drawn_.size() != pixels || drawn_.devicePixelRatio() != ratio) {
        drawn_ = QPixmap(pixels);
        drawn_.setDevicePixelRatio(ratio);
        drawn_.fill(Qt::transparent);
        QPainter onPicture(&drawn_);
        onPicture.setFont(font());
        painter_.paint(onPicture, QSizeF(size()));
    }
    QPainter p(this);
    p.drawPixmap(0, 0, drawn_);
}

}  // namespace tavrix
