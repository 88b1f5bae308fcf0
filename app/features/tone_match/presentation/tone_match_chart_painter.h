#pragma once

#include "features/tone_match/application/tone_match_analysis.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QSizeF>
#include <QStaticText>
#include <QWidget>

#include <optional>
#include <vector>

class QPainter;

namespace tavrix {

enum class ToneMatchChartMode { spectra, correction };

// Draws one tone match chart: two curves over a log frequency axis from 20 Hz to 20 kHz, with the
// grid of its mode. The mapping functions are public so the drawing can be checked by numbers.
class ToneMatchChartPainter {
public:
    ToneMatchChartPainter(ToneMatchAnalysis analysis, ToneMatchChartMode mode);

    struct Curve {
        std::vector<double> values;
        QColor colour;
        double width = 1.0;
    };

    static constexpr double kLowHz = 20.0;
    static constexpr double kHighHz = 20000.0;
    static double xOf(double hz, double width);
    // Range bottom, top and grid step of a mode, in dB.
    static double bottomOf(ToneMatchChartMode mode);
    static double topOf(ToneMatchChartMode mode);
    static std::vector<double> gridValues(ToneMatchChartMode mode);
    static std::vector<double> gridFrequencies();
    static QString frequencyLabel(double hz);
    double yOf(double value, double height) const;
    // The average of a spectrum over 200 Hz (inclusive) to 2000 Hz (exclusive); 0 when none.
    static double spectrumMean(const std::vector<double>& frequencies, const std::vector<double>& values);
    // The two curves of the mode, spectra already minus their means.
    std::vector<Curve> curves() const;

    void paint(QPainter& painter, const QSizeF& size) const;
    // Repaint only when the analysis or the mode differs.
    bool shouldRepaint(const ToneMatchChartPainter& previous) const;

    const ToneMatchAnalysis& analysis() const { return analysis_; }
    ToneMatchChartMode mode() const { return mode_; }

private:
    ToneMatchAnalysis analysis_;
    ToneMatchChartMode mode_;
    std::vector<double> unitX_;
    // The grid labels (frequencies, then levels), laid out for `labelFont_`.
    mutable QFont labelFont_;
    mutable double labelAscent_ = 0;
    mutable std::vector<QStaticText> labels_;
};

// The chart as one painted widget, 170 high; its accessible name is its box title. [UI thread]
class ToneMatchChart : public QWidget {
public:
    ToneMatchChart(const QString& title, ToneMatchChartPainter painter, QWidget* parent = nullptr);
    void setPainter(ToneMatchChartPainter painter);
    const ToneMatchChartPainter& painter() const { return painter_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ToneMatchChartPainter painter_;
    QPixmap drawn_;  // the painted chart at the current size; empty when it must be drawn again
};

}  // namespace tavrix
