#pragma once

#include <QWidget>

class QToolButton;

namespace tavrix {

class AppRouter;

// The page of "/credits". Placeholder: its header (the back arrow goes to "/profile"); the credits
// work adds the introduction, the sections and the footer. Watches nothing.
class CreditsScreen : public QWidget {
    Q_OBJECT
public:
    explicit CreditsScreen(AppRouter& router, QWidget* parent = nullptr);

    QToolButton* backButton() const { return back_; }

private:
    QToolButton* back_ = nullptr;
};

}  // namespace tavrix
