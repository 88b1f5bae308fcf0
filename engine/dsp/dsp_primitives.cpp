#include "dsp/dsp_primitives.h"

namespace tavrix {

void Biquad::design(int type, float f0, float q, float gainDb) {
    const float fs = sampleRate;
    const float w0 = 6.2831855f * f0 / fs;
    const float c = std::cos(w0);
    const float s = std::sin(w0);
    const float A = std::pow(10.0f, gainDb / 40.0f);
    const float alpha = s / (2.0f * q);
    float nb0, nb1, nb2, na0, na1, na2;
    switch (type) {
        case LowPass:
            nb0 = (1.0f - c) / 2.0f; nb1 = 1.0f - c; nb2 = (1.0f - c) / 2.0f;
            na0 = 1.0f + alpha; na1 = -2.0f * c; na2 = 1.0f - alpha;
            break;
        case HighPass:
            nb0 = (1.0f + c) / 2.0f; nb1 = -(1.0f + c); nb2 = (1.0f + c) / 2.0f;
            na0 = 1.0f + alpha; na1 = -2.0f * c; na2 = 1.0f - alpha;
            break;
        case Peak:
            nb0 = 1.0f + alpha * A; nb1 = -2.0f * c; nb2 = 1.0f - alpha * A;
            na0 = 1.0f + alpha / A; na1 = -2.0f * c; na2 = 1.0f - alpha / A;
            break;
        case LowShelf: {
            const float beta = 2.0f * std::sqrt(A) * (s / 2.0f) * std::sqrt(2.0f);
            nb0 = A * ((A + 1.0f) - (A - 1.0f) * c + beta);
            nb1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c);
            nb2 = A * ((A + 1.0f) - (A - 1.0f) * c - beta);
            na0 = (A + 1.0f) + (A - 1.0f) * c + beta;
            na1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c);
            na2 = (A + 1.0f) + (A - 1.0f) * c - beta;
            break;
        }
        case HighShelf: {
            const float beta = 2.0f * std::sqrt(A) * (s / 2.0f) * std::sqrt(2.0f);
            nb0 = A * ((A + 1.0f) + (A - 1.0f) * c + beta);
            nb1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c);
            nb2 = A * ((A + 1.0f) + (A - 1.0f) * c - beta);
            na0 = (A + 1.0f) - (A - 1.0f) * c + beta;
            na1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c);
            na2 = (A + 1.0f) - (A - 1.0f) * c - beta;
            break;
        }
        default:
            return;
    }
    b0 = nb0 / na0;
    b1 = nb1 / na0;
    b2 = nb2 / na0;
    a1 = na1 / na0;
    a2 = na2 / na0;
}

}  // namespace tavrix
