// What a screen reader finds of the design system's pieces through Qt's accessibility interface:
// the snack bar as an alert announced when it shows, the drop-down named by its caption with its
// shown item as value, and a sheet named by its title.
#include "design_system/tavrix_accessible.h"
#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_sheet.h"
#include "page_kit/tavrix_pack_snack_bar.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

#include <vector>

namespace tavrix {
namespace {

// Records the alerts sent while it lives.
class AccessibleAlertLog {
public:
    AccessibleAlertLog() {
        setTavrixAlertWatcher([this](QWidget* widget) { alerts.push_back(widget); });
    }
    ~AccessibleAlertLog() { setTavrixAlertWatcher({}); }
    std::vector<QWidget*> alerts;
};

TEST(TavrixAccessibleTest, TheSnackBarIsAnAlertAnnouncedEachTimeItShows) {
    QWidget page;
    page.resize(800, 600);
    page.show();
    auto* notice = new TavrixNotice(&page);
    AccessibleAlertLog log;
    notice->showFor(QStringLiteral("Preset salvo"));
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(notice);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::AlertMessage);
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Preset salvo"));
    EXPECT_FALSE(read->state().invisible);
    notice->showFor(QStringLiteral("Preset apagado"));
    EXPECT_EQ(log.alerts, (std::vector<QWidget*>{notice, notice}));
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Preset apagado"));
}

TEST(TavrixAccessibleTest, ThePackSnackBarIsAnAlertAnnouncedWhenItShows) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    AccessibleAlertLog log;
    TavrixPackSnackBar* bar = TavrixPackSnackBar::show(&window, QStringLiteral("Pack exportado"), 4000);
    ASSERT_NE(bar, nullptr);
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::AlertMessage);
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Pack exportado"));
    EXPECT_EQ(log.alerts, std::vector<QWidget*>{bar});
}

// On Linux the toolkit names a drop-down by its current item: two device lists both read
// "Automático (padrão)". The caption names it, by accessible name or by a label that is its buddy.
TEST(TavrixAccessibleTest, ADropDownIsNamedByItsCaptionAndValuedByItsItem) {
    const struct {
        const char* how;
        bool accessibleName;
        bool buddy;
        const char* name;
    } cases[] = {
        {"accessible name", true, false, "Audio Input"},
        {"buddy label", false, true, "Audio Input"},
        {"no caption", false, false, "Automático (padrão)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        QWidget row;
        auto* layout = new QHBoxLayout(&row);
        auto* caption = new QLabel(QStringLiteral("Audio Input"), &row);
        auto* box = new TavrixComboBox(&row);
        layout->addWidget(caption);
        layout->addWidget(box);
        box->addItems({QString::fromUtf8("Automático (padrão)"), QStringLiteral("Microfone (USB Audio)")});
        if (c.accessibleName) box->setAccessibleName(QStringLiteral("Audio Input"));
        if (c.buddy) caption->setBuddy(box);
        row.show();
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(box);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::ComboBox);
        EXPECT_EQ(read->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_EQ(read->text(QAccessible::Value), QString::fromUtf8("Automático (padrão)"));
        box->setCurrentIndex(1);
        EXPECT_EQ(read->text(QAccessible::Value), QStringLiteral("Microfone (USB Audio)"));
        // Its list stays its child, and its menu opens by its action.
        ASSERT_EQ(read->childCount(), 1);
        EXPECT_EQ(read->child(0)->object(), box->view());
        ASSERT_NE(read->actionInterface(), nullptr);
        read->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        EXPECT_TRUE(box->view()->isVisible());
        box->hidePopup();
    }
}

TEST(TavrixAccessibleTest, ASheetIsNamedByItsContentsTitle) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    for (const bool draggable : {false, true}) {
        SCOPED_TRACE(draggable);
        auto* content = new QWidget;
        content->setWindowTitle(QStringLiteral("TROCAR BANK"));
        QPointer<QDialog> sheet = draggable ? openTavrixDraggableSheet(&window, content, {}, {})
                                            : openTavrixSheet(&window, content, 0.5, {});
        ASSERT_NE(sheet, nullptr);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(sheet.data());
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("TROCAR BANK"));
        sheet->close();
        testing::spinEventLoop();
    }
}

}  // namespace
}  // namespace tavrix
