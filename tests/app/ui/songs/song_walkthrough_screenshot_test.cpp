// The song pages walked through from the Live page as a new player would, on a real window system
// (under Xvfb on the xcb platform, by their own ctest entry): the app's window with its router and
// shell, the recording engine library, a temporary song library, the playback engine on the null
// output and our separation program beside the test program. Every step goes through what is on
// screen (texts and accessible names, mouse clicks and drags, typed keys) and is checked by what
// is shown; each step's screenshot goes to the build folder and no text may be cut.
#include "composition/app_router_provider.h"
#include "composition/app_shutdown.h"
#include "composition/tavrix_app.h"
#include "core/router/app_router.h"
#include "design_system/tavrix_notice.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/songs/infrastructure/separation_engine_selector.h"
#include "features/rig_setup/presentation/live_setup_screen.h"
#include "features/songs/presentation/song_base_preset_picker.h"
#include "features/songs/presentation/song_board_editor_screen.h"
#include "features/songs/presentation/song_playback_screen.h"
#include "features/songs/presentation/song_preset_screen.h"
#include "features/songs/presentation/song_shows_page.h"
#include "features/songs/presentation/song_transport_panel.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "support/clipped_text.h"
#include "ui/songs/song_screen_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QDrag>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace tavrix {
namespace {

// Asynchronous steps (the database, the import, the separation program under the sanitizers) get
// a generous guard; each wait ends as soon as its outcome is on screen.
constexpr int kWalkGuardMs = 120000;

bool walkWait(const std::function<bool()>& done, int guardMs = kWalkGuardMs) {
    QDeadlineTimer deadline(guardMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(20);
    }
    return true;
}

bool walkShown(const QWidget* widget) { return widget && widget->isVisible() && widget->window()->isVisible(); }

// What a player reads on a widget: a button's or label's text, else its accessible name.
QString walkText(const QWidget* widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    return widget->accessibleName();
}

// The shown widgets of type T under `root` (or in any shown window) named `name`, by accessible
// name or visible text.
template <typename T = QWidget>
QList<T*> walkAll(const QString& name, QWidget* root = nullptr) {
    QList<T*> found;
    QList<QWidget*> roots;
    if (root) {
        roots << root;
    } else {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible()) roots << top;
    }
    for (QWidget* r : roots) {
        for (T* w : r->findChildren<T*>()) {
            if (walkShown(w) && (w->accessibleName() == name || walkText(w) == name)) found << w;
        }
    }
    return found;
}

// The shown "⋮" menus of the shows under `root`; each is named by its show.
QList<QToolButton*> walkShowMenus(QWidget* root) {
    QList<QToolButton*> found;
    for (QToolButton* menu : root->findChildren<QToolButton*>(QStringLiteral("songShowMenu")))
        if (walkShown(menu)) found << menu;
    return found;
}

template <typename T = QWidget>
T* walkFind(const QString& name, QWidget* root = nullptr) {
    const auto all = walkAll<T>(name, root);
    return all.isEmpty() ? nullptr : all.back();
}

template <typename T = QWidget>
T* walkAwait(const QString& name, QWidget* root = nullptr) {
    T* found = nullptr;
    walkWait([&] { return (found = walkFind<T>(name, root)) != nullptr; });
    return found;
}

void walkClick(QWidget* widget, QPoint at = {}) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
}

// Runs `act` on what `find` answers once it answers something, from the event loop, so that it
// also runs inside the loop of a modal dialog or menu the next click opens and blocks in.
void walkWhenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    const QDeadlineTimer deadline(kWalkGuardMs);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, find, act] {
        QWidget* shown = find();
        if (!shown && !deadline.hasExpired()) return;
        timer->stop();
        timer->deleteLater();
        if (shown) {
            act(shown);
            return;
        }
        ADD_FAILURE() << "nothing to act on came up";
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    timer->start();
}

// Picks the action `text` in the menu that pops up next.
void walkPickFromMenu(const QString& text) {
    walkWhenShown([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
                  [text](QWidget* shown) {
                      auto* menu = static_cast<QMenu*>(shown);
                      for (QAction* action : menu->actions()) {
                          if (action->text() == text) {
                              QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                              return;
                          }
                      }
                      ADD_FAILURE() << "no menu entry " << text.toStdString();
                      menu->close();
                  });
}

// In the date dialog that opens next: a click on day `day` of the month it shows, then "OK".
void walkPickDay(int day) {
    walkWhenShown(
        [] {
            QWidget* modal = QApplication::activeModalWidget();
            return modal && modal->findChild<QCalendarWidget*>() ? modal : nullptr;
        },
        [day](QWidget* dialog) {
            auto* view = dialog->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
            ASSERT_NE(view, nullptr);
            for (int row = 0; row < view->model()->rowCount(); ++row) {
                for (int column = 0; column < view->model()->columnCount(); ++column) {
                    const QModelIndex index = view->model()->index(row, column);
                    if (index.data().toString() != QString::number(day)) continue;
                    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
                }
            }
            walkClick(walkFind<QAbstractButton>(QStringLiteral("OK"), dialog));
        });
}

// Saves what `widget` shows as walk_<name>.png and checks that no text is cut and that every shown
// button carries a name.
void walkShot(QWidget& widget, const char* name, QWidget* page = nullptr, bool checkNames = true) {
    testing::spinEventLoop();  // the layouts the last step asked for
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/walk_") + QString::fromUtf8(name) + QStringLiteral(".png");
    ASSERT_TRUE(widget.grab().save(file));
    std::printf("screenshot: %s\n", qPrintable(file));
    EXPECT_THAT(testing::clippedTexts(widget), ::testing::IsEmpty()) << name;
    if (!checkNames) return;
    QWidget& named = page ? *page : widget;
    for (auto* button : named.findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(&named)) {
            EXPECT_FALSE(button->accessibleName().isEmpty()) << name << ": " << button->objectName().toStdString();
        }
    }
}

// A few plucked-sounding partials at `root` Hz with a slow swell, different per file, so that each
// import is new content.
float walkTone(double root, int channel, double t) {
    const double swell = 0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t);
    double v = 0;
    for (int h = 1; h <= 4; ++h) v += std::sin(2 * M_PI * root * h * t + channel) / (h * 2.0);
    return static_cast<float>(0.3 * swell * v);
}

class SongWalkthroughScreenshot : public song_ui_test::SongScreenFixture {
protected:
    SongWalkthroughScreenshot() {
        TavrixPresetValues::resetSharedState();
        LiveDeckServices services;
        services.startMidi = [] {};
        services.seedChain = [](std::shared_ptr<TavrixEngineBridge>) {};
        services.stageDesk = [](std::shared_ptr<TavrixEngineBridge>) {};
        services.cabinet.preferences = prefs;
        services.cabinet.appSupport = [this] { return dir.filePath(QStringLiteral("support")); };
        container.overrideWith(liveDeckServicesProvider,
                               [services](ProviderRef&) { return std::make_shared<const LiveDeckServices>(services); });
        provideTavrixAppRouter(container);
        container.overrideWith(tavrixEngineBridgeProvider,
                               [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, engineLibrary); });
        // The app's own separation chain, so "GUITAR REDUCTION" runs our separation program from
        // beside the executable; its results are kept in the temporary folder.
        container.overrideWith(songPlaybackControllerProvider, [this](ProviderRef& ref) {
            auto process = std::make_unique<ProcessSongUseCase>(
                SeparationEngineSelector::defaultChain(ref.watch(separationBridgeProvider)),
                SeparationCache(dir.filePath(QStringLiteral("support"))));
            return std::make_shared<SongPlaybackController>(ref.watch(songPlaybackMixerProvider), std::move(process),
                                                            ref.changeNotifier());
        });
    }
    ~SongWalkthroughScreenshot() override {
        app.reset();
        walkSettle();
        stopOutsidePrograms(container);
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
        TavrixPresetValues::resetSharedState();
        for (size_t i = 0; i < tavrixFactoryPresets().size(); ++i) {
            tavrixFactoryPresets()[i]->copyValuesFrom(originalFactoryPresetsCopy()[i]);
        }
    }
    void walkSettle() {
        container.read(toneLibraryIrSourceProvider)->waitForIdle();  // the start-up loads cabinets once the catalogue has warmed up
        TavrixCabinetIrManager::waitForIdle(container);
        vault->waitForIdle();
        testing::spinEventLoop();
    }
    QWidget& window() { return *app; }
    LiveDeckScreen* live() const { return app->router().currentPage()->findChild<LiveDeckScreen*>(); }
    // The page of type T on top, once a click has pushed it.
    template <typename T>
    T* walkPage() {
        T* page = nullptr;
        walkWait([&] {
            for (T* candidate : app->findChildren<T*>())
                if (candidate->isVisible()) page = candidate;
            return page != nullptr;
        });
        return page;
    }
    // Leaves `page` by its back arrow.
    void walkBack(QWidget* page) {
        QPointer<QWidget> alive(page);
        const auto backs = walkAll<QAbstractButton>(QStringLiteral("Voltar"), page);
        ASSERT_FALSE(backs.isEmpty());
        walkClick(backs.front());
        EXPECT_TRUE(walkWait([&] { return alive.isNull() || !alive->isVisible(); }));
    }
    // Imports `file` through the music tab's open-file dialog by pasting its path, as a player would.
    void walkImport(QWidget* songPage, const QString& file) {
        walkWhenShown([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
                      [file](QWidget* dialog) {
                          auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                          ASSERT_NE(name, nullptr);
                          // A paste selects the named file in the dialog's listing, and Qt's dialog
                          // writes a selected file's bare name over the field whenever the field
                          // lacks the keyboard focus: the paste waits for the dialog's window to be
                          // active with the focus in the field.
                          name->setFocus();
                          if (!walkWait([&] { return dialog->isActiveWindow() && name->hasFocus(); })) {
                              ADD_FAILURE() << "the file dialog's name field never had the focus";
                              dialog->close();
                              return;
                          }
                          // Pasted in one go, as from a file manager: typed key by key, the name's
                          // completion follows every slash through the folders on the way.
                          QGuiApplication::clipboard()->setText(file);
                          QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
                          // Accepted only as pasted: any other name would open the dialog's own
                          // "file not found" box.
                          if (name->text() != file) {
                              ADD_FAILURE() << "the name field holds \"" << name->text().toStdString() << "\", not the pasted \""
                                            << file.toStdString() << "\"";
                              dialog->close();
                              return;
                          }
                          QTest::keyClick(name, Qt::Key_Return);
                          if (dialog->isVisible()) {
                              ADD_FAILURE() << "the file dialog stayed open: \"" << name->text().toStdString() << "\" "
                                            << static_cast<QFileDialog*>(dialog)->selectedFiles().join(QStringLiteral("|")).toStdString()
                                            << " dir " << static_cast<QFileDialog*>(dialog)->directory().path().toStdString();
                              dialog->close();
                          }
                      });
        // The button is back only once the previous import answered, which may come after its row.
        walkClick(walkAwait<QToolButton>(QString::fromUtf8("CARREGAR MÚSICA"), songPage));
    }
    QString walkMusic(const QString& name, double seconds, double root) {
        const QString path = dir.filePath(QStringLiteral("downloads/") + name);
        QDir().mkpath(dir.filePath(QStringLiteral("downloads")));
        EXPECT_TRUE(stem_test::writeStemFixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, seconds,
                                                [root](int c, double t) { return walkTone(root, c, t); }));
        return path;
    }
    // The setlist rows' titles, top to bottom.
    // The setlist rows as shown top to bottom: each row's place and title.
    static QStringList walkSetlist(QWidget* songPage) {
        QStringList titles;
        auto* list = songPage->findChild<QListWidget*>(QStringLiteral("setlistList"));
        for (int i = 0; list && i < list->count(); ++i) {
            if (QWidget* row = list->itemWidget(list->item(i))) {
                titles << row->findChild<QLabel*>(QStringLiteral("setlistPlace"))->text() + QStringLiteral(" ") +
                              row->findChild<QLabel*>(QStringLiteral("setlistTitle"))->text();
            }
        }
        return titles;
    }

    TavrixEngineLibrary engineLibrary{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    std::unique_ptr<TavrixApp> app;
};

TEST_F(SongWalkthroughScreenshot, FromTheLivePageAsANewPlayer) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        if (std::getenv("TAVRIX_REQUIRE_XCB")) FAIL() << "not on xcb: " << qPrintable(QGuiApplication::platformName());
        GTEST_SKIP() << "needs the xcb platform (its ctest entry runs it under Xvfb)";
    }
    // Qt's own file dialog: a desktop's native one is another program's window.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    const QString riff = walkMusic(QStringLiteral("Riff em Mi.wav"), 2.0, 82.41);
    const QString balada = walkMusic(QStringLiteral("Balada.wav"), 3.0, 110.0);
    const QString solo = walkMusic(QStringLiteral("Solo Final.wav"), 4.4, 146.83);

    app = std::make_unique<TavrixApp>(container);
    app->resize(1440, 900);
    app->show();
    ASSERT_TRUE(walkWait([&] { return app->windowHandle() && app->windowHandle()->isExposed(); }));
    ASSERT_NE(live(), nullptr);
    ASSERT_TRUE(walkWait([&] {
        walkSettle();
        return live()->startUpFinished();
    }));

    // The header's music library button ("Músicas") opens SONG on an empty library.
    walkClick(walkFind<QToolButton>(QString::fromUtf8("Biblioteca de músicas"), live()));
    auto* song = walkPage<SongPlaybackScreen>();
    ASSERT_NE(song, nullptr);
    ASSERT_NE(walkFind<QLabel>(QStringLiteral("SONG"), song), nullptr);
    ASSERT_NE(walkAwait<QLabel>(QString::fromUtf8("Nenhuma música na biblioteca ainda"), song), nullptr);
    EXPECT_NE(walkFind<QAbstractButton>(QStringLiteral("Selecionar Show"), song), nullptr);
    walkShot(window(), "01_song_empty", song);

    // Three files through the open-file dialog, each listed with its length and selected. The rows
    // draw their texts: a row is found by its name, its length in its description.
    const auto trackRow = [&](const QString& title) -> QWidget* {
        for (auto* candidate : song->findChildren<QWidget*>(QStringLiteral("songTrackRow")))
            if (walkShown(candidate) && candidate->accessibleName() == title) return candidate;
        return nullptr;
    };
    walkImport(song, riff);
    ASSERT_TRUE(walkWait([&] { return trackRow(QStringLiteral("Riff em Mi")) != nullptr; }));
    walkImport(song, balada);
    ASSERT_TRUE(walkWait([&] { return trackRow(QStringLiteral("Balada")) != nullptr; }));
    walkImport(song, solo);
    ASSERT_TRUE(walkWait([&] { return trackRow(QStringLiteral("Solo Final")) != nullptr; }));
    ASSERT_TRUE(walkWait([&] {
        const struct {
            const char* title;
            const char* length;
        } listed[] = {{"Riff em Mi", "0:02"}, {"Balada", "0:03"}, {"Solo Final", "0:04"}};
        for (const auto& track : listed) {
            QWidget* row = trackRow(QString::fromUtf8(track.title));
            if (!row || !row->accessibleDescription().contains(QString::fromUtf8(track.length))) return false;
        }
        return true;
    })) << "each row shows its length";
    auto* transportTitle = song->findChild<QLabel*>(QStringLiteral("transportTitle"));
    ASSERT_NE(transportTitle, nullptr);
    EXPECT_TRUE(walkWait([&] { return transportTitle->isVisible() && transportTitle->text() == QStringLiteral("Solo Final"); }));
    walkShot(window(), "02_song_imported", song);

    // A preview of "Riff em Mi": its row's play button, then play and stop below.
    walkClick(walkFind<QToolButton>(QStringLiteral("Selecionar Riff em Mi"), song));
    ASSERT_TRUE(walkWait([&] { return transportTitle->text() == QStringLiteral("Riff em Mi"); }));
    auto* play = song->findChild<QToolButton*>(QStringLiteral("transportPlay"));
    ASSERT_NE(play, nullptr);
    EXPECT_TRUE(play->isEnabled());
    walkClick(play);
    ASSERT_TRUE(walkWait([&] { return play->accessibleName() == QStringLiteral("Pausar"); }));
    EXPECT_EQ(play->text(), QStringLiteral("⏸"));
    walkShot(window(), "03_song_preview", song);
    walkClick(walkFind<QToolButton>(QStringLiteral("Parar"), song));
    ASSERT_TRUE(walkWait([&] { return play->accessibleName() == QStringLiteral("Tocar"); }));

    // "GUITAR REDUCTION" through our separation program: "Pronto", the notice and the slider.
    walkClick(walkFind<QPushButton>(QStringLiteral("GUITAR REDUCTION"), song));
    auto* status = song->findChild<QLabel*>(QStringLiteral("reductionStatus"));
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(walkWait([&] { return walkShown(status) && status->text() == QStringLiteral("Pronto"); }))
        << status->text().toStdString();
    EXPECT_EQ(song->findChild<QLabel*>(QStringLiteral("reductionFileName"))->text(), QStringLiteral("Riff em Mi.wav"));
    EXPECT_NE(walkFind<QLabel>(SongTransportPanel::approximationText(), song), nullptr);
    auto* slider = walkFind<QSlider>(QStringLiteral("GUITAR REDUCTION"), song);
    ASSERT_NE(slider, nullptr);
    walkClick(slider, QPoint(4, slider->height() / 2));
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_TRUE(walkWait([&] { return walkFind<QLabel>(QStringLiteral("GUITAR REDUCTION: 100%"), song) != nullptr; }));
    QTest::keyClick(slider, Qt::Key_Home);
    for (int i = 0; i < 7; ++i) QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_TRUE(walkWait([&] { return walkFind<QLabel>(QStringLiteral("GUITAR REDUCTION: 70%"), song) != nullptr; }));
    // Play waits, greyed out, until the stems have reached the mixer (a press once said only that
    // nothing was loaded).
    auto* stemsPlay = walkFind<QToolButton>(QStringLiteral("Tocar"), song->findChild<QWidget*>(QStringLiteral("reductionPlay"))->parentWidget());
    ASSERT_NE(stemsPlay, nullptr);
    ASSERT_TRUE(walkWait([&] { return stemsPlay->isEnabled(); }));
    walkClick(stemsPlay);
    EXPECT_TRUE(walkWait([&] {
        return song->findChild<QToolButton*>(QStringLiteral("reductionPlay"))->accessibleName() == QStringLiteral("Pausar") ||
               song->notice()->isVisible();
    }));
    EXPECT_FALSE(song->notice()->isVisible()) << song->notice()->text().toStdString();
    walkShot(window(), "04_song_reduction_ready", song);
    // The stems are our program's, not the pass-through copy.
    QStringList models;
    for (QDirIterator it(dir.filePath(QStringLiteral("support")), {QStringLiteral("manifest.json")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        QFile manifest(it.next());
        ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
        const auto parsed = nlohmann::json::parse(manifest.readAll().toStdString(), nullptr, false);
        if (parsed.is_object() && parsed.contains("model") && parsed["model"].is_string())
            models << QString::fromStdString(parsed["model"].get<std::string>());
    }
    EXPECT_THAT(models, ::testing::ElementsAre(QStringLiteral("tavrix_stft_band_stereo_mask_v1")));
    walkClick(walkFind<QPushButton>(QString::fromUtf8("Voltar para reprodução normal"), song));
    ASSERT_TRUE(walkWait([&] { return walkShown(play) && transportTitle->text() == QStringLiteral("Riff em Mi"); }));

    // A show, dated through the calendar and created: the chip names it.
    walkClick(walkFind<QPushButton>(QStringLiteral("Selecionar Show"), song));
    auto* shows = walkPage<SongShowsPage>();
    ASSERT_NE(shows, nullptr);
    auto* showName = walkFind<QLineEdit>(QStringLiteral("Nome do novo Show (ex.: Banda Alpha)"), shows);
    ASSERT_NE(showName, nullptr);
    walkClick(showName);
    QTest::keyClicks(showName, QStringLiteral("  Banda Alpha  "));
    const QDate today = QDate::currentDate();
    const QDate firstDate(today.year(), today.month(), 20);
    walkPickDay(20);
    walkClick(walkFind<QPushButton>(QStringLiteral("Data do show (opcional)"), shows));
    ASSERT_NE(walkAwait<QPushButton>(firstDate.toString(QStringLiteral("dd/MM/yyyy")), shows), nullptr);
    walkShot(window(), "05_shows_new", shows);
    QPointer<SongShowsPage> showsAlive(shows);
    walkClick(walkFind<QPushButton>(QStringLiteral("CRIAR SHOW"), shows));
    ASSERT_TRUE(walkWait([&] { return showsAlive.isNull() || !showsAlive->isVisible(); }));
    ASSERT_NE(walkAwait<QPushButton>(QStringLiteral("Banda Alpha"), song), nullptr);

    // Duplicated, the copy dated the 22nd and chosen: it is the one in bold.
    walkClick(walkFind<QPushButton>(QStringLiteral("Banda Alpha"), song));
    shows = walkPage<SongShowsPage>();
    ASSERT_NE(shows, nullptr);
    ASSERT_TRUE(walkWait([&] { return walkShowMenus(shows).size() == 1; }));
    walkPickFromMenu(QStringLiteral("Duplicar"));
    walkClick(walkShowMenus(shows).back());
    ASSERT_TRUE(walkWait([&] { return walkShowMenus(shows).size() == 2; }));
    const QDate secondDate(today.year(), today.month(), 22);
    walkPickFromMenu(QStringLiteral("Definir/mudar data"));
    walkPickDay(22);
    // The copy is the row that is not the active show.
    QToolButton* copyMenu = nullptr;
    for (auto* row : walkAll<QPushButton>(QStringLiteral("Banda Alpha"), shows)) {
        if (!row->property("activeShow").toBool()) copyMenu = walkShowMenus(row->parentWidget()).value(0);
    }
    ASSERT_NE(copyMenu, nullptr);
    walkClick(copyMenu);
    const QString secondRow = QStringLiteral("Banda Alpha\n") + secondDate.toString(QStringLiteral("dd/MM/yyyy"));
    const QString firstRow = QStringLiteral("Banda Alpha\n") + firstDate.toString(QStringLiteral("dd/MM/yyyy"));
    ASSERT_NE(walkAwait<QPushButton>(secondRow, shows), nullptr);
    ASSERT_NE(walkFind<QPushButton>(firstRow, shows), nullptr);
    EXPECT_NE(walkFind<QLabel>(QStringLiteral("SHOWS EXISTENTES"), shows), nullptr);
    EXPECT_TRUE(walkFind<QPushButton>(firstRow, shows)->property("activeShow").toBool());
    EXPECT_FALSE(walkFind<QPushButton>(secondRow, shows)->property("activeShow").toBool());
    walkShot(window(), "06_shows_list", shows);
    showsAlive = shows;
    walkClick(walkFind<QPushButton>(secondRow, shows));
    ASSERT_TRUE(walkWait([&] { return showsAlive.isNull() || !showsAlive->isVisible(); }));
    walkClick(walkAwait<QPushButton>(QStringLiteral("Banda Alpha"), song));
    shows = walkPage<SongShowsPage>();
    ASSERT_NE(shows, nullptr);
    ASSERT_NE(walkAwait<QPushButton>(secondRow, shows), nullptr);
    EXPECT_TRUE(walkFind<QPushButton>(secondRow, shows)->property("activeShow").toBool());
    EXPECT_FALSE(walkFind<QPushButton>(firstRow, shows)->property("activeShow").toBool());
    walkBack(shows);

    // The setlist filled from the music tab: each "Adicionar ao Show" says so in the message bar.
    for (const QString& title : {QStringLiteral("Riff em Mi"), QStringLiteral("Balada"), QStringLiteral("Solo Final")}) {
        QWidget* row = nullptr;
        for (auto* candidate : song->findChildren<QWidget*>(QStringLiteral("songTrackRow")))
            if (walkShown(candidate) && candidate->accessibleName() == title) row = candidate;
        ASSERT_NE(row, nullptr) << title.toStdString();
        walkClick(walkFind<QToolButton>(QStringLiteral("Adicionar ao Show"), row));
        ASSERT_TRUE(walkWait([&] {
            return song->notice()->isVisible() && song->notice()->text() == QStringLiteral("\"") + title +
                                                                                  QStringLiteral("\" adicionada ao Show");
        })) << title.toStdString();
    }
    auto* tabs = song->tabs();
    EXPECT_FALSE(tabs->tabBar()->drawBase()) << "no loose line beside the tabs";
    walkClick(tabs->tabBar(), tabs->tabBar()->tabRect(1).center());
    ASSERT_TRUE(walkWait([&] { return walkSetlist(song).size() == 3; }));
    EXPECT_EQ(walkSetlist(song), (QStringList{"1 Riff em Mi", "2 Balada", "3 Solo Final"}));
    walkShot(window(), "07_setlist_filled", song);

    // The first row dragged below the last by its handle, with the mouse.
    {
        auto* list = song->findChild<QListWidget*>(QStringLiteral("setlistList"));
        QWidget* viewport = list->viewport();
        const QRect firstRect = list->visualItemRect(list->item(0));
        const QRect lastRect = list->visualItemRect(list->item(2));
        const QPoint from(firstRect.right() - 20, firstRect.center().y());
        const QPoint to(lastRect.right() - 20, lastRect.bottom() - 4);
        // QDrag runs its own loop once the drag starts: the rest of the gesture runs from inside that
        // loop, as soon as the list has a drag under way. The press lands on the row's drag handle,
        // as a finger would.
        QWidget* handle = viewport->childAt(from);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->accessibleName(), QStringLiteral("Arrastar"));
        auto* dropWhenDragging = new QTimer(list);
        dropWhenDragging->setInterval(10);
        const QDeadlineTimer dragDeadline(kWalkGuardMs);
        QObject::connect(dropWhenDragging, &QTimer::timeout, [dropWhenDragging, dragDeadline, list, viewport, to] {
            const bool dragging = list->findChild<QDrag*>() != nullptr;
            if (!dragging && !dragDeadline.hasExpired()) return;
            dropWhenDragging->stop();
            dropWhenDragging->deleteLater();
            if (!dragging) ADD_FAILURE() << "the handle's drag never started";
            QTest::mouseMove(viewport, to - QPoint(0, 20));
            QTest::mouseMove(viewport, to);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        });
        dropWhenDragging->start();
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFrom(viewport, from));
        QTest::mouseMove(handle, handle->mapFrom(viewport, from + QPoint(0, 4)));
        QTest::mouseMove(handle, handle->mapFrom(viewport, from + QPoint(0, 40)));
    }
    ASSERT_TRUE(walkWait([&] { return walkSetlist(song) == QStringList({"1 Balada", "2 Solo Final", "3 Riff em Mi"}); }))
        << walkSetlist(song).join(QStringLiteral(", ")).toStdString();

    // And by typing a new order: a wrong one is refused, the right one applied.
    auto* order = walkFind<QLineEdit>(QStringLiteral("Nova ordem: 3,5,1,2,4"), song);
    ASSERT_NE(order, nullptr);
    walkClick(order);
    QTest::keyClicks(order, QStringLiteral("1,1,2"));
    walkClick(walkFind<QPushButton>(QStringLiteral("Aplicar"), song));
    const QString invalid = QString::fromUtf8("Sequência inválida — confira números repetidos, fora do intervalo ou faltando.");
    ASSERT_NE(walkAwait<QLabel>(invalid, song), nullptr);
    EXPECT_EQ(order->text(), QStringLiteral("1,1,2"));
    order->selectAll();
    QTest::keyClicks(order, QStringLiteral("3,1,2"));
    QTest::keyClick(order, Qt::Key_Return);
    ASSERT_TRUE(walkWait([&] { return walkSetlist(song) == QStringList({"1 Riff em Mi", "2 Balada", "3 Solo Final"}); }))
        << walkSetlist(song).join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(order->text().isEmpty());
    EXPECT_EQ(walkFind<QLabel>(invalid, song), nullptr);
    // No board yet: the bookmark's sheet says where to make one.
    walkClick(walkAll<QToolButton>(QStringLiteral("Selecionar Song Board"), song).front());
    const QString noBoards = QString::fromUtf8("Nenhum Song Board criado ainda — crie um em Live → 🔖 → NOVA MÚSICA.");
    QLabel* noBoardsLabel = walkAwait<QLabel>(noBoards);
    ASSERT_NE(noBoardsLabel, nullptr);
    EXPECT_EQ(noBoardsLabel->window()->width(), window().width()) << "the sheet spans the window";
    walkShot(*noBoardsLabel->window(), "08_setlist_no_boards");
    noBoardsLabel->window()->close();
    walkSettle();
    walkBack(song);

    // The song presets button: "MÚSICAS", empty, then a new board by its name dialog.
    walkClick(walkFind<QToolButton>(QStringLiteral("Presets das músicas"), live()));
    auto* boards = walkPage<SongPresetScreen>();
    ASSERT_NE(boards, nullptr);
    ASSERT_NE(walkAwait<QLabel>(QString::fromUtf8("Nenhuma música ainda"), boards), nullptr);
    walkShot(window(), "09_boards_empty", boards);
    walkClick(walkFind<QPushButton>(QString::fromUtf8("NOVA MÚSICA"), boards));
    auto* boardName = walkAwait<QLineEdit>(QStringLiteral("Nome da música (ex.: Sweet Child O' Mine)"));
    ASSERT_NE(boardName, nullptr);
    QTest::keyClicks(boardName, QStringLiteral(" Riff de Abertura "));
    walkShot(*boardName->window(), "10_board_name");
    QTest::keyClick(boardName, Qt::Key_Return);
    auto* editor = walkPage<SongBoardEditorScreen>();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(walkFind<QLabel>(QStringLiteral("Riff de Abertura"), editor), nullptr);
    ASSERT_TRUE(walkWait([&] {
        return walkAll<QPushButton>(QString::fromUtf8("Vazio — toque pra escolher"), editor).size() == 8;
    }));

    // Slots 1 and 2 from the base preset picker.
    const auto& labels = songFactoryPickerLabels();
    for (int slot : {0, 1}) {
        walkClick(walkAll<QPushButton>(QString::fromUtf8("Vazio — toque pra escolher"), editor).front());
        QWidget* picker = walkAwait(QStringLiteral("ESCOLHER PRESET BASE"));
        ASSERT_NE(picker, nullptr);
        if (slot == 0) walkShot(*picker->window(), "11_base_preset_picker");
        QPushButton* pick = walkFind<QPushButton>(labels[slot == 0 ? 0 : 3], picker->window());
        ASSERT_NE(pick, nullptr);
        walkClick(pick);
        ASSERT_TRUE(walkWait([&] {
            // A slot is read with its number first.
            return walkFind<QPushButton>(QStringLiteral("%1, %2").arg(slot + 1).arg(labels[slot == 0 ? 0 : 3]), editor) != nullptr &&
                   walkFind(QStringLiteral("ESCOLHER PRESET BASE")) == nullptr;
        }));
    }
    EXPECT_EQ(walkAll<QPushButton>(QString::fromUtf8("Vazio — toque pra escolher"), editor).size(), 6);
    EXPECT_EQ(walkFind<QPushButton>(QStringLiteral("1, ") + labels[0], editor)->text(), labels[0] + QStringLiteral("\nFactory Preset"));
    walkShot(window(), "12_board_editor", editor);

    // Slot 1 fine-tuned: a slider moved by keys, "SALVAR MÚSICA", and the value is still there.
    walkClick(walkAll<QToolButton>(QString::fromUtf8("Ajustar parâmetros do slot 1"), editor).front());
    auto* setup = walkPage<LiveSetupScreen>();
    ASSERT_NE(setup, nullptr);
    ASSERT_NE(walkAwait<QLabel>(QString::fromUtf8("Riff de Abertura — slot 1"), setup), nullptr);
    // Only the texts are checked here, not that every button has a name: this walk is about the song
    // pages, and the rig setup editor's buttons are its own tests' to check.
    walkShot(window(), "13_fine_tune_open", setup, false);
    walkClick(walkFind<QLabel>(QStringLiteral("AMPLIFIER"), setup));
    QSlider* gain = nullptr;
    walkWait([&] { return (gain = walkAll<QSlider>(QStringLiteral("GAIN"), setup).value(0)) != nullptr; });
    QStringList sliders;
    for (auto* each : setup->findChildren<QSlider*>()) sliders << each->accessibleName() + (walkShown(each) ? "+" : "-");
    ASSERT_NE(gain, nullptr) << sliders.join(QStringLiteral(", ")).toStdString();
    auto* gainValue = gain->parentWidget()->findChildren<QLabel*>().back();
    const QString before = gainValue->text();
    gain->setFocus();
    QTest::keyClick(gain, Qt::Key_PageUp);
    QTest::keyClick(gain, Qt::Key_PageUp);
    ASSERT_TRUE(walkWait([&] { return gainValue->text() != before; }));
    const QString tuned = gainValue->text();
    walkClick(walkFind<QPushButton>(QString::fromUtf8("SALVAR MÚSICA"), setup));
    ASSERT_TRUE(walkWait([&] {
        for (auto* notice : setup->findChildren<TavrixNotice*>())
            if (notice->isVisible() && notice->text() == QString::fromUtf8("Ajustes da música salvos")) return true;
        return false;
    }));
    walkShot(window(), "13_fine_tune", setup, false);
    walkBack(setup);
    walkClick(walkAll<QToolButton>(QString::fromUtf8("Ajustar parâmetros do slot 1"), editor).front());
    setup = walkPage<LiveSetupScreen>();
    ASSERT_NE(setup, nullptr);
    walkClick(walkFind<QLabel>(QStringLiteral("AMPLIFIER"), setup));
    walkWait([&] { return (gain = walkAll<QSlider>(QStringLiteral("GAIN"), setup).value(0)) != nullptr; });
    ASSERT_NE(gain, nullptr);
    EXPECT_TRUE(walkWait([&] { return gain->parentWidget()->findChildren<QLabel*>().back()->text() == tuned; }));
    walkBack(setup);
    walkBack(editor);
    QPushButton* boardRow = nullptr;
    ASSERT_TRUE(walkWait([&] {
        boardRow = walkFind<QPushButton>(QStringLiteral("Riff de Abertura"), boards);
        return boardRow && boardRow->text().contains(QString::fromUtf8("2/8 presets definidos — toque pra carregar no Live"));
    }));
    walkShot(window(), "14_boards_list", boards);
    walkBack(boards);

    // The board linked to the setlist's first song through its bookmark.
    walkClick(walkFind<QToolButton>(QString::fromUtf8("Biblioteca de músicas"), live()));
    song = walkPage<SongPlaybackScreen>();
    ASSERT_NE(song, nullptr);
    walkClick(song->tabs()->tabBar(), song->tabs()->tabBar()->tabRect(1).center());
    ASSERT_TRUE(walkWait([&] { return walkSetlist(song).size() == 3; }));
    walkClick(walkAll<QToolButton>(QStringLiteral("Selecionar Song Board"), song).front());
    QPushButton* sheetRow = walkAwait<QPushButton>(QStringLiteral("Riff de Abertura"));
    ASSERT_NE(sheetRow, nullptr);
    EXPECT_TRUE(sheetRow->text().endsWith(QStringLiteral("2/8 presets"))) << sheetRow->text().toStdString();
    EXPECT_EQ(sheetRow->window()->width(), window().width()) << "the sheet spans the window";
    walkShot(*sheetRow->window(), "15_setlist_board_sheet");
    walkClick(sheetRow);
    ASSERT_TRUE(walkWait([&] {
        auto* list = song->findChild<QListWidget*>(QStringLiteral("setlistList"));
        QWidget* first = list->itemWidget(list->item(0));
        auto* linked = first ? first->findChild<QLabel*>(QStringLiteral("setlistBoardName")) : nullptr;
        return linked && linked->isVisible() && linked->text() == QStringLiteral("Riff de Abertura");
    }));
    walkShot(window(), "16_setlist_linked", song);
    // A tap on the linked row selects its song for playback.
    {
        auto* list = song->findChild<QListWidget*>(QStringLiteral("setlistList"));
        const QRect first = list->visualItemRect(list->item(0));
        walkClick(list->viewport(), QPoint(first.left() + 200, first.center().y()));
        auto* title = song->findChild<QLabel*>(QStringLiteral("transportTitle"));
        EXPECT_TRUE(walkWait([&] { return title->isVisible() && title->text() == QStringLiteral("Riff em Mi"); }));
    }
    walkBack(song);

    // A tap on the board loads it into the Live page's cards.
    walkClick(walkFind<QToolButton>(QString::fromUtf8("Presets das músicas"), live()));
    boards = walkPage<SongPresetScreen>();
    ASSERT_NE(boards, nullptr);
    QPointer<SongPresetScreen> boardsAlive(boards);
    walkClick(walkAwait<QPushButton>(QStringLiteral("Riff de Abertura"), boards));
    ASSERT_TRUE(walkWait([&] {
        walkSettle();
        return boardsAlive.isNull() || !boardsAlive->isVisible();
    }));
    EXPECT_TRUE(walkWait([&] {
        return live()->cardAt(0)->accessibleName() == labels[0] + QStringLiteral(", preset 1") &&
               live()->cardAt(1)->accessibleName() == labels[3] + QStringLiteral(", preset 2");
    }));
    EXPECT_EQ(live()->bankName(), QStringLiteral("Riff de Abertura"));
    const QList<QWidget*> liveWidgets = live()->findChildren<QWidget*>();
    EXPECT_TRUE(std::any_of(liveWidgets.begin(), liveWidgets.end(), [](QWidget* w) {
        return walkShown(w) && w->accessibleName().startsWith(QStringLiteral("TAVRIX CLEAN PRO, preset "));
    }));
    walkShot(window(), "17_live_board_loaded", live(), false);
}

}  // namespace
}  // namespace tavrix
