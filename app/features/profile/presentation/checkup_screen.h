#pragma once

#include "core/state/provider_container.h"

#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tavrix {

class AppRouter;

// The pre-show check-up page: the overall banner, one row per check ("Resolver" goes to the
// settings page) and the note. The refresh button runs every check again.
class CheckupScreen : public QWidget {
    Q_OBJECT
public:
    CheckupScreen(ProviderContainer& container, AppRouter& router, QWidget* parent = nullptr);

    QToolButton* refreshButton() const { return refresh_; }

private:
    void rebuild();

    ProviderContainer& container_;
    AppRouter& router_;
    ProviderSubscription stringsWatch_;
    ProviderSubscription reportWatch_;
    QLabel* title_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
};

}  // namespace tavrix
