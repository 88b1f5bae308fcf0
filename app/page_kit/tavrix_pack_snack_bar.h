#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

namespace tavrix {

// The pack flows' snack bar: one per window, floating at its bottom, its text always plain. A new
// message replaces the one on show.
class TavrixPackSnackBar : public QFrame {
    Q_OBJECT
public:
    // Shows `text` for `ms` in the window of `context`, with an optional action button and close
    // icon; the action hides the bar before it runs.
    static TavrixPackSnackBar* show(QWidget* context, const QString& text, int ms, const QString& actionLabel = {},
                                    std::function<void()> action = {}, bool closeIcon = false);
    // Hides the bar on show in the window of `context`, if any.
    static void hideIn(QWidget* context);
    // The bar of that window while it shows, else null (tests).
    static TavrixPackSnackBar* shownIn(QWidget* context);

    QString text() const;
    QPushButton* actionButton() const { return action_; }
    QToolButton* closeButton() const { return close_; }
    int durationMs() const { return durationMs_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TavrixPackSnackBar(QWidget* window);
    void place();

    QLabel* label_ = nullptr;
    QPushButton* action_ = nullptr;
    QToolButton* close_ = nullptr;
    QTimer* timer_ = nullptr;
    QPointer<QWidget> page_;  // the bar floats at the bottom of this page, above a shell's bar
    std::function<void()> onAction_;
    int durationMs_ = 0;
};

}  // namespace tavrix
