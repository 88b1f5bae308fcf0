#pragma once

#include "features/profile/infrastructure/tavrix_favorite_preset_store.h"
#include "features/profile/infrastructure/tavrix_musician_profile_store.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tavrix {

// The profile's observable state. Each starts from its construction state and loads the stored
// value on the next turn of the event loop, so the first frame shows the default. `onChange` (the
// provider's notifier) and `changed` follow every new state. UI thread.

class TavrixMusicianNameNotifier : public QObject {
    Q_OBJECT
public:
    explicit TavrixMusicianNameNotifier(std::shared_ptr<TavrixMusicianProfileStore> store,
                                        std::function<void()> onChange = {});
    const QString& state() const { return state_; }
    // Stores the name, then shows what reads back (a blank name shows the default).
    void setName(const QString& name);
    // `_load`.
    void load();

signals:
    void changed();

private:
    void setState(const QString& name);

    std::shared_ptr<TavrixMusicianProfileStore> store_;
    std::function<void()> onChange_;
    QString state_ = TavrixMusicianProfileStore::kDefaultName;
};

class TavrixMusicianPhotoNotifier : public QObject {
    Q_OBJECT
public:
    explicit TavrixMusicianPhotoNotifier(std::shared_ptr<TavrixMusicianProfileStore> store,
                                         std::function<void()> onChange = {});
    const std::optional<QString>& state() const { return state_; }
    // False with `error` set when the copy failed; the state then stays as it was.
    bool setPhoto(const QString& sourcePath, QString* error = nullptr);
    void removePhoto();
    void load();

signals:
    void changed();

private:
    void setState(std::optional<QString> path);

    std::shared_ptr<TavrixMusicianProfileStore> store_;
    std::function<void()> onChange_;
    std::optional<QString> state_;
};

class TavrixFavoritesNotifier : public QObject {
    Q_OBJECT
public:
    explicit TavrixFavoritesNotifier(std::shared_ptr<TavrixFavoritePresetStore> store,
                                     std::function<void()> onChange = {});
    // In the order the ids were marked.
    const QStringList& state() const { return state_; }
    bool contains(const QString& id) const { return state_.contains(id); }
    // Answers what the store answered; the state is replaced, never changed in place.
    bool toggle(const QString& id);
    void load();

signals:
    void changed();

private:
    void setState(QStringList ids);

    std::shared_ptr<TavrixFavoritePresetStore> store_;
    std::function<void()> onChange_;
    QStringList state_;
};

}  // namespace tavrix
