#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavrix {

class PreferenceStore;

// The show the player is working on, remembered across runs under
// "tavrix_music_active_show_id_v1". Absent at first; nothing clears it. UI thread.
class ActiveShowIdNotifier : public QObject {
    Q_OBJECT
public:
    static inline const QString kKey = QStringLiteral("tavrix_music_active_show_id_v1");

    // Starts `_restore` on the next turn of the event loop, without waiting for it.
    explicit ActiveShowIdNotifier(std::shared_ptr<PreferenceStore> store, std::function<void()> onChange = {});

    std::optional<qint64> state() const { return state_; }

    // Sets the state (watchers see it at once), then stores the id; `stored` runs once written.
    void select(qint64 showId, std::function<void(bool ok)> stored = {});

    // `_restore`: the stored id becomes the state, unless a show was selected in the meantime
    // (the stored id is then older than the player's choice).
    void restore();

signals:
    void changed();

private:
    void setState(std::optional<qint64> id);

    std::shared_ptr<PreferenceStore> store_;
    std::function<void()> onChange_;
    std::optional<qint64> state_;
    bool selected_ = false;
};

}  // namespace tavrix
