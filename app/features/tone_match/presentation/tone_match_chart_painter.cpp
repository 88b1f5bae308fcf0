#include "features/tone_match/presentation/tone_match_chart_painter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrix {
namespace {

const QColor kToneMatchGrid(0x2C, 0x33, 0x40);
const QColor kToneMatchZeroLine(0x4A, 0x54, 0x66);
const QColor kToneMatchLabel(0x9A, 0xA4, 0xB5);
// About how much line, in pixels, one strip of a stroked curve holds.
constexpr double kToneMatchStripLength = 96;

bool toneMatchSameAnalysis(const ToneMatchAnalysis& a, const ToneMatchAnalysis& b) {
    return a.ok == b.ok && a.frequencies == b.frequencies && a.referenceCurve == b.referenceCurve &&
           a.ownCurve == b.ownCurve && a.targetCurve == b.targetCurve && a.realCurve == b.realCurve;
}

// Strokes a curve as one line would be stroked, in vertical strips of whole pixels. Each strip
// strokes only the points near it, clipped to the strip, so every pixel is drawn once, from the
// same joins as the whole line: the rasteriser keeps each small outline in one pass instead of
// walking the whole curve's outline again for every band of the chart it has to split, which took
// milliseconds. Points that go back on the axis, or a painter already clipped, get one whole line.
void toneMatchStrokeInStrips(QPainter& painter, const std::vector<QPointF>& points, double width) {
    if (points.size() < 2) return;
    const bool ascending = std::is_sorted(points.begin(), points.end(), [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
    if (!ascending || painter.hasClipping()) {
        painter.drawPolyline(points.data(), static_cast<int>(points.size()));
        return;
    }
    // How far past its strip a neighbour's stroke can still reach: half the pen, the round cap and
    // a pixel of antialiasing, and some slack.
    const double reach = width / 2 + 3;
    constexpr int kOutside = 1 << 20;
    const size_t n = points.size();
    int left = -kOutside;
    for (size_t start = 0, end = 0; start + 1 < n; start = end) {
        // A strip ends after about kToneMatchStripLength pixels of line: the rasteriser's work
        // follows the length of the outline, not the number of points.
        double length = 0;
        end = start;
        do {
            ++end;
            length += std::abs(points[end].x() - points[end - 1].x()) + std::abs(points[end].y() - points[end - 1].y());
        } while (end < n - 1 && length < kToneMatchStripLength);
        const int right = end == n - 1 ? kOutside : static_cast<int>(std::lround(points[end].x()));
        if (right > left) {
            size_t lo = start;
            while (lo > 0 && points[lo].x() > left - reach) --lo;
            size_t hi = end;
            while (hi < n - 1 && points[hi].x() < right + reach) ++hi;
            painter.setClipRect(QRect(left, -kOutside, right - left, 2 * kOutside));
            painter.drawPolyline(points.data() + lo, static_cast<int>(hi - lo + 1));
        }
        left = std::max(left, right);
    }
    painter.setClipping(false);
}

}  // namespace

ToneMatchChartPainter::ToneMatchChartPainter(ToneMatchAnalysis analysis, ToneMatchChartMode mode)
    : analysis_(std::move(analysis)), mode_(mode) {
    // Where each frequency falls on a chart one unit wide; a new width only scales it.
    unitX_.reserve(analysis_.frequencies.size());
    for (const double hz : analysis_.frequencies) unitX_.push_back(hz > 0 ? xOf(hz, 1.0) : 0.0);
}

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
    if (labelFont_ != font || labels_.empty()) {
        // Laid out once per font: the text layout costs more than drawing the glyphs.
        labelFont_ = font;
        labelAscent_ = QFontMetricsF(font).ascent();
        labels_.clear();
        for (const double hz : gridFrequencies()) labels_.emplace_back(frequencyLabel(hz));
        for (const double v : gridValues(mode_)) labels_.emplace_back(QString::number(std::llround(v)) + QStringLiteral(" dB"));
        for (QStaticText& text : labels_) {
            text.setPerformanceHint(QStaticText::AggressiveCaching);
            text.prepare(QTransform(), font);
        }
    }
    QColor label = kToneMatchLabel;
    label.setAlphaF(0.8f);
    const QPen gridPen(kToneMatchGrid, 1.0);
    const QPen labelPen(label);

    const std::vector<double> frequencies = gridFrequencies();
    const std::vector<double> values = gridValues(mode_);
    QVarLengthArray<QLineF, 16> lines;
    for (const double hz : frequencies) lines.append(QLineF(xOf(hz, w), 0, xOf(hz, w), h));
    painter.setPen(gridPen);
    painter.drawLines(lines.constData(), static_cast<int>(lines.size()));
    painter.setPen(labelPen);
    size_t next = 0;
    for (const double hz : frequencies) painter.drawStaticText(QPointF(xOf(hz, w) + 2, h - 2 - labelAscent_), labels_[next++]);
    for (const bool zero : {false, true}) {
        lines.clear();
        for (const double v : values) {
            if ((std::abs(v) < 1e-9) == zero) lines.append(QLineF(0, yOf(v, h), w, yOf(v, h)));
        }
        painter.setPen(zero ? QPen(kToneMatchZeroLine, 1.0) : gridPen);
        painter.drawLines(lines.constData(), static_cast<int>(lines.size()));
    }
    painter.setPen(labelPen);
    // The top line's label would stand above the chart: it goes just under the line there.
    for (const double v : values) painter.drawStaticText(QPointF(2, std::max(yOf(v, h) - 2, 11.0) - labelAscent_), labels_[next++]);

    std::vector<QPointF> points;
    points.reserve(analysis_.frequencies.size());
    for (const Curve& curve : curves()) {
        const size_t n = std::min(analysis_.frequencies.size(), curve.values.size());
        points.clear();
        for (size_t i = 0; i < n; ++i) {
            // A frequency of 0 or below has no place on a log axis.
            if (!(analysis_.frequencies[i] > 0) || !std::isfinite(curve.values[i])) continue;
            points.emplace_back(w * unitX_[i], yOf(curve.values[i], h));
        }
        painter.setPen(QPen(curve.colour, curve.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        toneMatchStrokeInStrips(painter, points, curve.width);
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
