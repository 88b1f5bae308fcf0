/*
 * Holds an optional show id in memory and writes selections to the preference store, if there is
 * one; a queued restore reads the id back.
 */
#include "features/songs/application/active_show_id_notifier.h"

#include "core/prefs/preference_store.h"

#include <QMetaObject>
#include <QPointer>

namespace tavrix {

ActiveShowIdNotifier::ActiveShowIdNotifier(std::shared_ptr<PreferenceStore> store, std::function<void()> onChange)
    : store_(std::move(store)), onChange_(std::move(onChange)) {
    QPointer<ActiveShowIdNotifier> self(this);
    // Queued, so the creator can connect to changed before a stored id is announced.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->restore();
        },
        Qt::QueuedConnection);
}

void ActiveShowIdNotifier::setState(std::optional<qint64> id) {
    // Selecting 7 twice notifies once, though select still stores it twice.
    if (id == state_) return;
    state_ = id;
    emit changed();
    if (onChange_) onChange_();
}

void ActiveShowIdNotifier::select(qint64 showId, std::function<void(bool ok)> stored) {
    selected_ = true;
    setState(showId);
    if (store_) {
        store_->setInt(kKey, showId, std::move(stored));
    } else if (stored) {
        // With no store, the callback gets false before select returns.
        stored(false);
    }
}

void ActiveShowIdNotifier::restore() {
    if (!store_ || selected_) return;
    if (const auto id = store_->getInt(kKey)) setState(*id);
}

}  // namespace tavrix
