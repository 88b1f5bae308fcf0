#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace tavrix {

class TavrixTimers;

// The header's output level chip; `takePeakHold` answers the output peak (linear) held since the
// previous call.
class OutputLevelChip : public QWidget {
    Q_OBJECT
public:
    explicit OutputLevelChip(std::function<double()> takePeakHold, QWidget* parent = nullptr);
    // Polls on `timers` (tests step a fake clock).
    OutputLevelChip(std::function<double()> takePeakHold, std::shared_ptr<TavrixTimers> timers,
                    QWidget* parent = nullptr);

    QString text() const { return text_; }
    QColor colour() const { return colour_; }
    double shownLevelDb() const { return shownDb_; }
    int holdTicks() const { return hold_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();
    void redraw();

    std::function<double()> takePeakHold_;
    std::shared_ptr<TavrixTimers> timers_;
    bool polling_ = false;
    bool readFailed_ = false;
    double shownDb_ = -99.0;
    int hold_ = 0;
    QString text_;
    QColor colour_;
};

}  // namespace tavrix
