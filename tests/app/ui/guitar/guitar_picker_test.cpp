// The guitar picker's rules and layouts, the chip, the art's look table and the photo store.
#include "core/router/app_router.h"
#include "design_system/shell/app_shell.h"
#include "features/guitar/domain/tavrix_guitar_settings.h"
#include "page_kit/tavrix_guitar_chip.h"
#include "page_kit/tavrix_guitar_drawing.h"
#include "page_kit/tavrix_guitar_photo.h"
#include "page_kit/tavrix_guitar_picker.h"
#include "support/app_theme.h"
#include "support/event_loop.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utime.h>

namespace tavrix {
namespace {

// Selecting a model writes the new model and then fits the position to it: a position the new
// guitar also has stays, a higher one becomes the middle position. The middle is (count + 1) / 2
// in whole numbers, so 3 positions give 2, 4 give 2 and 5 give 3. Model 0 has no range of its own
// to enforce, hence 5 and 9 pass through unchanged.
TEST(GuitarPickerRules, SelectingAModelKeepsOrCentresThePosition) {
    struct Case {
        int from;
        int position;
        int to;
        int expected;
    };
    const std::vector<Case> cases = {
        {1, 5, 3, 2},  // P29 at 5 -> LP (3 positions)
        {1, 2, 3, 2},  // in range: kept
        {1, 5, 0, 5},  // the own guitar keeps any position
        {6, 9, 0, 9},
        {5, 7, 2, 2},  // M7 at 7 -> TELE (4 positions)
        {4, 7, 6, 3},  // PI20 at 7 -> STRAT (5 positions)
    };
    for (const auto& c : cases) {
        TavrixGuitarSettings s{c.from, c.position, 10, 10, false};
        tavrixGuitarSelectModel(s, c.to);
        EXPECT_EQ(s.model, c.to);
        EXPECT_EQ(s.position, c.expected) << c.from << " at " << c.position << " -> " << c.to;
    }
}

// Values are held to 0..10 and rounded to the nearest 0.5, with ties going up: 7.26 doubles to
// 14.52, rounds to 15 and gives 7.5, while 7.2 doubles to 14.4 and gives 7.0. The tie 7.25 guards
// against round-half-to-even, which would turn 14.5 into 14 and give 7.0. Exact comparison is fine
// because halves have exact binary forms.
TEST(GuitarPickerRules, KnobValuesAreLimitedAndSnappedToHalves) {
    const std::vector<std::pair<double, double>> cases = {
        {9.8 + 0.5, 10.0}, {0.2 - 0.5, 0.0}, {7.26, 7.5}, {7.2, 7.0}, {7.25, 7.5}, {7.75, 8.0}, {-3, 0}, {42, 10},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(tavrixGuitarSnapKnob(in), out) << in;
}

TEST(GuitarPickerRules, ChipLinesAndGlowFollowTheLookTable) {
    QTemporaryDir photoRoot;
    TavrixGuitarChip chip(std::make_shared<TavrixMyGuitarPhoto>(photoRoot.filePath(QStringLiteral("Minha guitarra"))));
    // Position 9 is beyond TELE's 4. The text is clamped to the last position, but the art gets no
    // such correction and so lights nothing.
    chip.present(TavrixGuitarSettings{2, 9, 10, 10, false});
    EXPECT_EQ(chip.firstLine(), QStringLiteral("TAVRIX TELE"));
    EXPECT_EQ(chip.secondLine(), QStringLiteral("4 S-1"));
    EXPECT_TRUE(chip.highlighted());
    EXPECT_TRUE(chip.art()->litRects().empty());  // 9 lies outside TELE's lit list
    EXPECT_EQ(chip.toolTip(), QStringLiteral("Escolher a guitarra (sua ou virtual) e os controles dela"));
    // For the player's own guitar the stored position 3 must not leak into the second line, which
    // stays fixed.
    chip.present(TavrixGuitarSettings{0, 3, 10, 10, false});
    EXPECT_EQ(chip.firstLine(), QStringLiteral("SUA"));
    EXPECT_EQ(chip.secondLine(), QStringLiteral("ORIGINAL"));
    EXPECT_FALSE(chip.highlighted());
    EXPECT_TRUE(chip.art()->litRects().empty());
    chip.present(TavrixGuitarSettings{1, 0, 10, 10, false});
    EXPECT_EQ(chip.secondLine(), QStringLiteral("1 PONTE"));  // below 1 reads as the first

    // The lookup takes any position without failing: one past the end (4, 8) or below the first
    // (3, 0) yields an empty list. An unknown model id likewise resolves to look 0 instead of
    // reading beyond the table.
    EXPECT_EQ(tavrixGuitarLitPickups(5, 5).size(), 3u);
    EXPECT_EQ(tavrixGuitarLitPickups(4, 7).size(), 2u);
    EXPECT_TRUE(tavrixGuitarLitPickups(4, 8).empty());
    EXPECT_TRUE(tavrixGuitarLitPickups(3, 0).empty());
    EXPECT_EQ(tavrixGuitarLookOf(42).id, 0);
    EXPECT_EQ(tavrixGuitarShortName(6), QStringLiteral("TAVRIX STRAT"));
}

// Pickup places are stored as fractions of the picture's size, so they hold at any drawing scale.
// This ties each table entry to its bitmap: replacing a picture without updating its aspect or
// pickup places makes the glow land beside the pickups, and fails here.
TEST(GuitarArt, EachPictureHasTheTableAspectAndPickupsWhereTheGlowGoes) {
    for (const auto& look : tavrixGuitarLooks()) {
        SCOPED_TRACE(look.shortName.toStdString());
        const QImage picture(look.picture);
        // A fatal check, as the size and pixel reads below mean nothing for a null image. It ends
        // the test at the first picture that fails to load, so later looks are not examined in
        // that run.
        ASSERT_FALSE(picture.isNull()) << look.picture.toStdString();
        // The aspect is width over height; one pixel of slack absorbs the rounding of the bitmap
        // to whole pixels.
        EXPECT_NEAR(picture.width(), picture.height() * look.aspect, 1.0);
        for (const auto& r : look.pickups) {
            const QColor c = picture.pixelColor(static_cast<int>(r.x() * picture.width()), static_cast<int>(r.y() * picture.height()));
            EXPECT_LT(c.lightness(), 40);  // the pickups' near-black
            EXPECT_GT(c.alpha(), 250);
        }
    }
}

// Gives each test its own temporary root and a photo store whose chooser is replaced by the
// `chosen` string, so no file dialog opens. SetUp names the photo folder but does not create it;
// tests that place files there by hand must make it first.
class GuitarPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        folder = root.filePath(QStringLiteral("docs/TAVRIX Guitar/Minha guitarra"));
        myPhoto = photoIn(folder);
    }
    // A photo over `directory` that the test's `chosen` picture is picked for.
    std::shared_ptr<TavrixMyGuitarPhoto> photoIn(const QString& directory) {
        // The lambda reads `chosen` when a pick happens, not when the store is built, so a test
        // sets `chosen` before each pick. It captures the fixture itself, so a store made here
        // must not be used after the test ends.
        return std::make_shared<TavrixMyGuitarPhoto>(directory, [this](QWidget*) { return chosen; });
    }
    // Writes a small real picture under the root, outside the photo folder, so it never counts in
    // photos(). The encoder follows the suffix of `name`. A failed save is reported but the path
    // is still returned.
    QString image(const QString& name, const QColor& colour = Qt::red) {
        const QString path = root.filePath(name);
        QImage img(40, 20, QImage::Format_RGB32);
        img.fill(colour);
        EXPECT_TRUE(img.save(path));
        return path;
    }
    // Hidden files are included so that a leftover temporary copy would be noticed as well. A
    // folder that does not exist yet gives an empty list.
    QStringList photos() const {
        return QDir(folder).entryList({QStringLiteral("*")}, QDir::Files | QDir::Hidden, QDir::Name);
    }
    QTemporaryDir root;
    QString folder;
    QString chosen;
    std::shared_ptr<TavrixMyGuitarPhoto> myPhoto;
};

// Each width sits in a different layout: 1000 has the gallery grid, 700 fits all five positions of
// model 1 in one row, 450 and 400 stack the knobs and differ in positions per row.
TEST_F(GuitarPickerTest, LayoutFollowsTheWidth) {
    struct Case {
        int width;
        bool grid;
        int perRow;
        bool side;
    };
    const std::vector<Case> cases = {{1000, true, 3, true}, {700, false, 5, true}, {450, false, 3, false}, {400, false, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        TavrixGuitarSettings s{1, 3, 10, 10, false};
        TavrixGuitarPicker picker(myPhoto, s, {});
        picker.resize(c.width, 900);
        // A hidden widget gets its resize event only when it is shown, so the layout is read after
        // show().
        picker.show();
        EXPECT_EQ(picker.galleryIsGrid(), c.grid);
        EXPECT_EQ(picker.positionsPerRow(), c.perRow);
        EXPECT_EQ(picker.knobsSideBySide(), c.side);
    }
}

// The picker edits the caller's settings object directly, so `s` must outlive it, and calls the
// callback once per change. The count ends at 6: position click, volume, tone, model 5, piezo
// switch, model 0.
TEST_F(GuitarPickerTest, EveryChangeIsWrittenInPlaceAndReportedOnce) {
    TavrixGuitarSettings s{2, 9, 9.8, 0.2, false};
    int changes = 0;
    TavrixGuitarPicker picker(myPhoto, s, [&changes] { ++changes; });
    picker.resize(700, 900);
    // Position 9 on TELE: the description of 4 and no highlighted button.
    auto* description = picker.findChild<QLabel*>(QStringLiteral("guitarPositionDescription"));
    ASSERT_NE(description, nullptr);
    EXPECT_THAT(description->text().toStdString(), ::testing::HasSubstr("S-1"));
    for (int i = 1; i <= 4; ++i) {
        auto* b = picker.findChild<QPushButton*>(QStringLiteral("guitarPosition%1").arg(i));
        ASSERT_NE(b, nullptr);
        EXPECT_FALSE(b->property("highlighted").toBool());
    }
    auto* art = picker.findChild<TavrixGuitarArt*>(QStringLiteral("guitarPickerArt"));
    ASSERT_NE(art, nullptr);
    // Here the out-of-range 9 is lit as position 4, unlike the chip, which stays dark for the same
    // settings.
    EXPECT_EQ(art->litRects(), tavrixGuitarLitPickups(2, 4));

    picker.findChild<QPushButton*>(QStringLiteral("guitarPosition2"))->click();
    EXPECT_EQ(s.position, 2);
    // Still exactly 1, which also shows that building the picker over an out-of-range position
    // reports no change.
    EXPECT_EQ(changes, 1);
    // 9.8 + 0.5 is 10.3 and gets limited to 10; the tone below goes from 0.2 to -0.3 and gets
    // limited to 0.
    picker.setVolume(s.volume + 0.5);
    EXPECT_EQ(s.volume, 10.0);
    picker.setTone(s.tone - 0.5);
    EXPECT_EQ(s.tone, 0.0);
    picker.selectModel(5);
    EXPECT_NE(picker.findChild<QWidget*>(QStringLiteral("guitarPiezoSwitch")), nullptr);
    picker.setPiezoFx(true);
    EXPECT_TRUE(s.piezoFx);
    picker.selectModel(0);
    EXPECT_EQ(changes, 6);
    // Controls of the former model may be waiting for deferred deletion, and no event loop runs
    // here to carry it out. Without this flush findChild could still find the old switch and
    // position buttons.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(picker.findChild<QWidget*>(QStringLiteral("guitarPiezoSwitch")), nullptr);
    EXPECT_EQ(picker.findChild<QPushButton*>(QStringLiteral("guitarPosition1")), nullptr);
    EXPECT_EQ(picker.findChild<QPushButton*>(QStringLiteral("guitarPhotoPick"))->text(),
              QStringLiteral("ESCOLHER FOTO NO APARELHO"));
}

// A pick copies the chosen picture into the folder under a generated name and drops the previous
// copy, so the folder holds one file at most. An empty path from the chooser means cancelled and
// returns false without an error.
TEST_F(GuitarPickerTest, PhotoPickKeepsOneFileAndResetRemovesIt) {
    TavrixMyGuitarPhoto& photo = *myPhoto;
    photo.ensureLoaded();
    EXPECT_FALSE(photo.file().has_value());
    chosen = QString();
    EXPECT_FALSE(photo.pick());  // cancelled
    chosen = image(QStringLiteral("first.PNG"));
    ASSERT_TRUE(photo.pick());
    chosen = image(QStringLiteral("second.png"), Qt::blue);
    ASSERT_TRUE(photo.pick());
    ASSERT_EQ(photos().size(), 1);
    EXPECT_TRUE(photos()[0].startsWith(QStringLiteral("minha_guitarra_")));
    EXPECT_TRUE(photos()[0].endsWith(QStringLiteral(".png")));
    // file() is an optional, so an empty one compares unequal and fails here too.
    EXPECT_EQ(photo.file(), QDir(folder).absoluteFilePath(photos()[0]));
    TavrixGuitarArt art(myPhoto);
    art.resize(200, 120);
    art.present(0, std::nullopt);
    EXPECT_TRUE(art.showsPhoto());
    photo.reset();
    EXPECT_TRUE(photos().isEmpty());
    EXPECT_FALSE(photo.file().has_value());
    // The art was presented once, before the reset, and still drops the photo: it follows the
    // shared store without a second present().
    EXPECT_FALSE(art.showsPhoto());
}

TEST_F(GuitarPickerTest, TheNewestPhotoShowsAndAnUndecodableOneFallsBack) {
    // QFile::copy does not create directories, so the folder has to exist before the copies.
    QDir().mkpath(folder);
    const QString older = QDir(folder).filePath(QStringLiteral("minha_guitarra_1.png"));
    const QString newer = QDir(folder).filePath(QStringLiteral("minha_guitarra_2.png"));
    QFile::copy(image(QStringLiteral("a.png")), older);
    QFile::copy(image(QStringLiteral("b.png")), newer);
    utimbuf past{1000, 1000};
    utime(QFile::encodeName(newer).constData(), &past);  // "newer" by name, older by time
    TavrixMyGuitarPhoto& photo = *myPhoto;
    photo.ensureLoaded();
    // The modification time decides, not the number in the name: file 2 was dated back to 1000
    // seconds after the epoch, so file 1 wins.
    EXPECT_EQ(photo.file(), QFileInfo(older).absoluteFilePath());

    QFile broken(QDir(folder).filePath(QStringLiteral("minha_guitarra_3.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    // The first store has already loaded its choice, so a fresh one is needed to see the new file.
    const auto again = photoIn(folder);  // nothing loaded yet
    again->ensureLoaded();
    ASSERT_TRUE(again->file().has_value());
    // Loading picks by time without decoding, so the broken file is still reported. The fallback
    // happens in the art and goes to the default picture, not to the next older photo.
    EXPECT_TRUE(again->file()->endsWith(QStringLiteral("minha_guitarra_3.png")));
    TavrixGuitarArt art(again);
    art.present(0, std::nullopt);
    EXPECT_FALSE(art.showsPhoto());  // the default picture instead
}

// A failing pick() throws std::runtime_error, and the picker's pickPhoto() turns that into a
// message for the user. In both cases the earlier photo and the folder's contents must stay
// untouched.
TEST_F(GuitarPickerTest, AFailedPickKeepsTheOldPhotoAndSaysWhy) {
    chosen = image(QStringLiteral("good.png"));
    TavrixMyGuitarPhoto& photo = *myPhoto;
    ASSERT_TRUE(photo.pick());
    const auto before = photo.file();
    const QStringList filesBefore = photos();

    TavrixGuitarSettings s{0, 3, 10, 10, false};
    TavrixGuitarPicker picker(myPhoto, s, {});
    struct Case {
        const char* what;
        QString path;
    };
    // The suffix claims a picture while the content is plain text, so the rejection has to come
    // from reading the content.
    QFile text(root.filePath(QStringLiteral("notes.png")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("hello");
    text.close();
    const std::vector<Case> cases = {{"missing file", root.filePath(QStringLiteral("gone.png"))},
                                     {"not a picture", root.filePath(QStringLiteral("notes.png"))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chosen = c.path;
        picker.pickPhoto();
        EXPECT_TRUE(picker.lastMessage().startsWith(QStringLiteral("Não foi possível usar a imagem: ")))
            << picker.lastMessage().toStdString();
        EXPECT_EQ(photo.file(), before);
        EXPECT_EQ(photos(), filesBefore);  // no partial copy either
    }
    // A folder that cannot be made.
    QFile blocker(root.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    chosen = image(QStringLiteral("another.png"));
    EXPECT_THROW(photoIn(root.filePath(QStringLiteral("blocker/Minha guitarra")))->pick(), std::runtime_error);
}

TEST_F(GuitarPickerTest, ThePhotoNoteNamesTheFolderInUseAsTheSystemWritesIt) {
    TavrixGuitarSettings s{0, 3, 10, 10, false};
    TavrixGuitarPicker picker(myPhoto, s, {});
    auto* note = picker.findChild<QLabel*>(QStringLiteral("guitarPhotoFolder"));
    ASSERT_NE(note, nullptr);
    // The expected text is built from the fixture's folder, so the note must show the store's real
    // path with the platform's separators and not a fixed Documents path.
    EXPECT_EQ(note->text(), QStringLiteral("A foto fica guardada em ") + QDir::toNativeSeparators(folder) +
                                QStringLiteral(" e continua lá se você reinstalar ou atualizar."));
    EXPECT_FALSE(note->text().contains(QStringLiteral("Documentos\\")));
}

// Pixels of `widget` as shown that are the guitar's amber.
int guitarAmberPixels(QWidget& widget) {
    // grab() renders the widget into a pixmap, so the count reflects what is painted, style sheet
    // included. On a display with a scale factor the image has more pixels than the widget's size,
    // so callers compare with minimums.
    const QImage shot = widget.grab().toImage();
    int n = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Each channel may differ by up to 19, which keeps some of the blended edge pixels in
            // the count.
            n += std::abs(c.red() - kTavrixGuitarAmber.red()) < 20 && std::abs(c.green() - kTavrixGuitarAmber.green()) < 20 &&
                         std::abs(c.blue() - kTavrixGuitarAmber.blue()) < 20
                     ? 1
                     : 0;
        }
    }
    return n;
}

TEST_F(GuitarPickerTest, TheKnobSlidersAndThePhotoButtonWearTheDesignSystem) {
    // Declared before the picker, so it is in place while the widgets are built and is destroyed
    // after them.
    const testing::ScopedAppTheme theme;
    // Both knobs stand at 5, half way, so each slider has a filled part to count along with its
    // handle.
    TavrixGuitarSettings s{1, 3, 5, 5, false};
    TavrixGuitarPicker picker(myPhoto, s, {});
    picker.resize(700, 900);
    picker.show();
    testing::spinEventLoop();
    const auto sliders = picker.findChildren<QSlider*>();
    ASSERT_EQ(sliders.size(), 2);
    for (QSlider* slider : sliders) EXPECT_GE(guitarAmberPixels(*slider), 150);  // the round handle and the filled part
    picker.selectModel(0);
    testing::spinEventLoop();
    auto* photo = picker.findChild<QPushButton*>(QStringLiteral("guitarPhotoPick"));
    ASSERT_NE(photo, nullptr);
    EXPECT_GE(guitarAmberPixels(*photo), 60);  // its outline and text
}

// A screen reader hears each knob by its name with the number shown beside it, and its "−" and "+"
// by what they change.
TEST_F(GuitarPickerTest, TheKnobsReadTheirNameAndTheNumberShown) {
    TavrixGuitarSettings s{1, 3, 7.5, 4, false};
    TavrixGuitarPicker picker(myPhoto, s, {});
    picker.resize(700, 900);
    picker.show();
    testing::spinEventLoop();
    // The samples cover a half and a whole number: the shown text keeps one decimal, so 4 reads
    // "4.0".
    const struct {
        const char* name;
        double number;
        const char* shown;
    } knobs[] = {{"VOLUME", 7.5, "7.5"}, {"TONE", 4, "4.0"}};
    for (const auto& k : knobs) {
        SCOPED_TRACE(k.name);
        auto* box = picker.findChild<QWidget*>(QStringLiteral("guitarKnob") + QString::fromLatin1(k.name));
        ASSERT_NE(box, nullptr);
        QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(box->findChild<QSlider*>());
        ASSERT_TRUE(slider && slider->valueInterface());
        EXPECT_EQ(slider->text(QAccessible::Name), QString::fromLatin1(k.name));
        // The accessible value is in knob units. A QSlider holds whole numbers, so its own value
        // could not express 7.5.
        EXPECT_DOUBLE_EQ(slider->valueInterface()->currentValue().toDouble(), k.number);
        EXPECT_EQ(slider->text(QAccessible::Description), QString::fromLatin1(k.shown));
        const auto named = [box](const char* object) {
            return QAccessible::queryAccessibleInterface(box->findChild<QPushButton*>(QString::fromLatin1(object)))->text(QAccessible::Name);
        };
        EXPECT_EQ(named("guitarKnobMinus"), QStringLiteral("Menos ") + QString::fromLatin1(k.name));
        EXPECT_EQ(named("guitarKnobPlus"), QStringLiteral("Mais ") + QString::fromLatin1(k.name));
    }
}

TEST_F(GuitarPickerTest, TheSheetTakesMostOfTheWindowAndCloses) {
    QWidget window;
    window.resize(1200, 800);
    window.show();
    TavrixGuitarSettings s{1, 3, 10, 10, false};
    // The call returns while the sheet is open, so the test can go on to drive it. `s` has to stay
    // alive until the sheet is gone, as edits are written into it.
    QDialog* sheet = showTavrixGuitarPicker(&window, myPhoto, s, {});
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->height(), static_cast<int>(800 * 0.92));
    auto* close = sheet->findChild<QPushButton*>(QStringLiteral("guitarPickerClose"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), QStringLiteral("Fechar"));
    QPointer<QDialog> guard(sheet);
    close->click();
    // Closing schedules the sheet's deletion instead of doing it at once; the flush carries it
    // out, and the guard then turns null. `sheet` must not be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

// Over the app's pages, at the smallest window and at 1440 x 900, the sheet keeps within the window
// and above the navigation bar.
TEST_F(GuitarPickerTest, TheSheetStaysAboveTheNavigationBar) {
    for (const QSize size : {QSize(1024, 680), QSize(1440, 900)}) {
        SCOPED_TRACE(size.width());
        AppRouter router(QStringLiteral("/live"));
        QPointer<QWidget> page;
        router.addRoute(QStringLiteral("/live"), [&](const std::any&) {
            page = new QWidget;
            return page.data();
        });
        // Declared after the router it refers to, so it is destroyed first.
        AppShell shell(router);
        router.start();
        shell.resize(size);
        shell.show();
        testing::spinEventLoop();
        ASSERT_FALSE(page.isNull());
        TavrixGuitarSettings s{1, 3, 10, 10, false};
        // The sheet is given the page, not the shell, so it has to work out the surrounding window
        // and the bar by itself.
        QPointer<QDialog> sheet = showTavrixGuitarPicker(page, myPhoto, s, {});
        ASSERT_NE(sheet, nullptr);
        testing::spinEventLoop();
        // The sheet is a window of its own with geometry in screen coordinates, so the shell's
        // area and the bar's top are mapped to the same system before comparing.
        const QRect window(shell.mapToGlobal(QPoint(0, 0)), shell.size());
        const QWidget* bar = shell.entryButton(0)->parentWidget();
        const int barTop = bar->mapToGlobal(QPoint(0, 0)).y();
        EXPECT_GE(sheet->geometry().top(), window.top());
        // QRect::bottom() is the last row inside the rectangle, so strictly less than barTop lets
        // the sheet touch the bar without covering it.
        EXPECT_LT(sheet->geometry().bottom(), barTop);
        EXPECT_GE(sheet->geometry().left(), window.left());
        EXPECT_LE(sheet->geometry().right(), window.right());
        // Guards against meeting the limits above by shrinking: with 600 pixels above the bar, the
        // sheet must be at least 540 high.
        EXPECT_GE(sheet->height(), (barTop - window.top()) * 9 / 10);  // still most of the room
        sheet->close();
        // Deletes the closed sheet within this pass, before the settings and the shell go out of
        // scope.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
}  // namespace tavrix
