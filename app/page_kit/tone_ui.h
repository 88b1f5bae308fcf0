#pragma once

#include "features/tone_library/domain/tone_analysis.h"
#include "features/tone_library/domain/tone_date_time.h"

#include <QString>

#include <cstdint>

namespace tavrix {

// How the tone screens write rates, channels, sizes, dates and a file's technical summary, so
// that every screen writes them alike. Pure functions; none fails on any value. [any thread]
struct ToneUi {
    ToneUi() = delete;

    // Fixed decimals with a decimal comma, halves away from zero: the one rounding every tone
    // screen uses, whatever the process locale and printf's tie rule say.
    static QString fixed(double value, int decimals);

    static QString khz(double rateHz);          // "48 kHz", "44,1 kHz"
    static QString channels(std::int64_t count);  // "mono", "estéreo", "6 canais"
    static QString size(std::int64_t bytes);      // "1023 B", "2 KB", "1,0 MB"
    static QString date(ToneDateTime instant);    // local "05/03/2026 09:07"
    static QString archLabel(const NamTechnicalInfo& nam);
    static QString techLine(const ToneAnalysis& analysis);
};

}  // namespace tavrix
