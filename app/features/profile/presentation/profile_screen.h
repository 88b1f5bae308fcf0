#pragma once

#include "core/state/provider_container.h"

#include <QWidget>

class QPushButton;

namespace tavrix {

class AppRouter;

// The page of "/profile". Placeholder: only its settings entries (audio and language go to
// "/settings", about goes to "/credits") and "MEUS TIMBRES", which opens the all tones page; the
// profile work builds the rest.
class ProfileScreen : public QWidget {
    Q_OBJECT
public:
    ProfileScreen(ProviderContainer& container, AppRouter& router, QWidget* parent = nullptr);

private:
    void retranslate();

    ProviderContainer& container_;
    ProviderSubscription stringsWatch_;
    QPushButton* tones_ = nullptr;
    QPushButton* audio_ = nullptr;
    QPushButton* language_ = nullptr;
    QPushButton* about_ = nullptr;
};

}  // namespace tavrix
