/*
 * Builds and redraws the page that edits one rig preset: a title bar, a strip of chain chips, ten
 * parameter cards and a message area. The constructor settles its services first, then the cabinet
 * to show, and after that creates the widgets once. From then on refresh() is the one path from
 * state to screen: it reads values_, openNodes_, cabinetIrId_ and the busy flags and pushes them
 * into the existing widgets. Handlers that only open or close a card change openNodes_ and call
 * it. A changed chain order moves the cards instead of rebuilding them.
 */
#include "features/rig_setup/presentation/live_setup_screen.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "core/shell/tavrix_page_stack.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_tab_order.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_title_bar.h"
#include "core/logging/tavrix_console_log.h"
#include "features/cabinets/domain/tavrix_cabinet_ir_catalog.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/rig_setup/presentation/live_setup_chain.h"
#include "features/rig_setup/presentation/live_setup_rows.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace tavrix {

namespace {

using N = TavrixNodeId;

// Room kept around a card scrolled into view.
constexpr int kRevealMargin = 12;

// Each card's own accent.
QColor cardAccent(TavrixNodeId node) {
    // Indexed by node number, so the order of the entries must follow the enum's values 0 to 9.
    static const QColor accents[] = {
        QColor(0x2E, 0xD6, 0xC9), QColor(0x8B, 0xC3, 0x4A), QColor(0xFF, 0xC1, 0x07), QColor(0xFF, 0x6A, 0x2B),
        QColor(0xFF, 0x4D, 0x4D), QColor(0xC8, 0x96, 0x5A), QColor(0x4D, 0x9F, 0xFF), QColor(0xA7, 0x7B, 0xFF),
        QColor(0x3D, 0xDC, 0x97), QColor(0x5A, 0xC8, 0xFA),
    };
    // No range check is made: a node outside 0 to 9 would read past the array. Callers here pass
    // the loop's 0 to 9 or the input node.
    return accents[static_cast<int>(node)];
}

QLabel* textLabel(QWidget* parent, const QString& text, TavrixTextRole role) {
    auto* l = new QLabel(text, parent);
    TavrixTheme::setTextRole(l, role);
    return l;
}

// The italic is set on the font and again in the style sheet, because font properties in a style
// sheet win over setFont().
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
    // QLabel would ask for the width of its whole text. With 40 pixels as the minimum a long name
    // cannot force the row wider, while the height still follows the font.
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

protected:
    // The cut is made at paint time from the current width, so it follows every resize. text()
    // keeps the full string, which refreshSelectors() relies on when it compares the old name with
    // the new one.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

// The icon is drawn in the same colour as the text style, so a button's colour has to be chosen
// here and not by a later style change alone.
QPushButton* actionButton(QWidget* parent, const QString& text, const QString& objectName, TavrixIcon icon,
                          const QColor& colour) {
    auto* b = new QPushButton(tavrixIcon(icon, colour, 18), text, parent);
    b->setObjectName(objectName);
    b->setStyleSheet(tavrixAccentTextButtonStyle(colour));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

// The default is an empty set of services. The constructor treats every empty entry as "use the
// next source", so overriding this provider replaces just the entries that are filled in.
const Provider<const LiveSetupServices> liveSetupServicesProvider(
    "liveSetupServicesProvider", ProviderLifetime::keepAlive,
    [](ProviderRef&) { return std::make_shared<const LiveSetupServices>(); });

// Each service is looked up in order: the constructor argument, then the provider, then a built-in
// default where one exists. This has to finish before the preset store is made and before the
// widgets are built, since both the store and the handlers use services_.
LiveSetupScreen::LiveSetupScreen(ProviderContainer& container, std::shared_ptr<TavrixEngineBridge> bridge,
                                 const TavrixCabinetIrManager& cabinetIrManager, QString presetName, QColor accent,
                                 TavrixPresetValues& values, std::optional<QString> songContextLabel,
                                 SaveToSong onSaveToSong, std::optional<TavrixMorphSettings> morph,
                                 LiveSetupServices services, QWidget* parent)
    : QWidget(parent),
      container_(container),
      library_(container.read(toneLibraryIrSourceProvider)),
      bridge_(std::move(bridge)),
      cabinetIrManager_(cabinetIrManager),
      presetName_(std::move(presetName)),
      accent_(accent),
      values_(values),
      songContextLabel_(std::move(songContextLabel)),
      onSaveToSong_(std::move(onSaveToSong)),
      morph_(std::move(morph)),
      services_(std::move(services)) {
    // The local shared pointer keeps the provider's object alive for as long as the reference d is
    // used below.
    const auto provided = container_.read(liveSetupServicesProvider);
    const LiveSetupServices& d = *provided;
    if (!services_.cabinetIrPicker) services_.cabinetIrPicker = d.cabinetIrPicker;
    if (!services_.namModelPicker) services_.namModelPicker = d.namModelPicker;
    if (!services_.driveModelPicker) services_.driveModelPicker = d.driveModelPicker;
    if (!services_.userPresetPicker) services_.userPresetPicker = d.userPresetPicker;
    if (!services_.usableIrs) services_.usableIrs = d.usableIrs;
    if (!services_.usableNams) services_.usableNams = d.usableNams;
    if (!services_.preferences) services_.preferences = d.preferences;
    // Second fallback for the preferences: the application's own store is read only when neither
    // the argument nor the provider supplied one.
    if (!services_.preferences) services_.preferences = container.read(preferenceStoreProvider);
    if (!services_.calibrationDelay) services_.calibrationDelay = d.calibrationDelay;
    if (!services_.cabinetIrPicker) {
        // The closure holds its own copy of the library handle and not the screen. unreadable() is
        // asked when the picker opens, so the sheet gets the state of that moment and not that of
        // construction.
        services_.cabinetIrPicker = [library = library_](QWidget* p, const QString& id,
                                                         const std::vector<LibraryIrEntry>& irs,
                                                         std::function<void(std::optional<QString>)> done) {
            showCabinetIrPickerSheet(p, id, irs, std::move(done), library->unreadable());
        };
    }
    if (!services_.namModelPicker) {
        services_.namModelPicker = [library = library_](QWidget* p, TavrixNamModelId m, const std::optional<QString>& lib,
                                                        const std::vector<LibraryNamEntry>& nams,
                                                        std::function<void(std::optional<NamModelPick>)> done) {
            showNamModelPickerSheet(p, m, lib, nams, std::move(done), library->unreadable());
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
    if (!services_.usableIrs) {
        // Both callbacks are moved on to the library, so the answer reaches the caller through
        // done or failed and not through a return value.
        services_.usableIrs = [library = library_](ToneLibraryIrSource::IrsDelivered done,
                                                   ToneLibraryIrSource::Failed failed) {
            library->usableIrs(std::move(done), std::move(failed));
        };
    }
    if (!services_.usableNams) {
        services_.usableNams = [library = library_](ToneLibraryIrSource::NamsDelivered done,
                                                    ToneLibraryIrSource::Failed failed) {
            library->usableNams(std::move(done), std::move(failed));
        };
    }
    // Must follow the preference fallbacks above, as the store is given whatever
    // services_.preferences holds at this point.
    userPresetStore_ = TavrixUserPresetStore(services_.preferences, container_.read(tavrixPresetVaultProvider));

    setObjectName(QStringLiteral("liveSetupScreen"));
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // it do so.
    setAttribute(Qt::WA_StyledBackground);

    // Opening: the copy RESET returns to, then the cabinet shown (song mode plays the slot's own).
    original_.emplace(values_.copy());
    // Stays empty outside song mode, and also in song mode when the slot names no cabinet; both
    // cases take the else branch and show what the manager reports.
    std::optional<QString> slotIr = songMode() ? values_.cabinetIrId : std::nullopt;
    if (slotIr) {
        cabinetIrId_ = *slotIr;
        // The id is stored before the load is tried, so if selectIr() throws, the error is logged,
        // the page still opens and it shows the slot's choice.
        guarded("IR da musica", [this, slotIr] {
            cabinetIrManager_.selectIr(bridge_, slotIr, false, [](bool) {}, this);
        });
    } else {
        // What plays: the stored choice may have failed to load (the default plays then), and a
        // card may have brought its own.
        cabinetIrId_ = cabinetIrManager_.loadedIrId().value_or(cabinetIrManager_.selectedId());
    }
    // build() has to come first: refresh() uses the strip, the cards, the rows and the selector
    // labels without null checks.
    build();
    refresh();
    refreshLibraryIrs();
}

LiveSetupScreen::~LiveSetupScreen() = default;

// Runs an action so that a failure ends in the log and not in the caller. Only exceptions derived
// from std::exception are caught, and only while action() itself runs; a callback that the action
// leaves for later is not covered.
void LiveSetupScreen::guarded(const char* what, const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        tavrixConsoleLog(QStringLiteral("TAVRIX SETUP: ") + QString::fromUtf8(what) + QStringLiteral(": ") +
                         QString::fromUtf8(e.what()));
    }
}

// The bar and the message row sit outside the scroll area, so both stay in view while the cards
// scroll.
void LiveSetupScreen::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildAppBar());

    const TavrixScrollPage body = tavrixCentredScrollPage(this, QStringLiteral("setupScroll"), 1040, 0);
    outer->addWidget(body.scroll, 1);
    scroll_ = body.scroll;
    QWidget* content = body.content;
    QVBoxLayout* column = body.column;

    strip_ = new LiveSetupChainStrip(content);
    connect(strip_, &LiveSetupChainStrip::chipTapped, this,
            [this](int node) { tapChip(static_cast<TavrixNodeId>(node)); });
    connect(strip_, &LiveSetupChainStrip::reordered, this, &LiveSetupScreen::reorderChain);
    column->addWidget(strip_);
    column->addSpacing(12);
    cardColumn_ = new QVBoxLayout;
    cardColumn_->setSpacing(10);
    column->addLayout(cardColumn_);
    // Takes up the spare height, so that a few closed cards stay at the top instead of spreading
    // over the page.
    column->addStretch(1);
    // The last step of buildCards() fills cardColumn_, so that layout must exist by now. Because
    // it is already attached to the page's column, adding a card to it also moves the card from
    // the screen to the scrolled content.
    buildCards(cardColumn_);

    auto* messageRow = new QHBoxLayout;
    messageRow->setContentsMargins(24, 8, 24, 12);
    message_ = new TavrixNotice(this);
    message_->setObjectName(QStringLiteral("setupMessage"));
    messageRow->addWidget(message_);
    outer->addLayout(messageRow);
}

// In song mode the title is normally the song's label and the subtitle reads "baseado em: " plus
// the preset name; otherwise the title falls back to "LIVE SETUP" if no label was given and the
// subtitle is the preset name alone. The accent colours both the dot and the subtitle.
QWidget* LiveSetupScreen::buildAppBar() {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    const TavrixTitleBar titleBar = tavrixTitleBar(
        this, nullptr, {.kind = TavrixTitleBarKind::surface, .barName = QStringLiteral("setupAppBar"), .ownTitle = true});
    QWidget* bar = titleBar.bar;
    QHBoxLayout* row = titleBar.row;
    row->setSpacing(8);
    connect(titleBar.back, &QToolButton::clicked, this, &LiveSetupScreen::leave);
    auto* dot = new QWidget(bar);
    dot->setObjectName(QStringLiteral("setupTitleDot"));
    dot->setFixedSize(12, 12);
    dot->setAttribute(Qt::WA_StyledBackground);
    // A radius of 6 on a 12 by 12 widget turns the square into a circle.
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;").arg(tavrixCssRgb(accent_)));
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
    subtitle_->setStyleSheet(QStringLiteral("color: %1;").arg(tavrixCssRgb(accent_)));
    titles->addWidget(subtitle_);
    // The titles take all the stretch, which pushes the action buttons to the right end of the
    // bar.
    row->addLayout(titles, 1);
    // The button exists only in song mode, and the mode is read once here; a later change of mode
    // would not add or remove it.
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

// Builds a button that holds a tag, a name and an arrow sign, and hands the two labels back
// through the pointers so that refreshSelectors() can fill them. The result is always a
// QPushButton with a QHBoxLayout; callers cast back to these types, so changing either one breaks
// them.
QWidget* LiveSetupScreen::selectorBox(const QString& objectName, QLabel** tag, QLabel** name, QWidget* parent) {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    auto* box = new QPushButton(parent);
    box->setObjectName(objectName);
    box->setCursor(Qt::PointingHandCursor);
    box->setMinimumHeight(48);
    // The rules are tied to the object name, so they do not spill over to the labels inside. When
    // disabled, the border takes the background colour %2 and disappears.
    box->setStyleSheet(QStringLiteral("QPushButton#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }"
                                      " QPushButton#%1:disabled { border-color: %2; }")
                           .arg(objectName, tavrixCssRgb(p.background), tavrixCssRgb(p.surface.lighter(160))));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(10);
    *tag = textLabel(box, QString(), TavrixTextRole::bodyMedium);
    (*tag)->setObjectName(objectName + QStringLiteral("Tag"));
    row->addWidget(*tag);
    auto* label = new ElidedLabel(box);
    label->setObjectName(objectName + QStringLiteral("Name"));
    TavrixTheme::setTextRole(label, TavrixTextRole::labelLarge);
    // With the width hint ignored, the name gets whatever space the tag and the arrow leave, and
    // ElidedLabel shortens the text to fit it.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    *name = label;
    row->addWidget(label, 1);
    auto* updown = textLabel(box, QStringLiteral("↕"), TavrixTextRole::labelLarge);
    row->addWidget(updown);
    // The labels cover most of the button. Letting the mouse through makes a press on a label
    // count as a press on the button below.
    for (QWidget* w : {static_cast<QWidget*>(*tag), static_cast<QWidget*>(label), static_cast<QWidget*>(updown)}) {
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    return box;
}

// Makes each card once: first its own controls, such as a selector or the calibration button, then
// its parameter rows below them. The cards are made in node order, and their place on the page is
// set afterwards by relayoutCards().
void LiveSetupScreen::buildCards(QVBoxLayout* column) {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    for (int n = 0; n < 10; ++n) {
        const auto node = static_cast<TavrixNodeId>(n);
        auto* card = new LiveSetupCard(node, liveSetupCardTitle(node), cardAccent(node), this);
        cards_[node] = card;
        // The node is captured by value, because the loop variable is gone by the time the signal
        // arrives.
        connect(card, &LiveSetupCard::headerTapped, this, [this, node] { toggleOpen(node); });
        connect(card, &LiveSetupCard::switched, this, [this, node](bool on) { setCardOn(node, on); });
        QVBoxLayout* body = card->body();
        const QColor accent = cardAccent(node);
        auto tagStyle = [accent] {
            return QStringLiteral("background: %1; color: #000000; border-radius: 6px; padding: 2px 8px;"
                                  " font-weight: 700;")
                .arg(tavrixCssRgb(accent));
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
            // Both this note and the caption under the selector are created once and then kept up
            // to date by refreshSelectors(), which decides when the note is visible.
            cabinetNote_ = caption(card, QStringLiteral("Este amplificador já inclui um gabinete na captura. Ligue o "
                                                        "CABINET para somar uma IR."));
            cabinetNote_->setObjectName(QStringLiteral("setupCabinetNote"));
            body->addWidget(cabinetNote_);
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            // Captures by reference, which holds because the lambda is called only within this
            // branch; the click handlers are connected separately.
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
                                     .arg(tavrixCssRgb(p.mainText), tavrixCssRgb(p.background),
                                          tavrixCssRgb(p.surface.lighter(140))));
                return b;
            };
            cabinetPrev_ = arrow(QStringLiteral("setupCabinetPrev"), QStringLiteral("‹"), QStringLiteral("IR anterior"));
            connect(cabinetPrev_, &QToolButton::clicked, this, [this] { stepCabinetIr(-1); });
            row->addWidget(cabinetPrev_);
            cabinetBox_ = selectorBox(QStringLiteral("setupCabinetSelector"), &cabinetTag_, &cabinetName_, card);
            cabinetTag_->setStyleSheet(tagStyle());
            cabinetSpinner_ = new QProgressBar(cabinetBox_);
            cabinetSpinner_->setObjectName(QStringLiteral("setupCabinetSpinner"));
            // Equal minimum and maximum switch a QProgressBar to its endless busy animation, as
            // the load reports no percentage here.
            cabinetSpinner_->setRange(0, 0);
            cabinetSpinner_->setTextVisible(false);
            cabinetSpinner_->setFixedSize(64, 6);
            cabinetSpinner_->hide();
            // The box's layout holds the tag at 0, the name at 1 and the arrow at 2, so index 2
            // puts the spinner just before the arrow. It then takes the name's place when
            // refreshSelectors() hides the name.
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
        // The whole table is walked for every card and filtered by node, so rows keep their table
        // order within a card. A new plain entry in the table gets its slider here without further
        // code.
        for (const LiveSetupRowSpec& spec : liveSetupRows()) {
            if (spec.node != node) continue;
            if (spec.kind == LiveSetupRowKind::clipSwitch) {
                // The clip row is kept apart from rows_, which holds sliders only. refresh() uses
                // clipRow_ without a null check, so the table has to contain a clip switch entry.
                clipRow_ = new LiveSetupClipRow(spec, accent, card);
                clipRow_->setObjectName(QStringLiteral("setupRow:OVERDRIVE:CLIP"));
                connect(clipRow_, &LiveSetupClipRow::toggled, this, &LiveSetupScreen::onClipToggled);
                body->addWidget(clipRow_);
                continue;
            }
            auto* row = new LiveSetupSliderRow(spec, accent, card);
            row->setObjectName(QStringLiteral("setupRow:") + liveSetupCardTitle(node) + QStringLiteral(":") +
                               QString::fromLatin1(spec.label));
            // The row passes itself along, so that one handler can serve every slider and read the
            // field and range from the row's spec.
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
    // Has to be set before the call below, because relayoutCards() places this button after the
    // last card.
    effectMatchButton_ = effectMatch;
    (void)column;
    relayoutCards();
}

// Empties the column and fills it again in chain order. takeAt() gives up only the layout item, so
// deleting it leaves the card widget alive with its state and connections.
void LiveSetupScreen::relayoutCards() {
    while (cardColumn_->count() > 0) delete cardColumn_->takeAt(0);
    // INPUT first, then the chain order, then the items that are not cards.
    cardColumn_->addWidget(cards_.at(N::inputGain));
    // Numbers outside 1 to 9 are skipped, which also keeps the input card from being added twice.
    // An order starting 3, 1, 12 gives INPUT, card 3, card 1 and nothing for 12.
    for (int value : values_.chainOrder) {
        if (value >= 1 && value <= 9) cardColumn_->addWidget(cards_.at(static_cast<TavrixNodeId>(value)));
    }
    cardColumn_->addSpacing(6);
    cardColumn_->addWidget(effectMatchButton_);
    // refresh() compares against this copy, so the cards are moved only when the order has really
    // changed.
    laidOutOrder_ = values_.chainOrder;
    // Tab goes down the cards as they now lie, not in the order they were made.
    const std::vector<LiveSetupCard*> cards = cardsInOrder();
    // A vector of card pointers does not convert to a vector of widget pointers, so the elements
    // are copied one by one through the iterators.
    std::vector<QWidget*> blocks(cards.begin(), cards.end());
    blocks.push_back(effectMatchButton_);
    tavrixTabInReadingOrder(blocks);
}

LiveSetupCard* LiveSetupScreen::card(TavrixNodeId node) const { return cards_.at(node); }

// Reads the order from the layout itself, so it reports what is on the page. The spacing item has
// no widget and the effect button is no card; the cast gives null for both and they are left out.
std::vector<LiveSetupCard*> LiveSetupScreen::cardsInOrder() const {
    std::vector<LiveSetupCard*> out;
    for (int i = 0; i < cardColumn_->count(); ++i) {
        if (auto* c = qobject_cast<LiveSetupCard*>(cardColumn_->itemAt(i)->widget())) out.push_back(c);
    }
    return out;
}

// Compares with the label in the spec, not the text shown, since the shown label can depend on the
// drive voicing. Hidden rows are found too; when two rows match, the first in table order is
// returned, and null when there is none.
LiveSetupSliderRow* LiveSetupScreen::sliderRow(TavrixNodeId node, const QString& label) const {
    for (LiveSetupSliderRow* row : rows_) {
        if (row->spec().node == node && QString::fromLatin1(row->spec().label) == label) return row;
    }
    return nullptr;
}

QString LiveSetupScreen::titleText() const { return title_->text(); }
QString LiveSetupScreen::subtitleText() const { return subtitle_->text(); }
// isHidden() tells whether the notice itself is hidden, whatever its parents do, so the text can
// be read even before the page is on screen.
QString LiveSetupScreen::messageText() const { return message_->isHidden() ? QString() : message_->text(); }

// Brings every widget in line with the current state and can be called after any change. The order
// check comes first, so that a moved chain is laid out before the cards are updated.
void LiveSetupScreen::refresh() {
    if (values_.chainOrder != laidOutOrder_) relayoutCards();
    // The strip asks with plain numbers, so the range is checked before the cast; any number
    // outside 0 to 9 counts as off.
    strip_->present(values_.chainOrder, [this](int node) {
        return node >= 0 && node <= 9 && isOn(static_cast<TavrixNodeId>(node));
    }, openNodes_);
    for (auto& [node, card] : cards_) card->present(isOn(node), openNodes_.count(node) > 0);
    for (LiveSetupSliderRow* row : rows_) {
        // The test uses isHidden() because isVisible() is also false for a row inside a closed
        // parent, which would look like a change each time. A row not meant for the current
        // voicing is hidden and keeps its old text until it is shown again.
        const bool shown = liveSetupRowShown(row->spec(), values_.driveModel);
        if (shown != !row->isHidden()) row->setVisible(shown);
        if (shown) row->present(liveSetupRowLabel(row->spec(), values_.driveModel), liveSetupShownValue(row->spec(), values_));
    }
    const bool clipShown = liveSetupRowShown(clipRow_->spec(), values_.driveModel);
    if (clipShown != !clipRow_->isHidden()) clipRow_->setVisible(clipShown);
    // The field holds 1.0 or 0.0, and the middle is the dividing line: a stored 0.7 shows as ON,
    // 0.3 as OFF.
    clipRow_->present(liveSetupShownValue(clipRow_->spec(), values_) >= 0.5);
    refreshSelectors();
}

// Texts are set only when they differ, which spares needless repaints and layout passes on
// frequent refreshes. The labels start empty, so the first call fills them.
void LiveSetupScreen::refreshSelectors() {
    const QString calibrateText = calibrating_ ? QStringLiteral("TOQUE FORTE AGORA... (4 s)")
                                               : QStringLiteral("CALIBRAR ENTRADA (nível da sua interface)");
    // The text stands in for the calibration state: when it differs, calibrating_ has flipped, and
    // the icon and the enabled state are changed along with it. The button is locked during a run,
    // so a second one cannot be started from it.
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
        // The name label's parent is the selector button, and the accessible name belongs there
        // because the button is what takes the focus.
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
    // While an IR is loading, the spinner replaces the name, and the box and both arrows are
    // disabled together, so no other IR can be picked from this card until cabinetBusy_ is
    // cleared.
    cabinetName_->setVisible(!cabinetBusy_);
    cabinetSpinner_->setVisible(cabinetBusy_);
    cabinetBox_->setEnabled(!cabinetBusy_);
    cabinetPrev_->setEnabled(!cabinetBusy_);
    cabinetNext_->setEnabled(!cabinetBusy_);
    const QString captionText = cabinetCaption();
    if (cabinetCaption_->text() != captionText) cabinetCaption_->setText(captionText);
    // The note is for one case only: the model bypasses the cabinet and the cabinet is not active.
    // Once the player turns the cabinet on, the next refresh removes it.
    const bool note = modelBypassesCabinet() && !cabinetActive();
    if (note != !cabinetNote_->isHidden()) cabinetNote_->setVisible(note);
}

// Without a library id the factory model's label is shown. With one, the cached library entry
// gives the name; if the cache has no such entry, the factory label appears with a suffix saying
// the library NAM is unavailable.
QString LiveSetupScreen::ampDisplayName() const {
    if (!values_.namUserId) return tavrixNamModelLabel(values_.namModel);
    if (auto entry = library_->cachedNam(values_.namUserId)) return entry->displayName;
    return tavrixNamModelLabel(values_.namModel) + QStringLiteral(" (NAM da biblioteca indisponível)");
}

QString LiveSetupScreen::selectedIrName() const {
    // A short-lived manager that gets only the library is enough for the lookup, as just the name
    // for the id is wanted.
    return TavrixCabinetIrManager({{}, {}, library_}).displayNameFor(cabinetIrId_);
}

QString LiveSetupScreen::selectedIrPack() const {
    // Library ids are sorted out first, so the factory catalogue is asked only about ids that are
    // not from the library.
    if (ToneLibraryIrSource::isLibraryId(cabinetIrId_)) return TavrixCabinetIrManager::kLibraryName;
    return tavrixCabinetIrFind(cabinetIrId_).group;
}

// With 40 catalogue entries and 3 library IRs the text starts "40 gabinetes de fábrica + 3 da sua
// Biblioteca". The second number follows libraryIrs_, so it changes at the next refresh after that
// list does.
QString LiveSetupScreen::cabinetCaption() const {
    return QString::number(tavrixCabinetIrCatalog().size()) + QStringLiteral(" gabinetes de fábrica + ") +
           QString::number(libraryIrs_.size()) +
           QStringLiteral(" da sua Biblioteca de Timbres. Toque no nome para ver a lista completa.");
}

void LiveSetupScreen::showMessage(const QString& text, int ms) { message_->showFor(text, ms); }

void LiveSetupScreen::toggleOpen(TavrixNodeId node) {
    // erase() returns how many entries it removed: 1 means the card was open and is now closed, 0
    // means it was closed and is added. Other cards keep their state, so several can be open at
    // once.
    if (!openNodes_.erase(node)) openNodes_.insert(node);
    refresh();
}

// Does what a tap on the card's header does and then scrolls, but only when the tap opened the
// card; closing one leaves the view where it is.
void LiveSetupScreen::tapChip(TavrixNodeId node) {
    toggleOpen(node);
    LiveSetupCard* opened = openNodes_.count(node) ? card(node) : nullptr;
    if (!opened) return;
    // The card has its open height only once the posted layout requests have run; the chip sits
    // above the cards, so without the scroll an opened card below the fold looks like no answer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    scroll_->ensureWidgetVisible(opened, 0, kRevealMargin);
    // A card taller than the view shows its header first.
    const int top = opened->mapTo(scroll_->widget(), QPoint(0, 0)).y() - kRevealMargin;
    // The margin counts on both sides: in a view 600 high a card of 576 just fits, since 576 + 24
    // is not above 600, but one of 577 is aligned by its top. That position is measured in the
    // scrolled content, so it does not depend on the current scroll offset, and the scroll bar
    // limits it to its own range.
    if (opened->height() + 2 * kRevealMargin > scroll_->viewport()->height()) {
        scroll_->verticalScrollBar()->setValue(top);
    }
}

// Only closes the page: edits already made to values_ are neither stored as a preset nor taken
// back here.
void LiveSetupScreen::leave() { tavrixPopPage(this); }

}  // namespace tavrix
