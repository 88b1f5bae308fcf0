#pragma once

#include <QLabel>

class QFrame;
class QTimer;

namespace tavrix {

// A short notice at the bottom of a page (the app's snack bar): shown with its text, hidden again
// after its time.
class TavrixNotice : public QLabel {
    Q_OBJECT
public:
    explicit TavrixNotice(QWidget* parent = nullptr);
    void showFor(const QString& text, int ms = 4000);

private:
    QTimer* hideTimer_ = nullptr;
};

// A card frame in the theme's card style with the given inner spacing.
QFrame* tavrixCard(QWidget* parent, int padding = 16);

}  // namespace tavrix
