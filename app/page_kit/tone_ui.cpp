/*
 * Turns numbers, instants and file analyses into the short Portuguese texts the tone screens show.
 * Small formatters each write one kind of value, and techLine() joins several of their results
 * into a single line for a file. Nothing is stored between calls, so their order does not matter.
 */
#include "page_kit/tone_ui.h"

#include "features/tone_library/domain/tone_number_text.h"

#include <QDateTime>
#include <QStringList>

#include <cmath>

namespace tavrix {

QString ToneUi::fixed(double value, int decimals) {
    return QString::fromStdString(decimalComma(value, decimals));
}

QString ToneUi::khz(double rateHz) {
    return QString::fromStdString(khzNumber(rateHz)) + QStringLiteral(" kHz");
}

QString ToneUi::channels(std::int64_t count) {
    if (count == 1) return QStringLiteral("mono");
    if (count == 2) return QStringLiteral("estéreo");
    return QString::number(count) + QStringLiteral(" canais");
}

// The unit is chosen before rounding, so 1536 bytes read "2 KB" while 1048575 bytes still read
// "1024 KB".
QString ToneUi::size(std::int64_t bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1024 * 1024) return fixed(static_cast<double>(bytes) / 1024.0, 0) + QStringLiteral(" KB");
    return fixed(static_cast<double>(bytes) / (1024.0 * 1024.0), 1) + QStringLiteral(" MB");
}

QString ToneUi::date(ToneDateTime instant) {
    // Whole milliseconds are enough for a text that stops at the minute.
    const qint64 ms = instant.microsSinceEpoch >= 0 ? instant.microsSinceEpoch / 1000
                                                    : -((-instant.microsSinceEpoch + 999) / 1000);
    // The division above rounds down on both sides of the epoch: -1 µs becomes -1 ms, not 0, and
    // so stays in the minute before.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString ToneUi::archLabel(const NamTechnicalInfo& nam) {
    if (!nam.architecture) return QStringLiteral("?");
    const QString arch = QString::fromStdString(*nam.architecture);
    if (arch == QStringLiteral("SlimmableContainer")) {
        return QStringLiteral("Pacote A2 (%1 níveis)").arg(nam.submodelCount);
    }
    return arch;
}

QString ToneUi::techLine(const ToneAnalysis& analysis) {
    QStringList parts;
    // When both are set, ir is shown and nam is left out.
    if (analysis.ir) {
        const IrTechnicalInfo& ir = *analysis.ir;
        QString format = QString::fromStdString(ir.formatLabel);
        format.remove(QStringLiteral(" (WAV estendido)"));
        parts << khz(static_cast<double>(ir.sampleRate)) << format << channels(ir.channels)
              << fixed(ir.durationMs(), 0) + QStringLiteral(" ms");
    } else if (analysis.nam) {
        parts << archLabel(*analysis.nam);
        // The rate and the probe are optional; without them the line is shorter instead of holding
        // blank parts.
        if (analysis.nam->sampleRate) parts << khz(*analysis.nam->sampleRate);
        if (analysis.probe) parts << QStringLiteral("CPU ") + fixed(analysis.probe->realtimePercent, 0) + QStringLiteral("%");
    } else {
        return QStringLiteral("Sem dados técnicos");
    }
    return parts.join(QStringLiteral("  ·  "));
}

}  // namespace tavrix
