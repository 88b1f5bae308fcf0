#pragma once

#include "core/state/provider.h"

#include <QObject>
#include <QString>

#include <functional>

namespace tavrix {

class ProviderContainer;

// The backup and restore the profile's buttons start, one at a time across the page: while one
// runs, another tap is refused, so the backup card, the backup section and restore never overlap.
// UI thread.
class TavrixBackupActions : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(QString error)>;  // empty on success

    bool busy() const { return busy_; }
    // False, and nothing started, while an action runs. On success the backup status is read
    // again.
    bool backup(ProviderContainer& container, Done done);
    // A half-done restore keeps what it restored, so the preset and show lists are read again
    // whatever the outcome.
    bool restore(ProviderContainer& container, Done done);

signals:
    void busyChanged(bool busy);

private:
    void setBusy(bool busy);

    bool busy_ = false;
};

// Kept.
extern const Provider<TavrixBackupActions> tavrixBackupActionsProvider;

}  // namespace tavrix
