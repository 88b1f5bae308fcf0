/*
 * Shows a bottom sheet that explains which MIDI messages do what and names the connected devices.
 * The table of texts is laid out once in the panel's constructor, while the status line is
 * refreshed on each `devicesChanged`. The opening function first puts the panel in a sheet, then
 * measures the wrapped texts at the final width and places the sheet at that size.
 */
#include "page_kit/tavrix_midi_help_sheet.h"

#include "design_system/tavrix_theme.h"
#include "features/pedals/application/tavrix_midi_input.h"
#include "design_system/tavrix_sheet.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tavrix {

namespace {

// The MIDI button's "connected" green.
const char* const kConnectedStyle = "color: #3DDC84;";

struct HelpRow {
    const char* label;
    const char* description;
};

// Shown in this order, and a row's index becomes part of its object names, so a row added in the
// middle renumbers those after it. The texts are only descriptions; changing one here does not
// change what a message does.
constexpr HelpRow kRows[] = {
    {"Program Change 1-8", "chama o card 1 a 8; o mesmo card de novo alterna A/B do MORPH"},
    {"CC 11 (EXP 1)", "pedal 1: wah se ligado, senão MORPH, senão volume (muda no painel WAH > PEDAIS)"},
    {"CC 7 (EXP 2)", "pedal 2: volume no fim da cadeia (muda no painel WAH > PEDAIS)"},
    {"CC 84", "chave do wah: liga/desliga (muda no painel WAH > PEDAIS)"},
    {"CC 85", "PHASER liga/desliga"},
    {"CC 80", "MORPH (no momentâneo: pisou = B, soltou = A)"},
    {"CC 81", "LIMPO liga/desliga"},
    {"CC 82 / CC 83", "próximo / anterior preset"},
};

// The sheet's content; it follows the input's device list for as long as both exist.
class MidiHelpPanel : public QWidget {
public:
    // `midi` may be null; the panel then reports that no device is connected.
    MidiHelpPanel(TavrixMidiInput* midi, QWidget* parent = nullptr) : QWidget(parent), midi_(midi) {
        setObjectName(QStringLiteral("midiHelp"));
        setMinimumWidth(640);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 20, 24, 24);
        layout->setSpacing(14);

        setWindowTitle(QString::fromUtf8("MIDI / PEDAL DE EXPRESSÃO"));
        // Reads the window title back, so the title must be set first.
        auto* title = tavrixSheetLabel(this, windowTitle(), TavrixTextRole::headlineMedium);
        title->setObjectName(QStringLiteral("midiHelpTitle"));
        layout->addWidget(title);

        // Left empty here; `showDevices` fills it at the end of the constructor.
        status_ = tavrixSheetLabel(this, QString(), TavrixTextRole::bodyMedium);
        status_->setObjectName(QStringLiteral("midiHelpStatus"));
        layout->addWidget(status_);

        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(20);
        grid->setVerticalSpacing(10);
        // Spare width goes to the descriptions. With wrapping off for the labels, the first column
        // stays as wide as its longest label.
        grid->setColumnStretch(1, 1);
        int row = 0;
        for (const HelpRow& r : kRows) {
            auto* label = tavrixSheetLabel(this, QString::fromUtf8(r.label), TavrixTextRole::labelLarge);
            label->setWordWrap(false);
            label->setObjectName(QStringLiteral("midiHelpLabel%1").arg(row));
            auto* text = tavrixSheetLabel(this, QString::fromUtf8(r.description), TavrixTextRole::bodyMedium);
            text->setObjectName(QStringLiteral("midiHelpText%1").arg(row));
            grid->addWidget(label, row, 0, Qt::AlignTop | Qt::AlignLeft);
            grid->addWidget(text, row, 1, Qt::AlignTop);
            ++row;
        }
        layout->addLayout(grid);

        auto* note = tavrixSheetLabel(
            this,
            QString::fromUtf8(
                "Qualquer canal MIDI. O pedal de expressão controla o MORPH do preset que estiver tocando."),
            TavrixTextRole::bodyMedium);
        note->setObjectName(QStringLiteral("midiHelpNote"));
        layout->addWidget(note);
        layout->addStretch(1);

        // With the panel as context, Qt drops the connection when either side is destroyed.
        if (midi) connect(midi, &TavrixMidiInput::devicesChanged, this, [this] { showDevices(); });
        // The signal reports later changes only, so devices already connected need this first
        // call.
        showDevices();
    }

private:
    void showDevices() {
        // No input and an input without devices look the same: an empty list and the "not
        // connected" text.
        const QStringList devices = midi_ ? midi_->devices() : QStringList();
        const bool connected = !devices.isEmpty();
        status_->setText(connected ? QStringLiteral("Conectado: ") + devices.join(QStringLiteral(", "))
                                   : QString::fromUtf8("Nenhum aparelho MIDI conectado. Ligue a pedaleira (USB-MIDI ou "
                                                       "interface MIDI): ela aparece aqui sozinha."));
        // An empty style sheet takes the green away again once the last device is gone.
        status_->setStyleSheet(connected ? QString::fromLatin1(kConnectedStyle) : QString());
        status_->setProperty("connected", connected);
    }

    // Becomes null by itself if the input is destroyed while the sheet is open, which the check in
    // `showDevices` relies on.
    QPointer<TavrixMidiInput> midi_;
    QLabel* status_ = nullptr;
};

}  // namespace

// The sheet is opened with height 0 and sized afterwards, because its frame margins are needed for
// the measurement.
QDialog* showTavrixMidiHelpSheet(QWidget* parent, TavrixMidiInput* midi, std::function<void()> closed) {
    auto* panel = new MidiHelpPanel(midi);
    QDialog* sheet = openTavrixSheet(parent, panel, 0, std::move(closed));
    // A bottom sheet across the window, as tall as its wrapped texts need (at most 90 % of the
    // window; beyond that it scrolls).
    QWidget* window = parent ? parent->window() : nullptr;
    // Never narrower than the panel's 640 px plus 40, so a window of 600 still gives 680. Without
    // a window it is 720.
    const int width = std::max(window ? window->width() : 720, panel->minimumWidth() + 40);
    const QMargins frame = sheet->layout()->contentsMargins();
    const int inner = width - frame.left() - frame.right();
    // The height depends on where the texts wrap, so it is asked for at the width inside the
    // frame; the margins are then added back, with 2 px to spare.
    const int wanted = panel->layout()->totalHeightForWidth(inner) + frame.top() + frame.bottom() + 2;
    // In a window 800 px high the sheet stops at 720.
    const int height = window ? std::min(wanted, window->height() * 9 / 10) : wanted;
    placeTavrixBottomSheet(sheet, width, height);
    return sheet;
}

}  // namespace tavrix
