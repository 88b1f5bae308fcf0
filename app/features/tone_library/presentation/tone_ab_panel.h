#pragma once

#include "design_system/tavrix_long_text.h"
#include "features/tone_library/application/tone_ab_session.h"

#include <QFrame>
#include <QPointer>

#include <functional>

class QComboBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavrix {

class TavrixSwitchRow;

// The A/B comparison across the bottom of the tone library page: the two play buttons, the blind
// test, the B picker and the level line. It takes the keyboard when shown: Space toggles, A and B
// play their side. Its buttons and drop-down are reached by Tab, and the buttons pressed by Space or
// Enter while they have the focus. Rebuilt from the session on every change. [UI thread]
class ToneAbPanel : public QFrame {
    Q_OBJECT

public:
    ToneAbPanel(ToneAbSession* session, std::function<void()> leave, QWidget* parent = nullptr);

    QPushButton* sideButton(ToneAbSide side) const { return side == ToneAbSide::a ? a_ : b_; }
    QComboBox* picker() const { return picker_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void fillSide(TavrixElidedButton* button, ToneAbSide side);

    QPointer<ToneAbSession> session_;
    std::function<void()> leave_;
    QLabel* title_ = nullptr;
    TavrixSwitchRow* blind_ = nullptr;
    QPushButton* reveal_ = nullptr;
    TavrixElidedButton* a_ = nullptr;
    TavrixElidedButton* b_ = nullptr;
    QComboBox* picker_ = nullptr;
    QLabel* noCandidates_ = nullptr;
    QLabel* levelIcon_ = nullptr;
    QLabel* level_ = nullptr;
    QLabel* error_ = nullptr;
};

}  // namespace tavrix
