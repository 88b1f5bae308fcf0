#include "features/cabinets/infrastructure/tavrix_cabinet_ir_loads.h"

#include "core/queue/serial_queue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <utility>

namespace tavrix {

TavrixCabinetIrLoads::TavrixCabinetIrLoads()
    : outstanding_(std::make_shared<std::atomic<int>>(0)), steps_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

TavrixCabinetIrLoads::~TavrixCabinetIrLoads() { queue_.reset(); }

void TavrixCabinetIrLoads::post(QObject* context, Work work) {
    if (!queue_) queue_ = std::make_unique<SerialQueue>("cabinet_irs");
    ++*outstanding_;
    queue_->post([outstanding = outstanding_, steps = steps_, guard = QPointer<QObject>(context),
                  guarded = context != nullptr, work = std::make_shared<Work>(std::move(work))]() mutable {
        std::function<void()> answer = (*work) ? (*work)() : std::function<void()>();
        ++*steps;
        // Every answer goes through the app object, so answers keep the order of their file work
        // whatever page asked; one whose page has closed is dropped on arrival.
        QObject* app = QCoreApplication::instance();
        if (!app) {
            --*outstanding;
            return;
        }
        QMetaObject::invokeMethod(
            app,
            [outstanding, steps, guard, guarded, work = std::move(work), answer = std::move(answer)] {
                if (answer && (!guarded || guard)) answer();
                ++*steps;
                --*outstanding;  // after the answer, which may have asked for more
            },
            Qt::QueuedConnection);
    });
}

void TavrixCabinetIrLoads::waitForIdle() {
    // An answer may ask for more (the start-up's next step), so go round until nothing is left.
    while (outstanding_->load() > 0) {
        if (queue_) queue_->drain();
        QCoreApplication::sendPostedEvents();
    }
}

std::optional<QString> TavrixCabinetIrLoads::loadedId() const {
    std::lock_guard lock(loadedMutex_);
    return loadedId_;
}

void TavrixCabinetIrLoads::noteLoaded(const QString& id) {
    std::lock_guard lock(loadedMutex_);
    loadedId_ = id;
}

const Provider<TavrixCabinetIrLoads> tavrixCabinetIrLoadsProvider(
    "tavrixCabinetIrLoadsProvider", ProviderLifetime::keepAlive,
    [](ProviderRef&) { return std::make_shared<TavrixCabinetIrLoads>(); });

}  // namespace tavrix
