#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tavrix {

class PreferenceStore;
class TavrixEngineBridge;

inline constexpr const char* kTavrixInputTrimKey = "tavrix_input_trim_db_v1";

// Measures the guitar's level over 4 s of hard playing and sets the input trim so that its peak
// lands at -18 dBFS (trim within -24..+24 dB). UI thread.
class TavrixInputCalibration {
public:
    // Calls `then` once `ms` have passed; the app's is a single-shot timer, tests step a clock.
    using Delay = std::function<void(int ms, std::function<void()> then)>;
    // (raw peak in dBFS before the trim, new trim in dB), or none without signal.
    using Result = std::optional<std::pair<double, double>>;

    explicit TavrixInputCalibration(std::shared_ptr<PreferenceStore> store, Delay delay = {});

    double load() const;
    void applySaved(TavrixEngineBridge& bridge) const;
    // Holds nothing during the wait: a bridge gone by then answers none.
    void calibrate(const std::shared_ptr<TavrixEngineBridge>& bridge, std::function<void(Result)> done) const;

    static constexpr int kListenMs = 4000;

private:
    std::shared_ptr<PreferenceStore> store_;
    Delay delay_;
};

}  // namespace tavrix
