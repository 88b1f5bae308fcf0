#include "features/rig_setup/presentation/live_setup_screen.h"

#include "core/prefs/preference_store.h"
#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge.h"
#include "features/effect_match/presentation/effect_match_screen.h"
#include "core/logging/tavrix_console_log.h"
#include "features/cabinets/domain/tavrix_cabinet_ir_catalog.h"
#include "features/rig_setup/presentation/live_setup_chain.h"
#include "features/rig_setup/presentation/live_setup_effect_host.h"
#include "features/rig_setup/presentation/live_setup_rows.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace tavrix {

namespace {

using N = TavrixNodeId;

LiveSetupServices& defaults() {
    static LiveSetupServices services;
    return services;
}

QString rgb(const QColor& c) { return c.name(QColor::HexRgb); }

// Each card's own accent.
QColor cardAccent(TavrixNodeId node) {
    static const QColor accents[] = {
        QColor(0x2E, 0xD6, 0xC9), QColor(0x8B, 0xC3, 0x4A), QColor(0xFF, 0xC1, 0x07), QColor(0xFF, 0x6A, 0x2B),
        QColor(0xFF, 0x4D, 0x4D), QColor(0xC8, 0x96, 0x5A), QColor(0x4D, 0x9F, 0xFF), QColor(0xA7, 0x7B, 0xFF),
        QColor(0x3D, 0xDC, 0x97), QColor(0x5A, 0xC8, 0xFA),
    };
    return accents[static_cast<int>(node)];
}

bool TavrixPresetFields::*onFlag(TavrixNodeId node) {
    switch (node) {
        case N::inputGain: return &TavrixPresetFields::inputGainOn;
        case N::noiseGate: return &TavrixPresetFields::noiseGateOn;
        case N::compressor: return &TavrixPresetFields::compressorOn;
        case N::overdrive: return &TavrixPresetFields::overdriveOn;
        case N::amplifier: return &TavrixPresetFields::amplifierOn;
        case N::cabinet: return &TavrixPresetFields::cabinetOn;
        case N::eq: return &TavrixPresetFields::eqOn;
        case N::delay: return &TavrixPresetFields::delayOn;
        case N::chorus: return &TavrixPresetFields::chorusOn;
        case N::reverb: return &TavrixPresetFields::reverbOn;
    }
    return &TavrixPresetFields::inputGainOn;
}

void sendTimeEffect(TavrixEngineBridge& bridge, const TavrixPresetValues& values, TavrixNodeId node) {
    if (node == N::delay) values.applyDelayParams(bridge);
    if (node == N::chorus) values.applyChorusParams(bridge);
    if (node == N::reverb) values.applyReverbParams(bridge);
}

std::optional<TavrixJsonMap> deepCopy(const std::optional<TavrixJsonMap>& map) { return map; }

// What RESET puts back, and a MY PRESETS entry brings in: the amp model with its level
// reference (the level matching reads both), the on flags but those of the time effects, the
// chain order, the drive voicing, every input, gate, compressor, drive, amp and EQ value, the
// guitar and the sub-settings. `withTimeEffects` adds delay, chorus and reverb.
void copySetupFields(TavrixPresetValues& to, const TavrixPresetValues& from, bool withTimeEffects) {
    to.namModel = from.namModel;
    to.levelRefModel = from.levelReference();
    to.namUserId = from.namUserId;
    to.presetLevelMatchingDb = from.presetLevelMatchingDb;
    to.inputGainOn = from.inputGainOn;
    to.noiseGateOn = from.noiseGateOn;
    to.compressorOn = from.compressorOn;
    to.overdriveOn = from.overdriveOn;
    to.amplifierOn = from.amplifierOn;
    to.cabinetOn = from.cabinetOn;
    to.cabinetOnFullRig = from.cabinetOnFullRig;
    to.eqOn = from.eqOn;
    to.chainOrder = std::vector<int>(from.chainOrder);
    to.driveModel = from.driveModel;
    to.inputGainDb = from.inputGainDb;
    to.noiseGateThresholdDb = from.noiseGateThresholdDb;
    to.noiseGateAttackMs = from.noiseGateAttackMs;
    to.noiseGateReleaseMs = from.noiseGateReleaseMs;
    to.compressorThresholdDb = from.compressorThresholdDb;
    to.compressorRatio = from.compressorRatio;
    to.compressorAttackMs = from.compressorAttackMs;
    to.compressorReleaseMs = from.compressorReleaseMs;
    to.compressorMakeupGainDb = from.compressorMakeupGainDb;
    to.overdriveDrive = from.overdriveDrive;
    to.overdriveOutputLevel = from.overdriveOutputLevel;
    to.overdriveTone = from.overdriveTone;
    to.overdrivePresence = from.overdrivePresence;
    to.overdriveMidFocus = from.overdriveMidFocus;
    to.overdriveTight = from.overdriveTight;
    to.overdriveMore = from.overdriveMore;
    to.overdriveBassDb = from.overdriveBassDb;
    to.overdriveMidDb = from.overdriveMidDb;
    to.overdriveTrebleDb = from.overdriveTrebleDb;
    to.ampGain = from.ampGain;
    to.ampPreampGainDb = from.ampPreampGainDb;
    to.ampOutputLevel = from.ampOutputLevel;
    to.ampBassDb = from.ampBassDb;
    to.ampMidDb = from.ampMidDb;
    to.ampTrebleDb = from.ampTrebleDb;
    to.ampSagAmount = from.ampSagAmount;
    to.eqLowDb = from.eqLowDb;
    to.eqMidDb = from.eqMidDb;
    to.eqHighDb = from.eqHighDb;
    to.copyGuitarFrom(from);
    to.morphJson = deepCopy(from.morphJson);
    to.rack80Json = deepCopy(from.rack80Json);
    to.wahJson = deepCopy(from.wahJson);
    to.expressionJson = deepCopy(from.expressionJson);
    to.phaserJson = deepCopy(from.phaserJson);
    if (!withTimeEffects) return;
    to.delayOn = from.delayOn;
    to.chorusOn = from.chorusOn;
    to.reverbOn = from.reverbOn;
    to.delayTimeMs = from.delayTimeMs;
    to.delayFeedbackPercent = from.delayFeedbackPercent;
    to.delayMixPercent = from.delayMixPercent;
    to.delayLevelDb = from.delayLevelDb;
    to.delayFeedbackHighCutHz = from.delayFeedbackHighCutHz;
    to.delayFeedbackLowCutHz = from.delayFeedbackLowCutHz;
    to.chorusRateHz = from.chorusRateHz;
    to.chorusDepthPercent = from.chorusDepthPercent;
    to.chorusMixPercent = from.chorusMixPercent;
    to.chorusLevelDb = from.chorusLevelDb;
    to.chorusStereoWidthPercent = from.chorusStereoWidthPercent;
    to.reverbDecayMs = from.reverbDecayMs;
    to.reverbPreDelayMs = from.reverbPreDelayMs;
    to.reverbMixPercent = from.reverbMixPercent;
    to.reverbLevelDb = from.reverbLevelDb;
    to.reverbDampingPercent = from.reverbDampingPercent;
    to.reverbHighCutHz = from.reverbHighCutHz;
    to.reverbLowCutHz = from.reverbLowCutHz;
}

QLabel* textLabel(QWidget* parent, const QString& text, TavrixTextRole role) {
    auto* l = new QLabel(text, parent);
    TavrixTheme::setTextRole(l, role);
    return l;
}

QLabel* caption(QWidget* parent, const QString& text) {
    auto* l = textLabel(parent, text, TavrixTextRole::bodyMedium);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setItalic(true);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("font-style: italic;"));
    return l;
}

// A one-line text cut with an ellipsis when it does not fit.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

QPushButton* actionButton(QWidget* parent, const QString& text, const QString& objectName, TavrixIcon icon,
                          const QColor& colour) {
    auto* b = new QPushButton(tavrixIcon(icon, colour, 18), text, parent);
    b->setObjectName(objectName);
    b->setStyleSheet(tavrixAccentTextButtonStyle(colour));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

void LiveSetupScreen::setDefaultServices(LiveSetupServices services) { defaults() = std::move(services); }

LiveSetupScreen::LiveSetupScreen(std::shared_ptr<TavrixEngineBridge> bridge,
                                 const TavrixCabinetIrManager& cabinetIrManager, QString presetName, QColor accent,
                                 TavrixPresetValues& values, std::optional<QString> songContextLabel,
                                 SaveToSong onSaveToSong, std::optional<TavrixMorphSettings> morph,
                                 LiveSetupServices services, QWidget* parent)
    : QWidget(parent),
      bridge_(std::move(bridge)),
      cabinetIrManager_(cabinetIrManager),
      presetName_(std::move(presetName)),
      accent_(accent),
      values_(values),
      songContextLabel_(std::move(songContextLabel)),
      onSaveToSong_(std::move(onSaveToSong)),
      morph_(std::move(morph)),
      services_(std::move(services)) {
    const LiveSetupServices& d = defaults();
    if (!services_.cabinetIrPicker) services_.cabinetIrPicker = d.cabinetIrPicker;
    if (!services_.namModelPicker) services_.namModelPicker = d.namModelPicker;
    if (!services_.driveModelPicker) services_.driveModelPicker = d.driveModelPicker;
    if (!services_.userPresetPicker) services_.userPresetPicker = d.userPresetPicker;
    if (!services_.usableIrs) services_.usableIrs = d.usableIrs;
    if (!services_.usableNams) services_.usableNams = d.usableNams;
    if (!services_.preferences) services_.preferences = d.preferences;
    if (!services_.calibrationDelay) services_.calibrationDelay = d.calibrationDelay;
    if (!services_.cabinetIrPicker) {
        services_.cabinetIrPicker = [](QWidget* p, const QString& id, const std::vector<LibraryIrEntry>& irs,
                                       std::function<void(std::optional<QString>)> done) {
            showCabinetIrPickerSheet(p, id, irs, std::move(done));
        };
    }
    if (!services_.namModelPicker) {
        services_.namModelPicker = [](QWidget* p, TavrixNamModelId m, const std::optional<QString>& lib,
                                      const std::vector<LibraryNamEntry>& nams,
                                      std::function<void(std::optional<NamModelPick>)> done) {
            showNamModelPickerSheet(p, m, lib, nams, std::move(done));
        };
    }
    if (!services_.driveModelPicker) {
        services_.driveModelPicker = [](QWidget* p, TavrixDriveModelId v,
                                        std::function<void(std::optional<TavrixDriveModelId>)> done) {
            showDriveModelPickerSheet(p, v, std::move(done));
        };
    }
    if (!services_.userPresetPicker) {
        services_.userPresetPicker = [](QWidget* p, const std::vector<TavrixUserPreset>& list,
                                        std::function<void(std::optional<UserPresetPickerResult>)> done) {
            showUserPresetPickerSheet(p, list, std::move(done));
        };
    }
    if (!services_.usableIrs) services_.usableIrs = &ToneLibraryIrSource::usableIrs;
    if (!services_.usableNams) services_.usableNams = &ToneLibraryIrSource::usableNams;
    userPresetStore_ = TavrixUserPresetStore(services_.preferences);

    setObjectName(QStringLiteral("liveSetupScreen"));
    setAttribute(Qt::WA_StyledBackground);

    // Opening: the copy RESET returns to, then the cabinet shown (song mode plays the slot's own).
    original_.emplace(values_.copy());
    std::optional<QString> slotIr = songMode() ? values_.cabinetIrId : std::nullopt;
    if (slotIr) {
        cabinetIrId_ = *slotIr;
        guarded("IR da musica", [this, slotIr] {
            cabinetIrManager_.selectIr(bridge_, slotIr, false, [](bool) {}, this);
        });
    } else {
        cabinetIrId_ = cabinetIrManager_.selectedId();
    }
    build();
    refresh();
    refreshLibraryIrs();
}

LiveSetupScreen::~LiveSetupScreen() = default;

void LiveSetupScreen::guarded(const char* what, const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        tavrixConsoleLog(QStringLiteral("TAVRIX SETUP: ") + QString::fromUtf8(what) + QStringLiteral(": ") +
                         QString::fromUtf8(e.what()));
    }
}

void LiveSetupScreen::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildAppBar());

    const TavrixScrollPage body = tavrixCentredScrollPage(this, QStringLiteral("setupScroll"), 1040, 0);
    outer->addWidget(body.scroll, 1);
    QWidget* content = body.content;
    QVBoxLayout* column = body.column;

    strip_ = new LiveSetupChainStrip(content);
    connect(strip_, &LiveSetupChainStrip::chipTapped, this,
            [this](int node) { toggleOpen(static_cast<TavrixNodeId>(node)); });
    connect(strip_, &LiveSetupChainStrip::reordered, this, &LiveSetupScreen::reorderChain);
    column->addWidget(strip_);
    column->addSpacing(12);
    cardColumn_ = new QVBoxLayout;
    cardColumn_->setSpacing(10);
    column->addLayout(cardColumn_);
    column->addStretch(1);
    buildCards(cardColumn_);

    auto* messageRow = new QHBoxLayout;
    messageRow->setContentsMargins(24, 8, 24, 12);
    message_ = new TavrixNotice(this);
    message_->setObjectName(QStringLiteral("setupMessage"));
    messageRow->addWidget(message_);
    outer->addLayout(messageRow);
}

QWidget* LiveSetupScreen::buildAppBar() {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("setupAppBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("QWidget#setupAppBar { background: %1; }").arg(rgb(p.surface)));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 8, 16, 8);
    row->setSpacing(8);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("tavrixBackArrow"));
    back->setAccessibleName(QStringLiteral("Voltar"));
    back->setIcon(tavrixIcon(TavrixIcon::backArrow, p.mainText));
    back->setIconSize(QSize(24, 24));
    back->setFixedSize(48, 48);
    connect(back, &QToolButton::clicked, this, &LiveSetupScreen::leave);
    row->addWidget(back);
    auto* dot = new QWidget(bar);
    dot->setObjectName(QStringLiteral("setupTitleDot"));
    dot->setFixedSize(12, 12);
    dot->setAttribute(Qt::WA_StyledBackground);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;").arg(rgb(accent_)));
    row->addWidget(dot);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    title_ = textLabel(bar, songContextLabel_.value_or(QStringLiteral("LIVE SETUP")), TavrixTextRole::labelLarge);
    title_->setObjectName(QStringLiteral("setupTitle"));
    title_->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
    titles->addWidget(title_);
    subtitle_ = textLabel(bar, songMode() ? QStringLiteral("baseado em: ") + presetName_ : presetName_,
                          TavrixTextRole::bodyMedium);
    subtitle_->setObjectName(QStringLiteral("setupSubtitle"));
    subtitle_->setStyleSheet(QStringLiteral("color: %1;").arg(rgb(accent_)));
    titles->addWidget(subtitle_);
    row->addLayout(titles, 1);
    if (songMode()) {
        auto* song = actionButton(bar, QStringLiteral("SALVAR MÚSICA"), QStringLiteral("setupSaveSong"),
                                  TavrixIcon::musicNote, p.secondary);
        connect(song, &QPushButton::clicked, this, &LiveSetupScreen::saveSongPreset);
        row->addWidget(song);
    }
    auto* mine = actionButton(bar, QStringLiteral("MY PRESETS"), QStringLiteral("setupMyPresets"), TavrixIcon::list,
                              p.mainText);
    connect(mine, &QPushButton::clicked, this, &LiveSetupScreen::openMyPresetsPicker);
    row->addWidget(mine);
    auto* save = actionButton(bar, QStringLiteral("SAVE"), QStringLiteral("setupSave"), TavrixIcon::checkCircle,
                              p.primary);
    connect(save, &QPushButton::clicked, this, &LiveSetupScreen::saveAsUserPreset);
    row->addWidget(save);
    auto* reset = actionButton(bar, QStringLiteral("RESET"), QStringLiteral("setupReset"), TavrixIcon::backArrow,
                               p.secondaryText);
    connect(reset, &QPushButton::clicked, this, &LiveSetupScreen::revertToOriginal);
    row->addWidget(reset);
    return bar;
}

QWidget* LiveSetupScreen::selectorBox(const QString& objectName, QLabel** tag, QLabel** name, QWidget* parent) {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    auto* box = new QPushButton(parent);
    box->setObjectName(objectName);
    box->setCursor(Qt::PointingHandCursor);
    box->setMinimumHeight(48);
    box->setStyleSheet(QStringLiteral("QPushButton#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }"
                                      " QPushButton#%1:disabled { border-color: %2; }")
                           .arg(objectName, rgb(p.background), rgb(p.surface.lighter(160))));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(10);
    *tag = textLabel(box, QString(), TavrixTextRole::bodyMedium);
    (*tag)->setObjectName(objectName + QStringLiteral("Tag"));
    row->addWidget(*tag);
    auto* label = new ElidedLabel(box);
    label->setObjectName(objectName + QStringLiteral("Name"));
    TavrixTheme::setTextRole(label, TavrixTextRole::labelLarge);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    *name = label;
    row->addWidget(label, 1);
    auto* updown = textLabel(box, QStringLiteral("↕"), TavrixTextRole::labelLarge);
    row->addWidget(updown);
    for (QWidget* w : {static_cast<QWidget*>(*tag), static_cast<QWidget*>(label), static_cast<QWidget*>(updown)}) {
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    return box;
}

void LiveSetupScreen::buildCards(QVBoxLayout* column) {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    for (int n = 0; n < 10; ++n) {
        const auto node = static_cast<TavrixNodeId>(n);
        auto* card = new LiveSetupCard(node, liveSetupCardTitle(node), cardAccent(node), this);
        cards_[node] = card;
        connect(card, &LiveSetupCard::headerTapped, this, [this, node] { toggleOpen(node); });
        connect(card, &LiveSetupCard::switched, this, [this, node](bool on) { setCardOn(node, on); });
        QVBoxLayout* body = card->body();
        const QColor accent = cardAccent(node);
        auto tagStyle = [accent] {
            return QStringLiteral("background: %1; color: #000000; border-radius: 6px; padding: 2px 8px;"
                                  " font-weight: 700;")
                .arg(rgb(accent));
        };
        if (node == N::inputGain) {
            calibrate_ = new QPushButton(card);
            calibrate_->setObjectName(QStringLiteral("setupCalibrate"));
            calibrate_->setStyleSheet(tavrixOutlinedButtonStyle(accent));
            calibrate_->setCursor(Qt::PointingHandCursor);
            connect(calibrate_, &QPushButton::clicked, this, &LiveSetupScreen::calibrateInput);
            body->addWidget(calibrate_);
        } else if (node == N::overdrive) {
            QWidget* box = selectorBox(QStringLiteral("setupDriveSelector"), &driveTag_, &driveName_, card);
            driveTag_->setText(QStringLiteral("DRIVE"));
            driveTag_->setStyleSheet(tagStyle());
            connect(static_cast<QPushButton*>(box), &QPushButton::clicked, this, &LiveSetupScreen::openDriveModelPicker);
            body->addWidget(box);
            body->addWidget(caption(card, QStringLiteral("Troca de modelo de drive se aplica imediatamente.")));
        } else if (node == N::amplifier) {
            QWidget* box = selectorBox(QStringLiteral("setupAmpSelector"), &ampTag_, &ampName_, card);
            ampTag_->setText(QStringLiteral("AMP"));
            ampTag_->setStyleSheet(tagStyle());
            connect(static_cast<QPushButton*>(box), &QPushButton::clicked, this, &LiveSetupScreen::openNamModelPicker);
            body->addWidget(box);
            body->addWidget(caption(card, QStringLiteral("Troca na hora, sem corte. MINHA BIBLIOTECA: NAM importados e "
                                                         "testados no motor.")));
        } else if (node == N::cabinet) {
            cabinetNote_ = caption(card, QStringLiteral("Este amplificador já inclui um gabinete na captura. Ligue o "
                                                        "CABINET para somar uma IR."));
            cabinetNote_->setObjectName(QStringLiteral("setupCabinetNote"));
            body->addWidget(cabinetNote_);
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            auto arrow = [&](const QString& objectName, const QString& text, const QString& tip) {
                auto* b = new QToolButton(card);
                b->setObjectName(objectName);
                b->setText(text);
                b->setToolTip(tip);
                b->setAccessibleName(tip);
                b->setFixedSize(44, 44);
                b->setCursor(Qt::PointingHandCursor);
                b->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border-radius: 10px;"
                                                " font-size: 20px; font-weight: 700; }"
                                                " QToolButton:disabled { color: %3; }")
                                     .arg(rgb(p.mainText), rgb(p.background), rgb(p.surface.lighter(140))));
                return b;
            };
            cabinetPrev_ = arrow(QStringLiteral("setupCabinetPrev"), QStringLiteral("‹"), QStringLiteral("IR anterior"));
            connect(cabinetPrev_, &QToolButton::clicked, this, [this] { stepCabinetIr(-1); });
            row->addWidget(cabinetPrev_);
            cabinetBox_ = selectorBox(QStringLiteral("setupCabinetSelector"), &cabinetTag_, &cabinetName_, card);
            cabinetTag_->setStyleSheet(tagStyle());
            cabinetSpinner_ = new QProgressBar(cabinetBox_);
            cabinetSpinner_->setObjectName(QStringLiteral("setupCabinetSpinner"));
            cabinetSpinner_->setRange(0, 0);
            cabinetSpinner_->setTextVisible(false);
            cabinetSpinner_->setFixedSize(64, 6);
            cabinetSpinner_->hide();
            static_cast<QHBoxLayout*>(cabinetBox_->layout())->insertWidget(2, cabinetSpinner_);
            connect(static_cast<QPushButton*>(cabinetBox_), &QPushButton::clicked, this,
                    &LiveSetupScreen::openCabinetIrPicker);
            row->addWidget(cabinetBox_, 1);
            cabinetNext_ = arrow(QStringLiteral("setupCabinetNext"), QStringLiteral("›"), QStringLiteral("Próxima IR"));
            connect(cabinetNext_, &QToolButton::clicked, this, [this] { stepCabinetIr(1); });
            row->addWidget(cabinetNext_);
            body->addLayout(row);
            cabinetCaption_ = caption(card, QString());
            cabinetCaption_->setObjectName(QStringLiteral("setupCabinetCaption"));
            body->addWidget(cabinetCaption_);
        }
        for (const LiveSetupRowSpec& spec : liveSetupRows()) {
            if (spec.node != node) continue;
            if (spec.kind == LiveSetupRowKind::clipSwitch) {
                clipRow_ = new LiveSetupClipRow(spec, accent, card);
                clipRow_->setObjectName(QStringLiteral("setupRow:OVERDRIVE:CLIP"));
                connect(clipRow_, &LiveSetupClipRow::toggled, this, &LiveSetupScreen::onClipToggled);
                body->addWidget(clipRow_);
                continue;
            }
            auto* row = new LiveSetupSliderRow(spec, accent, card);
            row->setObjectName(QStringLiteral("setupRow:") + liveSetupCardTitle(node) + QStringLiteral(":") +
                               QString::fromLatin1(spec.label));
            connect(row, &LiveSetupSliderRow::moved, this,
                    [this, row](double value) { onRowMoved(row, value); });
            body->addWidget(row);
            rows_.push_back(row);
        }
    }
    auto* effectMatch = new QPushButton(tavrixIcon(TavrixIcon::autoAwesome, p.secondary, 20),
                                        QStringLiteral("CLONAR EFEITOS (delay, chorus e reverb de uma referência)"), this);
    effectMatch->setObjectName(QStringLiteral("setupEffectMatch"));
    effectMatch->setStyleSheet(tavrixOutlinedButtonStyle(p.secondary));
    effectMatch->setCursor(Qt::PointingHandCursor);
    effectMatch->setMinimumHeight(48);
    connect(effectMatch, &QPushButton::clicked, this, &LiveSetupScreen::openEffectMatch);
    effectMatchButton_ = effectMatch;
    (void)column;
    relayoutCards();
}

void LiveSetupScreen::relayoutCards() {
    while (cardColumn_->count() > 0) delete cardColumn_->takeAt(0);
    // INPUT first, then the chain order, then the items that are not cards.
    cardColumn_->addWidget(cards_.at(N::inputGain));
    for (int value : values_.chainOrder) {
        if (value >= 1 && value <= 9) cardColumn_->addWidget(cards_.at(static_cast<TavrixNodeId>(value)));
    }
    cardColumn_->addSpacing(6);
    cardColumn_->addWidget(effectMatchButton_);
    laidOutOrder_ = values_.chainOrder;
}

LiveSetupCard* LiveSetupScreen::card(TavrixNodeId node) const { return cards_.at(node); }

std::vector<LiveSetupCard*> LiveSetupScreen::cardsInOrder() const {
    std::vector<LiveSetupCard*> out;
    for (int i = 0; i < cardColumn_->count(); ++i) {
        if (auto* c = qobject_cast<LiveSetupCard*>(cardColumn_->itemAt(i)->widget())) out.push_back(c);
    }
    return out;
}

LiveSetupSliderRow* LiveSetupScreen::sliderRow(TavrixNodeId node, const QString& label) const {
    for (LiveSetupSliderRow* row : rows_) {
        if (row->spec().node == node && QString::fromLatin1(row->spec().label) == label) return row;
    }
    return nullptr;
}

QString LiveSetupScreen::titleText() const { return title_->text(); }
QString LiveSetupScreen::subtitleText() const { return subtitle_->text(); }
QString LiveSetupScreen::messageText() const { return message_->isHidden() ? QString() : message_->text(); }

bool LiveSetupScreen::modelBypassesCabinet() {
    try {
        return bridge_->currentModelBypassesCabinet();
    } catch (const std::exception&) {
        return false;
    }
}

bool LiveSetupScreen::cabinetActive() {
    const bool bypasses = modelBypassesCabinet();
    if (!values_.cabinetOn) return false;
    if (bypasses) return values_.cabinetOnFullRig;
    return true;
}

bool LiveSetupScreen::isOn(TavrixNodeId node) {
    if (node == N::cabinet) return cabinetActive();
    return values_.*onFlag(node);
}

void LiveSetupScreen::refresh() {
    if (values_.chainOrder != laidOutOrder_) relayoutCards();
    strip_->present(values_.chainOrder, [this](int node) {
        return node >= 0 && node <= 9 && isOn(static_cast<TavrixNodeId>(node));
    }, openNodes_);
    for (auto& [node, card] : cards_) card->present(isOn(node), openNodes_.count(node) > 0);
    for (LiveSetupSliderRow* row : rows_) {
        const bool shown = liveSetupRowShown(row->spec(), values_.driveModel);
        if (shown != !row->isHidden()) row->setVisible(shown);
        if (shown) row->present(liveSetupRowLabel(row->spec(), values_.driveModel), liveSetupShownValue(row->spec(), values_));
    }
    const bool clipShown = liveSetupRowShown(clipRow_->spec(), values_.driveModel);
    if (clipShown != !clipRow_->isHidden()) clipRow_->setVisible(clipShown);
    clipRow_->present(liveSetupShownValue(clipRow_->spec(), values_) >= 0.5);
    refreshSelectors();
}

void LiveSetupScreen::refreshSelectors() {
    const QString calibrateText = calibrating_ ? QStringLiteral("TOQUE FORTE AGORA... (4 s)")
                                               : QStringLiteral("CALIBRAR ENTRADA (nível da sua interface)");
    if (calibrate_->text() != calibrateText) {
        const QColor accent = cardAccent(N::inputGain);
        calibrate_->setText(calibrateText);
        calibrate_->setIcon(tavrixIcon(calibrating_ ? TavrixIcon::graphicEqualiser : TavrixIcon::settingsGear, accent, 18));
        calibrate_->setEnabled(!calibrating_);
    }
    // The selector boxes are read out as their tag and the choice they show.
    const QString amp = ampDisplayName();
    if (ampName_->text() != amp) {
        ampName_->setText(amp);
        ampName_->parentWidget()->setAccessibleName(QStringLiteral("AMP ") + amp);
    }
    const QString drive = tavrixDriveModelLabel(values_.driveModel);
    if (driveName_->text() != drive) {
        driveName_->setText(drive);
        driveName_->parentWidget()->setAccessibleName(QStringLiteral("DRIVE ") + drive);
    }
    const QString pack = selectedIrPack();
    const QString irName = selectedIrName();
    if (cabinetTag_->text() != pack || cabinetName_->text() != irName) {
        cabinetTag_->setText(pack);
        cabinetName_->setText(irName);
        cabinetBox_->setAccessibleName(pack + QStringLiteral(" ") + irName);
    }
    cabinetName_->setVisible(!cabinetBusy_);
    cabinetSpinner_->setVisible(cabinetBusy_);
    cabinetBox_->setEnabled(!cabinetBusy_);
    cabinetPrev_->setEnabled(!cabinetBusy_);
    cabinetNext_->setEnabled(!cabinetBusy_);
    const QString captionText = cabinetCaption();
    if (cabinetCaption_->text() != captionText) cabinetCaption_->setText(captionText);
    const bool note = modelBypassesCabinet() && !cabinetActive();
    if (note != !cabinetNote_->isHidden()) cabinetNote_->setVisible(note);
}

QString LiveSetupScreen::ampDisplayName() const {
    if (!values_.namUserId) return tavrixNamModelLabel(values_.namModel);
    if (auto entry = ToneLibraryIrSource::cachedNam(values_.namUserId)) return entry->displayName;
    return tavrixNamModelLabel(values_.namModel) + QStringLiteral(" (NAM da biblioteca indisponível)");
}

QString LiveSetupScreen::selectedIrName() const { return TavrixCabinetIrManager::displayNameFor(cabinetIrId_); }

QString LiveSetupScreen::selectedIrPack() const {
    if (ToneLibraryIrSource::isLibraryId(cabinetIrId_)) return TavrixCabinetIrManager::kLibraryName;
    return tavrixCabinetIrFind(cabinetIrId_).group;
}

QString LiveSetupScreen::cabinetCaption() const {
    return QString::number(tavrixCabinetIrCatalog().size()) + QStringLiteral(" gabinetes de fábrica + ") +
           QString::number(libraryIrs_.size()) +
           QStringLiteral(" da sua Biblioteca de Timbres. Toque no nome para ver a lista completa.");
}

void LiveSetupScreen::showMessage(const QString& text, int ms) { message_->showFor(text, ms); }

void LiveSetupScreen::toggleOpen(TavrixNodeId node) {
    if (!openNodes_.erase(node)) openNodes_.insert(node);
    refresh();
}

void LiveSetupScreen::reorderChain(int from, int gap) {
    std::vector<int> order = values_.chainOrder;
    if (from < 0 || from >= static_cast<int>(order.size()) || gap < 0 || gap > static_cast<int>(order.size())) return;
    const int entry = order[static_cast<size_t>(from)];
    order.erase(order.begin() + from);
    const int at = from < gap ? gap - 1 : gap;
    order.insert(order.begin() + at, entry);
    values_.chainOrder = order;
    refresh();
    std::vector<int> sent{0};
    sent.insert(sent.end(), order.begin(), order.end());
    guarded("ordem", [this, &sent] { bridge_->setChainOrder(sent); });
}

void LiveSetupScreen::setNodeOn(TavrixNodeId node, bool on) {
    bridge_->setNodeState(node, on ? TavrixNodeState::on : TavrixNodeState::bypass);
}

void LiveSetupScreen::setCardOn(TavrixNodeId node, bool on) {
    guarded("liga", [&] {
        if (node == N::cabinet) {
            values_.cabinetOn = on;
            if (modelBypassesCabinet()) values_.cabinetOnFullRig = on;
            refresh();
        } else {
            values_.*onFlag(node) = on;
            refresh();
            if (on) sendTimeEffect(*bridge_, values_, node);
        }
        setNodeOn(node, on);
    });
}

void LiveSetupScreen::ensureOn(TavrixNodeId node) {
    if (isOn(node)) return;
    if (node == N::cabinet) {
        values_.cabinetOn = true;
        if (modelBypassesCabinet()) values_.cabinetOnFullRig = true;
    } else {
        values_.*onFlag(node) = true;
    }
    refresh();
    // A whole-preset application sends a time effect's values only while it is on, so the
    // engine may hold stale ones for a node that was off.
    sendTimeEffect(*bridge_, values_, node);
    setNodeOn(node, true);
    message_->hide();
    showMessage(liveSetupNodeName(node) + QStringLiteral(" ligado"), 1500);
}

void LiveSetupScreen::enqueue(TavrixNodeId node, int param, double value) {
    ensureOn(node);
    bridge_->enqueueParameter(node, param, value);  // a full queue drops it
}

void LiveSetupScreen::onRowMoved(const LiveSetupSliderRow* row, double sliderValue) {
    const LiveSetupRowSpec& spec = row->spec();
    const double stored = liveSetupStoredValue(spec, sliderValue, values_);
    values_.*spec.field = stored;
    refresh();
    guarded("parametro", [&] { enqueue(spec.node, spec.param, stored); });
}

void LiveSetupScreen::onClipToggled(bool on) {
    const LiveSetupRowSpec& spec = clipRow_->spec();
    const double stored = on ? 1.0 : 0.0;
    values_.*spec.field = stored;
    refresh();
    guarded("clip", [&] { enqueue(spec.node, spec.param, stored); });
}

void LiveSetupScreen::revertToOriginal() {
    copySetupFields(values_, *original_, false);
    refresh();
    guarded("reset", [this] { values_.applyTo(*bridge_); });
    refresh();  // the cabinet rule asks about the model just loaded
}

void LiveSetupScreen::openMyPresetsPicker() {
    std::vector<TavrixUserPreset> list;
    try {
        list = userPresetStore_.loadAll();
    } catch (const std::exception& e) {
        tavrixConsoleLog(QStringLiteral("TAVRIX SETUP: MY PRESETS ilegivel: ") + QString::fromUtf8(e.what()));
        return;
    }
    QPointer<LiveSetupScreen> self(this);
    services_.userPresetPicker(this, list, [self](std::optional<UserPresetPickerResult> answer) {
        if (!self || !answer) return;
        if (answer->remove) {
            const QString name = answer->preset.name;
            self->userPresetStore_.remove(answer->preset.id, [self, name](const QString& error) {
                if (!self || !error.isEmpty()) return;
                self->showMessage(QStringLiteral("Preset \"") + name + QStringLiteral("\" excluído"));
            });
            return;
        }
        self->loadUserPreset(answer->preset);
    });
}

void LiveSetupScreen::loadUserPreset(const TavrixUserPreset& entry) {
    copySetupFields(values_, entry.values, true);
    refresh();
    guarded("MY PRESETS", [this] { values_.applyTo(*bridge_); });
    refresh();
    if (entry.cabinetIrId) selectCabinetIr(*entry.cabinetIrId);
    showMessage(QStringLiteral("Preset \"") + entry.name + QStringLiteral("\" carregado"));
}

void LiveSetupScreen::saveAsUserPreset() {
    if (nameDialog_) return;
    QPointer<LiveSetupScreen> self(this);
    nameDialog_ = openTavrixNameDialog(
        this,
        {.title = QStringLiteral("SALVAR PRESET"),
         .note = {},
         .text = {},
         .placeholder = QStringLiteral("Nome do preset (ex.: Meu Clean)"),
         .accent = accent_,
         .minimumWidth = 420,
         .dialogName = QStringLiteral("setupSaveDialog"),
         .fieldName = QStringLiteral("setupSaveName"),
         .cancelName = QStringLiteral("setupSaveCancel"),
         .confirmName = QStringLiteral("setupSaveConfirm")},
        [self](std::optional<QString> name) {
            if (!self || !name || name->isEmpty()) return;
            // A preset without guitar settings takes the guitar playing now, in the edited record too.
            self->values_.captureCurrentGuitarIfUnset();
            TavrixPresetValues copy = self->values_.copy();
            if (self->morph_) copy.morphJson = self->morph_->toJson();
            self->userPresetStore_.save(*name, copy, self->cabinetIrId_, std::nullopt,
                                        [self, name = *name](std::optional<TavrixUserPreset> saved, const QString&) {
                                            if (!self || !saved) return;
                                            self->showMessage(QStringLiteral("Preset \"") + name +
                                                              QStringLiteral("\" salvo em MY PRESETS"));
                                        });
        });
}

void LiveSetupScreen::saveSongPreset() {
    if (!onSaveToSong_) return;
    values_.captureCurrentGuitarIfUnset();
    values_.cabinetIrId = cabinetIrId_;
    QPointer<LiveSetupScreen> self(this);
    onSaveToSong_(values_, [self] {
        if (self) self->showMessage(QStringLiteral("Ajustes da música salvos"));
    });
}

void LiveSetupScreen::openNamModelPicker() {
    QPointer<LiveSetupScreen> self(this);
    auto show = [self](std::vector<LibraryNamEntry> nams) {
        if (!self) return;
        self->services_.namModelPicker(self, self->values_.namModel, self->values_.namUserId, nams,
                                       [self](std::optional<NamModelPick> answer) {
                                           if (!self || !answer) return;
                                           if (const auto* model = std::get_if<TavrixNamModelId>(&*answer)) {
                                               self->selectNamModel(*model);
                                           } else {
                                               self->selectLibraryNam(std::get<QString>(*answer));
                                           }
                                       });
    };
    services_.usableNams(show, [show](const QString&) { show({}); });
}

void LiveSetupScreen::selectNamModel(TavrixNamModelId model) {
    if (model == values_.namModel && !values_.namUserId) return;
    values_.namModel = model;
    values_.namUserId.reset();
    refresh();
    guarded("amp", [this] { values_.applyTo(*bridge_); });
    refresh();  // the new model may bring its own cabinet
    showMessage(QStringLiteral("Amplificador carregado."));
}

void LiveSetupScreen::selectLibraryNam(const QString& id) {
    if (values_.namUserId == id) return;
    values_.namUserId = id;
    refresh();
    bool failed = false;
    guarded("NAM", [this, &failed] {
        values_.applyTo(*bridge_);
        failed = bridge_->namUserModelFailed();
    });
    refresh();
    showMessage(failed ? QStringLiteral("Este NAM não carregou no motor. O amp de fábrica do preset continua tocando.")
                       : QStringLiteral("Amplificador da biblioteca carregado."));
}

void LiveSetupScreen::openDriveModelPicker() {
    QPointer<LiveSetupScreen> self(this);
    services_.driveModelPicker(this, values_.driveModel, [self](std::optional<TavrixDriveModelId> answer) {
        if (self && answer) self->selectDriveModel(*answer);
    });
}

void LiveSetupScreen::selectDriveModel(TavrixDriveModelId voicing) {
    if (voicing == values_.driveModel) return;
    values_.driveModel = voicing;
    refresh();
    guarded("drive", [this, voicing] {
        ensureOn(N::overdrive);
        bridge_->selectDriveModel(voicing);
    });
}

void LiveSetupScreen::stepCabinetIr(int delta) {
    const auto& catalogue = tavrixCabinetIrCatalog();
    const int count = static_cast<int>(catalogue.size());
    int i = -1;
    for (int k = 0; k < count; ++k) {
        if (catalogue[static_cast<size_t>(k)].id == cabinetIrId_) i = k;
    }
    const int j = ((i + delta) % count + count) % count;
    selectCabinetIr(catalogue[static_cast<size_t>(j)].id);
}

void LiveSetupScreen::selectCabinetIr(const QString& id) {
    if (id == cabinetIrId_ || cabinetBusy_) return;
    guarded("cabinet", [this] { ensureOn(N::cabinet); });
    cabinetBusy_ = true;
    refresh();
    QPointer<LiveSetupScreen> self(this);
    auto done = [self, id](bool ok) {
        if (!self) return;
        self->cabinetBusy_ = false;
        if (ok) self->cabinetIrId_ = id;
        self->refresh();
        if (!ok) self->showMessage(QStringLiteral("Falha ao carregar o cabinet IR selecionado"));
    };
    try {
        cabinetIrManager_.selectIr(bridge_, id, !songMode(), done, this);
    } catch (const std::exception& e) {
        tavrixConsoleLog(QStringLiteral("TAVRIX SETUP: cabinet: ") + QString::fromUtf8(e.what()));
        done(false);
    }
}

void LiveSetupScreen::refreshLibraryIrs(std::function<void()> then) {
    QPointer<LiveSetupScreen> self(this);
    auto finish = std::make_shared<std::function<void()>>(std::move(then));
    services_.usableIrs(
        [self, finish](std::vector<LibraryIrEntry> irs) {
            if (!self) return;
            self->libraryIrs_ = std::move(irs);
            self->refresh();
            if (*finish) (*finish)();
        },
        [self, finish](const QString&) {
            if (self && *finish) (*finish)();
        });
}

void LiveSetupScreen::openCabinetIrPicker() {
    QPointer<LiveSetupScreen> self(this);
    refreshLibraryIrs([self] {
        if (!self) return;
        self->services_.cabinetIrPicker(self, self->cabinetIrId_, self->libraryIrs_,
                                        [self](std::optional<QString> id) {
                                            if (self && id) self->selectCabinetIr(*id);
                                        });
    });
}

void LiveSetupScreen::calibrateInput() {
    if (calibrating_) return;
    calibrating_ = true;
    refresh();
    QPointer<LiveSetupScreen> self(this);
    auto done = [self](TavrixInputCalibration::Result result) {
        if (!self) return;
        self->calibrating_ = false;
        self->refresh();
        if (!result) {
            self->showMessage(QStringLiteral("Nenhum sinal: toque forte durante a calibração e confira o cabo/interface."));
            return;
        }
        const auto [peak, trim] = *result;
        self->showMessage(QStringLiteral("Entrada calibrada: pico da sua guitarra ") + QString::number(peak, 'f', 1) +
                          QStringLiteral(" dBFS, ajuste ") + (trim >= 0 ? QStringLiteral("+") : QString()) +
                          QString::number(trim, 'f', 1) + QStringLiteral(" dB."));
    };
    try {
        TavrixInputCalibration(services_.preferences, services_.calibrationDelay).calibrate(bridge_, done);
    } catch (const std::exception& e) {
        tavrixConsoleLog(QStringLiteral("TAVRIX SETUP: calibracao: ") + QString::fromUtf8(e.what()));
        done(std::nullopt);
    }
}

void LiveSetupScreen::openEffectMatch() {
    TavrixPresetValues* values = &values_;
    std::shared_ptr<TavrixEngineBridge> bridge = bridge_;
    auto host = std::make_shared<LiveSetupEffectHost>([values]() -> TavrixPresetValues& { return *values; },
                                                      [bridge]() -> TavrixEngineBridge& { return *bridge; });
    auto* page = new EffectMatchScreen(bridge_, cabinetIrManager_, host);
    QPointer<LiveSetupScreen> self(this);
    tavrixPushPage(this, page, [self](const std::any&) {
        if (self) self->refresh();
    });
}

void LiveSetupScreen::leave() { tavrixPopPage(this); }

}  // namespace tavrix
