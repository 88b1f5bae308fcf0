// Every page of the app and the sheets and menus it opens, with what a player keeps in them, read as
// a screen reader reads them (Qt's accessibility interfaces, from the window down): every control a
// player sees has a name, a role that says what it is and, where it has one, its value; no two
// controls of one page share a name unless they do the same thing; nothing under a hidden one reads
// as shown; a page offers the names a player finds it by; a sheet and a menu have a name. And every
// sheet keeps clear of the navigation bar at the smallest window and at 1440 x 900.
#include "features/live_deck/presentation/live_deck_screen.h"
#include "design_system/tavrix_accessible.h"
#include "features/presets/domain/tavrix_user_preset.h"
#include "features/profile/presentation/profile_header.h"
#include "features/rig_setup/presentation/live_setup_picker_sheets.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "features/songs/presentation/song_setlist_tab.h"
#include "features/tone_library/presentation/tone_library_list.h"
#include "features/tone_library/presentation/tone_library_view.h"
#include "page_kit/wah_expression_sheet.h"
#include "ui/composition/players_app_fixture.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QListView>
#include <QListWidget>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tavrix {
namespace {

// Reads pages, sheets and menus through Qt's accessibility interfaces and turns each problem into
// a line of text. accessibilityWalkFaults starts accessibilityWalkVisit at a root; the visit goes
// down the tree and fills one AccessibilityWalkFindings with faults, names and controls, and
// shared names are judged only once the whole tree is read. The tests report the returned lines as
// separate non-fatal failures, so one run lists them together, and accessibilityWalkMissing
// compares the names read with those a page or sheet must offer. A sheet must be closed before the
// next one is opened and looked up. The last test reads no names: it compares the sheets'
// rectangles with the window and the navigation bar.
class AccessibilityWalkTest : public PlayersAppFixture {
public:
    // Looks only in the page now on top, so the route must be open first. A failed ASSERT returns
    // from this helper alone, so callers check HasFatalFailure() before they go on. It is public
    // because the sheet table of SheetRoomTest calls it through a reference to this class.
    void tap(const char* objectName) {
        QWidget* top = app->shell().topPage();
        ASSERT_NE(top, nullptr);
        auto* button = top->findChild<QAbstractButton*>(QString::fromLatin1(objectName));
        ASSERT_NE(button, nullptr) << objectName;
        // click() does nothing on a disabled button, so such a button shows up later as a sheet
        // that did not open.
        button->click();
        settle();
    }
};

// Adds nothing but a suite name of its own, so the geometry test can be filtered apart from the
// accessibility walk while still using tap().
class SheetRoomTest : public AccessibilityWalkTest {};

// Controls that share a name because they do the same thing: a chain chip and its card's header
// both open and close that card.
const std::vector<std::vector<QString>> kAccessibilityWalkSameThing = {
    {QStringLiteral("setupChip_"), QStringLiteral("setupCardHeader")},
};

// Roles of what a player works: buttons, switches, sliders, fields of choice, rows.
bool accessibilityWalkIsControl(QAccessible::Role role) {
    // A role added here must then have a name, and it no longer counts as a fault when a
    // QAbstractButton reports it. A button with a role missing from this list is reported by
    // accessibilityWalkVisit.
    switch (role) {
        case QAccessible::Button:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ButtonDropDown:
        case QAccessible::ButtonMenu:
        case QAccessible::Slider:
        case QAccessible::Dial:
        case QAccessible::SpinBox:
        case QAccessible::ComboBox:
        // Rows and cells count as controls, so they need a name, but the visit keeps them out of
        // the shared-name check.
        case QAccessible::ListItem:
        case QAccessible::TreeItem:
        case QAccessible::Cell:
        case QAccessible::PageTab: return true;
        default: return false;
    }
}

bool accessibilityWalkHasValue(QAccessible::Role role) {
    // ProgressBar is here although it is not a control: it still has to report a value. ComboBox
    // is absent because its value is text, which the visit checks separately.
    return role == QAccessible::Slider || role == QAccessible::Dial || role == QAccessible::SpinBox ||
           role == QAccessible::ProgressBar;
}

// Roles a screen reader does not offer to press.
bool accessibilityWalkIsPlain(QAccessible::Role role) {
    // These roles are a fault only together with a pointing-hand cursor, which tells a mouse user
    // that the widget can be pressed.
    return role == QAccessible::Client || role == QAccessible::Whitespace || role == QAccessible::Grouping ||
           role == QAccessible::StaticText || role == QAccessible::Graphic || role == QAccessible::Pane ||
           role == QAccessible::NoRole;
}

std::string accessibilityWalkWho(QAccessibleInterface* node) {
    // The role is printed as a decimal number, while Qt's documentation lists roles in
    // hexadecimal: a Slider, 0x33, reads "role 51".
    std::string who = "\"" + node->text(QAccessible::Name).toStdString() + "\" (role " +
                      std::to_string(static_cast<int>(node->role()));
    // An interface need not have a QObject behind it; the description then ends after the role.
    if (QObject* object = node->object()) {
        who += ", " + std::string(object->metaObject()->className());
        if (!object->objectName().isEmpty()) who += " " + object->objectName().toStdString();
    }
    return who + ")";
}

struct AccessibilityWalkNamed {
    std::string who;
    // Kept apart from the description because accessibilityWalkDoTheSameThing matches its prefix.
    QString objectName;
};

struct AccessibilityWalkFindings {
    std::vector<std::string> faults;
    // Folding makes names that differ only in case collide, since they sound the same when read
    // aloud: "Salvar" and "SALVAR" share one key.
    std::map<QString, std::vector<AccessibilityWalkNamed>> named;  // folded name -> controls read so
    // Holds labels and headings as well as controls, with their case kept, because the wanted
    // names are matched exactly.
    std::set<QString> names;                                       // of everything read, as written
};

// Whether every one of `controls` is one of a group that does the same thing.
bool accessibilityWalkDoTheSameThing(const std::vector<AccessibilityWalkNamed>& controls) {
    for (const auto& group : kAccessibilityWalkSameThing) {
        // Each control must match a prefix of the same group. A "setupChip_" control and a
        // "setupCardHeader" pass together; a third control named otherwise makes the whole set a
        // fault. An empty object name matches no prefix, so controls without one are not excused.
        const bool all = std::all_of(controls.begin(), controls.end(), [&](const AccessibilityWalkNamed& control) {
            return std::any_of(group.begin(), group.end(),
                               [&](const QString& prefix) { return control.objectName.startsWith(prefix); });
        });
        if (all) return true;
    }
    return false;
}

// A text of no letter or digit: a drawn mark (an arrow, a dot) a screen reader would spell out.
bool accessibilityWalkIsGlyph(const QString& text) {
    // An empty text is not a mark. "⋮" is one; "1." is not, because of its digit.
    return !text.isEmpty() && std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// Under a hidden one, nothing is on screen: no part of it reads as shown or has a place there (the
// toolkit read a closed drop-down's list items as shown, and a covered page's tabs on screen).
void accessibilityWalkHidden(QAccessibleInterface* node, const std::string& under, AccessibilityWalkFindings& out, int depth) {
    // The depth carries on from the visit that found the hidden node, so both walks share the
    // limit of 64 levels.
    for (int i = 0; i < node->childCount() && depth < 64; ++i) {
        QAccessibleInterface* child = node->child(i);
        if (!child || !child->isValid()) continue;
        // Both conditions must hold for a hidden child: it says it is invisible and its rectangle
        // is empty. An invisible child that still reports a place on screen is a fault too.
        if (!child->state().invisible || !child->rect().isEmpty()) {
            out.faults.push_back("on screen under a hidden " + under + ": " + accessibilityWalkWho(child));
            // Stops at the top of the wrongly shown branch, so the branch gives one fault and not
            // one for each descendant.
            continue;
        }
        accessibilityWalkHidden(child, under, out, depth + 1);
    }
}

void accessibilityWalkVisit(QAccessibleInterface* node, AccessibilityWalkFindings& out, int depth,
                            QAccessible::Role parentRole = QAccessible::NoRole) {
    // A missing or invalid interface ends the branch without a fault, and the depth limit bounds
    // the recursion. A caller that needs the root to exist has to check that itself.
    if (!node || !node->isValid() || depth > 64) return;
    if (node->state().invisible) {
        // The hidden branch leaves this walk here. Its names are not collected, so a hidden
        // control can neither satisfy a wanted name nor clash with a visible one.
        accessibilityWalkHidden(node, accessibilityWalkWho(node), out, depth);
        return;
    }
    // A cell's object is its view: such rows are the view's own.
    QObject* object = node->object();
    const QAccessible::Role role = node->role();
    const QString name = node->text(QAccessible::Name).trimmed();
    if (!name.isEmpty()) out.names.insert(name);
    auto* widget = object && object->isWidgetType() ? static_cast<QWidget*>(object) : nullptr;
    // Several interfaces may give the same widget as their object, as rows do with their view.
    // Only the widget's own interface may be judged by the widget's cursor and class; otherwise
    // each row would answer for its view.
    const bool ownWidget = widget && QAccessible::queryAccessibleInterface(widget) == node;
    if (accessibilityWalkIsControl(role)) {
        if (name.isEmpty()) out.faults.push_back("no name: " + accessibilityWalkWho(node));
        if (role == QAccessible::ComboBox && node->text(QAccessible::Value).isEmpty()) {
            out.faults.push_back("no value: " + accessibilityWalkWho(node));
        }
        // Rows need a name but may share it, since two entries of a list can have the same title.
        // Unnamed controls stay out as well: they have their own fault and would otherwise all
        // collide under the empty key.
        if (!name.isEmpty() && role != QAccessible::ListItem && role != QAccessible::TreeItem && role != QAccessible::Cell) {
            out.named[name.toCaseFolded()].push_back({accessibilityWalkWho(node), object ? object->objectName() : QString()});
        }
    } else if (ownWidget && accessibilityWalkIsPlain(role) && widget->testAttribute(Qt::WA_SetCursor) &&
               widget->cursor().shape() == Qt::PointingHandCursor) {
        out.faults.push_back("pressed but read as nothing to press: " + accessibilityWalkWho(node));
    }
    // Independent of the cursor check above, so a button with a plain role and a hand cursor of
    // its own gives two faults.
    if (ownWidget && qobject_cast<QAbstractButton*>(widget) && !accessibilityWalkIsControl(role)) {
        out.faults.push_back("a button read as something else: " + accessibilityWalkWho(node));
    }
    // The parent's role comes from the caller, because the mark matters only as a child of a
    // button. The root starts with NoRole and so cannot match.
    if (role == QAccessible::StaticText && parentRole == QAccessible::Button && accessibilityWalkIsGlyph(name)) {
        out.faults.push_back("a mark read as a text of its button: " + accessibilityWalkWho(node));
    }
    if (accessibilityWalkHasValue(role)) {
        QAccessibleValueInterface* value = node->valueInterface();
        // Having a value interface is not enough: an invalid QVariant means there is no value to
        // read out.
        if (!value || !value->currentValue().isValid()) out.faults.push_back("no value: " + accessibilityWalkWho(node));
    }
    if (QAccessibleActionInterface* actions = node->actionInterface()) {
        for (const QString& action : actions->actionNames()) {
            // The localized name is what a user is offered, so it is checked in place of the
            // internal action name.
            if (actions->localizedActionName(action).trimmed().isEmpty()) {
                out.faults.push_back("an action with no name: " + accessibilityWalkWho(node));
            }
        }
    }
    // Children are read even when their parent had a fault, and they receive this node's role for
    // the mark check.
    for (int i = 0; i < node->childCount(); ++i) accessibilityWalkVisit(node->child(i), out, depth + 1, role);
}

// What the walk finds under `root`: each fault, then each name that two controls share; `names`,
// when given, gets every name read.
std::vector<std::string> accessibilityWalkFaults(QAccessibleInterface* root, std::set<QString>* names = nullptr) {
    AccessibilityWalkFindings findings;
    accessibilityWalkVisit(root, findings, 0);
    // Replaces the contents of the caller's set, so names from an earlier call do not carry over.
    if (names) *names = findings.names;
    for (const auto& [name, controls] : findings.named) {
        // Needs the finished tree, since the second holder of a name may be anywhere in it. A name
        // held by one control is skipped, as is one whose holders fall in a single group of
        // kAccessibilityWalkSameThing.
        if (controls.size() < 2 || accessibilityWalkDoTheSameThing(controls)) continue;
        std::string all;
        for (const auto& control : controls) all += (all.empty() ? "" : ", ") + control.who;
        findings.faults.push_back("one name for " + std::to_string(controls.size()) + " controls: " + all);
    }
    return findings.faults;
}

std::vector<std::string> accessibilityWalkFaults(QWidget* root, std::set<QString>* names = nullptr) {
    // A widget with no accessible interface passes null on and gets back no faults and no names,
    // so callers also check the interface or the names they expect.
    return accessibilityWalkFaults(QAccessible::queryAccessibleInterface(root), names);
}

// The names a player finds each page by: a page read as empty, or without what works it, fails.
const std::map<std::string, std::vector<const char*>> kAccessibilityWalkPageNames = {
    {"live", {"EDIT", "FACTORY", "AFINADOR", "MIDI", "WAH", "PHASER", "MORPH", "Lead Melodico, preset 1"}},
    {"studio", {"STUDIO", "PLAY", "SIGNAL CHAIN", "QUICK CONTROLS", "GAIN", "Salvar"}},
    {"profile", {"Foto do perfil", "MEU SETUP", "MEUS TIMBRES", "MEUS SETLISTS", "Fazer backup"}},
    {"settings", {"CONFIGURAÇÕES", "Audio Input", "Audio Output", "Canal de entrada", "Português"}},
    {"credits", {"CRÉDITOS", "SOFTWARE", "Voltar"}},
    {"stage_desk", {"TAVRIX STAGE DESK", "1. AUDIO DEVICE", "Voltar"}},
    {"tone_library", {"BIBLIOTECA DE TIMBRES", "Buscar", "Importar arquivos", "Itens da biblioteca",
                      "Favorito: Dumble_ODS_Clean_Channel_Capture_2"}},
    {"tone_library_detail", {"Detalhe do item", "Favoritar", "Renomear", "Remover da biblioteca"}},
    {"tone_match", {"GRAVAR", "ARQUIVO WAV", "AO VIVO", "20 s", "Escolher WAV"}},
    {"tone_match_live", {"GRAVAR", "Referência", "Guitarra", "30 s"}},
    {"rig_setup", {"LIVE SETUP", "MY PRESETS", "SAVE", "RESET", "AMPLIFIER", "Ligar AMPLIFIER"}},
    {"effect_match", {"CLONAR EFEITOS", "GRAVAR", "Escolher WAV", "45 s"}},
    {"tuner", {"AFINADOR", "SAÍDA MUDA", "Voltar"}},
    {"songs", {"MÚSICAS", "SETLIST", "CARREGAR MÚSICA", "Buscar música", "Tocar"}},
    {"songs_setlist", {"MÚSICAS", "SETLIST", "2, Música número 1 do repertório", "Aplicar"}},
    {"song_shows", {"SHOWS", "CRIAR SHOW", "SHOWS EXISTENTES", "Opções do show: Ensaio geral"}},
    {"song_presets", {"NOVA MÚSICA", "Editar slots: Timbre_do_Show_de_Domingo_Mesa_Rectifier_4x12_V30_SM57_CapEdge_1in_48k_Versao_Final_Revisada_2026", "Voltar"}},
    {"song_board_editor", {"2, Vazio — toque pra escolher", "8, Vazio — toque pra escolher", "Escolher preset",
                           "Limpar slot 1", "Ajustar parâmetros do slot 1"}},
    {"all_tones", {"MEUS TIMBRES", "Importar som (.tavrix)", "TAVRIX DRIVE PRO", "Marcar favorito: TAVRIX DRIVE PRO"}},
    {"all_setlists", {"MEUS SETLISTS", "Abrir: Ensaio geral"}},
    {"checkup", {"CHECK-UP", "Atualizar", "Motor de áudio pronto", "Resolver: Entrada de áudio disponível"}},
    {"morph", {"A para B (ms)", "Amp em B", "OUVIR A", "OUVIR B", "SALVAR COMO PRESET", "REMOVER MORPH"}},
    {"tone_library_toast", {"BIBLIOTECA DE TIMBRES", "Itens da biblioteca"}},
    {"tone_library_import", {"Importação", "Escolha o que entra na biblioteca", "Adicionar 2", "Cancelar"}},
    {"tone_library_import_done", {"Importação concluída", "Concluir"}},
};

// Each name of `wanted` that `names` lacks.
std::vector<std::string> accessibilityWalkMissing(const std::set<QString>& names, const std::vector<const char*>& wanted) {
    std::vector<std::string> missing;
    for (const char* name : wanted) {
        // Matches the whole trimmed name, including its case: "Buscar música" on a page does not
        // stand in for a wanted "Buscar".
        if (!names.count(QString::fromUtf8(name))) missing.push_back(name);
    }
    return missing;
}

TEST_F(AccessibilityWalkTest, EveryControlOfEveryPageHasANameARoleAndItsValue) {
    fillSongs();
    // The smallest window is the tightest layout the app has to keep readable.
    app->resize(kTavrixMinimumWidth, kTavrixMinimumHeight);
    app->show();
    for (const Page& page : playersPages()) {
        SCOPED_TRACE(page.name);
        openPlayersPage(page);
        // A fatal failure inside openPlayersPage returns only from that function; without this
        // check the walk would read whatever page was left on top.
        if (HasFatalFailure()) return;
        std::set<QString> names;
        // Starts at the window, not the page, so the other controls the window shows, such as the
        // navigation bar's entries, also take part in the shared-name check.
        for (const auto& fault : accessibilityWalkFaults(app.get(), &names)) ADD_FAILURE() << page.name << ": " << fault;
        const auto wanted = kAccessibilityWalkPageNames.find(page.name);
        if (wanted == kAccessibilityWalkPageNames.end()) {
            // Makes the table keep up with playersPages(): a page added there without expected
            // names fails instead of passing with only the general checks.
            ADD_FAILURE() << page.name << ": no names given for the page";
        } else {
            for (const auto& name : accessibilityWalkMissing(names, wanted->second)) ADD_FAILURE() << page.name << ": no \"" << name << "\"";
        }
        while (app->shell().pop()) settle();
    }
}

// The sheets of the Live page, read the same way, each named.
TEST_F(AccessibilityWalkTest, EverySheetHasANameAndItsControlsAreRead) {
    const char* const openers[] = {"liveGuitarChip", "liveRack80Switch", "liveWahSwitch", "livePhaserSwitch",
                                   "liveMidiButton", "liveFactoryButton"};
    app->resize(kTavrixMinimumWidth, kTavrixMinimumHeight);
    app->show();
    // The route is opened once for all the sheets: closing a sheet leaves the Live page on top,
    // where tap() looks for the next opener.
    app->router().go(QStringLiteral("/live"));
    settle();
    for (const char* opener : openers) {
        SCOPED_TRACE(opener);
        tap(opener);
        if (HasFatalFailure()) return;
        QDialog* sheet = openSheet();
        ASSERT_NE(sheet, nullptr);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(sheet);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::Dialog);
        EXPECT_FALSE(read->text(QAccessible::Name).trimmed().isEmpty()) << opener << ": a sheet with no name";
        // Rooted at the sheet, so controls of the page behind it cannot clash with those of the
        // sheet.
        for (const auto& fault : accessibilityWalkFaults(sheet)) ADD_FAILURE() << opener << ": " << fault;
        // Closed within the loop, or the next openSheet() could return this sheet and hide that
        // its own opener did nothing.
        closeSheets();
    }
}

// The wah sheet's sliders read the number and the text their rows show, not their positions
// ("PEDAL NA TELA" 500 of 0..1000 beside "50%"); a value set by the reader moves the slider as a drag.
TEST_F(AccessibilityWalkTest, TheWahSheetsSlidersReadTheValueTheyShow) {
    app->resize(kTavrixMinimumWidth, kTavrixMinimumHeight);
    app->show();
    app->router().go(QStringLiteral("/live"));
    settle();
    tap("liveWahSwitch");
    if (HasFatalFailure()) return;
    QDialog* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    const auto row = [sheet](const char* label) -> WahSliderRow* {
        for (auto* r : sheet->findChildren<WahSliderRow*>())
            if (r->label() == QString::fromUtf8(label)) return r;
        // ASSERT macros cannot be used in a lambda that returns a value, so the failure is
        // recorded here and callers test for null.
        ADD_FAILURE() << "no row " << label;
        return nullptr;
    };
    // The scales differ from row to row. RESSONÂNCIA counts tenths, 125 for 12.5; SECO reaches
    // only 50, so 500 gives 25; SENSIBILIDADE is not linear, as 500 gives 10, the geometric middle
    // of 0.5 and 200 (the root of 100), where a linear scale would give about 100.
    const struct {
        const char* label;
        int position;
        // Kept apart from the shown text, which may be rounded: Q NA PONTA reports 33.5 while its
        // row shows "34%".
        double number;
        const char* shown;
        double low;
        double high;
    } cases[] = {
        {"PEDAL NA TELA", 500, 50, "50%", 0, 100},  {"SEM PEDAL", 250, 25, "25%", 0, 100},
        {"MÍNIMA", 420, 420, "420 Hz", 150, 1000},  {"RESSONÂNCIA", 125, 12.5, "Q 12.5", 0.7, 16},
        {"Q NA PONTA", 335, 33.5, "34%", 0, 100},   {"SECO", 500, 25, "25%", 0, 50},
        {"NÍVEL", -35, -3.5, "-3.5 dB", -12, 12},   {"SENSIBILIDADE", 500, 10, "10.0", 0.5, 200},
        {"SOLTURA", 2000, 2000, "2000 ms", 10, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WahSliderRow* r = row(c.label);
        ASSERT_NE(r, nullptr);
        // Moves the slider itself, so the row's text and the accessible value both have to follow
        // from the position.
        r->slider()->setValue(c.position);
        settle();
        ASSERT_EQ(r->valueText(), QString::fromUtf8(c.shown));
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(r->slider());
        ASSERT_NE(read, nullptr);
        ASSERT_NE(read->valueInterface(), nullptr);
        EXPECT_EQ(read->text(QAccessible::Name), QString::fromUtf8(c.label));
        EXPECT_EQ(read->text(QAccessible::Description), QString::fromUtf8(c.shown));
        // Compared with a tolerance because a number worked out from an integer position may not
        // be exact in floating point.
        EXPECT_NEAR(read->valueInterface()->currentValue().toDouble(), c.number, 1e-9);
        EXPECT_NEAR(read->valueInterface()->minimumValue().toDouble(), c.low, 1e-9);
        EXPECT_NEAR(read->valueInterface()->maximumValue().toDouble(), c.high, 1e-9);
    }
    QAccessibleInterface* park = QAccessible::queryAccessibleInterface(row("SEM PEDAL")->slider());
    // The opposite direction: the reader speaks in the shown scale, so 75 has to become position
    // 750. The loop left this slider at 250, so the value really has to change.
    park->valueInterface()->setCurrentValue(75);
    settle();
    EXPECT_EQ(row("SEM PEDAL")->slider()->value(), 750);
    EXPECT_EQ(park->text(QAccessible::Description), QStringLiteral("75%"));
    closeSheets();
}

// The rig setup's pickers, the setlist's sheets and a setlist row's "⋮" menu, read the same way:
// each named, its rows named buttons or items, the menu among the application's windows.
TEST_F(AccessibilityWalkTest, ThePickersTheSetlistSheetsAndTheRowMenuAreNamedAndRead) {
    installTavrixAccessibleWidgets();
    fillSongs();
    const auto setlist = [](QWidget* top) {
        auto* tab = top->findChild<SongSetlistTab*>();
        // A non-fatal check, as the lambda returns a pointer. The null it gives then makes open()
        // return null, and the assertion on the shown sheet ends the test.
        EXPECT_TRUE(tab && !tab->shownEntries().empty()) << "no setlist entry to open a sheet for";
        return tab && !tab->shownEntries().empty() ? tab : nullptr;
    };
    const auto presets = [this] {
        std::vector<TavrixUserPreset> list;
        // These two names produce the four that the MY PRESETS sheet must offer: each preset's row
        // and its "Excluir" button.
        for (const char* name : {"Meu Lead", "Base Limpa"}) {
            list.push_back({QString::fromUtf8(name), QString::fromUtf8(name), TavrixPresetValues(QStringLiteral("clean")), std::nullopt});
        }
        return list;
    };
    struct Sheet {
        const char* page;
        const char* name;
        std::function<QDialog*(QWidget* top)> open;
        // May be empty, as for the song board picker; the sheet's title and the general faults are
        // still checked.
        std::vector<const char*> names;
    };
    const Sheet sheets[] = {
        {"rig_setup", "AMPLIFIER / NAM", [](QWidget* top) {
             return showNamModelPickerSheet(top, TavrixNamModelId::plexi, std::nullopt, {}, {});
         }, {"TAVRIX PLEXI", "TAVRIX LSTM"}},
        {"rig_setup", "CABINET IR", [](QWidget* top) {
             return showCabinetIrPickerSheet(top, QStringLiteral("tavrix_v30_dyn"), {}, {});
         }, {"TAVRIX V30 DYN", "TAVRIX DEFAULT"}},
        {"rig_setup", "DRIVE ENGINE", [](QWidget* top) {
             return showDriveModelPickerSheet(top, static_cast<TavrixDriveModelId>(0), {});
         }, {"LEGACY", "SANTO"}},
        {"rig_setup", "MY PRESETS", [&presets](QWidget* top) { return showUserPresetPickerSheet(top, presets(), {}); },
         {"Meu Lead", "Base Limpa", "Excluir Meu Lead", "Excluir Base Limpa"}},
        {"songs_setlist", "SELECIONAR SONG BOARD", [this, &setlist](QWidget* top) -> QDialog* {
             SongSetlistTab* tab = setlist(top);
             if (!tab) return nullptr;
             return tab->pickSongBoardForItem(tab->shownEntries().front(), TavrixSongPresetStore(store).loadAll());
         }, {}},
        {"songs_setlist", "TROCAR MÚSICA", [&setlist](QWidget* top) -> QDialog* {
             SongSetlistTab* tab = setlist(top);
             return tab ? tab->replaceSetlistItem(tab->shownEntries().front()) : nullptr;
         }, {"Buscar na biblioteca"}},
    };
    app->resize(kTavrixMinimumWidth, kTavrixMinimumHeight);
    app->show();
    const auto pageNamed = [this](const char* name) {
        for (const Page& page : playersPages()) {
            if (std::string(page.name) == name) return page;
        }
        // A Page has to be returned, so an unknown name records a failure and falls back to the
        // first page.
        ADD_FAILURE() << "no page " << name;
        return playersPages().front();
    };
    for (const Sheet& sheet : sheets) {
        SCOPED_TRACE(sheet.name);
        openPlayersPage(pageNamed(sheet.page));
        if (HasFatalFailure()) return;
        QDialog* shown = sheet.open(app->shell().topPage());
        settle();
        ASSERT_NE(shown, nullptr);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(shown);
        EXPECT_EQ(read->role(), QAccessible::Dialog);
        EXPECT_EQ(read->text(QAccessible::Name), QString::fromUtf8(sheet.name));
        std::set<QString> names;
        for (const auto& fault : accessibilityWalkFaults(shown, &names)) ADD_FAILURE() << sheet.name << ": " << fault;
        for (const auto& name : accessibilityWalkMissing(names, sheet.names)) ADD_FAILURE() << sheet.name << ": no \"" << name << "\"";
        // The sheet was opened on the current page, so it is closed before that page is popped.
        closeSheets();
        while (app->shell().pop()) settle();
    }

    // A setlist row's menu, opened by the row's action as a screen reader does.
    openPlayersPage(pageNamed("songs_setlist"));
    if (HasFatalFailure()) return;
    auto* list = app->shell().topPage()->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->count(), 0);
    // Takes the interface of the widget placed in the row, not the list's own item, since that
    // widget carries the menu action.
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(list->itemWidget(list->item(0)));
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->actionInterface(), nullptr);
    row->actionInterface()->doAction(QString::fromUtf8("Opções da música"));
    settle();
    // The application's accessible children are its top-level windows. A popup menu is such a
    // window, so a search under the main window would not find it.
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(qApp);
    QAccessibleInterface* menu = nullptr;
    for (int i = 0; i < root->childCount() && !menu; ++i) {
        if (root->child(i) && root->child(i)->role() == QAccessible::PopupMenu) menu = root->child(i);
    }
    ASSERT_NE(menu, nullptr) << "the menu is not among the application's windows";
    EXPECT_EQ(menu->text(QAccessible::Name), QString::fromUtf8("Opções da música"));
    std::set<QString> names;
    for (const auto& fault : accessibilityWalkFaults(menu, &names)) ADD_FAILURE() << "menu: " << fault;
    for (const auto& name : accessibilityWalkMissing(names, {"Trocar música", "Remover"})) ADD_FAILURE() << "menu: no \"" << name << "\"";
    // The menu is a window of its own, so it is hidden through its widget and does not stay open
    // after the test.
    if (auto* shownMenu = qobject_cast<QWidget*>(menu->object())) shownMenu->hide();
    settle();
}

// The tone library's detail opens as a sheet in a window narrower than the app's smallest: named by
// the item it shows.
TEST_F(AccessibilityWalkTest, TheToneDetailSheetIsNamedByItsItem) {
    ToneLibraryScreenSeams seams;
    // The root path is copied into the lambda, so the lambda does not depend on a temporary when
    // the screen calls it. The result arrives through done, which is why the test waits for
    // opening() to end before it reads the list.
    seams.openLibrary = [root = libraryRoot()](ToneReply<std::shared_ptr<ToneLibrary>> done) {
        ToneLibrary::open(root, toneExtensionCollaborators(), std::move(done));
    };
    seams.reveal = [](const QString&) {};
    seams.probeAvailable = true;
    auto page = std::make_unique<ToneLibraryScreen>(*container, toneLibraryRig, seams);
    // The page stands alone, outside the app's window, and so can be narrower than the app allows.
    page->resize(800, 680);
    page->show();
    // A library the page before closed may still hold the library's lock a moment.
    settleUntil([&page] { return !page->controller()->opening(); });
    settle();
    QListView* list = page->view()->list();
    ASSERT_NE(list, nullptr);
    // The cast is unchecked: it relies on the list showing ToneItemListModel directly. A proxy
    // model put between them would make this line invalid.
    const auto* model = static_cast<const ToneItemListModel*>(list->model());
    const ToneLibraryItem& item = libraryItems.at(1);
    const int row = model->rowOf(item.id);
    ASSERT_GE(row, 0);
    // The row has to be scrolled into view first, because visualRect() gives viewport coordinates
    // and a click outside the viewport would miss the row. For the same reason the click goes to
    // the viewport, not to the list.
    list->scrollTo(model->index(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(row)).center());
    settle();
    QDialog* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(sheet)->text(QAccessible::Name), QString::fromStdString(item.displayName));
    for (const auto& fault : accessibilityWalkFaults(sheet)) ADD_FAILURE() << "tone detail: " << fault;
    closeSheets();
}

// Each sheet the app opens over its pages lies within the window and above the navigation bar.
TEST_F(SheetRoomTest, EverySheetKeepsClearOfTheNavigationBar) {
    struct Sheet {
        const char* name;
        const char* route;
        // Returns nothing, so an opener may use ASSERT; the loop looks at HasFatalFailure() after
        // the call.
        std::function<void(AccessibilityWalkTest& test, QWidget* top)> open;
    };
    auto tapping = [](const char* objectName) {
        // Keeps only the pointer, which stays valid after tapping() returns because the names
        // passed in are string literals.
        return [objectName](AccessibilityWalkTest& test, QWidget*) { test.tap(objectName); };
    };
    const Sheet sheets[] = {
        {"guitar", "/live", tapping("liveGuitarChip")},
        {"dero80", "/live", tapping("liveRack80Switch")},
        {"wah", "/live", tapping("liveWahSwitch")},
        {"phaser", "/live", tapping("livePhaserSwitch")},
        {"midi", "/live", tapping("liveMidiButton")},
        {"bank", "/live", tapping("liveFactoryButton")},
        {"drive_model", "/live", [](AccessibilityWalkTest&, QWidget* top) {
             showDriveModelPickerSheet(top, static_cast<TavrixDriveModelId>(0), [](auto) {});
         }},
        {"cabinet", "/live", [](AccessibilityWalkTest&, QWidget* top) {
             showCabinetIrPickerSheet(top, QString(), {}, [](auto) {});
         }},
        {"photo", "/profile", [](AccessibilityWalkTest&, QWidget* top) {
             auto* header = top->findChild<ProfileHeader*>();
             ASSERT_NE(header, nullptr);
             header->openPhotoOptions();
         }},
        // The item's detail, as a row opens it where the tone library's list stands alone.
        {"tone_detail", "/settings", [this](AccessibilityWalkTest&, QWidget* top) {
             pushToneLibrary(top, false);
             // The push put a new page on top, so it is looked up again; the top argument is still
             // the page beneath it.
             auto* page = qobject_cast<ToneLibraryScreen*>(app->shell().topPage());
             ASSERT_NE(page, nullptr);
             page->view()->openDetailSheet(libraryItems.front().id);
         }},
    };
    app->show();
    for (const QSize size : {QSize(kTavrixMinimumWidth, kTavrixMinimumHeight), QSize(1440, 900)}) {
        app->resize(size);
        settle();
        for (const Sheet& s : sheets) {
            const std::string where = std::string(s.name) + " at " + std::to_string(size.width()) + "x" +
                                      std::to_string(size.height());
            // Each case opens its route again, because an earlier one may have left another page
            // on top, as tone_detail does with the tone library.
            app->router().go(QString::fromLatin1(s.route));
            settle();
            s.open(*this, app->shell().topPage());
            if (HasFatalFailure()) return;
            settle();
            QDialog* sheet = openSheet();
            ASSERT_NE(sheet, nullptr) << where;
            // A dialog is a window, so its geometry() is in screen coordinates; the window and the
            // bar are mapped to the same space before they are compared.
            const QRect window(app->mapToGlobal(QPoint(0, 0)), app->size());
            const QWidget* bar = app->shell().entryButton(0)->parentWidget();
            const int barTop = bar->mapToGlobal(QPoint(0, 0)).y();
            const QRect at = sheet->geometry();
            EXPECT_GE(at.top(), window.top()) << where;
            // QRect::bottom() is the last row inside the rectangle, so a sheet may touch the bar
            // but not cover it: with top 100 and height 500 its bottom is 599, which passes for a
            // bar at 600 and fails for one at 599.
            EXPECT_LT(at.bottom(), barTop) << where;
            EXPECT_GE(at.left(), window.left()) << where;
            // Both right edges are inclusive, so equality is allowed: a sheet as wide as a 1440
            // window at x 0 ends at 1439, as the window does.
            EXPECT_LE(at.right(), window.right()) << where;
            closeSheets();
        }
    }
}

}  // namespace
}  // namespace tavrix
