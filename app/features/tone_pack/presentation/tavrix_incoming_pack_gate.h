#pragma once

#include <QWidget>

namespace tavrix {

class AppRouter;

// Put around every routed page by the root view. Placeholder: shows the child unchanged; the tone
// pack work makes it watch for incoming packs.
class TavrixIncomingPackGate : public QWidget {
    Q_OBJECT
public:
    // A null child becomes an empty box of zero size.
    TavrixIncomingPackGate(AppRouter& router, QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return child_; }

private:
    AppRouter& router_;
    QWidget* child_ = nullptr;
};

}  // namespace tavrix
