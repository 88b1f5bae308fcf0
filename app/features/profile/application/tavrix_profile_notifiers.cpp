/*
 * Keeps the musician's name, photo and favourite presets as observable state on top of their
 * stores. A change goes to the store first and then through setState, which ignores an equal
 * value, and otherwise replaces the state before it emits changed() and calls onChange. Listeners
 * therefore see the new value when they are told.
 */
#include "features/profile/application/tavrix_profile_notifiers.h"

#include <QMetaObject>
#include <QPointer>

namespace tavrix {

namespace {

// The queued connection defers load() even on the same thread, so it runs after the constructor
// has finished and the owner has had a chance to connect to changed(). The QPointer covers a
// notifier destroyed in between.
template <typename Notifier>
void profileLoadSoon(Notifier* notifier) {
    QPointer<Notifier> self(notifier);
    QMetaObject::invokeMethod(
        notifier,
        [self] {
            if (self) self->load();
        },
        Qt::QueuedConnection);
}

}  // namespace

TavrixMusicianNameNotifier::TavrixMusicianNameNotifier(std::shared_ptr<TavrixMusicianProfileStore> store,
                                                       std::function<void()> onChange)
    : store_(std::move(store)), onChange_(std::move(onChange)) {
    profileLoadSoon(this);
}

void TavrixMusicianNameNotifier::load() { setState(store_->loadName()); }

void TavrixMusicianNameNotifier::setName(const QString& name) {
    store_->saveName(name);
    setState(store_->loadName());
}

void TavrixMusicianNameNotifier::setState(const QString& name) {
    if (name == state_) return;
    state_ = name;
    emit changed();
    if (onChange_) onChange_();
}

TavrixMusicianPhotoNotifier::TavrixMusicianPhotoNotifier(std::shared_ptr<TavrixMusicianProfileStore> store,
                                                         std::function<void()> onChange)
    : store_(std::move(store)), onChange_(std::move(onChange)) {
    profileLoadSoon(this);
}

void TavrixMusicianPhotoNotifier::load() { setState(store_->loadPhotoPath()); }

bool TavrixMusicianPhotoNotifier::setPhoto(const QString& sourcePath, QString* error) {
    const QString path = store_->savePhoto(sourcePath, error);
    if (path.isEmpty()) return false;
    setState(path);
    return true;
}

void TavrixMusicianPhotoNotifier::removePhoto() {
    store_->removePhoto();
    setState(std::nullopt);
}

void TavrixMusicianPhotoNotifier::setState(std::optional<QString> path) {
    if (path == state_) return;
    state_ = std::move(path);
    emit changed();
    if (onChange_) onChange_();
}

TavrixFavoritesNotifier::TavrixFavoritesNotifier(std::shared_ptr<TavrixFavoritePresetStore> store,
                                                 std::function<void()> onChange)
    : store_(std::move(store)), onChange_(std::move(onChange)) {
    profileLoadSoon(this);
}

void TavrixFavoritesNotifier::load() { setState(store_->loadAll()); }

bool TavrixFavoritesNotifier::toggle(const QString& id) {
    const bool added = store_->toggle(id);
    QStringList next = state_;
    // Removing first keeps an id from appearing twice and puts a newly marked one last: from a, b,
    // adding a gives b, a, and removing a gives b. A toggle before the first load works on an
    // empty list; the queued load() then brings in the stored one.
    next.removeAll(id);
    if (added) next.push_back(id);
    setState(std::move(next));
    return added;
}

void TavrixFavoritesNotifier::setState(QStringList ids) {
    if (ids == state_) return;
    state_ = std::move(ids);
    emit changed();
    if (onChange_) onChange_();
}

}  // namespace tavrix
