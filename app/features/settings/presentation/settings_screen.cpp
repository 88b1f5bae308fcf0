/*
 * Builds the settings page: language chips, the audio device section with its input channel panel,
 * and the support tools. A language chip changes the locale provider, and the strings watch then
 * rewrites the page's own texts. Device choices go to the preference store and wait for a restart,
 * while a channel choice goes to the engine at once and is stored as well. The channel panel polls
 * the engine on a timer to move its meters and to point out a guitar plugged into another input.
 * Calls to the shell, clipboard and clock go through the seams, which get the real ones where left
 * unset.
 */
#include "features/settings/presentation/settings_screen.h"

#include "core/platform/shell_open.h"
#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "design_system/tavrix_brand_mark.h"
#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_title_bar.h"
#include "design_system/tavrix_wheel_guard.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "l10n/tavrix_locale_providers.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace tavrix {

namespace {

const TavrixPalette& colors() { return TavrixTheme::dark().palette(); }

// Word wrap is on for each label made here, so long Portuguese sentences grow downwards and do not
// force the page wider.
QLabel* label(const QString& text, TavrixTextRole role, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    TavrixTheme::setTextRole(l, role);
    l->setWordWrap(true);
    return l;
}

QLabel* sectionHeading(const QString& text, QWidget* parent) {
    auto* l = label(text, TavrixTextRole::labelLarge, parent);
    l->setStyleSheet(QStringLiteral("color: %1; letter-spacing: 2px;").arg(colors().secondaryText.name()));
    return l;
}

QPushButton* outlinedButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setMinimumHeight(44);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2;"
                                    " border-radius: 10px; padding: 8px 16px; font-weight: 600; }"
                                    "QPushButton:hover { background: %3; }")
                         .arg(colors().mainText.name(), colors().secondaryText.name(),
                              colors().surface.lighter(130).name()));
    return b;
}

QPushButton* textButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none;"
                                    " padding: 6px 10px; font-weight: 700; }")
                         .arg(colors().primary.name()));
    return b;
}

// The box is sized for 24 characters and not for its longest entry, so a long device name cannot
// widen the page. Names too long for the popup are cut at the right; fill puts the full text in a
// tooltip.
QComboBox* chooser(QWidget* parent) {
    auto* box = new TavrixComboBox(parent);
    box->setMinimumHeight(40);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(24);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    box->view()->setTextElideMode(Qt::ElideRight);
    return box;
}

qint64 wallClockMs() { return QDateTime::currentMSecsSinceEpoch(); }

// One input's peak meter: a bar 14 wide and 48 high filled from the bottom, its number below.
class InputMeter : public QWidget {
public:
    // The channel is counted from 0 as in the engine's level list; the number drawn and the
    // accessible name add 1.
    InputMeter(int channel, QWidget* parent) : QWidget(parent), channel_(channel) {
        setFixedSize(28, 70);
        setAccessibleName(QStringLiteral("Entrada %1").arg(channel + 1));
    }
    // The level is clamped here so that paintEvent can use it as a fraction of the bar's height; a
    // level of 1.3 fills the bar and goes no further.
    void set(double level, bool highlighted) {
        level_ = std::clamp(level, 0.0, 1.0);
        highlighted_ = highlighted;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF bar((width() - 14) / 2.0, 2, 14, 48);
        p.setPen(highlighted_ ? QPen(colors().primary, 2) : QPen(colors().secondaryText, 1));
        p.setBrush(colors().pageBackground);
        p.drawRoundedRect(bar, 3, 3);
        // The fill grows upwards from the bar's bottom edge. At level 0.5 it is 24 high and, with
        // the bar running from y 2 to 50, covers 26 to 50. Above 0.9 it takes the error colour as
        // a warning that the input is close to full scale.
        const double h = bar.height() * level_;
        p.setPen(Qt::NoPen);
        p.setBrush(level_ > 0.9 ? colors().error : colors().primary);
        p.drawRoundedRect(QRectF(bar.left() + 1, bar.bottom() - h, bar.width() - 2, h), 2, 2);
        p.setPen(highlighted_ ? colors().primary : colors().secondaryText);
        QFont f = font();
        f.setPixelSize(12);
        f.setBold(highlighted_);
        p.setFont(f);
        p.drawText(QRectF(0, 52, width(), 16), Qt::AlignCenter, QString::number(channel_ + 1));
    }

private:
    int channel_;
    double level_ = 0;
    bool highlighted_ = false;
};

}  // namespace

// ---- Input channel panel ----

TavrixInputChannelPanel::TavrixInputChannelPanel(ProviderContainer& container, const SettingsSeams& seams,
                                                 QWidget* parent)
    : QWidget(parent), container_(container), seams_(seams), manager_(container.read(preferenceStoreProvider)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(8);
    layout->addWidget(label(QStringLiteral("Canal de entrada (onde a guitarra está plugada)"),
                            TavrixTextRole::bodyLarge, this));
    choice_ = chooser(this);
    choice_->setAccessibleName(QStringLiteral("Canal de entrada"));
    layout->addWidget(choice_);
    // Qt sends activated for a choice made by the user and not for changes made in code, so
    // rebuildChoice can clear and refill the box without storing a channel by accident.
    connect(choice_, &QComboBox::activated, this, [this](int index) { choose(choice_->itemData(index).toInt()); });
    meters_ = new QWidget(this);
    auto* meterRow = new QHBoxLayout(meters_);
    meterRow->setContentsMargins(0, 0, 0, 0);
    meterRow->setSpacing(4);
    // This stretch must stay the last item of the row: repaintState counts the meters as the item
    // count less one and inserts new ones in front of it.
    meterRow->addStretch(1);
    meters_->setMinimumHeight(72);
    meters_->hide();
    layout->addWidget(meters_);
    status_ = label(QString(), TavrixTextRole::bodyMedium, this);
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(colors().secondaryText.name()));
    layout->addWidget(status_);
    hintRow_ = new QWidget(this);
    auto* hintLayout = new QHBoxLayout(hintRow_);
    hintLayout->setContentsMargins(0, 0, 0, 0);
    hint_ = label(QString(), TavrixTextRole::bodyMedium, hintRow_);
    hint_->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(colors().primary.name()));
    hintLayout->addWidget(hint_, 1);
    useAutomatic_ = textButton(QStringLiteral("Usar Automático"), hintRow_);
    connect(useAutomatic_, &QPushButton::clicked, this, [this] { choose(-1); });
    hintLayout->addWidget(useAutomatic_);
    hintRow_->hide();
    layout->addWidget(hintRow_);

    // The clock has to be in place before repaintState below, which reads it to judge the hint.
    // The saved channel likewise has to be loaded before rebuildChoice, which selects the entry by
    // it.
    if (!seams_.nowMs) seams_.nowMs = wallClockMs;
    saved_ = manager_.selectedInputChannel();
    rebuildChoice();
    repaintState();
    timer_ = new QTimer(this);
    timer_->setInterval(80);
    // Exceptions must not escape into Qt's event loop, so a failing engine call is caught here.
    // Stopping the timer keeps the same error from being logged again every 80 ms; the meters then
    // stay at their last values.
    connect(timer_, &QTimer::timeout, this, [this] {
        try {
            poll();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "TAVRIX FFI: %s\n", e.what());
            timer_->stop();
        }
    });
    // The seam can leave the timer stopped, so that the panel changes only when poll is called
    // directly.
    if (seams_.pollTimer) timer_->start();
}

// One step of the panel: reads the engine, works out which input carries the guitar, lets the
// meters fall, then redraws. The results stay in members because repaintState is also called by
// choose, between two polls.
void TavrixInputChannelPanel::poll() {
    const auto bridge = container_.read(tavrixEngineBridgeProvider);
    const int count = bridge->inputChannelCount();
    const std::vector<double> levels = bridge->readInputLevels();
    const int active = bridge->activeInputChannel();
    const qint64 now = seams_.nowMs();
    for (int c = 0; c < static_cast<int>(levels.size()); ++c) {
        const double level = levels[static_cast<size_t>(c)];
        if (level <= 0.03) continue;
        // The detected input is the loudest one above 0.03. With levels 0.05, 0.4 and 0.2 and
        // nothing detected yet, input 0 is taken first, input 1 replaces it for being louder, and
        // input 2 does not. An input that stays detected only gets its time renewed. If the level
        // list has shrunk past the detected index, its level counts as 0, so any input with signal
        // can take over.
        const double detectedLevel =
            detected_ >= 0 && detected_ < static_cast<int>(levels.size()) ? levels[static_cast<size_t>(detected_)] : 0.0;
        if (detected_ < 0 || detected_ == c || level > detectedLevel) {
            detected_ = c;
            detectedAtMs_ = now;
        }
    }
    // The saved input needs just 0.01 to count as alive, less than the 0.03 that marks a detected
    // one, so a guitar played softly on the right input does not bring up the hint.
    if (saved_ >= 0 && saved_ < static_cast<int>(levels.size()) && levels[static_cast<size_t>(saved_)] > 0.01)
        lastSignalMs_ = now;
    count_ = count;
    active_ = active;
    std::vector<double> shown(levels.size());
    for (size_t c = 0; c < levels.size(); ++c) {
        const double previous = c < displayed_.size() ? displayed_[c] : 0.0;
        // Meters rise at once and fall by 15 percent a poll: after a peak of 1.0, silence shows
        // 0.85, then 0.72. A channel that has just appeared has no earlier value and starts from
        // its own level.
        shown[c] = std::max(levels[c], previous * 0.85);
    }
    displayed_ = std::move(shown);
    rebuildChoice();
    repaintState();
}

// Takes effect without a restart, unlike a device choice: the channel goes to the engine and to
// the store in the same call. saved_ is set first because rebuildChoice selects the entry by it
// and repaintState judges the hint by it. The "Usar Automático" button comes through here with -1.
void TavrixInputChannelPanel::choose(int channel) {
    saved_ = channel;
    rebuildChoice();
    container_.read(tavrixEngineBridgeProvider)->setInputChannel(channel);
    manager_.setSelectedInputChannel(channel);
    repaintState();
}

void TavrixInputChannelPanel::rebuildChoice() {
    // Everything the list shows depends on the saved channel and the channel count, so this key
    // tells whether it is out of date. Without the early return, each poll would clear the box 12
    // times a second, even while the player has it open. Anything new that changes the entries has
    // to become part of the key.
    const QString key = QStringLiteral("canal-%1-%2").arg(saved_).arg(count_);
    if (key == choiceKey_) return;
    choiceKey_ = key;
    choice_->clear();
    std::vector<int> channels{-1};
    for (int c = 0; c < count_; ++c) channels.push_back(c);
    // A saved channel the interface does not have still gets an entry, so that findData below
    // finds it. With channel 4 saved and 2 inputs, the list is automatic, 1, 2 and "Entrada 5"
    // marked as missing. While the count is 0 the inputs are unknown, so the same entry carries no
    // such mark.
    if (std::find(channels.begin(), channels.end(), saved_) == channels.end()) channels.push_back(saved_);
    for (int c : channels) {
        QString text;
        if (c < 0) text = QStringLiteral("Automático (acha a entrada com sinal)");
        else if (c < count_ || count_ == 0) text = QStringLiteral("Entrada %1").arg(c + 1);
        else text = QStringLiteral("Entrada %1 (não existe nesta interface)").arg(c + 1);
        choice_->addItem(text, c);
    }
    choice_->setCurrentIndex(choice_->findData(saved_));
}

// Brings the meters, the status line and the hint into line with the members; it asks the engine
// for nothing, so it can run before the first poll.
void TavrixInputChannelPanel::repaintState() {
    // Meters: one per level.
    auto* row = static_cast<QHBoxLayout*>(meters_->layout());
    const int have = row->count() - 1;  // the trailing stretch
    const int want = static_cast<int>(displayed_.size());
    for (int c = have; c < want; ++c) row->insertWidget(c, new InputMeter(c, meters_));
    // Surplus meters go from the back, so the indexes of those still to be removed do not shift:
    // from 4 down to 2, items 3 and 2 are taken. takeAt hands the item over and an item does not
    // own its widget, so both are deleted here.
    for (int c = have; c > want; --c) {
        QLayoutItem* item = row->takeAt(c - 1);
        delete item->widget();
        delete item;
    }
    for (int c = 0; c < want; ++c) {
        // A negative active channel means no single input is in use; the first two are then
        // highlighted, in step with the status text below that names inputs 1 and 2.
        const bool highlighted = active_ >= 0 ? c == active_ : (c == 0 || c == 1);
        static_cast<InputMeter*>(row->itemAt(c)->widget())->set(displayed_[static_cast<size_t>(c)], highlighted);
    }
    meters_->setVisible(want > 0);

    if (count_ == 0) status_->setText(QStringLiteral("Abra o Live para ver as entradas da interface."));
    else if (active_ >= 0) status_->setText(QStringLiteral("Usando a entrada %1 de %2.").arg(active_ + 1).arg(count_));
    else if (count_ == 1) status_->setText(QStringLiteral("Interface com 1 entrada."));
    else status_->setText(QStringLiteral("Usando as entradas 1 e 2."));

    const qint64 now = seams_.nowMs();
    // The hint needs a fixed channel that exists, signal found on another input within the last 4
    // s, and more than 2 s of silence on the saved one. A note heard on input 2 a second ago, with
    // input 1 saved and silent for 3 s, shows it. The silence limit keeps pauses between notes
    // from raising it, and the 4 s limit takes it away once the other input falls quiet. In
    // automatic mode saved_ is -1, so it never shows.
    const bool wrongInput = saved_ >= 0 && saved_ < count_ && detected_ >= 0 && detected_ != saved_ &&
                            now - detectedAtMs_ < 4000 && now - lastSignalMs_ > 2000;
    if (wrongInput) {
        hint_->setText(QStringLiteral("Sem sinal na entrada %1. A guitarra parece estar na entrada %2.")
                           .arg(saved_ + 1)
                           .arg(detected_ + 1));
    }
    hintRow_->setVisible(wrongInput);
}

QString TavrixInputChannelPanel::statusText() const { return status_->text(); }
// Asks whether the row itself was hidden, not whether it is on screen, so the answer also holds
// while the page around it is not shown.
bool TavrixInputChannelPanel::hintShown() const { return !hintRow_->isHidden(); }
QString TavrixInputChannelPanel::hintText() const { return hint_->text(); }

// ---- Audio device section ----

TavrixAudioDeviceSection::TavrixAudioDeviceSection(ProviderContainer& container, const SettingsSeams& seams,
                                                   TavrixNotice* notice, QWidget* parent)
    : QWidget(parent),
      container_(container),
      seams_(seams),
      notice_(notice),
      manager_(container.read(preferenceStoreProvider)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    loading_ = new QProgressBar(this);
    // Equal limits of 0 make Qt draw a busy bar without a percentage.
    static_cast<QProgressBar*>(loading_)->setRange(0, 0);
    loading_->setMaximumHeight(6);
    outer->addWidget(loading_);

    content_ = tavrixCard(this);
    // The cast relies on tavrixCard giving its card a vertical box layout; the language card below
    // depends on the same.
    auto* layout = static_cast<QVBoxLayout*>(content_->layout());
    layout->addWidget(sectionHeading(QStringLiteral("ÁUDIO (WINDOWS)"), content_));
    auto* hint = label(QStringLiteral("Padrão: Automático (usa o dispositivo padrão do Windows). Escolha um dispositivo "
                                      "específico da lista se quiser fixar uma interface em particular."),
                       TavrixTextRole::bodyMedium, content_);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(colors().secondaryText.name()));
    layout->addWidget(hint);
    layout->addWidget(label(QStringLiteral("Audio Input"), TavrixTextRole::bodyLarge, content_));
    capture_ = chooser(content_);
    capture_->setAccessibleName(QStringLiteral("Audio Input"));
    layout->addWidget(capture_);
    panel_ = new TavrixInputChannelPanel(container_, seams_, content_);
    layout->addWidget(panel_);
    layout->addWidget(label(QStringLiteral("Audio Output"), TavrixTextRole::bodyLarge, content_));
    render_ = chooser(content_);
    render_->setAccessibleName(QStringLiteral("Audio Output"));
    layout->addWidget(render_);
    connect(capture_, &QComboBox::activated, this, [this](int i) { chosen(true, i); });
    connect(render_, &QComboBox::activated, this, [this](int i) { chosen(false, i); });

    refresh_ = outlinedButton(QStringLiteral("Atualizar lista de dispositivos"), content_);
    connect(refresh_, &QPushButton::clicked, this, &TavrixAudioDeviceSection::refresh);
    layout->addWidget(refresh_);
    stageDesk_ = outlinedButton(QStringLiteral("TAVRIX STAGE DESK  ·  saídas de palco, monitor e metrônomo"), content_);
    connect(stageDesk_, &QPushButton::clicked, this,
            [this] { container_.read(appRouterProvider)->push(this, QStringLiteral("/stage-desk")); });
    layout->addWidget(stageDesk_);
    toneLibrary_ = outlinedButton(QStringLiteral("BIBLIOTECA DE TIMBRES  ·  importar e organizar NAM e IR"), content_);
    connect(toneLibrary_, &QPushButton::clicked, this,
            [this] { container_.read(appRouterProvider)->push(this, QStringLiteral("/tone-library")); });
    layout->addWidget(toneLibrary_);

    // Diagnostic panel.
    layout->addSpacing(8);
    layout->addWidget(sectionHeading(QStringLiteral("DIAGNÓSTICO"), content_));
    mailNote_ = label(QString(), TavrixTextRole::bodyMedium, content_);
    mailNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(mailNote_);
    auto* buttons = new QHBoxLayout;
    openFolder_ = outlinedButton(QStringLiteral("Abrir pasta do diagnóstico"), content_);
    copyEmail_ = outlinedButton(QStringLiteral("Copiar e-mail do suporte"), content_);
    writeEmail_ = outlinedButton(QStringLiteral("Escrever e-mail"), content_);
    for (auto* b : {openFolder_, copyEmail_, writeEmail_}) buttons->addWidget(b);
    layout->addLayout(buttons);
    outer->addWidget(content_);

    // Unset seams get the real shell and clipboard here. The button handlers look the seams up
    // through this object when clicked, so they use whatever was put in place.
    if (!seams_.openFolder) seams_.openFolder = openFolderInShell;
    if (!seams_.openMail) {
        seams_.openMail = [](const QString& address) {
            return openMailLink(address, QStringLiteral("Diagnostico TAVRIX Guitar"));
        };
    }
    if (!seams_.setClipboard) seams_.setClipboard = [](const QString& t) { QApplication::clipboard()->setText(t); };

    connect(openFolder_, &QPushButton::clicked, this, [this] {
        // The log path is asked for at each click and not kept, and an empty answer ends in a
        // notice. The shell is given the folder that holds the log, so the player can attach the
        // file to a mail.
        const QString logPath =
            TavrixEngineBridge::diagnosticLogPath(container_.read(tavrixEngineBridgeProvider)->library());
        if (logPath.isEmpty()) return notice_->showFor(QStringLiteral("Arquivo de diagnóstico indisponível."));
        const QString folder = QFileInfo(logPath).absolutePath();
        if (!seams_.openFolder(folder))
            notice_->showFor(QStringLiteral("Não foi possível abrir a pasta: ") + folder);
    });
    connect(copyEmail_, &QPushButton::clicked, this, [this] {
        seams_.setClipboard(supportEmail());
        notice_->showFor(QStringLiteral("E-mail do suporte copiado: ") + supportEmail());
    });
    connect(writeEmail_, &QPushButton::clicked, this, [this] {
        if (!seams_.openMail(supportEmail()))
            notice_->showFor(
                QStringLiteral("Nenhum programa de e-mail configurado. Use \"Copiar e-mail do suporte\"."));
    });
    // Comes last because it fills both choosers and the mail note, which have to exist by then.
    refresh();
}

// An address saved in the preference store takes the place of the built-in one. It is read at each
// use, so the copy and mail buttons follow a changed value at once, while the note's text follows
// at the next refresh.
QString TavrixAudioDeviceSection::supportEmail() const {
    return container_.read(preferenceStoreProvider)
        ->getString(QString::fromLatin1(kTavrixSupportEmailKey))
        .value_or(QString::fromLatin1(kTavrixDefaultSupportEmail));
}

// Builds the rows as pairs of id and text, in which each id appears once and the first to claim it
// wins. With devices A and B, B being the default, and a saved C that is unplugged, the rows are
// automatic, Windows Default, A, B with its default mark, and the saved device noted as not
// connected. A sentinel equal to an id already listed adds no second row.
std::vector<std::pair<QString, QString>> TavrixAudioDeviceSection::entries(
    const std::vector<TavrixAudioDevice>& devices, const QString& sentinel, const QString& selected) {
    std::vector<std::pair<QString, QString>> out;
    auto has = [&out](const QString& id) {
        return std::any_of(out.begin(), out.end(), [&id](const auto& e) { return e.first == id; });
    };
    out.emplace_back(QString(), QStringLiteral("Automático (padrão)"));
    if (!has(sentinel)) out.emplace_back(sentinel, QStringLiteral("Windows Default"));
    for (const auto& d : devices) {
        if (has(d.id)) continue;
        out.emplace_back(d.id, d.isDefault ? d.name + QStringLiteral(" (padrão do Windows)") : d.name);
    }
    // Guarantees a row for the saved id, so fill can always select it and an unplugged interface
    // is not silently shown as some other device.
    if (!has(selected)) out.emplace_back(selected, QStringLiteral("Dispositivo salvo (não conectado agora)"));
    return out;
}

void TavrixAudioDeviceSection::fill(QComboBox* box, const std::vector<TavrixAudioDevice>& devices,
                                    const QString& selected) {
    box->clear();
    for (const auto& [id, text] : entries(devices, sentinel_, selected)) {
        box->addItem(text, id);
        box->setItemData(box->count() - 1, text, Qt::ToolTipRole);
    }
    // Selected by id and not by position, since the order of devices can differ between two
    // listings. Setting it in code does not send activated, so filling the box saves nothing.
    box->setCurrentIndex(box->findData(selected));
}

void TavrixAudioDeviceSection::refresh() {
    loading_->show();
    content_->hide();
    const auto bridge = container_.read(tavrixEngineBridgeProvider);
    // The sentinel has to be fetched before the two fill calls, which hand it to entries as the id
    // of the Windows Default row.
    sentinel_ = bridge->windowsDefaultDeviceSentinel();
    const auto captures = bridge->listCaptureDevices();
    const auto renders = bridge->listRenderDevices();
    fill(capture_, captures, manager_.selectedCaptureId());
    fill(render_, renders, manager_.selectedRenderId());
    mailNote_->setText(QStringLiteral("Sem som ou com problema de áudio? Abra a pasta, anexe o arquivo tavrix_audio.log "
                                      "num e-mail e envie para ") +
                       supportEmail() + QStringLiteral("."));
    loading_->hide();
    content_->show();
}

// Saves the id alone; the open audio stream is left as it is, which is why the notice asks for a
// restart. The box's item data holds the id, so the visible text can change without affecting what
// is stored.
void TavrixAudioDeviceSection::chosen(bool capture, int index) {
    QComboBox* box = capture ? capture_ : render_;
    const QString id = box->itemData(index).toString();
    if (capture) manager_.setSelectedCaptureId(id);
    else manager_.setSelectedRenderId(id);
    notice_->showFor(QStringLiteral("Dispositivo salvo. Reinicie o TAVRIX para aplicar."));
}

void TavrixAudioDeviceSection::openPlaceholder(const QString& name) {
    // Those pages are not built yet: a page of their name with a way back.
    QWidget* page = window();
    auto* cover = new QWidget(page);
    cover->setObjectName(QStringLiteral("tavrixPage"));
    cover->setAttribute(Qt::WA_StyledBackground);
    cover->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(cover);
    layout->setContentsMargins(16, 16, 16, 16);
    // One line: wrapped, the title outgrows the 48 px header and loses its first line.
    const TavrixTitleBar header = tavrixTitleBar(cover, layout, {.title = name});
    connect(header.back, &QToolButton::clicked, cover, &QWidget::close);
    layout->addWidget(label(QStringLiteral("Em breve"), TavrixTextRole::bodyLarge, cover), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    cover->setGeometry(page->rect());
    cover->show();
    cover->raise();
}

// ---- The page ----

SettingsScreen::SettingsScreen(ProviderContainer& container, SettingsSeams seams, QWidget* parent)
    : QWidget(parent), container_(container) {
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Tab goes to the controls in it; the area itself would be a first stop read as nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("tavrixPage"));
    body->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    // Placed below the scroll area and not inside it, so a message stays in view wherever the page
    // is scrolled. It has to exist before the audio section, which is given a pointer to it.
    notice_ = new TavrixNotice(this);
    outer->addWidget(notice_);

    // Keep the content at a readable width on wide windows.
    auto* content = new QWidget(body);
    content->setMaximumWidth(880);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    // With a stretch of 100 against 1 on each side, the content takes nearly the whole width until
    // it reaches its limit of 880; beyond that the side stretches share the rest and keep it
    // centred.
    centred->addWidget(content, 100);
    centred->addStretch(1);
    column->addLayout(centred);
    content->setMinimumWidth(560);

    title_ = new QLabel(content);
    title_->setObjectName(QStringLiteral("settingsTitle"));
    TavrixTheme::setTextRole(title_, TavrixTextRole::headlineMedium);
    layout->addWidget(title_, 0, Qt::AlignHCenter);

    // Language.
    auto* languageCard = tavrixCard(content);
    languageLabel_ = label(QString(), TavrixTextRole::bodyLarge, languageCard);
    languageCard->layout()->addWidget(languageLabel_);
    auto* chipRow = new QHBoxLayout;
    struct Chip {
        TavrixLocale locale;
        const char* flag;
        const char* name;
    };
    const Chip chips[] = {{TavrixLocale::pt, "🇧🇷", "Português"},
                          {TavrixLocale::en, "🇺🇸", "English"},
                          {TavrixLocale::fr, "🇫🇷", "Français"},
                          {TavrixLocale::es, "🇪🇸", "Español"}};
    for (const Chip& c : chips) {
        auto* chip = new QPushButton(QString::fromUtf8(c.flag) + QStringLiteral("  ") + QString::fromUtf8(c.name),
                                     languageCard);
        chip->setAccessibleName(QString::fromUtf8(c.name));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setMinimumHeight(40);
        // Room for the bold face of the chosen chip, so switching never cuts the name.
        QFont bold = chip->font();
        bold.setBold(true);
        chip->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(chip->text()) + 48);
        chip->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2;"
                                           " border-radius: 18px; padding: 6px 16px; }"
                                           "QPushButton:checked { color: %3; background: %4; border: 2px solid %3;"
                                           " font-weight: 700; }")
                                .arg(colors().mainText.name(), colors().secondaryText.name(),
                                     colors().primary.name(),
                                     tavrixCssRgba(colors().primary, 0.16)));
        // Copied because the chip table is local to the constructor: a captured reference to the
        // entry would dangle by the time the chip is clicked.
        const TavrixLocale locale = c.locale;
        connect(chip, &QPushButton::clicked, this,
                [this, locale] { container_.read(tavrixLocaleProvider)->setLocale(locale); });
        chipRow->addWidget(chip);
        chips_[locale] = chip;
    }
    chipRow->addStretch(1);
    static_cast<QVBoxLayout*>(languageCard->layout())->addLayout(chipRow);
    layout->addWidget(languageCard);

    // The watch covers later language changes; the direct call after it gives the title and label
    // their first texts and checks the current chip. Both need the title, the label and the chips
    // to exist already.
    stringsWatch_ = container_.watch(tavrixStringsProvider, [this] { retranslate(); });
    retranslate();
    // If the engine cannot be reached, the error is logged and the page goes on without the audio
    // section, so the language can still be changed. The section is built inside the try because
    // its constructor calls the engine too, through refresh.
    try {
        bridgeWatch_ = container_.watch(tavrixEngineBridgeProvider);
        bridge_ = container_.read(tavrixEngineBridgeProvider);
        audio_ = new TavrixAudioDeviceSection(container_, seams, notice_, content);
        layout->addWidget(audio_);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TAVRIX FFI: %s\n", e.what());
    }

    // About footer.
    layout->addSpacing(8);
    layout->addWidget(new TavrixBrandMark(44, content), 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    column->addStretch(1);
}

QString SettingsScreen::titleText() const { return title_->text(); }

// Runs at opening and whenever the strings change. Just the title and the language label are
// translated here; the audio section keeps its fixed Portuguese texts.
void SettingsScreen::retranslate() {
    const auto strings = container_.read(tavrixStringsProvider);
    title_->setText(strings->settingsTitle());
    languageLabel_->setText(strings->languageItem());
    const TavrixLocale current = container_.read(tavrixLocaleProvider)->state();
    // The check marks are derived from the locale provider, so exactly the chip of the current
    // language ends up checked. setChecked does not send clicked, so this cannot set the locale
    // again and loop.
    for (auto& [locale, chip] : chips_) chip->setChecked(locale == current);
}

}  // namespace tavrix
