// What a screen reader on Linux gets of the design system's values and of the toolkit's lists,
// menus and tabs, through Qt's accessibility interface: the toolkit's bridge hands on names,
// descriptions, states and numbers only, so the shown item of a drop-down and the shown text of a
// slider must be in what it hands on; and what is not on screen is not read as shown.
#include "design_system/tavrix_accessible.h"
#include "design_system/tavrix_accessible_list.h"
#include "design_system/tavrix_accessible_slider.h"
#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_controls.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <vector>

namespace tavrix {
namespace {

QAccessibleInterface* valuesReadOf(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

// The rows of a drop-down's list, as a screen reader walks to them.
std::vector<QAccessibleInterface*> valuesDropDownRows(QComboBox* box) {
    std::vector<QAccessibleInterface*> rows;
    QAccessibleInterface* list = valuesReadOf(box)->child(0);
    if (!list) return rows;
    for (int i = 0; i < list->childCount(); ++i) rows.push_back(list->child(i));
    return rows;
}

// The toolkit names none of a drop-down's items to a screen reader on Linux: the shown one is its
// description, with what the page set as a tip after it.
TEST(TavrixAccessibleValuesTest, ADropDownSaysItsShownItemAsItsDescription) {
    const struct {
        const char* how;
        int current;
        const char* tip;
        const char* value;
        const char* description;
    } cases[] = {
        {"an item chosen", 1, "", "Microfone (USB Audio)", "Microfone (USB Audio)"},
        {"none chosen: its placeholder", -1, "", "Escolha com o que comparar", "Escolha com o que comparar"},
        {"a tip of the page's own", 0, "Onde a guitarra está", "Automático (padrão)", "Automático (padrão), Onde a guitarra está"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        QWidget row;
        auto* layout = new QVBoxLayout(&row);
        auto* box = new TavrixComboBox(&row);
        layout->addWidget(box);
        box->setAccessibleName(QStringLiteral("Audio Input"));
        box->setPlaceholderText(QStringLiteral("Escolha com o que comparar"));
        box->addItems({QString::fromUtf8("Automático (padrão)"), QStringLiteral("Microfone (USB Audio)")});
        box->setCurrentIndex(c.current);
        // Wide enough for the item whole: a cut one puts it in the tip.
        row.resize(600, 80);
        row.show();
        box->setToolTip(QString::fromUtf8(c.tip));
        QAccessibleInterface* read = valuesReadOf(box);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Audio Input"));
        EXPECT_EQ(read->text(QAccessible::Value), QString::fromUtf8(c.value));
        EXPECT_EQ(read->text(QAccessible::Description), QString::fromUtf8(c.description));
    }
}

TEST(TavrixAccessibleValuesTest, ADropDownsDescriptionFollowsItsChoice) {
    QWidget row;
    auto* layout = new QVBoxLayout(&row);
    auto* box = new TavrixComboBox(&row);
    layout->addWidget(box);
    box->setAccessibleName(QStringLiteral("Canal de entrada"));
    box->addItems({QStringLiteral("Entrada 1"), QStringLiteral("Entrada 2")});
    row.show();
    QAccessibleInterface* read = valuesReadOf(box);
    EXPECT_EQ(read->text(QAccessible::Description), QStringLiteral("Entrada 1"));
    box->setCurrentIndex(1);
    EXPECT_EQ(read->text(QAccessible::Description), QStringLiteral("Entrada 2"));
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Canal de entrada"));
}

// The toolkit read a closed drop-down's whole list as shown, and none of its items selected.
TEST(TavrixAccessibleValuesTest, ADropDownsListShowsOnlyWhileOpenWithTheShownItemSelected) {
    QWidget window;
    window.resize(400, 300);
    auto* layout = new QVBoxLayout(&window);
    auto* box = new TavrixComboBox(&window);
    layout->addWidget(box);
    box->addItems({QStringLiteral("Entrada 1"), QStringLiteral("Entrada 2"), QStringLiteral("Entrada 3")});
    box->setCurrentIndex(1);
    window.show();
    testing::spinEventLoop();
    const auto readRows = [box](bool open) {
        SCOPED_TRACE(open ? "open" : "closed");
        const std::vector<QAccessibleInterface*> rows = valuesDropDownRows(box);
        ASSERT_EQ(rows.size(), 3u);
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_NE(rows[i], nullptr);
            EXPECT_EQ(rows[i]->role(), QAccessible::ListItem);
            EXPECT_EQ(rows[i]->text(QAccessible::Name), box->itemText(static_cast<int>(i)));
            EXPECT_EQ(rows[i]->state().selected, i == 1);
            EXPECT_EQ(rows[i]->state().invisible, !open);
            EXPECT_EQ(rows[i]->rect().isEmpty(), !open);
            EXPECT_EQ(rows[i]->parent()->indexOfChild(rows[i]), static_cast<int>(i));
        }
    };
    readRows(false);
    box->showPopup();
    testing::spinEventLoop();
    ASSERT_TRUE(box->view()->isVisible());
    readRows(true);
    box->hidePopup();
    testing::spinEventLoop();
    readRows(false);
}

// A row's press chooses it as a player does, open or closed: the page hears "activated".
TEST(TavrixAccessibleValuesTest, PressingADropDownsRowChoosesIt) {
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "closed");
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* box = new TavrixComboBox(&window);
        layout->addWidget(box);
        box->addItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        window.show();
        if (open) box->showPopup();
        testing::spinEventLoop();
        QSignalSpy activated(box, &QComboBox::activated);
        QAccessibleInterface* row = valuesDropDownRows(box).at(2);
        ASSERT_NE(row->actionInterface(), nullptr);
        ASSERT_EQ(row->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        testing::spinEventLoop();
        EXPECT_EQ(box->currentIndex(), 2);
        ASSERT_EQ(activated.count(), 1);
        EXPECT_EQ(activated.at(0).at(0).toInt(), 2);
        EXPECT_FALSE(box->view()->isVisible());
        EXPECT_EQ(valuesReadOf(box)->text(QAccessible::Description), QStringLiteral("C"));
    }
}

// The slider's value is the number its row shows, in its unit, and its description that text:
// the toolkit gave the raw position ("GAIN 313" of 0..1000 beside "-9.00dB").
TEST(TavrixAccessibleValuesTest, ASliderReadsTheNumberAndTextItsRowShows) {
    const struct {
        const char* label;
        double min, max;
        int decimals;
        TavrixTaper taper;
        double shown, wanted, reached;
        const char* text;
    } cases[] = {
        {"A para B (ms)", 50, 5000, 0, TavrixTaper::linear, 700, 1234.4, 1234, "700"},
        {"Gain do amp", 0, 10, 1, TavrixTaper::linear, 6.5, 2.26, 2.3, "6.5"},
        {"ATTACK", 10, 250, 0, TavrixTaper::log, 40, 100, 100, "40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto& row = *new TavrixValueSlider(QString::fromUtf8(c.label), c.min, c.max, c.decimals, c.taper, Qt::cyan, &window);
        layout->addWidget(&row);
        row.setValue(c.shown);
        window.show();
        QAccessibleInterface* read = valuesReadOf(row.slider());
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::Slider);
        EXPECT_EQ(read->text(QAccessible::Name), QString::fromUtf8(c.label));
        EXPECT_EQ(read->text(QAccessible::Description), QString::fromUtf8(c.text));
        QAccessibleValueInterface* value = read->valueInterface();
        ASSERT_NE(value, nullptr);
        EXPECT_NEAR(value->currentValue().toDouble(), c.shown, std::abs(c.max) * 1e-3);
        EXPECT_NEAR(value->minimumValue().toDouble(), c.min, 1e-9);
        EXPECT_NEAR(value->maximumValue().toDouble(), c.max, 1e-9);
        // Set through the value, the slider moves as a drag does and its row hears it.
        QSignalSpy moved(&row, &TavrixValueSlider::valueChanged);
        value->setCurrentValue(c.wanted);
        ASSERT_EQ(moved.count(), 1);
        EXPECT_NEAR(moved.at(0).at(0).toDouble(), c.reached, std::abs(c.max) * 2e-3);
        EXPECT_NEAR(value->currentValue().toDouble(), row.shownValue(), 1e-9);
        EXPECT_EQ(read->text(QAccessible::Description), row.valueText());
    }
}

// A row whose numbers fall as the slider rises, with a unit after them and a tip of the page's.
TEST(TavrixAccessibleValuesTest, ASliderReadByItsRowTakesTheNearestPositionEitherWay) {
    QSlider slider(Qt::Horizontal);
    slider.setRange(-100, 100);
    slider.setToolTip(QStringLiteral("quanto corta"));
    tavrixReadSliderAs(&slider, [](int position) { return -position / 10.0; });
    tavrixShowSliderText(&slider, QStringLiteral("-0.0 dB"));
    QAccessibleInterface* read = valuesReadOf(&slider);
    QAccessibleValueInterface* value = read->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(read->text(QAccessible::Description), QStringLiteral("-0.0 dB, quanto corta"));
    EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), -10.0);
    EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), 10.0);
    value->setCurrentValue(3.04);
    EXPECT_EQ(slider.value(), -30);
    value->setCurrentValue(-99.0);
    EXPECT_EQ(slider.value(), 100);
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), -10.0);
}

// A list whose rows are drawn: only the rows in sight show; a star drawn in a row is its check box.
TEST(TavrixAccessibleValuesTest, AListReadsTheRowsInSightAndTheirDrawnParts) {
    QWidget window;
    window.resize(300, 200);
    auto* layout = new QVBoxLayout(&window);
    auto* view = new QListView(&window);
    layout->addWidget(view);
    QStringList names;
    for (int i = 0; i < 60; ++i) names << QStringLiteral("Timbre %1").arg(i);
    QStringListModel model(names);
    view->setModel(&model);
    std::vector<bool> starred(60, false);
    std::vector<int> opened;
    TavrixListReading reading;
    reading.press = [&opened](const QModelIndex& row) { opened.push_back(row.row()); };
    TavrixRowPart star;
    star.name = [](const QModelIndex& row) { return QStringLiteral("Favorito: ") + row.data().toString(); };
    star.rect = [](const QModelIndex&, const QRect& row) { return QRect(row.right() - 20, row.top(), 20, row.height()); };
    star.checked = [&starred](const QModelIndex& row) { return bool(starred[static_cast<size_t>(row.row())]); };
    star.press = [&starred](const QModelIndex& row) { starred[static_cast<size_t>(row.row())] = !starred[static_cast<size_t>(row.row())]; };
    reading.parts.push_back(star);
    tavrixReadItemsAsList(view, reading);
    window.show();
    testing::spinEventLoop();
    QAccessibleInterface* list = valuesReadOf(view);
    ASSERT_EQ(list->childCount(), 60);
    QAccessibleInterface* first = list->child(0);
    QAccessibleInterface* last = list->child(59);
    EXPECT_EQ(first->text(QAccessible::Name), QStringLiteral("Timbre 0"));
    EXPECT_FALSE(first->state().invisible);
    EXPECT_FALSE(first->rect().isEmpty());
    EXPECT_TRUE(last->state().invisible);
    EXPECT_TRUE(last->rect().isEmpty());
    first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(opened, std::vector<int>{0});

    ASSERT_EQ(first->childCount(), 1);
    QAccessibleInterface* part = first->child(0);
    EXPECT_EQ(part->role(), QAccessible::CheckBox);
    EXPECT_EQ(part->text(QAccessible::Name), QStringLiteral("Favorito: Timbre 0"));
    EXPECT_TRUE(part->state().checkable);
    EXPECT_FALSE(part->state().checked);
    EXPECT_TRUE(first->rect().contains(part->rect()));
    EXPECT_EQ(part->parent(), first);
    EXPECT_EQ(first->indexOfChild(part), 0);
    part->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(starred[0]);
    EXPECT_TRUE(part->state().checked);

    window.hide();
    EXPECT_TRUE(first->state().invisible);
    EXPECT_TRUE(first->rect().isEmpty());
    EXPECT_TRUE(part->rect().isEmpty());
}

// The toolkit leaves pop-up windows out of the application's: a row's "⋮" menu was on screen and
// nowhere a screen reader walks.
TEST(TavrixAccessibleValuesTest, AMenuThatPopsUpIsAWindowOfTheApplicationWhileItShows) {
    installTavrixAccessibleWidgets();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* more = new QToolButton(&window);
    more->setText(QStringLiteral("⋮"));
    layout->addWidget(more);
    auto* menu = new QMenu(more);
    menu->addAction(QString::fromUtf8("Trocar música"));
    menu->addAction(QStringLiteral("Remover"));
    window.show();
    QAccessibleInterface* app = valuesReadOf(qApp);
    ASSERT_NE(app, nullptr);
    const auto menuIndex = [app, menu] {
        for (int i = 0; i < app->childCount(); ++i) {
            if (app->child(i) && app->child(i)->object() == menu) return i;
        }
        return -1;
    };
    EXPECT_EQ(menuIndex(), -1);
    menu->popup(more->mapToGlobal(QPoint(0, more->height())));
    testing::spinEventLoop();
    const int at = menuIndex();
    ASSERT_GE(at, 0);
    QAccessibleInterface* read = app->child(at);
    EXPECT_EQ(app->indexOfChild(read), at);
    EXPECT_EQ(read->parent()->object(), qApp);
    QStringList items;
    for (int i = 0; i < read->childCount(); ++i) items << read->child(i)->text(QAccessible::Name);
    EXPECT_EQ(items, (QStringList{QString::fromUtf8("Trocar música"), QStringLiteral("Remover")}));
    menu->hide();
    testing::spinEventLoop();
    EXPECT_EQ(menuIndex(), -1);
}

// The toolkit gave the tabs of a covered page their place on screen, and the current one the focus.
TEST(TavrixAccessibleValuesTest, ATabBarsTabsShowWhileItShowsAndHaveTheFocusWithIt) {
    installTavrixAccessibleWidgets();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* tabs = new QTabWidget(&window);
    tabs->addTab(new QWidget, QString::fromUtf8("MÚSICAS"));
    tabs->addTab(new QWidget, QStringLiteral("SETLIST"));
    auto* other = new QToolButton(&window);
    layout->addWidget(tabs);
    layout->addWidget(other);
    window.show();
    testing::spinEventLoop();
    QAccessibleInterface* bar = valuesReadOf(tabs->tabBar());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role(), QAccessible::PageTabList);
    ASSERT_GE(bar->childCount(), 2);
    QAccessibleInterface* first = bar->child(0);
    QAccessibleInterface* second = bar->child(1);
    EXPECT_EQ(first->role(), QAccessible::PageTab);
    EXPECT_EQ(first->text(QAccessible::Name), QString::fromUtf8("MÚSICAS"));
    EXPECT_EQ(bar->indexOfChild(second), 1);
    EXPECT_FALSE(first->state().invisible);
    EXPECT_FALSE(first->rect().isEmpty());
    EXPECT_TRUE(first->state().selected);
    EXPECT_FALSE(second->state().selected);
    QApplication::setActiveWindow(&window);
    other->setFocus();
    EXPECT_FALSE(first->state().focused);
    tabs->tabBar()->setFocus();
    ASSERT_TRUE(tabs->tabBar()->hasFocus());
    EXPECT_TRUE(first->state().focused);
    second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(tabs->currentIndex(), 1);
    // Covered by another page: hidden.
    tabs->hide();
    for (QAccessibleInterface* tab : {first, second}) {
        EXPECT_TRUE(tab->state().invisible);
        EXPECT_TRUE(tab->rect().isEmpty());
        EXPECT_FALSE(tab->state().focused);
    }
}

// A row of a sheet that is the current choice (the bank that plays) reads checked.
TEST(TavrixAccessibleValuesTest, AButtonReadAsTheCurrentChoiceReadsChecked) {
    QWidget row;
    int pressed = 0;
    tavrixReadAsButton(&row, [&pressed] { ++pressed; });
    QAccessibleInterface* read = valuesReadOf(&row);
    ASSERT_NE(read, nullptr);
    EXPECT_FALSE(read->state().checkable);
    tavrixSetReadChecked(&row, true);
    EXPECT_EQ(read->role(), QAccessible::Button);
    EXPECT_TRUE(read->state().checkable);
    EXPECT_TRUE(read->state().checked);
    tavrixSetReadChecked(&row, false);
    EXPECT_TRUE(read->state().checkable);
    EXPECT_FALSE(read->state().checked);
    read->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pressed, 1);
}

}  // namespace
}  // namespace tavrix
