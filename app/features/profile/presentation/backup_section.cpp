/*
 * Draws a card with the time of the last backup and two buttons that start a backup or, after a
 * confirmation, a restore. The work is handed to the shared TavrixBackupActions object, whose
 * busyChanged signal drives the enabled state of both buttons. The outcome comes back through a
 * callback as an error text, empty on success, and leaves the section as a notice signal. The time
 * shown does not come from that callback but from the status provider, whose watch runs
 * retranslate().
 */
#include "features/profile/presentation/backup_section.h"

#include "design_system/tavrix_kept_place.h"
#include "design_system/tavrix_theme.h"
#include "features/profile/application/tavrix_backup_actions.h"
#include "features/profile/application/tavrix_backup_providers.h"
#include "features/profile/domain/tavrix_profile_dates.h"
#include "l10n/tavrix_locale_providers.h"
#include "page_kit/profile_texts.h"
#include "page_kit/profile_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrix {

BackupSection::BackupSection(ProviderContainer& container, QWidget* parent) : QFrame(parent), container_(container) {
    const auto& palette = TavrixTheme::dark().palette();
    setObjectName(QStringLiteral("backupSection"));
    setAttribute(Qt::WA_StyledBackground);
    // The selector names this one object, so the background and the rounded corners do not spread
    // to the labels and buttons inside it.
    setStyleSheet(QStringLiteral("#backupSection { background: %1; border-radius: 16px; }").arg(palette.surface.name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    title_ = profileSectionTitle(this, QStringLiteral("backupTitle"));
    column->addWidget(title_);
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("backupCaption"));
    TavrixTheme::setTextRole(caption_, TavrixTextRole::bodyMedium);
    column->addWidget(caption_);
    time_ = new QLabel(this);
    time_->setObjectName(QStringLiteral("backupTime"));
    TavrixTheme::setTextRole(time_, TavrixTextRole::bodyLarge);
    column->addWidget(time_);
    sync_ = new QLabel(this);
    sync_->setObjectName(QStringLiteral("backupSync"));
    sync_->setWordWrap(true);
    TavrixTheme::setTextRole(sync_, TavrixTextRole::bodyMedium);
    column->addWidget(sync_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    backup_ = profileFilledButton(this, QStringLiteral("backupNowButton"), palette.primary);
    restore_ = profileOutlinedButton(this, QStringLiteral("restoreButton"), palette.mainText);
    buttons->addWidget(backup_, 1);
    buttons->addWidget(restore_, 1);
    column->addSpacing(4);
    column->addLayout(buttons);

    connect(backup_, &QPushButton::clicked, this, [this] { doBackup(); });
    connect(restore_, &QPushButton::clicked, this, [this] { confirmRestore(); });
    auto actions = container_.read(tavrixBackupActionsProvider);
    actionsWatch_ = container_.watch(tavrixBackupActionsProvider);
    // Both buttons follow the same flag, so a running backup disables the restore button too, and
    // the other way round.
    auto followBusy = [this](bool busy) {
        tavrixSetEnabledKeepingFocus(backup_, !busy);
        tavrixSetEnabledKeepingFocus(restore_, !busy);
    };
    connect(actions.get(), &TavrixBackupActions::busyChanged, this, followBusy);
    // The signal tells only of later changes. Reading the state once lets a section created during
    // a running backup start with its buttons disabled.
    followBusy(actions->busy());

    stringsWatch_ = container_.watch(tavrixStringsProvider, [this] { retranslate(); });
    statusWatch_ = container_.watch(tavrixBackupStatusProvider, [this] { retranslate(); });
    retranslate();
}

// Serves a new backup status as well as a new language, because the time line depends on both: its
// value comes from the status and its word for today from the texts.
void BackupSection::retranslate() {
    const auto strings = container_.read(tavrixStringsProvider);
    const auto& texts = tavrixProfileTexts(strings->locale());
    profileSetText(title_, texts.backupTitle);
    profileSetText(caption_, texts.lastBackupCaption);
    const auto status = container_.read(tavrixBackupStatusProvider);
    profileSetText(time_, status->lastBackupAt ? formatTavrixDateTime(*status->lastBackupAt, texts.todayWord)
                                               : texts.noBackupYet);
    profileSetText(sync_, texts.syncSoon);
    profileSetText(backup_, texts.doBackup);
    profileSetText(restore_, texts.restore);
}

void BackupSection::doBackup() {
    // The backup may finish after the section is destroyed. The QPointer is null by then, and the
    // callback returns before it touches anything.
    QPointer<BackupSection> self(this);
    container_.read(tavrixBackupActionsProvider)->backup(container_, [self](QString error) {
        if (!self) return;
        // Read on completion and not at the click, so the notice uses the language in force when
        // the backup ends.
        const auto strings = self->container_.read(tavrixStringsProvider);
        emit self->notice(error.isEmpty() ? strings->backupDone() : strings->backupFailed().arg(error));
    });
}

void BackupSection::confirmRestore() {
    // No dialog opens while a backup or a restore is running.
    if (container_.read(tavrixBackupActionsProvider)->busy()) return;
    const auto strings = container_.read(tavrixStringsProvider);
    QPointer<BackupSection> self(this);
    openProfileConfirmDialog(this, QStringLiteral("restoreConfirm"), strings->restoreConfirmTitle(),
                             strings->restoreConfirmBody(), strings->cancel(), strings->confirm(), [self](bool yes) {
                                 // Time passes twice here, first until the dialog is answered and
                                 // then until the restore ends. The section may go away in either
                                 // wait, so each callback tests self again. A refusal ends here
                                 // without a notice.
                                 if (!yes || !self) return;
                                 self->container_.read(tavrixBackupActionsProvider)
                                     ->restore(self->container_, [self](QString error) {
                                         if (!self) return;
                                         const auto now = self->container_.read(tavrixStringsProvider);
                                         emit self->notice(error.isEmpty() ? now->restoreDone()
                                                                           : now->restoreFailed().arg(error));
                                     });
                             });
}

}  // namespace tavrix
