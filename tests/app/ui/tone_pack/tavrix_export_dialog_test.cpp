// The export dialog as a player types into it: where the keys go when it opens, and how much of
// the sound's name it takes.
#include "features/tone_pack/domain/tavrix_pack_rules.h"
#include "page_kit/tavrix_pack_dialogs.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <optional>
#include <vector>

namespace tavrix {
namespace {

// Drives the export dialog with real key events and checks the title it passes to its save
// callback and keeps as its choice. The helper finds the name field by its accessible name, so
// both tests depend on that label. The first test goes through the active window and the focus
// system; the second sends keys straight to the field of a dialog it never shows, so its limits
// and counter do not depend on focus.
QLineEdit* exportDialogNameField(TavrixExportDialog& dialog) {
    for (auto* edit : dialog.findChildren<QLineEdit*>()) {
        if (edit->accessibleName() == QStringLiteral("Nome do som")) return edit;
    }
    return nullptr;
}

TEST(TavrixExportDialogKeysTest, TheKeysTypedOnOpeningNameTheSoundAndReturnSavesIt) {
    QWidget window;
    window.resize(1024, 680);
    window.show();
    // Declared before the dialog, because the save callback holds a reference to it for as long as
    // the dialog lives.
    std::vector<QString> saved;
    TavrixExportDialog dialog(QStringLiteral("Lead Cremoso"), {}, &window,
                              [&saved](QWidget*, const TavrixExportChoice& choice) {
                                  saved.push_back(choice.title);
                                  // True reports the save as done, which lets the dialog close and
                                  // keep its choice.
                                  return true;
                              });
    dialog.open();
    // Focus settles only once the window is active, so the focus check below has to wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 120000));
    QLineEdit* name = exportDialogNameField(dialog);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), name);
    // Through the window, as the keyboard's keys come.
    for (const char key : std::string("Solo Final")) QTest::keyClick(dialog.windowHandle(), key);
    // The field opened with "Lead Cremoso", so the exact match shows that the first key replaced
    // the proposed name instead of adding to it.
    EXPECT_EQ(name->text(), QStringLiteral("Solo Final"));
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
    testing::spinEventLoop();
    EXPECT_EQ(saved, std::vector<QString>{QStringLiteral("Solo Final")});
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_TRUE(dialog.choice().has_value());
    EXPECT_EQ(dialog.choice()->title, QStringLiteral("Solo Final"));
}

TEST(TavrixExportDialogKeysTest, TheNameTakesWhatThePackKeepsAndCountsItAsTyped) {
    const QString longName =
        QStringLiteral("Timbre_do_Show_de_Domingo_Mesa_Rectifier_4x12_V30_SM57_CapEdge_1in_48k_Versao_Fin");
    ASSERT_EQ(longName.size(), 81);
    const struct {
        const char* what;
        QString preset;
        QString typed;  // at the end of the name
        QString name;
        QString count;
    } cases[] = {
        {"a short name", QStringLiteral("Lead Cremoso"), QString(), QStringLiteral("Lead Cremoso"),
         QStringLiteral("12/40")},
        {"a short name typed on", QStringLiteral("Lead"), QStringLiteral(" Solo"), QStringLiteral("Lead Solo"),
         QStringLiteral("9/40")},
        {"a preset's name longer than a pack's", longName, QString(), longName.left(40), QStringLiteral("40/40")},
        {"typed past the limit", QStringLiteral("Lead"), QString(50, QLatin1Char('x')),
         QStringLiteral("Lead") + QString(36, QLatin1Char('x')), QStringLiteral("40/40")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TavrixExportDialog dialog(c.preset, {}, nullptr);
        QLineEdit* name = exportDialogNameField(dialog);
        ASSERT_NE(name, nullptr);
        auto* count = dialog.findChild<QLabel*>(QStringLiteral("packExportNameCount"));
        ASSERT_NE(count, nullptr);
        // Puts the cursor at the end without selecting, so typing adds to the name: "Lead" and "
        // Solo" make 9 characters. Of 50 typed after "Lead" only 36 fit, since 4 + 36 reaches the
        // limit of 40.
        name->end(false);
        QTest::keyClicks(name, c.typed);
        EXPECT_EQ(name->text(), c.name);
        EXPECT_EQ(count->text(), c.count);
        EXPECT_EQ(count->accessibleName(), c.count);
        // Nothing shown in the field is cut away in the pack.
        EXPECT_EQ(QString::fromStdString(TavrixPackRules::cleanName(name->text().toStdString())), c.name);
    }
}

}  // namespace
}  // namespace tavrix
