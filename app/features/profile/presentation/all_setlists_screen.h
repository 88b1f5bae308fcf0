#pragma once

#include "core/state/provider_container.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tavrix {

class AppRouter;

// "MEUS SETLISTS": every show in upcoming order, each opening its songs sheet.
class AllSetlistsScreen : public QWidget {
    Q_OBJECT
public:
    AllSetlistsScreen(ProviderContainer& container, AppRouter& router, QWidget* parent = nullptr);

private:
    void rebuild();

    ProviderContainer& container_;
    AppRouter& router_;
    ProviderSubscription stringsWatch_;
    ProviderSubscription showsWatch_;
    QLabel* title_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
};

}  // namespace tavrix
