// The toolkit's own dialogs in the app's language, as the app starts them: Qt's file dialog, not
// the system's, offscreen, with the app's theme.
#include "composition/app_router_provider.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_toolkit_dialogs.h"
#include "l10n/tavrix_locale_providers.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>
#include <memory>

namespace tavrix {
namespace {

using testing::spinEventLoop;

// The texts a widget draws, as drawn (an elided text arrives with its "…").
QStringList toolkitDrawnTexts(QWidget& widget) {
    // The probe stands in as the paint device, the size of the widget so that nothing falls
    // outside it. The empty render flags leave out child widgets, so a caller wanting a scroll
    // area's rows passes its viewport.
    testing::TextCutProbe probe(widget.size());
    widget.render(&probe, QPoint(), QRegion(), QWidget::RenderFlags());
    return probe.texts();
}

// Takes its own copy and drops the mnemonic marks: "&Open" becomes "Open". A doubled "&&" would go
// as well.
QString toolkitPlainText(QString text) { return text.remove(QLatin1Char('&')); }

// Gives each test an empty preference file, a container reading from it and an object that carries
// the container's language to Qt. Widgets are to be built after the language is set, since they
// take their texts when made.
class ToolkitLanguageTest : public ::testing::Test {
protected:
    // A skip returns before the store exists, and TearDown still runs after it, hence the null
    // check there.
    void SetUp() override {
        const QString translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        // English is not listed because Qt's source texts are English already.
        for (const char* file : {"qtbase_pt_BR.qm", "qtbase_fr.qm", "qtbase_es.qm"}) {
            if (!QFile::exists(translations + QLatin1Char('/') + QLatin1String(file))) {
                GTEST_SKIP() << "Qt's translations are not installed (" << file << " missing in "
                             << translations.toStdString() << "): scripts/install_deps.sh installs qt6-translations-l10n";
            }
        }
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        container = std::make_unique<ProviderContainer>();
        // Overridden before the router and the follower are set up, so that what they read comes
        // from the temporary folder. The lambda shares ownership of the store with the fixture.
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        provideTavrixAppRouter(*container);
        // The fixture takes ownership of the returned object. The loop then runs once so that work
        // queued by the setup is done before the test body.
        follower.reset(tavrixFollowAppLanguageInToolkit(*container));
        spinEventLoop();
    }
    void TearDown() override {
        // The follower goes first, as it was made from the container. The store is flushed last,
        // while its folder still exists; the folder is removed later, with the members.
        follower.reset();
        container.reset();
        if (store) store->flush();
    }
    void setLanguage(TavrixLocale locale) {
        // Changes the provider alone; Qt's side follows through the follower, and running the loop
        // lets queued changes arrive before the caller builds a widget.
        container->read(tavrixLocaleProvider)->setLocale(locale);
        spinEventLoop();
    }

    // Declared first, so it is in force before the other members are built and until they are
    // gone.
    const testing::ScopedAppTheme theme;
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QObject> follower;
};

TEST_F(ToolkitLanguageTest, FileDialogAndTextMenuSpeakTheChosenLanguage) {
    struct Case {
        TavrixLocale language;
        const char* open;
        const char* cancel;
        const char* lookIn;
        const char* fileName;
        const char* fileType;
        const char* dateTitle;
        const char* paste;
        const char* selectAll;
    };
    // Portuguese stands at both ends: first as the state the app starts in, then after English to
    // show that a translation comes back once taken away. Texts are given without mnemonics or
    // shortcuts.
    const Case cases[] = {
        {TavrixLocale::pt, "Abrir", "Cancelar", "Procurar em:", "Nome do arquivo:", "Arquivos do tipo:", "Data de modificação",
         "Colar", "Selecionar tudo"},
        {TavrixLocale::fr, "Ouvrir", "Annuler", "Voir dans :", "Nom de fichier :", "Fichiers de type :", "Dernière modification",
         "Coller", "Tout sélectionner"},
        {TavrixLocale::es, "Abrir", "Cancelar", "Ver en:", "Nombre de fichero:", "Ficheros de tipo:", "Última modificación",
         "Pegar", "Seleccionar todo"},
        {TavrixLocale::en, "Open", "Cancel", "Look in:", "File name:", "Files of type:", "Date Modified", "Paste",
         "Select All"},
        {TavrixLocale::pt, "Abrir", "Cancelar", "Procurar em:", "Nome do arquivo:", "Arquivos do tipo:", "Data de modificação",
         "Colar", "Selecionar tudo"},
    };
    // The app's language before any choice is Portuguese.
    ASSERT_EQ(container->read(tavrixLocaleProvider)->state(), TavrixLocale::pt);
    for (const Case& c : cases) {
        SCOPED_TRACE(tavrixLocaleCode(c.language).toStdString());
        setLanguage(c.language);
        // Built anew in each round, after the language change. It need not be shown for its texts
        // to be read.
        QFileDialog dialog(nullptr, QStringLiteral("Escolher WAV"), dir.path(), QStringLiteral("WAV (*.wav)"));
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr) << "not Qt's own file dialog";
        ASSERT_NE(buttons->button(QDialogButtonBox::Open), nullptr);
        EXPECT_EQ(toolkitPlainText(buttons->button(QDialogButtonBox::Open)->text()).toStdString(), c.open);
        EXPECT_EQ(toolkitPlainText(buttons->button(QDialogButtonBox::Cancel)->text()).toStdString(), c.cancel);
        const std::pair<const char*, const char*> labels[] = {
            {"lookInLabel", c.lookIn}, {"fileNameLabel", c.fileName}, {"fileTypeLabel", c.fileType}};
        for (const auto& [name, text] : labels) {
            auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
            ASSERT_NE(label, nullptr) << name;
            EXPECT_EQ(toolkitPlainText(label->text()).toStdString(), text) << name;
        }
        auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(view, nullptr);
        // Column 3 of Qt's file model is the modification date; 0 to 2 are name, size and type.
        EXPECT_EQ(view->model()->headerData(3, Qt::Horizontal).toString().toStdString(), c.dateTitle);
        // A text field's context menu: its entries without their shortcuts.
        QLineEdit field;
        // The caller owns this menu. Declared after the field, it is destroyed before it.
        const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList entries;
        // An entry such as "&Paste\tCtrl+V" is cut at the tab, then loses its mark, leaving
        // "Paste". Separators add empty strings, which do no harm to the lookups.
        for (const QAction* action : menu->actions()) entries.push_back(toolkitPlainText(action->text().section(QLatin1Char('\t'), 0, 0)));
        EXPECT_TRUE(entries.contains(QString::fromUtf8(c.paste))) << entries.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(entries.contains(QString::fromUtf8(c.selectAll))) << entries.join(QStringLiteral(" | ")).toStdString();
    }
    // Numbers the app converts keep their decimal point whatever the language.
    setLanguage(TavrixLocale::pt);
    char number[16];
    // snprintf follows the process's C locale, which under Portuguese rules would print "0,5"; the
    // two Qt calls below use the C locale by definition.
    std::snprintf(number, sizeof number, "%.1f", 0.5);
    EXPECT_STREQ(number, "0.5");
    EXPECT_EQ(QString::number(0.5).toStdString(), "0.5");
    EXPECT_EQ(QLocale::c().toString(0.5).toStdString(), "0.5");
}

// Compares the model's full strings with what the views paint. A shortened text carries an
// ellipsis, so it fails the exact match. The language is the Portuguese default.
TEST_F(ToolkitLanguageTest, FileDialogShowsItsColumnsWhole) {
    // A backing track of 52.3 MiB from a December afternoon, beside a folder of takes: sizes,
    // long month names and the Portuguese titles were cut ("52....MiB", "16 Dec...:21:37").
    QFile track(dir.filePath(QStringLiteral("backing_track.wav")));
    ASSERT_TRUE(track.open(QIODevice::WriteOnly));
    // Sets the length without writing audio: 54,837,248 / 1,048,576 is about 52.30 MiB. The time
    // is set afterwards, because resizing would change it, and before closing, because setFileTime
    // needs an open file.
    ASSERT_TRUE(track.resize(54'837'248));
    ASSERT_TRUE(track.setFileTime(QDateTime(QDate(2024, 12, 16), QTime(12, 21, 37)), QFileDevice::FileModificationTime));
    track.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("takes")));

    QFileDialog dialog(nullptr, QStringLiteral("Escolher WAV"), dir.path(), QStringLiteral("WAV (*.wav)"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(view, nullptr);
    // The folder's rows come from the model's own thread; none arrives before the loop runs.
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    // The detail mode shows the tree with its columns instead of the plain list.
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    // Looked up afresh at each use, since an index should not be kept while the model is still
    // filling.
    const auto rowOf = [&] { return model->index(track.fileName()); };
    // A valid index can precede the file's details, so the size text is awaited too. Each round
    // waits for another directoryLoaded signal, and the test fails if none comes within the
    // default five seconds.
    while (!rowOf().isValid() || model->data(rowOf().siblingAtColumn(1)).toString().isEmpty()) {
        ASSERT_TRUE(loaded.wait()) << "the folder's rows never came";
    }
    spinEventLoop();

    const QModelIndex row = rowOf();
    QStringList expected;
    // Seven strings in all: size, type and date of the track, then the four titles. The file's own
    // name is not among them.
    for (int column = 1; column <= 3; ++column) expected.push_back(model->data(row.siblingAtColumn(column)).toString());
    for (int column = 0; column <= 3; ++column) expected.push_back(model->headerData(column, Qt::Horizontal).toString());
    // Header and rows are painted by separate viewports, so both are rendered and their texts
    // joined.
    QStringList drawn = toolkitDrawnTexts(*view->header()->viewport());
    drawn += toolkitDrawnTexts(*view->viewport());
    for (const QString& text : expected) {
        EXPECT_TRUE(drawn.contains(text)) << text.toStdString() << " is not shown whole; drawn: "
                                          << drawn.join(QStringLiteral(" | ")).toStdString();
    }
    // Whole columns are not enough: they must also fit side by side without scrolling.
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    // The places beside the rows ("Computador", the home folder) with their names whole.
    auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    ASSERT_NE(places, nullptr);
    const QStringList placesDrawn = toolkitDrawnTexts(*places->viewport());
    for (int i = 0; i < places->model()->rowCount(); ++i) {
        const QString name = places->model()->index(i, 0).data().toString();
        EXPECT_TRUE(placesDrawn.contains(name)) << name.toStdString() << " is not shown whole; drawn: "
                                                << placesDrawn.join(QStringLiteral(" | ")).toStdString();
    }
    // The type names follow the language too.
    EXPECT_NE(model->data(row.siblingAtColumn(2)).toString().toStdString(), "WAV audio");
    // The folder's type is matched exactly, the track's just for not being the English name.
    EXPECT_EQ(model->data(model->index(dir.filePath(QStringLiteral("takes"))).siblingAtColumn(2)).toString().toStdString(),
              "Pasta");
    // Reached even when an EXPECT above has failed, so the picture can show what went wrong. Its
    // saving does not affect the result.
    QDir().mkpath(QStringLiteral(TAVRIX_SCREENSHOT_DIR));
    dialog.grab().save(QStringLiteral(TAVRIX_SCREENSHOT_DIR "/file_dialog_pt.png"));
}

}  // namespace
}  // namespace tavrix
