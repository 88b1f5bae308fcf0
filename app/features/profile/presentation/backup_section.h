#pragma once

#include "core/state/provider_container.h"

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

namespace tavrix {

// The backup card at the foot of the profile: when the last backup was made, "Fazer backup" and
// "Restaurar" (after a confirmation). Both are disabled while either runs. Results and failures
// are told through `notice`.
class BackupSection : public QFrame {
    Q_OBJECT
public:
    explicit BackupSection(ProviderContainer& container, QWidget* parent = nullptr);

    QPushButton* backupButton() const { return backup_; }
    QPushButton* restoreButton() const { return restore_; }
    QLabel* timeLabel() const { return time_; }

signals:
    // A snack bar text for the page.
    void notice(const QString& text);

private:
    void retranslate();
    void doBackup();
    void confirmRestore();

    ProviderContainer& container_;
    ProviderSubscription stringsWatch_;
    ProviderSubscription statusWatch_;
    ProviderSubscription actionsWatch_;
    QLabel* title_ = nullptr;
    QLabel* caption_ = nullptr;
    QLabel* time_ = nullptr;
    QLabel* sync_ = nullptr;
    QPushButton* backup_ = nullptr;
    QPushButton* restore_ = nullptr;
};

}  // namespace tavrix
