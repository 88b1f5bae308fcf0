// What a screen reader's actions do, through Qt's accessibility interfaces (as the platform's bus
// calls them): every action a checkable control offers, on every page of the accessibility walk and
// in the Live page's sheets, does what a tap does (the page hears of it); a choice made so is the one
// the page shows and keeps, the others unchecked; and the bottom bar's entries read as page tabs,
// the current one selected, whose press changes the page.
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/presets/domain/tavrix_preset_display_names.h"
#include "features/profile/application/tavrix_profile_notifiers.h"
#include "features/profile/application/tavrix_profile_providers.h"
#include "l10n/tavrix_locale_providers.h"
#include "ui/composition/players_app_fixture.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSignalSpy>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavrix {
namespace {

// The checkable buttons read under `node`, in the order a screen reader reads them.
void accessibilityActionsCheckables(QAccessibleInterface* node, std::vector<QAbstractButton*>& out, int depth) {
    if (!node || !node->isValid() || depth > 64 || node->state().invisible) return;
    auto* button = qobject_cast<QAbstractButton*>(node->object());
    if (button && button->isCheckable() && QAccessible::queryAccessibleInterface(button) == node) out.push_back(button);
    for (int i = 0; i < node->childCount(); ++i) accessibilityActionsCheckables(node->child(i), out, depth + 1);
}

std::vector<QAbstractButton*> accessibilityActionsCheckablesOf(QWidget* root) {
    std::vector<QAbstractButton*> out;
    accessibilityActionsCheckables(QAccessible::queryAccessibleInterface(root), out, 0);
    return out;
}

// Each control's name, with its place among those of the same name after the first.
std::vector<QString> accessibilityActionsKeys(const std::vector<QAbstractButton*>& controls) {
    std::vector<QString> keys;
    std::map<QString, int> seen;
    for (QAbstractButton* button : controls) {
        const QString name = QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
        const int place = seen[name]++;
        keys.push_back(place == 0 ? name : name + QStringLiteral(" #%1").arg(place + 1));
    }
    return keys;
}

QAbstractButton* accessibilityActionsFind(QWidget* root, const QString& key) {
    const std::vector<QAbstractButton*> controls = accessibilityActionsCheckablesOf(root);
    const std::vector<QString> keys = accessibilityActionsKeys(controls);
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return controls[i];
    }
    return nullptr;
}

// The one control read under `root` by `name` that offers actions.
QAccessibleInterface* accessibilityActionsNamed(QAccessibleInterface* node, const QString& name, int depth = 0) {
    if (!node || !node->isValid() || depth > 64 || node->state().invisible) return nullptr;
    if (node->text(QAccessible::Name) == name && node->actionInterface() &&
        !node->actionInterface()->actionNames().isEmpty())
        return node;
    for (int i = 0; i < node->childCount(); ++i) {
        if (QAccessibleInterface* found = accessibilityActionsNamed(node->child(i), name, depth + 1)) return found;
    }
    return nullptr;
}

// The action that marks a choice: the toggle of a checkable control, the press of a page tab.
QString accessibilityActionsChoosing(QAccessibleInterface* control) {
    const QStringList names = control->actionInterface()->actionNames();
    if (names.contains(QAccessibleActionInterface::toggleAction())) return QAccessibleActionInterface::toggleAction();
    return QAccessibleActionInterface::pressAction();
}

class AccessibilityActionsTest : public PlayersAppFixture {
public:
    QWidget* openLiveSheet(const char* opener) {
        closeSheets();
        app->router().go(QStringLiteral("/live"));
        settle();
        auto* button = app->shell().topPage()->findChild<QAbstractButton*>(QString::fromLatin1(opener));
        if (!button) return nullptr;
        button->click();
        settle();
        return openSheet();
    }

    // Does every action (but the focus) of every checkable control read under what `open` opens, and
    // of those that an action shows; a control's page hears a tap for each. A control is known by its
    // name (and its place among those of the same name): `open` opens it again when an action left it
    // or hid the control.
    void doEveryCheckableAction(const std::string& where, const std::function<QWidget*()>& open) {
        QPointer<QWidget> root = open();
        ASSERT_NE(root, nullptr) << where;
        std::vector<QString> keys;
        const auto learn = [&] {
            for (const QString& key : accessibilityActionsKeys(accessibilityActionsCheckablesOf(root))) {
                if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
            }
        };
        learn();
        for (size_t k = 0; k < keys.size(); ++k) {
            QAbstractButton* found = accessibilityActionsFind(root, keys[k]);
            if (!found) {
                closeSheets();
                root = open();
                ASSERT_NE(root, nullptr) << where;
                found = accessibilityActionsFind(root, keys[k]);
            }
            if (!found) continue;  // shown only after a choice that another undid
            QPointer<QAbstractButton> button = found;
            const std::string who = where + ": \"" + keys[k].toStdString() + "\" (" + button->metaObject()->className() +
                                    " " + button->objectName().toStdString() + ")";
            QSignalSpy taps(button.data(), &QAbstractButton::clicked);
            const QStringList actions = QAccessible::queryAccessibleInterface(button)->actionInterface()->actionNames();
            for (const QString& action : actions) {
                if (action == QAccessibleActionInterface::setFocusAction()) continue;
                if (!button || !button->isVisible()) break;
                const qsizetype before = taps.count();
                QAccessible::queryAccessibleInterface(button)->actionInterface()->doAction(action);
                settle();
                EXPECT_EQ(taps.count(), before + 1) << who << ", " << action.toStdString() << ": not a tap";
                ++acted[where];
            }
            const bool stays = root && root->isVisible() && (root == openSheet() || (!openSheet() && root == app->shell().topPage()));
            if (!stays) {
                closeSheets();
                root = open();
                ASSERT_NE(root, nullptr) << where;
            }
            learn();
        }
    }

    std::map<std::string, int> acted;  // actions done, by page or sheet
};

TEST_F(AccessibilityActionsTest, EveryActionOfACheckableControlIsATapOnEveryPage) {
    fillSongs();
    app->resize(kTavrixMinimumWidth, kTavrixMinimumHeight);
    app->show();
    for (const Page& page : playersPages()) {
        SCOPED_TRACE(page.name);
        doEveryCheckableAction(page.name, [&]() -> QWidget* {
            while (app->shell().pop()) settle();
            openPlayersPage(page);
            return HasFatalFailure() ? nullptr : app->shell().topPage();
        });
        if (HasFatalFailure()) return;
        closeSheets();
        while (app->shell().pop()) settle();
    }
    for (const char* opener : {"liveGuitarChip", "liveRack80Switch", "liveWahSwitch", "livePhaserSwitch",
                               "liveMidiButton", "liveFactoryButton"}) {
        SCOPED_TRACE(opener);
        doEveryCheckableAction(opener, [&] { return openLiveSheet(opener); });
        if (HasFatalFailure()) return;
        closeSheets();
    }
    // A walk that found nothing to do would prove nothing: the choices a player makes by these.
    for (const char* where : {"tone_match", "effect_match", "all_tones", "settings", "studio", "rig_setup", "morph",
                              "liveWahSwitch", "livePhaserSwitch", "liveRack80Switch"}) {
        EXPECT_GT(acted[where], 0) << where << ": no checkable control acted on";
    }
}

// A choice made by a screen reader's action is the page's: the others unchecked, the choice kept.
TEST_F(AccessibilityActionsTest, AChoiceMadeByItsActionIsTheOneThePageShowsAndKeeps) {
    app->resize(1440, 900);
    app->show();
    const auto pageNamed = [this](const char* name) {
        for (const Page& page : playersPages()) {
            if (std::string(page.name) == name) return page;
        }
        return Page{};
    };
    // The names of `names` read checked under `root`.
    const auto checkedOf = [](QWidget* root, const std::vector<QString>& names) {
        std::vector<QString> checked;
        for (const QString& name : names) {
            QAccessibleInterface* control = accessibilityActionsNamed(QAccessible::queryAccessibleInterface(root), name);
            if (control && control->state().checked) checked.push_back(name);
        }
        return checked;
    };
    const auto choose = [this](QWidget* root, const QString& name) {
        QAccessibleInterface* control = accessibilityActionsNamed(QAccessible::queryAccessibleInterface(root), name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        control->actionInterface()->doAction(accessibilityActionsChoosing(control));
        settle();
    };

    {
        SCOPED_TRACE("the match page's recording length");
        openPlayersPage(pageNamed("tone_match"));
        if (HasFatalFailure()) return;
        const std::vector<QString> lengths{QStringLiteral("20 s"), QStringLiteral("30 s"), QStringLiteral("45 s"),
                                           QStringLiteral("60 s")};
        ASSERT_EQ(checkedOf(app->shell().topPage(), lengths), std::vector<QString>{QStringLiteral("30 s")});
        choose(app->shell().topPage(), QStringLiteral("20 s"));
        EXPECT_EQ(checkedOf(app->shell().topPage(), lengths), std::vector<QString>{QStringLiteral("20 s")});
        while (app->shell().pop()) settle();
    }
    {
        SCOPED_TRACE("a favourite star");
        openPlayersPage(pageNamed("all_tones"));
        if (HasFatalFailure()) return;
        const QString id = tavrixFactoryPresets().front()->id();
        const QString title = tavrixPresetDisplayName(id).value_or(id);
        ASSERT_FALSE(container->read(tavrixFavoritePresetsProvider)->contains(id));
        choose(app->shell().topPage(), QStringLiteral("Marcar favorito: ") + title);
        EXPECT_TRUE(container->read(tavrixFavoritePresetsProvider)->contains(id));
        while (app->shell().pop()) settle();
    }
    {
        SCOPED_TRACE("the language");
        openPlayersPage(pageNamed("settings"));
        if (HasFatalFailure()) return;
        const std::vector<QString> languages{QStringLiteral("Português"), QStringLiteral("English"),
                                             QStringLiteral("Français"), QStringLiteral("Español")};
        ASSERT_EQ(checkedOf(app->shell().topPage(), languages), std::vector<QString>{QStringLiteral("Português")});
        choose(app->shell().topPage(), QStringLiteral("English"));
        EXPECT_EQ(container->read(tavrixLocaleProvider)->state(), TavrixLocale::en);
        EXPECT_EQ(checkedOf(app->shell().topPage(), languages), std::vector<QString>{QStringLiteral("English")});
    }
    {
        SCOPED_TRACE("the wah's mode and voice");
        QWidget* sheet = openLiveSheet("liveWahSwitch");
        ASSERT_NE(sheet, nullptr);
        const std::vector<QString> modes{QStringLiteral("PEDAL"), QStringLiteral("AUTOMÁTICO (palhetada)")};
        ASSERT_EQ(checkedOf(sheet, modes), std::vector<QString>{QStringLiteral("PEDAL")});
        choose(sheet, QStringLiteral("AUTOMÁTICO (palhetada)"));
        EXPECT_EQ(checkedOf(sheet, modes), std::vector<QString>{QStringLiteral("AUTOMÁTICO (palhetada)")});
        std::vector<QString> voices;
        for (QAbstractButton* tile : sheet->findChildren<QAbstractButton*>()) {
            if (tile->objectName().startsWith(QStringLiteral("wahVoice_"))) voices.push_back(tile->accessibleName());
        }
        ASSERT_GE(voices.size(), 2u);
        const std::vector<QString> before = checkedOf(sheet, voices);
        ASSERT_LE(before.size(), 1u);
        const QString other = !before.empty() && before.front() == voices.front() ? voices.back() : voices.front();
        choose(sheet, other);
        EXPECT_EQ(checkedOf(sheet, voices), std::vector<QString>{other});
        closeSheets();
    }
}

// The bottom bar is a list of page tabs, the current page's selected; a tab's press opens its page.
TEST_F(AccessibilityActionsTest, TheBottomBarsEntriesArePageTabsThatChangeThePage) {
    app->resize(1440, 900);
    app->show();
    app->router().go(QStringLiteral("/live"));
    settle();
    const auto entry = [this](int index) { return QAccessible::queryAccessibleInterface(app->shell().entryButton(index)); };
    ASSERT_EQ(entry(0)->parent()->role(), QAccessible::PageTabList);
    const struct {
        int entry;
        const char* route;
    } cases[] = {{2, "/profile"}, {1, "/studio"}, {3, "/settings"}, {0, "/live"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        QAccessibleInterface* tab = entry(c.entry);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(tab->actionInterface()->actionNames().first(), QAccessibleActionInterface::pressAction());
        tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        settle();
        EXPECT_EQ(app->router().matchedLocation(), QString::fromLatin1(c.route));
        for (int i = 0; i < static_cast<int>(kShellEntries.size()); ++i) {
            EXPECT_EQ(static_cast<bool>(entry(i)->state().selected), i == c.entry) << kShellEntries[i].label;
        }
    }
}

}  // namespace
}  // namespace tavrix
