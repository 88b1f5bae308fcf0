#pragma once

#include <QLabel>
#include <QPointer>

class QFrame;
class QTimer;

namespace tavrix {

// A short notice at the bottom of a page (the app's snack bar): shown with its text, hidden again
// after its time. A screen reader meets an alert, announced each time it shows.
class TavrixNotice : public QLabel {
    Q_OBJECT
public:
    explicit TavrixNotice(QWidget* parent = nullptr);
    void showFor(const QString& text, int ms = 4000);

    // Floats the notice over its parent, centred with its bottom just above anchor (a widget under
    // the same parent), instead of taking a place in a layout: showing it moves nothing on the page.
    void floatAbove(QWidget* anchor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A page may tell a notice before it is laid out and shown (from its constructor): the page's
    // resizes then come while the notice is not yet visible, so it places itself as it shows.
    void showEvent(QShowEvent* event) override;

private:
    void place();

    QTimer* hideTimer_ = nullptr;
    QPointer<QWidget> anchor_;
};

// A card frame in the theme's card style with the given inner spacing.
QFrame* tavrixCard(QWidget* parent, int padding = 16);

}  // namespace tavrix
