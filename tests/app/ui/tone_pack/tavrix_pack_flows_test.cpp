// The pack flows driven through their seams: real tone library and preset store in temporary
// folders, scripted dialogs, and the snack bar's texts collected.
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/tone_library/domain/tone_library_errors.h"
#include "page_kit/tavrix_pack_dialogs.h"
#include "page_kit/tavrix_pack_flows.h"
#include "support/tone_extension_collaborators.h"
#include "features/tone_pack/application/tavrix_factory_levels.h"
#include "features/tone_pack/application/tavrix_pack_log.h"
#include "features/tone_pack/domain/tavrix_pack_codec.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_presets.h"
#include "features/tone_pack/infrastructure/tavrix_pack_archive.h"
#include "features/tone_pack/infrastructure/tavrix_pack_import_run.h"
#include "support/accessible_rows.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace tavrix {
namespace {

// Runs the import, export and undo flows on a real preset vault, preference file and tone library
// in a temporary folder, with seams in place of dialogs where a test scripts the player. An import
// turns a pack file into a plan, shows it in the preview, then leaves presets, library files and a
// record, which undo takes back. The library accepts one opener at a time, so helpers close it
// before a flow runs, and some tests hold it open to provoke a failure. Packs are built in memory,
// with a content hash tying each preset to its impulse response.
std::string packFlowSha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// Creates missing parent folders and replaces an older file of the same name. It returns void
// because a fatal assertion needs that, and such a failure leaves only this helper, not the
// calling test.
void packFlowWrite(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// One preset using an impulse response that travels inside, on the given calibration.
TavrixPackContent packFlowContent(const QString& name, double level, TavrixPackCalibration calibration,
                                  const QByteArray& ir = "flow ir bytes") {
    TavrixPackContent content;
    auto& m = content.manifest;
    m.packId = "flowpack";
    m.title = "Pacote de Teste";
    m.kind = "preset";
    m.displayName = "Ana";
    m.version = "2.4.0";
    // Copied here because the calibration is moved into the preset's entry further down.
    m.platform = calibration.platform;
    TavrixUserPreset preset{"1", name, TavrixPresetValues(QStringLiteral("clean")), std::nullopt};
    preset.values.presetLevelMatchingDb = level;
    // The hash is the file's identity in four places: the preset's "lib:" id, the entry's resource
    // list, the manifest's resource and the key of the bytes. They have to agree, or the preset
    // points at something the pack does not carry.
    const std::string sha = packFlowSha(ir);
    preset.values.cabinetIrId = QString::fromStdString("lib:" + sha);
    content.presets["presets/p1.json"] = preset.toJson();
    TavrixPackPresetEntry entry;
    // Must equal the key under which the preset's JSON was stored above, since that is how the
    // entry finds it.
    entry.file = "presets/p1.json";
    entry.name = name.toStdString();
    entry.resources = {sha};
    entry.calibration = std::move(calibration);
    m.presets.push_back(entry);
    TavrixPackResource resource;
    resource.sha256 = sha;
    resource.type = TavrixPackResourceType::ir;
    resource.displayName = "Gabinete da Ana";
    resource.included = true;
    resource.bytes = ir.size();
    resource.rights.license = TavrixPackLicense::ccBy;
    // The licence chosen above requires a credit, so one is always filled in.
    resource.rights.credit = "Ana Souza";
    m.resources.push_back(resource);
    content.resources[sha] = ir;
    return content;
}

class TavrixPackFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // The flows and the test's own helpers share this one vault and the one preference store
        // below, so a helper sees what a flow has just written.
        vault = std::make_shared<TavrixPresetVault>(root.filePath("vault"));
        container.overrideWith(tavrixPresetVaultProvider, [this](ProviderRef&) { return vault; });
        prefs = std::make_shared<PreferenceStore>(root.filePath("prefs.json"));
        prefs->load();
        container.overrideWith(preferenceStoreProvider, [this](ProviderRef&) { return prefs; });
        container.overrideWith(tavrixPackArchiveProvider, [this](ProviderRef&) {
            return std::make_shared<const TavrixPackArchive>(libraryRoot());
        });
        installSeams();
        page.resize(400, 300);
        page.show();
    }
    // Fresh seams of this test's container, the flow's dialogs and folders replaced.
    void installSeams() {
        // Drops seams that an earlier case changed, so the read below starts from the defaults and
        // only the ones set here differ.
        container.invalidate(tavrixPackFlowSeamsProvider);
        auto& seams = *container.read(tavrixPackFlowSeamsProvider);
        seams.openLibrary = [this] { return TavrixPackAppLibrary::open(libraryRoot(), toneExtensionCollaborators()); };
        seams.snack = [this](QWidget*, const QString& text) { snacks.push_back(text.toStdString()); };
        // Answers like a cancelled file dialog; the tests pass the pack's path to the flow
        // themselves.
        seams.openPackFile = [](QWidget*) -> std::optional<QString> { return std::nullopt; };
        seams.preview = [this](QWidget*, const TavrixPackImportPlan& plan) {
            // Keeps a copy of the plan, so a test can look at it after the flow has ended. The
            // choice is read at the time of the call, so a test may change it after set-up.
            previewed.push_back(plan);
            return previewChoice;
        };
        // True stands for the player pressing undo in the result dialog.
        seams.result = [this](QWidget*, const TavrixPackImportPlan&) { return undoFromResult; };
    }
    void TearDown() override {
        // Both stores are settled while the temporary folder still exists, so no write comes after
        // its removal.
        EXPECT_TRUE(vault->waitForIdle());
        prefs->flush();
    }
    QString libraryRoot() const { return root.filePath("lib"); }
    const TavrixPackArchive& archive() { return *container.read(tavrixPackArchiveProvider); }
    QString packFile(const TavrixPackContent& content, const QString& name = "som.tavrix") {
        const QString path = root.filePath(name);
        packFlowWrite(path, tavrixPackEncode(content));
        return path;
    }
    std::vector<TavrixUserPreset> presets() { return TavrixPackAppPresets(prefs, vault).loadAll(); }
    // Opens the library itself, so it must not be called while a test still holds it, and closes
    // it again so the next flow can open it.
    std::vector<std::string> libraryIds() {
        auto library = TavrixPackAppLibrary::open(libraryRoot(), toneExtensionCollaborators());
        std::vector<std::string> ids;
        for (const auto& item : library->library().items()) ids.push_back(item.id);
        library->close();
        return ids;
    }
    // Names a platform but neither a factory preset nor a level, so a plan has nothing to
    // calibrate against.
    TavrixPackCalibration windows() { return TavrixPackCalibration{TavrixPackPlatform::windows, {}, {}}; }

    // Declared first and so destroyed last: the folder goes only after the stores that write into
    // it.
    QTemporaryDir root;
    std::shared_ptr<TavrixPresetVault> vault;
    ProviderContainer container;
    std::shared_ptr<PreferenceStore> prefs;
    QWidget page;
    std::vector<std::string> snacks;
    std::vector<TavrixPackImportPlan> previewed;
    TavrixImportPreviewChoice previewChoice = TavrixImportPreviewChoice::importAsPlanned;
    bool undoFromResult = false;
};

TEST_F(TavrixPackFlowTest, ImportsRecordsAndUndoesFromTheResult) {
    const QString path = packFile(packFlowContent("Lead", 1, windows()));
    const QByteArray packBytes = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_TRUE(tavrixImportPackFlow(container, &page, path));
    ASSERT_EQ(presets().size(), 1u);
    EXPECT_EQ(presets()[0].name, "Lead");
    const auto records = archive().records();
    ASSERT_EQ(records.size(), 1u);
    const QString copy = archive().dir() + "/" + TavrixPackArchive::storedCopyName(records[0]);
    EXPECT_TRUE(QFile::exists(copy));
    // The import prepares its files in a folder of this prefix, which must be gone once it ends.
    EXPECT_TRUE(QDir(archive().dir()).entryList({"preparo_*"}, QDir::Dirs).isEmpty());

    // A second import of the same pack, undone from its result dialog.
    undoFromResult = true;
    int changed = 0;
    EXPECT_TRUE(tavrixImportPackFlow(container, &page, path, [&] { ++changed; }));
    // The caller is told once that presets changed, even though the import was undone in the same
    // flow.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(snacks.back(), "Importação desfeita. Nada mudou nos seus presets.");
    ASSERT_EQ(presets().size(), 1u);
    EXPECT_EQ(archive().records().size(), 1u);
    // The first import already holds the name "Lead", so the second was planned under another one,
    // and undoing it leaves the first untouched.
    EXPECT_EQ(previewed.back().items[0].name, "Lead (importado)");
    {
        // Both imports come from the same bytes, so undoing the second must not remove the stored
        // copy that the first record still needs.
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), packBytes);
    }
}

TEST_F(TavrixPackFlowTest, ABusyLibraryStopsBothFlowsAndChangesNothing) {
    const QString path = packFile(packFlowContent("Lead", 1, windows()));
    // Holding the library here plays the part of the library page being open; the flows cannot
    // open it a second time.
    auto holder = TavrixPackAppLibrary::open(libraryRoot(), toneExtensionCollaborators());
    EXPECT_FALSE(tavrixImportPackFlow(container, &page, path));
    tavrixExportPresetFlow(container, &page, TavrixUserPreset{"1", "X", TavrixPresetValues(QStringLiteral("clean")), std::nullopt});
    EXPECT_EQ(snacks, (std::vector<std::string>{"Feche a Biblioteca de Timbres e tente de novo.",
                                                "Feche a Biblioteca de Timbres e tente de novo."}));
    // The import stops before the preview, so the player is not asked about something that cannot
    // be carried out.
    EXPECT_TRUE(previewed.empty());
    holder->close();
    EXPECT_TRUE(presets().empty());
    EXPECT_TRUE(archive().records().empty());
}

TEST_F(TavrixPackFlowTest, EveryFailureTellsThePlayerAndLeavesNothing) {
    auto damaged = packFlowContent("Quebrado", 1, windows());
    // A number in place of the values object is still valid JSON, so the pack encodes and opens,
    // and the damage shows only when the preset itself is read.
    damaged.presets["presets/p1.json"]["values"] = 7;
    const struct {
        const char* what;
        std::function<QString()> path;
        std::function<void()> arrange;
        std::string message;
    } cases[] = {
        {"not a pack", [&] { return root.filePath("lixo.tavrix"); },
         [&] { packFlowWrite(root.filePath("lixo.tavrix"), "isto não é um zip"); }, ""},
        {"no such file", [&] { return root.filePath("nada.tavrix"); }, [] {}, "Não foi possível ler o arquivo: "},
        {"damaged preset", [&] { return packFile(damaged, "q.tavrix"); }, [] {}, "O preset \"Quebrado\" está danificado."},
        {"library fails to open", [&] { return packFile(packFlowContent("A", 1, windows())); },
         [this] {
             container.read(tavrixPackFlowSeamsProvider)->openLibrary = []() -> std::unique_ptr<TavrixPackAppLibrary> {
                 throw std::runtime_error("disco sumiu");
             };
         },
         "Não foi possível abrir a Biblioteca de Timbres: disco sumiu"},
        {"record cannot be written", [&] { return packFile(packFlowContent("A", 1, windows())); },
         [this] {
             // Fails while the import is being recorded, so whatever it had already put in place
             // has to be taken back as well.
             container.read(tavrixPackFlowSeamsProvider)->remember = [](const TavrixPackImportRecord&, const QByteArray&) {
                 throw std::runtime_error("sem espaço");
             };
         },
         "Não foi possível importar: sem espaço"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        snacks.clear();
        // Arranging comes before the path is asked for: the first case writes the file that its
        // path function only names.
        c.arrange();
        EXPECT_FALSE(tavrixImportPackFlow(container, &page, c.path()));
        ASSERT_EQ(snacks.size(), 1u);
        if (!c.message.empty()) {
            EXPECT_THAT(snacks[0], ::testing::StartsWith(c.message));
        }
        EXPECT_TRUE(presets().empty());
        // Uses its own way of opening the library and not the seam, so it works in the case where
        // that seam throws.
        EXPECT_TRUE(libraryIds().empty());
        EXPECT_TRUE(archive().records().empty());
        EXPECT_TRUE(QDir(archive().dir()).entryList({"preparo_*"}, QDir::Dirs).isEmpty());
        // Two of the cases replace a seam, which must not leak into the next one.
        installSeams();
    }
}

TEST_F(TavrixPackFlowTest, EachContainersFlowsUseThatContainersSeams) {
    ProviderContainer other;
    std::vector<std::string> otherSnacks;
    other.read(tavrixPackFlowSeamsProvider)->snack = [&](QWidget*, const QString& text) {
        otherSnacks.push_back(text.toStdString());
    };
    // A missing file ends the flow early, which is enough to see whose snack bar was called.
    EXPECT_FALSE(tavrixImportPackFlow(other, &page, root.filePath("nada.tavrix")));
    ASSERT_EQ(otherSnacks.size(), 1u);
    EXPECT_THAT(otherSnacks[0], ::testing::StartsWith("Não foi possível ler o arquivo: "));
    EXPECT_TRUE(snacks.empty());
    EXPECT_FALSE(tavrixImportPackFlow(container, &page, root.filePath("nada.tavrix")));
    EXPECT_EQ(snacks.size(), 1u);
    EXPECT_EQ(otherSnacks.size(), 1u);
}

TEST_F(TavrixPackFlowTest, EachContainersFlowsRecordInThatContainersPackFolder) {
    ProviderContainer other;
    other.overrideWith(tavrixPackArchiveProvider, [this](ProviderRef&) {
        return std::make_shared<const TavrixPackArchive>(root.filePath("outra"));
    });
    const TavrixPackImportRecord record{"abc", "Som", ToneDateTime::fromMicros(1765000000000000), {"p1"}, {}};
    // This seam is left at its default on purpose, because the default is what has to find the
    // folder through its own container.
    other.read(tavrixPackFlowSeamsProvider)->remember(record, "pack");
    EXPECT_EQ(other.read(tavrixPackArchiveProvider)->records(), std::vector<TavrixPackImportRecord>{record});
    EXPECT_TRUE(other.read(tavrixPackFlowSeamsProvider)->workDir().startsWith(root.filePath("outra/pacotes/preparo_")));
    EXPECT_TRUE(archive().records().empty());
    // The fixture's folder was not even created, so nothing went through the wrong container.
    EXPECT_FALSE(QDir(libraryRoot()).exists());
}

TEST_F(TavrixPackFlowTest, PackSizeIsCheckedBeforeReading) {
    const QString exact = root.filePath("exact.tavrix");
    const QString over = root.filePath("over.tavrix");
    // The limit is 200 * 1024 * 1024 = 209715200 bytes: a file of exactly that size passes the
    // size check, one byte more does not.
    for (const auto& [path, size] : {std::pair{exact, 209715200LL}, std::pair{over, 209715201LL}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Growing the file by resize sets its length without the test writing 200 MB of content.
        ASSERT_TRUE(f.resize(size));
    }
    EXPECT_FALSE(tavrixImportPackFlow(container, &page, over));
    EXPECT_EQ(snacks.back(), "Arquivo grande demais para um pacote TAVRIX.");
    EXPECT_FALSE(tavrixImportPackFlow(container, &page, exact));
    // This import fails too, since the file holds no pack, but with another message, which shows
    // that it got past the size check.
    EXPECT_NE(snacks.back(), "Arquivo grande demais para um pacote TAVRIX.");
}

TEST_F(TavrixPackFlowTest, OriginalLevelTakesTheAdjustmentBack) {
    const auto levels = TavrixFactoryLevels::current();
    ASSERT_FALSE(levels.levels.empty());
    // Any factory preset will do, so the test does not depend on a certain name or level.
    const auto& [baseId, baseLevel] = *levels.levels.begin();
    // The factory level here is 10 dB above the creator's: 30 dB plans at 40, clamped to 36.
    const TavrixPackCalibration android{TavrixPackPlatform::android, baseId.toStdString(), baseLevel - 10};
    previewChoice = TavrixImportPreviewChoice::importOriginalLevel;
    EXPECT_TRUE(tavrixImportPackFlow(container, &page, packFile(packFlowContent("Alto", 30, android))));
    ASSERT_EQ(previewed.size(), 1u);
    EXPECT_EQ(previewed[0].items[0].level.rule, TavrixLevelRule::calibrated);
    EXPECT_EQ(previewed[0].items[0].values.presetLevelMatchingDb, 36);
    ASSERT_EQ(presets().size(), 1u);
    // The 10 dB are taken back from the clamped value and not from the 40 first planned: 36 - 10 =
    // 26.
    EXPECT_DOUBLE_EQ(presets()[0].values.presetLevelMatchingDb, 26);
}

TEST_F(TavrixPackFlowTest, ExportSavesWhatThePlayerChose) {
    auto library = TavrixPackAppLibrary::open(libraryRoot(), toneExtensionCollaborators());
    packFlowWrite(root.filePath("src/amp.nam"), "bought amp");
    const std::string amp = library->importFile(root.filePath("src/amp.nam"), "");
    // The export flow opens the library itself, so it has to be free again before the flow starts.
    library->close();
    TavrixUserPreset preset{"1", "Rock: Lead/Solo", TavrixPresetValues(QStringLiteral("clean")), std::nullopt};
    preset.values.namUserId = QString::fromStdString("lib:" + amp);

    std::vector<TavrixPackLibraryFile> listed;
    auto& seams = *container.read(tavrixPackFlowSeamsProvider);
    seams.exportDialog = [&](QWidget* context, const QString& name, const std::vector<TavrixPackLibraryFile>& files,
                             const TavrixExportDialog::Save& save) {
        listed = files;
        TavrixExportChoice choice{name, "Eu", {}};
        // Personal use gives no right to pass the file on, so the pack names the amp without
        // carrying it.
        choice.rights[amp].license = TavrixPackLicense::personalUse;
        EXPECT_TRUE(save(context, choice));
    };
    QString suggested;
    seams.savePackFile = [&](QWidget*, const QString& name) -> std::optional<QString> {
        suggested = name;
        // The chosen name has no extension, so the flow adds it and writes "saida/meu.tavrix".
        return root.filePath("saida/meu");
    };
    QDir().mkpath(root.filePath("saida"));
    tavrixExportPresetFlow(container, &page, preset);
    ASSERT_EQ(listed.size(), 1u);
    // The colon and the slash become spaces, and ": " shrinks to a single one; only the file name
    // changes, as the title in the manifest keeps both characters.
    EXPECT_EQ(suggested, "Rock Lead Solo.tavrix");
    const QString written = root.filePath("saida/meu.tavrix");
    ASSERT_EQ(snacks.size(), 1u);
    EXPECT_EQ(snacks[0], ("Salvo em " + written + " 1 arquivo foi só como referência (sem direito de enviar).")
                             .toStdString());
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto content = tavrixPackDecode(file.readAll());
    EXPECT_EQ(content.manifest.title, "Rock: Lead/Solo");
    EXPECT_FALSE(content.manifest.resources[0].included);

    // A path already ending in the extension, in capitals, is used as it is.
    seams.savePackFile = [&](QWidget*, const QString&) -> std::optional<QString> { return root.filePath("saida/B.TAVRIX"); };
    EXPECT_EQ(tavrixDeliverPack(container, &page, "x", "B.tavrix"), "Salvo em " + root.filePath("saida/B.TAVRIX"));
    seams.savePackFile = [](QWidget*, const QString&) -> std::optional<QString> { return std::nullopt; };
    // An empty result means that no file was chosen, so a caller can tell a cancelled dialog from
    // a finished save.
    EXPECT_FALSE(tavrixDeliverPack(container, &page, "x", "y.tavrix").has_value());
}

TEST_F(TavrixPackFlowTest, ACancelledFileDialogGoesBackToTheExportDialog) {
    // The app's own export dialog, run modal as the flow runs it; the player's steps are queued
    // into its event loop.
    auto& seams = *container.read(tavrixPackFlowSeamsProvider);
    // Copied before the seam is replaced; a wrapper that read the seam again would call itself
    // without end.
    const auto appDialog = seams.exportDialog;
    std::function<void()> player;
    seams.exportDialog = [&](QWidget* context, const QString& name, const std::vector<TavrixPackLibraryFile>& files,
                             const TavrixExportDialog::Save& save) {
        // Queued, so the player's steps run inside the dialog's modal loop; a direct call would
        // come before there is a dialog to find.
        QMetaObject::invokeMethod(context, player, Qt::QueuedConnection);
        appDialog(context, name, files, save);
    };
    int asked = 0;
    bool overTheDialog = true;
    seams.savePackFile = [&](QWidget* context, const QString&) -> std::optional<QString> {
        auto* dialog = qobject_cast<TavrixExportDialog*>(context);
        // Joined with the earlier result, so one call without a visible export dialog as its
        // parent is enough to fail the check at the end.
        overTheDialog = overTheDialog && dialog && dialog->isVisible();
        // The first request is cancelled and the second gets a file, which makes two requests in
        // all.
        if (++asked == 1) return std::nullopt;
        return root.filePath("depois");
    };
    bool openAfterCancel = false;
    QString keptAfterCancel;
    player = [&] {
        auto* dialog = page.findChild<TavrixExportDialog*>();
        ASSERT_NE(dialog, nullptr);
        QPushButton* save = nullptr;
        for (auto* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == "Salvar arquivo") save = b;
        }
        QLineEdit* name = nullptr;
        for (auto* edit : dialog->findChildren<QLineEdit*>()) {
            if (edit->accessibleName() == "Nome do som") name = edit;
        }
        if (save && name) {
            name->setText("Solo de Domingo");
            save->click();  // the file dialog is cancelled
            // The click runs the whole save before it returns, so the dialog's state and text can
            // be read right after it.
            openAfterCancel = dialog->isVisible();
            keptAfterCancel = name->text();
            if (dialog->isVisible()) save->click();  // and then a file is chosen
        }
        // Ends the modal loop if the dialog is still open; without this a failing test would hang
        // inside the flow instead of reporting.
        if (dialog->isVisible()) dialog->reject();
    };
    tavrixExportPresetFlow(container, &page,
                           TavrixUserPreset{"1", "Lead", TavrixPresetValues(QStringLiteral("clean")), std::nullopt});
    EXPECT_TRUE(openAfterCancel);
    EXPECT_EQ(keptAfterCancel, "Solo de Domingo");
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(overTheDialog);
    EXPECT_EQ(snacks, std::vector<std::string>{("Salvo em " + root.filePath("depois.tavrix")).toStdString()});
    QFile file(root.filePath("depois.tavrix"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(tavrixPackDecode(file.readAll()).manifest.title, "Solo de Domingo");
}

TEST(TavrixPackFlowNames, FileNamesAndPackIds) {
    // A run of unusable characters or tabs becomes one space, and spaces at the ends are dropped.
    // A title with nothing left, such as one made only of such characters, gets the fallback name.
    const std::pair<const char*, const char*> cases[] = {
        {"Rock: Lead/Solo", "Rock Lead Solo.tavrix"}, {" \\/:*?\"<>| ", "Som TAVRIX.tavrix"},
        {"", "Som TAVRIX.tavrix"}, {"a\t\tb", "a b.tavrix"}};
    for (const auto& [title, name] : cases) EXPECT_EQ(_fileNameFor(QString::fromUtf8(title)), name) << title;
    const std::string id = _newPackId();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(id, _newPackId());
}

TEST_F(TavrixPackFlowTest, ImportedPacksListsAndUndoes) {
    EXPECT_TRUE(tavrixImportPackFlow(container, &page, packFile(packFlowContent("Lead", 1, windows()))));
    {
        // The dialog lives in a block of its own, so it is gone before the stores are checked. It
        // receives functions and not a fixed list, which lets it show the empty state after the
        // undo.
        TavrixImportedPacksDialog dialog(
            [this] { return archive().records(); },
            [this](const TavrixPackImportRecord& record) { return _undo(container, record); }, &page);
        // Collects the labels anew at each call, because the undo changes which rows are there.
        const auto texts = [&] {
            QStringList out;
            for (auto* label : dialog.findChildren<QLabel*>()) {
                if (!label->text().isEmpty()) out << label->text();
            }
            return out;
        };
        EXPECT_TRUE(texts().contains("Pacote de Teste"));
        EXPECT_TRUE(texts().contains(QStringLiteral("1 preset · ") + QDate::currentDate().toString("dd/MM/yyyy")));
        // A screen reader reads the row as its title and its line.
        EXPECT_THAT(testing::accessibleNodes(&dialog),
                    ::testing::Contains(testing::AccessibleNode{
                        "Pacote de Teste", QStringLiteral("1 preset · ") + QDate::currentDate().toString("dd/MM/yyyy")}));
        // While something else holds the library, the undo fails and says so; the row stays.
        auto holder = TavrixPackAppLibrary::open(libraryRoot(), toneExtensionCollaborators());
        QPushButton* undo = dialog.findChild<QPushButton*>(QString(), Qt::FindChildrenRecursively);
        for (auto* b : dialog.findChildren<QPushButton*>()) {
            if (b->text() == "Desfazer") undo = b;
        }
        undo->click();
        EXPECT_FALSE(dialog.undone());
        holder->close();
        // Looked up again after the failed undo, since the dialog may have rebuilt its rows and
        // the earlier pointer need not be valid any more.
        for (auto* b : dialog.findChildren<QPushButton*>()) {
            if (b->text() == "Desfazer") undo = b;
        }
        undo->click();
        testing::spinEventLoop();
        EXPECT_TRUE(dialog.undone());
        EXPECT_TRUE(texts().contains("Nenhum som importado ainda."));
    }
    EXPECT_TRUE(presets().empty());
    EXPECT_TRUE(libraryIds().empty());
}

// Something other than a regular file under the name of one of the pack folder's own files.
enum class PackFlowOddKind { fifo, folder, linkToZero };

// Each kind defeats a careless reader in its own way: opening a FIFO without a writer blocks, a
// folder with something in it cannot be removed like a file, and /dev/zero never comes to an end.
// Returns false when the entry could not be made.
bool packFlowPlantOdd(const QString& path, PackFlowOddKind kind) {
    switch (kind) {
    case PackFlowOddKind::fifo:
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case PackFlowOddKind::folder:
        return QDir().mkpath(path + "/dentro") && QFile(path + "/dentro/x").open(QIODevice::WriteOnly);
    case PackFlowOddKind::linkToZero:
        return QFile::link("/dev/zero", path);
    }
    return false;
}

TEST_F(TavrixPackFlowTest, AnOddFileInThePackFolderStopsNoStartNorImportNorUndo) {
    std::vector<std::string> log;
    tavrixPackSetLogSink([&](const std::string& line) { log.push_back(line); });
    // The sink is shared by the process and refers to the local log. This object resets it however
    // the test ends, also after a fatal assertion, and before the log itself is destroyed.
    struct Restore {
        ~Restore() { tavrixPackSetLogSink({}); }
    } restore;
    // Lies outside the pack folder, so clearing that folder for each case leaves it in place.
    const QString pack = packFile(packFlowContent("Lead", 1, windows()));
    const struct {
        const char* what;
        const char* name;
        PackFlowOddKind kind;
    } cases[] = {
        {"intent: FIFO", "importacao_em_curso.json", PackFlowOddKind::fifo},
        {"intent: folder", "importacao_em_curso.json", PackFlowOddKind::folder},
        {"intent: link to /dev/zero", "importacao_em_curso.json", PackFlowOddKind::linkToZero},
        {"records: FIFO", "importacoes.json", PackFlowOddKind::fifo},
        {"records: folder", "importacoes.json", PackFlowOddKind::folder},
        {"records: link to /dev/zero", "importacoes.json", PackFlowOddKind::linkToZero},
        {"records copy: FIFO", "importacoes.json.bak", PackFlowOddKind::fifo},
        {"records copy: folder", "importacoes.json.bak", PackFlowOddKind::folder},
        {"records copy: link to /dev/zero", "importacoes.json.bak", PackFlowOddKind::linkToZero},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with an empty pack folder, so the planted entry is the only thing in it
        // and no record of the previous case remains.
        ASSERT_TRUE(QDir(archive().dir()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(archive().dir()));
        ASSERT_TRUE(packFlowPlantOdd(archive().dir() + "/" + c.name, c.kind));
        // A damaged records file sends every read to its copy.
        if (std::string(c.name) == "importacoes.json.bak") packFlowWrite(archive().recordsPath(), "[{");
        log.clear();

        // The step the app takes at its start comes first, because it is the one that looks for an
        // interrupted import.
        tavrixRecoverPackImportsAtStart(prefs, vault, archive(), [this] { return TavrixPackAppLibrary::open(libraryRoot(), toneExtensionCollaborators()); });
        EXPECT_TRUE(archive().records().empty());
        snacks.clear();
        undoFromResult = true;
        // The import has to go through with the odd entry still in its way, and its undo must
        // leave no preset, library file, record or intent.
        EXPECT_TRUE(tavrixImportPackFlow(container, &page, pack));
        EXPECT_EQ(snacks, std::vector<std::string>{"Importação desfeita. Nada mudou nos seus presets."});
        EXPECT_TRUE(presets().empty());
        EXPECT_TRUE(libraryIds().empty());
        EXPECT_TRUE(archive().records().empty());
        EXPECT_FALSE(archive().hasIntent());
        // The entry is reported in the log and not passed over in silence.
        EXPECT_THAT(log, ::testing::Contains(::testing::HasSubstr("não é um arquivo comum")));

        // And once more, recorded and then undone from the list.
        undoFromResult = false;
        EXPECT_TRUE(tavrixImportPackFlow(container, &page, pack));
        ASSERT_EQ(archive().records().size(), 1u);
        EXPECT_TRUE(_undo(container, archive().records()[0]));
        EXPECT_TRUE(presets().empty());
        EXPECT_TRUE(archive().records().empty());
    }
}

TEST(TavrixPackExportDialogTest, ACreditTypedUnderCcByIsKept) {
    const std::string sha(64, 'a');
    TavrixExportDialog dialog("Meu Som", {TavrixPackLibraryFile{sha, TavrixPackResourceType::ir, "Cab", "/x"}}, nullptr);
    auto* combo = dialog.findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), "Não sei");
    // The third licence is CC BY, which brings up the credit field looked for below.
    combo->setCurrentIndex(2);
    auto* credit = dialog.findChild<QLineEdit*>(QString());
    for (auto* edit : dialog.findChildren<QLineEdit*>()) {
        if (edit->accessibleName() == "Crédito do autor (obrigatório no CC BY)") credit = edit;
    }
    // The first lookup may return any line edit, such as the name field, so this makes sure that
    // the loop found the credit field.
    ASSERT_EQ(credit->accessibleName(), "Crédito do autor (obrigatório no CC BY)");
    credit->setText("Fulano");
    // Switching to the first licence, the player's own work, must keep the credit already typed,
    // though it is no longer required.
    combo->setCurrentIndex(0);
    for (auto* b : dialog.findChildren<QPushButton*>()) {
        // No save callback was given, so the click alone is enough for the dialog to take its
        // choice.
        if (b->text() == "Salvar arquivo") b->click();
    }
    ASSERT_TRUE(dialog.choice().has_value());
    EXPECT_EQ(dialog.choice()->title, "Meu Som");
    EXPECT_EQ(dialog.choice()->rights.at(sha).license, TavrixPackLicense::own);
    EXPECT_EQ(dialog.choice()->rights.at(sha).credit, "Fulano");
}

TEST_F(TavrixPackFlowTest, APackMadeOnWindowsOffersNoOriginalLevel) {
    auto library = TavrixPackAppLibrary::open(libraryRoot(), toneExtensionCollaborators());
    const auto plan = tavrixPlanImport(packFlowContent("Lead", 50, windows()), {}, {}, *library, 6);
    library->close();
    TavrixImportPreview preview(plan, nullptr);
    QStringList buttons;
    for (auto* b : preview.findChildren<QPushButton*>()) buttons << b->text();
    // Comparing the whole list fixes the order as well and leaves no room for a third button: a
    // pack without a factory level has no adjustment to take back, even at a level of 50.
    EXPECT_EQ(buttons, (QStringList{"Cancelar", "Importar"}));
    // A title from a pack is never read as rich text.
    auto content = packFlowContent("<b>x</b>", 1, windows());
    content.manifest.title = "<i>T</i>";
    library = TavrixPackAppLibrary::open(libraryRoot(), toneExtensionCollaborators());
    const auto hostile = tavrixPlanImport(content, {}, {}, *library, 6);
    library->close();
    TavrixImportPreview shown(hostile, nullptr);
    // A QLabel guesses the format by default and would render these tags, so each label has to be
    // set to plain text.
    for (auto* label : shown.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
}

// The four dialogs as a player sees them, written to the build folder.
TEST_F(TavrixPackFlowTest, DialogScreenshots) {
    const testing::ScopedAppTheme theme;
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    auto content = packFlowContent("Lead Cremoso", 8, TavrixPackCalibration{TavrixPackPlatform::android, {}, {}});
    content.manifest.description = "Um lead com bastante sustain para solos.";
    auto library = TavrixPackAppLibrary::open(libraryRoot(), toneExtensionCollaborators());
    auto plan = tavrixPlanImport(content, {"Lead Cremoso"}, {}, *library, 6);
    // Added by hand, so the picture and the check for clipped text cover a long warning too.
    plan.items[0].warnings.push_back("Amp \"Plexi 1968\" não veio no pacote: vai tocar o amp de reserva do preset.");
    library->close();
    QWidget window;
    window.resize(1440, 900);
    window.show();
    const auto shoot = [&](TavrixPackDialogFrame& dialog, const char* name) {
        dialog.show();
        // Lets the layout settle first, because clipped text can be judged only at the final
        // sizes.
        testing::spinEventLoop();
        EXPECT_THAT(testing::clippedTexts(dialog), ::testing::IsEmpty()) << name;
        for (auto* w : dialog.findChildren<QWidget*>()) {
            if ((qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w)) &&
                w->isVisible()) {
                // A button, combo box or line edit without visible text of its own would be silent
                // to a screen reader; hidden ones are left out because the player cannot reach
                // them.
                EXPECT_FALSE(w->accessibleName().isEmpty()) << name;
            }
        }
        EXPECT_TRUE(dialog.grab().save(folder + "/" + name));
        dialog.close();
    };
    TavrixImportPreview preview(plan, &window);
    shoot(preview, "pack_import_preview.png");
    TavrixImportResult result(plan, &window);
    shoot(result, "pack_import_result.png");
    TavrixExportDialog exporter("Lead Cremoso",
                                {TavrixPackLibraryFile{std::string(64, 'a'), TavrixPackResourceType::nam, "Plexi 1968", ""},
                                 TavrixPackLibraryFile{std::string(64, 'b'), TavrixPackResourceType::ir, "V30 Mix", ""}},
                                &window);
    // The second combo box belongs to the impulse response; choosing CC BY there brings the credit
    // field into the picture.
    exporter.findChildren<QComboBox*>()[1]->setCurrentIndex(2);
    shoot(exporter, "pack_export_dialog.png");
    TavrixImportedPacksDialog packs(
        [] {
            return std::vector<TavrixPackImportRecord>{
                {"a", "Pacote de Domingo", ToneDateTime::now(), {"1", "2"}, {}},
                {"b", "Lead Cremoso", ToneDateTime::now(), {"3"}, {}}};
        },
        [](const TavrixPackImportRecord&) { return false; }, &window);
    shoot(packs, "pack_imported_list.png");
    // With no records the dialog shows its empty state, and since there is no row to undo, the
    // undo function can be left out.
    TavrixImportedPacksDialog none([] { return std::vector<TavrixPackImportRecord>{}; }, {}, &window);
    shoot(none, "pack_imported_empty.png");
}

}  // namespace
}  // namespace tavrix
