#pragma once

#include "l10n/tavrix_count_text.h"
#include "l10n/tavrix_locale.h"

#include <QString>

namespace tavrix {

// The texts the profile pages carry themselves, beside the string table, in one language.
struct TavrixProfileTexts {
    // Header and quick cards.
    QString subtitle, pillReady, pillAttention, pillProblem;
    QString editNameTitle, editNameHint, save, cancel;
    QString lastSetlistTitle, noneYet, open, lastPresetTitle, noPresetYet;
    QString backupCardTitle, noBackupYet, backupNow, todayWord;
    // Backup section.
    QString backupTitle, lastBackupCaption, syncSoon, doBackup, restore;
    // Shows.
    QString nextShowTitle, noShowScheduled, scheduleDate, songsWord, prepareForShow;
    QString setlistAvailable, presetsAvailable, equipmentConfigured;
    QString mySetlists, viewAll, noSetlistsYet;
    // Show songs sheet and schedule dialog.
    QString sheetHint, noSongBoard, confirm;
    // The date picker's month arrows, which the calendar leaves unnamed.
    QString previousMonth, nextMonth;
    // The singular of songsWord, and the language the texts are in.
    QString songWord;
    TavrixLocale locale = TavrixLocale::pt;

    // "<count> <word>", the word agreeing with the count.
    QString songCount(int count) const { return tavrixCountText(count, songWord, songsWord, locale); }
};

const TavrixProfileTexts& tavrixProfileTexts(TavrixLocale locale);

// The waiting value, the same in every language.
inline const QString kTavrixWaiting = QStringLiteral("…");

}  // namespace tavrix
