// C export of effect match. It takes no engine handle, keeps no state and may be called from
// several threads at once; the caller owns every buffer.
#include "analysis/effect_match/effect_match_analysis.h"
#include "core/c_api_guard.h"
#include "tavrix_engine/tavrix_engine.h"

using tavrix::cBoundary;

extern "C" {

int tavrix_em_analyze(const float* reference, int referenceLength, double referenceSampleRate, const float* own, int ownLength,
                      double ownSampleRate, int live, const double* paramsIn, double* paramsOut, double* metricsOut,
                      char* message, int messageCapacity) {
    return cBoundary<int>(__func__, 0, [&] {
        return tavrix::runEffectMatch(reference, referenceLength, referenceSampleRate, own, ownLength, ownSampleRate, live,
                                      paramsIn, paramsOut, metricsOut, message, messageCapacity);
    });
}

}  // extern "C"
