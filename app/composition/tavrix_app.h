#pragma once

#include "core/state/provider_container.h"

#include <QWidget>

#include <memory>

namespace tavrix {

class AppRouter;
class AppShell;

inline constexpr const char* kTavrixAppTitle = "TAVRIX Rigwerk  Gig & Sound Station";
// The smallest window at which every page shows its texts whole; the window does not shrink below.
inline constexpr int kTavrixMinimumWidth = 1024;
inline constexpr int kTavrixMinimumHeight = 680;

// The root view: the window with the app title, the shell and the router's pages, each wrapped in
// the incoming pack gate.
class TavrixApp : public QWidget {
    Q_OBJECT
public:
    explicit TavrixApp(ProviderContainer& container, QWidget* parent = nullptr);
    ~TavrixApp() override;

    AppRouter& router() const { return *router_; }
    AppShell& shell() const { return *shell_; }

private:
    std::shared_ptr<AppRouter> router_;
    AppShell* shell_ = nullptr;
};

}  // namespace tavrix
