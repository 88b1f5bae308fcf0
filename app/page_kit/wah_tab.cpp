/*
 * Builds the tab that edits the wah: mode chips, a grid of voice tiles, a position meter, the
 * block for pedal mode and a folding set of fine sliders. Input runs from a widget's signal
 * through a lambda to the controller, mostly as a small edit of TavrixWahSettings handed to
 * updateWah. Stored values come back to the fine sliders through callbacks gathered in
 * fineRefresh_, which the build registers but does not run. The editing handlers test controller_
 * when they fire, so the tab can be built without a controller and edits do nothing while it is
 * null. Tiles and sliders are also kept in maps, for lookup by voice id or by label.
 */
#include "page_kit/wah_expression_sheet.h"

#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_keyboard_focus.h"
#include "design_system/tavrix_theme.h"
#include "features/effects/domain/tavrix_wah_settings.h"
#include "features/pedals/application/tavrix_wah_expression_controller.h"
#include "page_kit/wah_controls.h"
#include "page_kit/wah_expression_style.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace tavrix {

using namespace wah_expression_detail;

namespace {

// A small heading of the sheet, spaced from what is above it.
QLabel* heading(QWidget* parent, const QString& text) {
    QLabel* l = textLabel(parent, text, TavrixTextRole::labelLarge);
    // Spacing through the style sheet: the theme's label rule overrides contents margins.
    l->setStyleSheet(
        QStringLiteral("color: %1; letter-spacing: 1px; padding: 14px 0px 2px 0px;").arg(tavrixCssRgb(kAmber)));
    l->setIndent(0);  // a styled box would otherwise indent the text by half an x
    return l;
}

// A wah voice: title over its one-line description.
class VoiceTile : public QAbstractButton {
public:
    VoiceTile(const QString& title, const QString& description, QWidget* parent)
        : QAbstractButton(parent), title_(title), description_(description) {
        // A click flips the checked state before the clicked handler runs, and the tiles join no
        // exclusive group, so showing a single tile as selected is not ensured here.
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        tavrixTakeKeyboard(this, 12);
        // paintEvent draws title_ and never text(); this keeps the button's own text equal to the
        // title for code that reads it.
        setText(title);
        setAccessibleName(title);
        setAccessibleDescription(description);
        // The width stretches with the grid column while the height stays at the 76 of sizeHint,
        // so a longer description does not make its tile taller.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumWidth(200);
    }
    QSize sizeHint() const override { return {260, 76}; }
    const QString& description() const { return description_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on the outline and is up to 2 wide, so half of it falls outside the
        // path. The inset of 1 keeps that half inside the widget, where it would otherwise be cut
        // off.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(QPen(isChecked() ? kAmber : kTileBorder, isChecked() ? 2 : 1));
        // The selected fill is the amber at alpha 40 of 255, about 16%, so the background shows
        // through and the text stays readable over it.
        p.setBrush(isChecked() ? QColor(kAmber.red(), kAmber.green(), kAmber.blue(), 40) : kTile);
        p.drawRoundedRect(box, 12, 12);
        const TavrixTheme& theme = TavrixTheme::dark();
        QFont titleFont = theme.font(TavrixTextRole::labelLarge, font());
        titleFont.setWeight(QFont::Bold);
        p.setFont(titleFont);
        p.setPen(isChecked() ? kAmber : kText);
        const QRect inner = rect().adjusted(14, 10, -14, -8);
        p.drawText(inner, Qt::AlignLeft | Qt::AlignTop, title_);
        p.setFont(theme.font(TavrixTextRole::bodyMedium, font()));
        p.setPen(kGrey);
        // The description starts 4 below the title's measured height, so it follows the font size.
        // At a height of 76 the inner box is 58 tall; a title 20 high leaves 34 for the
        // description, which wraps by words and is cut where it no longer fits.
        const QRect below = inner.adjusted(0, QFontMetrics(titleFont).height() + 4, 0, 0);
        p.drawText(below, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, description_);
    }

private:
    QString title_;
    QString description_;
};

}  // namespace

// Needs wahTab_ to exist, and is to be called once per panel: a widget takes one layout, and
// autoRows_ and fineRefresh_ are appended to, so a second call would leave duplicates in both.
// Widgets get their parents here and are deleted with them; the members are plain handles for
// later use.
void WahExpressionPanel::buildWahTab() {
    auto* layout = new QVBoxLayout(wahTab_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    layout->addWidget(heading(wahTab_, QStringLiteral("MODO")));
    auto* modes = new QHBoxLayout;
    pedalChip_ = chip(wahTab_, QStringLiteral("PEDAL"), QStringLiteral("wahModePedal"));
    autoChip_ = chip(wahTab_, QStringLiteral("AUTOMÁTICO (palhetada)"), QStringLiteral("wahModeAuto"));
    modes->addWidget(pedalChip_);
    modes->addWidget(autoChip_);
    modes->addStretch(1);
    layout->addLayout(modes);
    // The chips only write autoWah. Their own look and the visibility of the mode's controls are
    // not touched in these handlers.
    connect(pedalChip_, &QPushButton::clicked, this, [this] {
        if (controller_) controller_->updateWah([](TavrixWahSettings& w) { w.autoWah = false; });
    });
    connect(autoChip_, &QPushButton::clicked, this, [this] {
        if (controller_) controller_->updateWah([](TavrixWahSettings& w) { w.autoWah = true; });
    });

    layout->addWidget(heading(wahTab_, QStringLiteral("VOZ")));
    auto* voices = new QGridLayout;
    voices->setSpacing(8);
    int n = 0;
    for (const TavrixWahVoice& voice : tavrixWahVoices()) {
        auto* tile = new VoiceTile(voice.title, voice.description, wahTab_);
        tile->setObjectName(QStringLiteral("wahVoice_") + QString::fromLatin1(voice.id));
        // A copy of the id for the closure, which outlives this loop. The inner lambda refers to
        // the closure's copy, not to this local.
        const std::string id = voice.id;
        connect(tile, &QAbstractButton::clicked, this, [this, id] {
            if (!controller_) return;
            controller_->updateWah([&id](TavrixWahSettings& w) {
                w.loadVoice(id);
                // Choosing a voice also turns the wah on, unlike the reset button at the end of
                // the tab, which reloads a voice and leaves the on state to loadVoice.
                w.on = true;
            });
        });
        voiceTiles_[id] = tile;
        // Three tiles a row, filled left to right: the fifth voice has n = 4 and lands in row 1,
        // column 1.
        voices->addWidget(tile, n / 3, n % 3);
        ++n;
    }
    layout->addLayout(voices);

    // Position meter.
    auto* positionRow = new QHBoxLayout;
    positionRow->addWidget(heading(wahTab_, QStringLiteral("POSIÇÃO")));
    positionRow->addStretch(1);
    // Starts empty. Without wrapping the reading stays on one line, and the stretch before it
    // pushes it to the right edge, opposite the heading.
    positionText_ = textLabel(wahTab_, QString(), TavrixTextRole::bodyLarge, QStringLiteral("wahPositionText"));
    positionText_->setWordWrap(false);
    positionText_->setIndent(0);
    positionRow->addWidget(positionText_);
    layout->addLayout(positionRow);
    positionBar_ = new WahMeterBar(wahTab_);
    positionBar_->setObjectName(QStringLiteral("wahPositionBar"));
    positionBar_->setAccessibleName(QStringLiteral("POSIÇÃO"));
    layout->addWidget(positionBar_);
    auto* ends = new QHBoxLayout;
    // The captions sit under the two ends of the bar, heel on the left and toe on the right.
    ends->addWidget(secondary(wahTab_, QStringLiteral("calcanhar")));
    ends->addStretch(1);
    auto* toe = secondary(wahTab_, QStringLiteral("ponta"));
    toe->setAlignment(Qt::AlignRight);
    ends->addWidget(toe);
    layout->addLayout(ends);

    // Pedal mode only: the on-screen pedal, the park position and auto-engage.
    manualBlock_ = new QWidget(wahTab_);
    // One parent for the on-screen pedal, the park position and auto-engage, so hiding or showing
    // this widget takes all of them along.
    manualBlock_->setObjectName(QStringLiteral("wahManual"));
    auto* manual = new QVBoxLayout(manualBlock_);
    manual->setContentsMargins(0, 8, 0, 0);
    manual->setSpacing(4);
    // Both read in the percent they show (0..1000 is 0..100%).
    const auto percentAt = [](int p) { return p / 10.0; };
    screenPedal_ = new WahSliderRow(QStringLiteral("PEDAL NA TELA"), 0, 1000, percentAt, QString(), kAmber, manualBlock_);
    screenPedal_->setObjectName(QStringLiteral("wahScreenPedal"));
    connect(screenPedal_, &WahSliderRow::moved, this, [this](int p) {
        // The on-screen pedal goes in through feedVirtual as a position, not through updateWah as
        // a setting. The slider's 0..1000 becomes 0..1, so 250 shows as 25 and is fed as 0.25.
        if (controller_) controller_->feedVirtual(p / 1000.0);
    });
    manual->addWidget(screenPedal_);
    park_ = new WahSliderRow(QStringLiteral("SEM PEDAL"), 0, 1000, percentAt,
                             QStringLiteral("posição do wah enquanto nenhum pedal mandou valor"), kAmber, manualBlock_);
    park_->setObjectName(QStringLiteral("wahPark"));
    connect(park_, &WahSliderRow::moved, this, [this](int p) {
        // Stored as a fraction: slider position 400 shows 40 and saves 0.4.
        if (controller_) controller_->updateWah([p](TavrixWahSettings& w) { w.parkPosition = p / 1000.0; });
    });
    manual->addWidget(park_);
    autoEngage_ = new TavrixSwitchRow(QStringLiteral("Liga sozinho ao mexer o pedal (auto-engage)"), kAmber, manualBlock_);
    autoEngage_->setObjectName(QStringLiteral("wahAutoEngage"));
    // toggled, unlike clicked, also fires when code changes the checked state, so a programmatic
    // setChecked reaches this handler too unless signals are blocked.
    connect(autoEngage_, &QAbstractButton::toggled, this, [this](bool on) {
        if (controller_) controller_->updateWah([on](TavrixWahSettings& w) { w.autoEngage = on; });
    });
    manual->addWidget(autoEngage_);
    autoEngageSubtitle_ = secondary(manualBlock_, QString(), QStringLiteral("wahAutoEngageSubtitle"));
    autoEngageSubtitle_->setStyleSheet(QStringLiteral("padding: 0px 0px 0px 56px;"));
    autoEngageSubtitle_->setIndent(0);
    manual->addWidget(autoEngageSubtitle_);
    layout->addWidget(manualBlock_);

    // Fine tuning, closed at opening.
    auto* fineHeader = new QPushButton(wahTab_);
    fineHeader->setObjectName(QStringLiteral("wahFineToggle"));
    fineHeader->setCheckable(true);
    fineHeader->setCursor(Qt::PointingHandCursor);
    tavrixTakeKeyboard(fineHeader, 12);
    fineHeader->setAccessibleName(QStringLiteral("AJUSTE FINO"));
    // A push button works out its size from its own text and icon, not from a layout placed inside
    // it. Without this minimum the two lines of titles could be squeezed.
    fineHeader->setMinimumHeight(64);
    fineHeader->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 12px; }")
                                  .arg(tavrixCssRgb(kTile), tavrixCssRgb(kTileBorder)));
    auto* fineHeaderRow = new QHBoxLayout(fineHeader);
    fineHeaderRow->setContentsMargins(16, 8, 16, 8);
    auto* fineTitles = new QVBoxLayout;
    fineTitles->setSpacing(2);
    auto* fineTitle = textLabel(fineHeader, QStringLiteral("AJUSTE FINO"), TavrixTextRole::labelLarge);
    fineTitle->setWordWrap(false);
    fineTitles->addWidget(fineTitle);
    fineTitles->addWidget(secondary(fineHeader, QStringLiteral("a voz escolhida carrega estes valores; dá para mexer depois")));
    fineHeaderRow->addLayout(fineTitles, 1);
    auto* chevron = new QLabel(fineHeader);
    chevron->setPixmap(tavrixIconPixmap(TavrixIcon::chevronRight, kGrey, 20, devicePixelRatioF()));
    fineHeaderRow->addWidget(chevron);
    // Mouse events pass through the labels to the button, so the whole header acts as one target.
    // This has to come after the last label is created, since findChildren sees only those that
    // exist now.
    for (QLabel* l : fineHeader->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    fineToggle_ = fineHeader;
    layout->addSpacing(12);
    layout->addWidget(fineHeader);

    fine_ = new QWidget(wahTab_);
    fine_->setObjectName(QStringLiteral("wahFine"));
    // Matches the header's unchecked start. toggled fires on changes only, so nothing else would
    // hide the section at first.
    fine_->setVisible(false);
    auto* fine = new QVBoxLayout(fine_);
    fine->setContentsMargins(0, 8, 0, 0);
    fine->setSpacing(2);
    // The chevron is a child of the header that sends this signal, so the captured pointer is good
    // whenever the lambda runs. Each toggle starts from a fresh right-pointing icon, so turns do
    // not add up; 90 degrees makes it point down.
    connect(fineHeader, &QAbstractButton::toggled, this, [this, chevron](bool open) {
        fine_->setVisible(open);
        QTransform turn;
        turn.rotate(open ? 90 : 0);
        chevron->setPixmap(
            tavrixIconPixmap(TavrixIcon::chevronRight, open ? kAmber : kGrey, 20, devicePixelRatioF()).transformed(turn));
    });
    layout->addWidget(fine_);

    // How a stored value reads: its text, and the number shown for it (`shown` times the value).
    struct Reading {
        // Takes the stored value, not the slider position, so it can also word a value outside the
        // slider's range.
        std::function<QString(double)> text;
        double shown = 1;
    };
    // Each row: range of the stored field, slider steps per unit, how its value reads.
    struct FineRow {
        QString label;
        double min;
        double max;
        double perUnit;
        QString caption;
        // A pointer to member lets one loop read and write any of the double settings; a new row
        // of this kind needs only a table entry and its place in the order list below.
        double TavrixWahSettings::*field;
        Reading reading;
        bool autoOnly = false;
    };
    // The lambda keeps the bare pointer and is later copied into fineRefresh_, so unit must be a
    // string literal or something else that lives as long as the panel.
    const auto whole = [](const char* unit) {
        return Reading{[unit](double v) { return QString::number(std::lround(v)) + QString::fromUtf8(unit); }};
    };
    // The same scale feeds the text and the slider's number, so the two agree. With 100 a stored
    // 0.35 reads 35%; with 50, as for SECO, a stored 1 reads 50%.
    const auto share = [](double scale) {
        return Reading{[scale](double v) { return QString::number(std::lround(scale * v)) + QStringLiteral("%"); }, scale};
    };
    const std::vector<FineRow> rows = {
        {QStringLiteral("MÍNIMA"), 150, 1000, 1, QStringLiteral("frequência no calcanhar"), &TavrixWahSettings::minHz,
         whole(" Hz")},
        {QStringLiteral("MÁXIMA"), 800, 4000, 1, QStringLiteral("frequência na ponta"), &TavrixWahSettings::maxHz,
         whole(" Hz")},
        {QStringLiteral("RESSONÂNCIA"), 0.7, 16, 10, QStringLiteral("quanto o pico \"fala\""), &TavrixWahSettings::q,
         Reading{[](double v) { return QStringLiteral("Q ") + QString::number(v, 'f', 1); }}},
        {QStringLiteral("Q NA PONTA"), 0, 1, 1000, QStringLiteral("pico mais macio na ponta, como os pedais clássicos"),
         &TavrixWahSettings::qTracking, share(100)},
        {QStringLiteral("CORPO"), 0, 1, 1000, QStringLiteral("graves que passam junto com o pico"),
         &TavrixWahSettings::body, share(100)},
        {QStringLiteral("SATURAÇÃO"), 0, 1, 1000, QStringLiteral("circuito saturando nos picos fortes"),
         &TavrixWahSettings::drive, share(100)},
        {QStringLiteral("SECO"), 0, 1, 1000, QStringLiteral("mistura do som sem wah (até 50%)"), &TavrixWahSettings::fat,
         share(50)},
        {QStringLiteral("NÍVEL"), -12, 12, 10, QStringLiteral("cada voz já vem compensada (média 0 dB)"),
         &TavrixWahSettings::levelDb,
         Reading{[](double v) {
             // Only the plus has to be added, since a negative number brings its own sign: 0 reads
             // "+0.0 dB" and -3.5 reads "-3.5 dB".
             return (v >= 0 ? QStringLiteral("+") : QString()) + QString::number(v, 'f', 1) + QStringLiteral(" dB");
         }}},
        {QStringLiteral("ATAQUE"), 1, 200, 1, QStringLiteral("rapidez para abrir"), &TavrixWahSettings::autoAttackMs,
         whole(" ms"), true},
        {QStringLiteral("SOLTURA"), 10, 2000, 1, QStringLiteral("rapidez para fechar"), &TavrixWahSettings::autoReleaseMs,
         whole(" ms"), true},
    };
    for (const FineRow& def : rows) {
        // The slider works in whole steps, so the range is scaled by perUnit: 0.7 to 16 at 10
        // steps per unit becomes 7 to 160, and -12 to 12 becomes -120 to 120. Rounding guards
        // against a product that falls just short of a whole number.
        const int lo = static_cast<int>(std::lround(def.min * def.perUnit));
        const int hi = static_cast<int>(std::lround(def.max * def.perUnit));
        // What the closures need is copied out of def, because rows is local and gone when the
        // build returns, while the closures live on.
        const double perUnit = def.perUnit;
        const double scale = def.reading.shown;
        // From slider position to the number shown: RESSONÂNCIA at 85 gives 1 * 85 / 10 = 8.5,
        // SECO at 400 gives 50 * 400 / 1000 = 20.
        const auto numberAt = [perUnit, scale](int p) { return scale * p / perUnit; };
        auto* row = new WahSliderRow(def.label, lo, hi, numberAt, def.caption, kAmber, fine_);
        // The visible label is also the map key, used by the ordering list below and by
        // fineSlider, so a changed label has to change there as well.
        fineSliders_[def.label] = row;
        if (def.autoOnly) autoRows_.push_back(row);
        const auto field = def.field;
        // Comparing member pointers picks out the one row with a floor. With minHz at 800, moving
        // MÁXIMA to 900 stores max(900, 1200) = 1200, so the stored value can be above the
        // handle's position.
        const bool isMax = def.field == &TavrixWahSettings::maxHz;
        connect(row, &WahSliderRow::moved, this, [this, field, perUnit, isMax](int p) {
            if (!controller_) return;
            const double v = p / perUnit;
            controller_->updateWah([field, v, isMax](TavrixWahSettings& w) {
                // The toe stays at least half as high again as the heel.
                w.*field = isMax ? std::max(v, 1.5 * w.minHz) : v;
            });
        });
        const double min = def.min;
        const double max = def.max;
        const auto text = def.reading.text;
        // One callback per row, to be run when the settings may have changed. With a null
        // controller the row keeps what it shows.
        fineRefresh_.push_back([this, row, field, perUnit, min, max, text] {
            if (!controller_) return;
            // Out of range: the handle waits at the nearer end, the text tells the stored value.
            const double stored = controller_->wah().*field;
            // The finite test comes first because clamp lets a NaN through and rounding it to an
            // integer has no defined result. NaN or infinity shows as the minimum; a finite maxHz
            // of 5000 puts the handle at 4000 but reads "5000 Hz".
            const double shown = std::isfinite(stored) ? std::clamp(stored, min, max) : min;
            row->present(static_cast<int>(std::lround(shown * perUnit)), text(std::isfinite(stored) ? stored : min));
        });
    }
    // SENSIBILIDADE slides over log10 of its value, 0.5 to 200, ahead of ATAQUE.
    {
        const double lo = std::log10(0.5);
        const double hi = std::log10(200.0);
        // Equal steps multiply the value by an equal factor, about 0.6% each, which gives small
        // values as much travel as large ones: 0 is 0.5, 500 is 10 and 1000 is 200.
        const auto valueAt = [lo, hi](int p) { return std::pow(10.0, lo + (hi - lo) * p / 1000.0); };
        auto* row = new WahSliderRow(QStringLiteral("SENSIBILIDADE"), 0, 1000, valueAt,
                                     QStringLiteral("quanto a palhetada abre o filtro"), kAmber, fine_);
        fineSliders_[row->label()] = row;
        // ATAQUE and SOLTURA were added by the loop above; inserting at the front puts the rows in
        // the order they appear on screen.
        autoRows_.insert(autoRows_.begin(), row);
        connect(row, &WahSliderRow::moved, this, [this, valueAt](int p) {
            if (!controller_) return;
            const double v = valueAt(p);
            controller_->updateWah([v](TavrixWahSettings& w) { w.autoSensitivity = v; });
        });
        fineRefresh_.push_back([this, row, lo, hi] {
            if (!controller_) return;
            const double stored = controller_->wah().autoSensitivity;
            // Clamping before the logarithm keeps its argument positive, so a stored 0 or negative
            // value sits at the left end.
            const double shown = std::isfinite(stored) ? std::clamp(stored, 0.5, 200.0) : 0.5;
            // The inverse of valueAt: a stored 10 gives (1 + 0.301) / 2.602 = 0.5, so position
            // 500. The text uses the unclamped value.
            row->present(static_cast<int>(std::lround((std::log10(shown) - lo) / (hi - lo) * 1000)),
                         QString::number(std::isfinite(stored) ? stored : 0.5, 'f', 1));
        });
    }
    // Sets the order on screen, which differs from the order of creation because SENSIBILIDADE is
    // built last. Each name must match a label exactly, accents included: operator[] would insert
    // a null row for an unknown one.
    for (const char* name : {"MÍNIMA", "MÁXIMA", "RESSONÂNCIA", "Q NA PONTA", "CORPO", "SATURAÇÃO", "SECO", "NÍVEL",
                             "SENSIBILIDADE", "ATAQUE", "SOLTURA"}) {
        fine->addWidget(fineSliders_[QString::fromUtf8(name)]);
    }
    voiceReset_ = action(fine_, QStringLiteral("VOLTAR AOS VALORES DA VOZ"), QStringLiteral("wahVoiceReset"));
    connect(voiceReset_, &QPushButton::clicked, this, [this] {
        // Reloads the voice the settings already name, discarding the fine changes that loadVoice
        // covers.
        if (controller_) controller_->updateWah([](TavrixWahSettings& w) { w.loadVoice(w.voice); });
    });
    auto* resetRow = new QHBoxLayout;
    resetRow->setContentsMargins(0, 8, 0, 0);
    resetRow->addWidget(voiceReset_);
    resetRow->addStretch(1);
    fine->addLayout(resetRow);
}

// Null for an id without a tile. find is used because operator[] would add an empty entry and is
// not available in a const method.
QAbstractButton* WahExpressionPanel::voiceTile(const std::string& id) const {
    const auto it = voiceTiles_.find(id);
    return it == voiceTiles_.end() ? nullptr : it->second;
}

// The name is the label on screen, such as "MÁXIMA"; an unknown one gives null.
WahSliderRow* WahExpressionPanel::fineSlider(const QString& name) const {
    const auto it = fineSliders_.find(name);
    return it == fineSliders_.end() ? nullptr : it->second;
}

}  // namespace tavrix
