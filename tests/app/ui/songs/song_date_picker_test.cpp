// The show date picker wears the app's dialog panel and buttons, not the toolkit's grey boxes.
#include "design_system/tavrix_theme.h"
#include "features/songs/presentation/song_page_parts.h"
#include "support/app_theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPushButton>
#include <QTimer>

namespace tavrix {
namespace {

// Opens the modal date picker, then grabs the panel and its buttons as images and checks their
// colours pixel by pixel. The call that shows the picker blocks, so a timer set beforehand does
// the looking and then dismisses the dialog.
int songDatePickerPixelsOf(const QImage& image, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        // rgb() reports full alpha for any colour, so transparency plays no part in the match.
        for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y).rgb() == colour.rgb() ? 1 : 0;
    }
    return n;
}

TEST(SongDatePicker, ThePanelHasAnEdgeAndTheButtonsAreTheAppsOwn) {
    const testing::ScopedAppTheme theme;
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    const QDate today(2026, 5, 10);
    bool seen = false;
    const auto look = [&](QDialog* dialog) {
        ASSERT_EQ(dialog->objectName(), QStringLiteral("songDatePicker"));
        seen = true;
        const QImage shot = dialog->grab().toImage();
        // At mid-height, x = 6 must be panel surface while x = 0 must differ, which proves that an
        // edge is drawn.
        EXPECT_EQ(shot.pixelColor(6, shot.height() / 2).rgb(), palette.surface.rgb());
        EXPECT_NE(shot.pixelColor(0, shot.height() / 2).rgb(), palette.surface.rgb());
        QPushButton* ok = nullptr;
        QPushButton* cancel = nullptr;
        for (auto* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("OK")) ok = button;
            if (button->text() == QStringLiteral("CANCELAR")) cancel = button;
        }
        ASSERT_NE(ok, nullptr);
        ASSERT_NE(cancel, nullptr);
        // OK filled in the accent, CANCELAR as text in the main colour on the panel.
        const QImage okShot = ok->grab().toImage();
        EXPECT_GT(songDatePickerPixelsOf(okShot, palette.primary), okShot.width() * okShot.height() / 2);
        const QImage cancelShot = cancel->grab().toImage();
        EXPECT_EQ(songDatePickerPixelsOf(cancelShot, palette.primary), 0);
        EXPECT_GT(songDatePickerPixelsOf(cancelShot, palette.mainText), 0);
        EXPECT_GE(ok->height(), 36);
    };
    // Must be queued before the picker opens, as it fires inside the dialog's own event loop. A
    // failed check in look returns from look alone, so reject() still runs and the blocked call
    // ends.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        look(dialog);
        dialog->reject();
    });
    EXPECT_EQ(pickSongDateInCalendar(nullptr, today, today.addYears(1), today), std::nullopt);
    // Without this, the test could pass with none of the checks in look having run.
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace tavrix
