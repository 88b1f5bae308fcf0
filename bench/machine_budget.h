#pragma once
// The engine's budgets are shares of the machine: each is a multiple of the dense float rate D
// (dense_gflops) measured in the same run, so one line of output says whether the figure beside it
// holds, whatever the machine or its load.
#include "dense_float_rate.h"

#include <benchmark/benchmark.h>

namespace tavrix::bench {

// D, taken afresh for each budgeted result: a shared machine's load moves during a run, and the
// figure is only comparable with the rate of the same moment.
inline double budgetDenseGflops(benchmark::State& state) {
    const double d = denseFloatGflops();
    state.counters["dense_gflops"] = d;
    return d;
}

// A real-time factor that must reach `factorOfD` times D: budget_x_realtime is the least factor
// allowed, budget_margin the measured factor over it (1 or more holds the budget).
inline void reportRealTimeBudget(benchmark::State& state, double measuredFactor, double factorOfD) {
    const double budget = factorOfD * budgetDenseGflops(state);
    state.counters["budget_x_realtime"] = budget;
    state.counters["budget_margin"] = measuredFactor / budget;
}

// A share of one core, in percent, that must stay within `percentTimesD` / D: budget_pct_core is
// the most allowed, budget_margin that over the measured share (1 or more holds the budget).
inline void reportCoreShareBudget(benchmark::State& state, double measuredPct, double percentTimesD) {
    const double budget = percentTimesD / budgetDenseGflops(state);
    state.counters["budget_pct_core"] = budget;
    state.counters["budget_margin"] = budget / measuredPct;
}

}  // namespace tavrix::bench
