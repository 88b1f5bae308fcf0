#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace tavrix {

class TavrixEngineBridge;

// The tuner page: the engine is in tuner mode for as long as the page exists.
class TavrixTunerScreen : public QWidget {
    Q_OBJECT
public:
    explicit TavrixTunerScreen(std::shared_ptr<TavrixEngineBridge> bridge, QWidget* parent = nullptr);

private:
    std::shared_ptr<TavrixEngineBridge> bridge_;
};

// The header's output level chip; `takePeakHold` answers the output peak (linear) held since the
// previous call.
class OutputLevelChip : public QWidget {
    Q_OBJECT
public:
    explicit OutputLevelChip(std::function<double()> takePeakHold, QWidget* parent = nullptr);

private:
    std::function<double()> takePeakHold_;
};

}  // namespace tavrix
