#include "features/tone_pack/presentation/tavrix_incoming_pack_gate.h"

#include "core/router/app_router.h"

#include <QVBoxLayout>

namespace tavrix {

TavrixIncomingPackGate::TavrixIncomingPackGate(AppRouter& router, QWidget* child, QWidget* parent)
    : QWidget(parent), router_(router) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child == nullptr) {
        child = new QWidget(this);
        child->setFixedSize(0, 0);
    }
    child_ = child;
    layout->addWidget(child_);
}

}  // namespace tavrix
