// The bank picker as a screen reader finds it through Qt's accessibility interface: a sheet named
// by its title whose banks are buttons named by the bank, pressed by their action or by a key.
#include "core/prefs/preference_store.h"
#include "features/live_deck/presentation/tavrix_bank_picker_sheet.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDialog>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

namespace tavrix {
namespace {

class BankPickerReadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        window.resize(1024, 700);
        window.show();
        contents = factoryBankContentsForPlatform();
        ASSERT_FALSE(contents.empty());
        openSheet();
    }
    void TearDown() override {
        if (sheet) sheet->close();
        testing::spinEventLoop();
    }
    void openSheet() {
        sheet = nullptr;
        showTavrixBankPickerSheet(
            &window, contents.front().bank.id, contents,
            [this](const TavrixFactoryBankContent& chosen) { chosenNames.push_back(chosen.bank.name); }, {}, store,
            [this](QDialog* shown) { sheet = shown; });
        testing::spinEventLoop();
        ASSERT_NE(sheet, nullptr);
        content = sheet->findChild<TavrixBankPickerSheet*>();
        ASSERT_NE(content, nullptr);
        ASSERT_FALSE(content->factoryRows().empty());
    }

    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    QWidget window;
    std::vector<TavrixFactoryBankContent> contents;
    QPointer<QDialog> sheet;
    TavrixBankPickerSheet* content = nullptr;
    std::vector<QString> chosenNames;
};

TEST_F(BankPickerReadingTest, TheSheetIsNamedByItsTitle) {
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(sheet.data());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text(QAccessible::Name), QStringLiteral("TROCAR BANK"));
}

TEST_F(BankPickerReadingTest, EachBankIsAButtonNamedByTheBank) {
    for (size_t i = 0; i < content->factoryRows().size(); ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(content->factoryRows()[i]);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->role(), QAccessible::Button);
        EXPECT_EQ(row->text(QAccessible::Name), contents[i].bank.name);
        EXPECT_TRUE(row->state().focusable);
        ASSERT_NE(row->actionInterface(), nullptr);
        EXPECT_TRUE(row->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }
}

// The current bank's check mark is a state a screen reader hears, not a glyph it never meets.
TEST_F(BankPickerReadingTest, TheCurrentBankReadsChecked) {
    for (size_t i = 0; i < content->factoryRows().size(); ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(content->factoryRows()[i]);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->state().checked, i == 0);
        EXPECT_EQ(row->state().checkable, i == 0);
    }
}

// The press action and Space or Enter on the focused row choose the bank, as a tap does.
TEST_F(BankPickerReadingTest, PressingABankChoosesIt) {
    const struct {
        const char* how;
        Qt::Key key;  // Qt::Key_unknown: the press action
    } cases[] = {{"action", Qt::Key_unknown}, {"space", Qt::Key_Space}, {"enter", Qt::Key_Return}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        if (!sheet || !sheet->isVisible()) openSheet();
        const size_t last = content->factoryRows().size() - 1;
        TavrixBankPickerRow* row = content->factoryRows()[last];
        chosenNames.clear();
        if (c.key == Qt::Key_unknown) {
            QAccessible::queryAccessibleInterface(row)->actionInterface()->doAction(
                QAccessibleActionInterface::pressAction());
        } else {
            row->setFocus();
            QTest::keyClick(row, c.key);
        }
        testing::spinEventLoop();
        EXPECT_EQ(chosenNames, std::vector<QString>{contents[last].bank.name});
        EXPECT_TRUE(!sheet || !sheet->isVisible());
    }
}

}  // namespace
}  // namespace tavrix
