// The design system's look of the toolkit's controls under the app's theme: check boxes, drop-down
// lists, text fields, scroll bars and sliders, and the date calendar that speaks the app's language.
#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_date_calendar.h"
#include "design_system/tavrix_theme.h"
#include "features/songs/presentation/song_page_parts.h"
#include "support/app_theme.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStringListModel>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>

#include <functional>

namespace tavrix {
namespace {

// Shows real widgets under the app's theme, grabs them as pictures and compares single pixels or
// pixel counts with the palette's colours. Each test puts the theme in place before it builds a
// widget, and each shot runs the event loop first, so that pending layout, style and focus changes
// are in the picture. Tolerances absorb smoothing and blending at edges. The calendar test
// differs: its dialog blocks the caller, so a timer set beforehand inspects the dialog from
// inside, stores what it saw in locals and closes it, and the checks on those come afterwards.
QImage controlStyleShot(QWidget& widget) {
    testing::spinEventLoop();
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels of `image` inside `area` for which `test` holds.
int controlStyleCount(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& test) {
    int n = 0;
    // Clipped because pixelColor has no valid answer outside the image. Areas are in widget
    // coordinates, which match the image's pixels at a device pixel ratio of 1.
    const QRect inside = area.intersected(image.rect());
    // QRect's bottom and right are the last pixels inside, hence the <=. An empty intersection has
    // them before top and left, so the loops do not run and the count is 0.
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) n += test(image.pixelColor(x, y)) ? 1 : 0;
    }
    return n;
}

// Each channel is compared on its own with the limit included, and alpha is ignored: against a red
// of 0x3A (58), a tolerance of 4 takes 54 to 62.
bool controlStyleNear(const QColor& a, const QColor& b, int tolerance = 24) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// `host` as one of the app's pages (its background), its controls in a column.
QVBoxLayout* controlStylePage(QWidget& host) {
    host.setObjectName(QStringLiteral("tavrixPage"));
    host.setAttribute(Qt::WA_StyledBackground);
    // The host owns the layout, so callers use the pointer without deleting it.
    return new QVBoxLayout(&host);
}

TEST(TavrixControlStyles, CheckBoxesAreTwentyPixelsOutlinedWhenOffAndTickedInTheAccentWhenOn) {
    // Declared before the widgets so that it is destroyed after them: they live their whole life
    // under the theme.
    const testing::ScopedAppTheme theme;
    const TavrixPalette& p = TavrixTheme::dark().palette();
    QWidget host;
    auto* layout = controlStylePage(host);
    auto* box = new QCheckBox(QStringLiteral("Glide ao mudar o tempo (como o rack original)"), &host);
    // A check box with a style sheet of its own (colour and size of its text) keeps the indicator.
    auto* styled = new QCheckBox(QStringLiteral("Guardar também os incompatíveis"), &host);
    // A sheet on the widget itself joins the app's rules for it and wins where both set the same
    // property; this one says nothing of the indicator.
    styled->setStyleSheet(QStringLiteral("QCheckBox { color: white; font-size: 13px; }"));
    layout->addWidget(box);
    layout->addWidget(styled);
    host.resize(480, 120);
    host.show();
    for (QCheckBox* each : {box, styled}) {
        SCOPED_TRACE(each->text().toStdString());
        QStyleOptionButton option;
        // The style works out the indicator's place from the option's rectangle and state, so
        // these are filled from the shown widget. The result is in the check box's own
        // coordinates, the same as those of its grab.
        option.initFrom(each);
        const QRect indicator = each->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, each);
        EXPECT_GE(indicator.width(), TavrixControlStyle::kIndicator);
        EXPECT_GE(indicator.height(), TavrixControlStyle::kIndicator);
        // Off: an outline that reads against the page (the toolkit's was nearly black on black).
        each->setChecked(false);
        const int outline =
            controlStyleCount(controlStyleShot(*each), indicator, [&](const QColor& c) { return controlStyleNear(c, p.secondaryText, 40); });
        // A one-pixel outline round a 20 pixel box has 4 * 19 = 76 pixels; asking for 40 leaves
        // room for rounded corners and blended ones.
        EXPECT_GE(outline, 40);
        // On: the accent fills it.
        each->setChecked(true);
        const int filled =
            controlStyleCount(controlStyleShot(*each), indicator, [&](const QColor& c) { return controlStyleNear(c, p.primary); });
        // A box of 20 by 20 has 400 pixels; 150 is far more than an outline could give, yet leaves
        // room for the tick.
        EXPECT_GE(filled, 150);
    }
}

TEST(TavrixControlStyles, TheDropDownIsASurfaceBoxWithItsChevron) {
    const testing::ScopedAppTheme theme;
    const TavrixPalette& p = TavrixTheme::dark().palette();
    TavrixComboBox combo;
    combo.addItems({QStringLiteral("Entrada 1"), QStringLiteral("Entrada 2")});
    combo.resize(260, 40);
    combo.show();
    const QImage shot = controlStyleShot(combo);
    // Five pixels down is past the outline and above the line of text, so the fill alone is
    // sampled.
    EXPECT_TRUE(controlStyleNear(shot.pixelColor(combo.width() / 2, 5), p.surface, 6)) << shot.pixelColor(combo.width() / 2, 5).name().toStdString();
    // For this 260 by 40 box the area is x 234 to 251 and y 8 to 31, at the right end and clear of
    // the outline.
    const QRect chevron(combo.width() - 26, 8, 18, combo.height() - 16);
    // The strokes are thin and blend with the surface, so the tolerance is wide and a few pixels
    // suffice.
    EXPECT_GE(controlStyleCount(shot, chevron, [&](const QColor& c) { return controlStyleNear(c, p.mainText, 60); }), 8);
}

// A bare text field (the songs search) is the drop-down's surface box with its outline, the
// accent while it has focus; a field with a style of its own keeps it.
TEST(TavrixControlStyles, TextFieldsAreASurfaceBoxOutlinedInTheAccentWhileFocused) {
    const testing::ScopedAppTheme theme;
    const TavrixPalette& p = TavrixTheme::dark().palette();
    QWidget host;
    auto* layout = controlStylePage(host);
    auto* bare = new QLineEdit(&host);
    bare->setPlaceholderText(QStringLiteral("Buscar música"));
    auto* own = new QLineEdit(&host);
    own->setStyleSheet(QStringLiteral("QLineEdit { background: #FF0000; border: none; }"));
    auto* other = new QLineEdit(&host);
    for (QLineEdit* field : {bare, own, other}) {
        field->setMinimumHeight(40);
        layout->addWidget(field);
    }
    host.resize(400, 200);
    host.show();
    // A widget has the focus only while its window is the active one; without this, setFocus would
    // just be remembered for later.
    QApplication::setActiveWindow(&host);
    // The focus is parked on a third field, as the bare one comes first in the tab order and could
    // hold it otherwise.
    other->setFocus();
    QImage shot = controlStyleShot(*bare);
    const QPoint middle(bare->width() / 2, bare->height() / 2);
    EXPECT_TRUE(controlStyleNear(shot.pixelColor(middle), p.surface, 6)) << shot.pixelColor(middle).name().toStdString();
    // Row 0 is the top outline, sampled halfway along to keep away from the corners.
    EXPECT_TRUE(controlStyleNear(shot.pixelColor(bare->width() / 2, 0), QColor(0x3A, 0x43, 0x55), 12))
        << shot.pixelColor(bare->width() / 2, 0).name().toStdString();
    bare->setFocus();
    // Stops here if the focus did not arrive, as the accent check below would then fail for the
    // wrong reason.
    ASSERT_TRUE(bare->hasFocus());
    shot = controlStyleShot(*bare);
    EXPECT_TRUE(controlStyleNear(shot.pixelColor(bare->width() / 2, 0), p.primary, 12)) << shot.pixelColor(bare->width() / 2, 0).name().toStdString();
    const QImage ownShot = controlStyleShot(*own);
    // Compared exactly: a flat fill from the field's own sheet needs no tolerance.
    EXPECT_EQ(ownShot.pixelColor(own->width() / 2, own->height() / 2), QColor(0xFF, 0x00, 0x00));
}

TEST(TavrixControlStyles, ScrollBarsLookTheSameWhereverTheyAre) {
    const testing::ScopedAppTheme theme;
    QWidget host;
    host.resize(900, 300);
    auto* row = new QHBoxLayout(&host);
    const auto tall = [](QWidget* parent) {
        auto* content = new QWidget(parent);
        // 2000 pixels of height in a host of 300 forces a vertical scroll bar.
        content->setMinimumSize(200, 2000);
        return content;
    };
    auto* plain = new QScrollArea(&host);
    plain->setWidget(tall(plain));
    auto* listed = new QListView(&host);
    listed->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    QStringList lines;
    for (int i = 0; i < 200; ++i) lines << QString::number(i);
    // The view does not take ownership of its model, so the model stays a local of the test.
    QStringListModel model(lines);
    listed->setModel(&model);
    // A page that paints every widget of its own: the scroll bar inside stays the app's.
    auto* painted = new QWidget(&host);
    painted->setStyleSheet(QStringLiteral("QWidget { background: #161B24; color: white; }"));
    auto* paintedLayout = new QVBoxLayout(painted);
    auto* inner = new QScrollArea(painted);
    inner->setWidget(tall(inner));
    paintedLayout->addWidget(inner);
    // The casts give the braced list one element type; the loop could not deduce it from three
    // different pointer types.
    for (QWidget* each : {static_cast<QWidget*>(plain), static_cast<QWidget*>(listed), painted}) row->addWidget(each);
    host.show();
    testing::spinEventLoop();
    QColor first;
    for (QScrollBar* bar : {plain->verticalScrollBar(), listed->verticalScrollBar(), inner->verticalScrollBar()}) {
        ASSERT_TRUE(bar->isVisible());
        // Brings the handle to the top of its track, where the pixel below is read.
        bar->setValue(0);
        const QImage shot = controlStyleShot(*bar);
        // The handle at the top, without arrow buttons above it, in the handle colour.
        const QColor handle = shot.pixelColor(bar->width() / 2, 12);
        EXPECT_LE(bar->width(), 12);
        // The first bar sets the colour that the others must match exactly; the check after it
        // ties that colour to the expected one.
        if (!first.isValid()) first = handle;
        EXPECT_EQ(handle, first) << handle.name().toStdString();
        EXPECT_TRUE(controlStyleNear(handle, QColor(0x3A, 0x43, 0x55), 4)) << handle.name().toStdString();
    }
}

TEST(TavrixControlStyles, SlidersHaveARoundHandleInTheirAccent) {
    const testing::ScopedAppTheme theme;
    const QColor amber(0xE0, 0xB2, 0x52);
    QSlider plain(Qt::Horizontal);
    QSlider accented(Qt::Horizontal);
    tavrixStyleSlider(&accented, amber);
    for (auto [slider, accent] : {std::pair<QSlider*, QColor>{&plain, TavrixTheme::dark().palette().primary}, {&accented, amber}}) {
        slider->setRange(0, 20);
        // The middle of 0 to 20 puts the handle's centre at the widget's centre, (150, 15).
        slider->setValue(10);
        slider->resize(300, 30);
        slider->show();
        const QImage shot = controlStyleShot(*slider);
        const QPoint centre(slider->width() / 2, slider->height() / 2);
        EXPECT_TRUE(controlStyleNear(shot.pixelColor(centre), accent, 8)) << shot.pixelColor(centre).name().toStdString();
        // Round: the corners of the handle's box are not the accent.
        EXPECT_FALSE(controlStyleNear(shot.pixelColor(centre + QPoint(8, -8)), accent, 8));
    }
}

TEST(TavrixDateCalendar, SpeaksPortugueseWithoutWeekNumbersInTheTheme) {
    const testing::ScopedAppTheme theme;
    QWidget window;
    window.resize(800, 600);
    window.show();
    QLocale seen;
    // Starts as a value the test does not expect, so a check that never ran cannot pass for a
    // calendar without week numbers.
    QCalendarWidget::VerticalHeaderFormat weeks = QCalendarWidget::ISOWeekNumbers;
    QString month, firstDay, previous;
    QColor body;
    QColor navigation;
    // Queued before the dialog opens and run by the dialog's own event loop. Capturing locals by
    // reference works because the call below has not returned by then.
    QTimer::singleShot(0, &window, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return ADD_FAILURE() << "no date dialog";
        auto* calendar = dialog->findChild<QCalendarWidget*>();
        if (!calendar) {
            // The dialog must be closed on this path too, or the call that opened it would never
            // return and the test would hang.
            dialog->reject();
            return ADD_FAILURE() << "no calendar";
        }
        seen = calendar->locale();
        weeks = calendar->verticalHeaderFormat();
        // The qt_calendar_ names are those Qt gives the calendar's inner widgets; they are not
        // public API, so a Qt upgrade may change them.
        month = dialog->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"))->text();
        auto* view = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
        // With the day names shown and no week number column, the model's first cell is the name
        // of the week's first day.
        firstDay = view->model()->index(0, 0).data().toString();
        previous = dialog->findChild<QToolButton*>(QStringLiteral("qt_calendar_prevmonth"))->accessibleName();
        const QImage shot = view->grab().toImage();
        // Near the lower left corner, away from the digits, so this reads a cell's background.
        body = shot.pixelColor(4, shot.height() - 4);
        const QImage bar = calendar->findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"))->grab().toImage();
        navigation = bar.pixelColor(2, 2);
        const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        EXPECT_TRUE(dialog->grab().save(folder + QStringLiteral("/song_date_picker.png")));
        // Ends the dialog's loop without a choice, which is why the call below returns no date.
        dialog->reject();
    });
    EXPECT_FALSE(pickSongDateInCalendar(&window, QDate(2026, 1, 1), QDate(2027, 12, 31), QDate(2026, 12, 15)).has_value());
    EXPECT_EQ(seen.language(), QLocale::Portuguese);
    EXPECT_EQ(seen.territory(), QLocale::Brazil);
    EXPECT_EQ(weeks, QCalendarWidget::NoVerticalHeader);
    // The month of the last date passed, 15 December 2026, in Portuguese.
    EXPECT_EQ(month, QStringLiteral("dezembro"));
    EXPECT_EQ(firstDay, tavrixAppLocale().dayName(Qt::Sunday, QLocale::ShortFormat));
    EXPECT_EQ(previous, QStringLiteral("Mês anterior"));
    EXPECT_LT(body.lightness(), 60) << body.name().toStdString();  // dark like the pages
    // The month bar on the theme's surface, not the toolkit's highlight band.
    EXPECT_TRUE(controlStyleNear(navigation, TavrixTheme::dark().palette().surface, 6)) << navigation.name().toStdString();
}

}  // namespace
}  // namespace tavrix
