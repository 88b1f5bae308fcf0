/*
 * Shows the engine's tuner reading as a note, a frequency, a needle and a hint to tune up or down.
 * Showing the page runs enter(), which switches tuner mode on and starts a poll; each poll stores
 * a snapshot and redraw() derives the texts, the colour and the needle from it. CentsMeter keeps
 * the target apart from the values on screen, and two animations move the latter towards it.
 * Hiding or destroying the page runs leave(), which stops the poll before it switches tuner mode
 * off; tunerOn_ keeps the two calls paired.
 */
#include "features/tuner/presentation/tavrix_tuner_screen.h"

#include "core/shell/tavrix_page_stack.h"
#include "core/timing/tavrix_timers.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_title_bar.h"
#include "engine/tavrix_engine_bridge.h"
#include "page_kit/tuner_paint.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

const QColor kNoReading(0x9A, 0xA3, 0xB2);
const QColor kInTune(0x3D, 0xDC, 0x84);
const QColor kClose(0xFF, 0xC5, 0x3D);
const QColor kFar(0xFF, 0x4D, 0x4D);
const QColor kTrack(0x2A, 0x31, 0x40);

constexpr int kTunerPollMs = 60;

// A speaker with a cross where its sound would be, on a 24 x 24 grid.
QPixmap mutedSpeaker(const QColor& colour, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Lets the shapes below use grid units: at size 18 the scale is 0.75, so x = 12 lands on pixel
    // 9. The divisor is a double because 18 / 24 in integers would be 0.
    p.scale(size / 24.0, size / 24.0);
    QPainterPath body;
    body.moveTo(3, 9);
    body.lineTo(7, 9);
    body.lineTo(12, 4.5);
    body.lineTo(12, 19.5);
    body.lineTo(7, 15);
    body.lineTo(3, 15);
    body.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(body);
    p.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(15.5, 9), QPointF(21.5, 15));
    p.drawLine(QPointF(21.5, 9), QPointF(15.5, 15));
    return pixmap;
}

// The needle's place along the meter, 0 at -50 cents to 1 at +50.
double fractionOf(double cents) { return (std::clamp(cents, -50.0, 50.0) + 50.0) / 100.0; }

// The test the texts, the colour and the needle share before they touch the snapshot. Besides a
// missing or invalid one it turns away NaN and infinite values, which would otherwise reach the
// labels.
bool readable(const std::optional<TavrixTunerSnapshot>& s) {
    return s && s->valid && std::isfinite(s->cents) && std::isfinite(s->frequency);
}

}  // namespace

// Judges the distance from the note, so sharp and flat look alike. The limits belong to the better
// colour: -5.0 is still green, 5.1 is amber, 15.0 still amber and 15.1 red.
QColor tunerStateColour(bool valid, double cents) {
    if (!valid) return kNoReading;
    const double off = std::abs(cents);
    if (off <= 5.0) return kInTune;
    if (off <= 15.0) return kClose;
    return kFar;
}

// ---------------------------------------------------------------------------------------------

CentsMeter::CentsMeter(QWidget* parent) : QWidget(parent), colour_(kNoReading) {
    setMinimumHeight(72);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    slide_ = new QVariantAnimation(this);
    slide_->setDuration(70);
    // Only the shown value moves here; cents_ already holds the target, so cents() and
    // needleCentre() answer for where the needle will rest.
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shownFraction_ = v.toDouble();
        update();
    });
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(150);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shownOpacity_ = v.toDouble();
        update();
    });
}

double CentsMeter::needleCentre(double cents, double width) {
    // The needle is 6 wide, so its centre stays 3 from either end: on a width of 720, +10 cents
    // gives 0.6 * 720 = 432 and +50 gives 717 instead of 720. Below a width of 6 the clamp's lower
    // bound would exceed its upper one, which std::clamp does not allow, hence the plain middle.
    if (width <= 6.0) return width / 2.0;
    return std::clamp(fractionOf(cents) * width, 3.0, width - 3.0);
}

void CentsMeter::present(double cents, const QColor& colour, bool active) {
    // std::clamp passes NaN through, and a NaN fraction would end up as the needle's position.
    if (!std::isfinite(cents)) cents = 0;
    const double fraction = fractionOf(cents);
    const double opacity = active ? 1.0 : 0.2;
    // The old targets must be read before the fields below change, since needleOpacity() follows
    // active_.
    const double oldFraction = fractionOf(cents_);
    const double oldOpacity = needleOpacity();
    cents_ = cents;
    colour_ = colour;
    active_ = active;
    const auto glide = [this](QVariantAnimation* animation, double& shown, double from, double to) {
        if (from == to) return;  // a running glide already heads there
        animation->stop();
        // A glide lasts 70 ms and polls come every 60, so a new target often lands mid-glide.
        // Starting from the shown value avoids a jump: a needle at 0.55 on its way to 0.6 goes
        // from 0.55 to a new 0.7. A hidden meter takes the target at once and has no glide to play
        // when it appears.
        if (isVisible()) {
            animation->setStartValue(shown);
            animation->setEndValue(to);
            animation->start();
        } else {
            shown = to;
        }
    };
    glide(slide_, shownFraction_, oldFraction, fraction);
    glide(fade_, shownOpacity_, oldOpacity, opacity);
    // A change of colour alone starts no glide, so the repaint has to be asked for here.
    update();
}

// Stopping an animation leaves its value where it was, so both targets are written by hand
// afterwards.
void CentsMeter::settle() {
    slide_->stop();
    fade_->stop();
    shownFraction_ = fractionOf(cents_);
    shownOpacity_ = needleOpacity();
    update();
}

void CentsMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    const double mid = h / 2.0;

    // The in-tune zone, ±5 cents.
    p.setPen(Qt::NoPen);
    p.setBrush(tunerWithAlpha(kInTune, 0.16));
    // These are the places fractionOf() gives for -5 and +5 cents, 0.45 and 0.55: on a width of
    // 720 the zone runs from 324 to 396.
    p.drawRoundedRect(QRectF(0.45 * w, 8, 0.10 * w, h - 16), 6, 6);

    p.setBrush(kTrack);
    p.drawRoundedRect(QRectF(0, mid - 2, w, 4), 2, 2);

    p.setPen(QPen(tunerWithAlpha(TavrixTheme::dark().palette().mainText, 0.55), 2));
    p.drawLine(QPointF(w / 2.0, 14), QPointF(w / 2.0, h - 14));

    // The needle with its glow.
    const double x = w <= 6.0 ? w / 2.0 : std::clamp(shownFraction_ * w, 3.0, w - 3.0);
    // Applies to all that is drawn from here on, so the glow and the needle dim together while the
    // track, zone and tick keep their strength.
    p.setOpacity(shownOpacity_);
    p.setPen(Qt::NoPen);
    // Widest ring first, from 26 across down to 11. The faint layers add up towards the needle,
    // where all four overlap, and so the glow fades outwards.
    for (int ring = 4; ring >= 1; --ring) {
        const double spread = ring * 2.5;
        p.setBrush(tunerWithAlpha(colour_, 0.10));
        p.drawRoundedRect(QRectF(x - 3 - spread, 4 - spread / 2, 6 + 2 * spread, h - 8 + spread), 3 + spread,
                          3 + spread);
    }
    p.setBrush(colour_);
    p.drawRoundedRect(QRectF(x - 3, 4, 6, h - 8), 3, 3);
}

// ---------------------------------------------------------------------------------------------

TavrixTunerScreen::TavrixTunerScreen(std::shared_ptr<TavrixEngineBridge> bridge, QWidget* parent)
    : TavrixTunerScreen(std::move(bridge), nullptr, parent) {}

TavrixTunerScreen::TavrixTunerScreen(std::shared_ptr<TavrixEngineBridge> bridge, std::shared_ptr<TavrixTimers> timers,
                                     QWidget* parent)
    : QWidget(parent), bridge_(std::move(bridge)), timers_(tunerTimersOr(std::move(timers))) {
    // redraw() writes to the labels and the meter, so build() has to come first. shownColour_
    // starts as an invalid colour, which makes this first redraw() set the style sheets.
    build();
    redraw();
}

// Covers a page destroyed while still shown: a hide event sent from the base destructor no longer
// reaches this class's hideEvent(). After an ordinary hide it does nothing.
TavrixTunerScreen::~TavrixTunerScreen() { leave(); }

void TavrixTunerScreen::build() {
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    setObjectName(QStringLiteral("tavrixPage"));
    // Without this attribute a QWidget subclass does not paint a background given by a style
    // sheet.
    setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    const TavrixTitleBar titleBar =
        tavrixTitleBar(this, nullptr,
                       {.kind = TavrixTitleBarKind::surface, .barName = QStringLiteral("tunerTitleBar"),
                        .title = QStringLiteral("AFINADOR"), .titleName = QStringLiteral("tunerTitle")});
    QWidget* bar = titleBar.bar;
    QHBoxLayout* barLayout = titleBar.row;
    back_ = titleBar.back;
    connect(back_, &QToolButton::clicked, this, [this] { tavrixPopPage(this); });

    auto* badge = new QFrame(bar);
    badge->setObjectName(QStringLiteral("tunerMutedBadge"));
    // The id selector keeps the frame's border and background off the labels inside it.
    badge->setStyleSheet(QStringLiteral("QFrame#tunerMutedBadge { background: %1; border: 1px solid %2;"
                                        " border-radius: 16px; }")
                             .arg(tunerWithAlpha(kFar, 0.14).name(QColor::HexArgb), tunerWithAlpha(kFar, 0.55).name(QColor::HexArgb)));
    badge->setFixedHeight(32);
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(12, 0, 14, 0);
    badgeLayout->setSpacing(8);
    auto* speaker = new QLabel(badge);
    speaker->setPixmap(mutedSpeaker(kFar, 18));
    speaker->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    badgeLayout->addWidget(speaker);
    auto* muted = new QLabel(QStringLiteral("SAÍDA MUDA"), badge);
    muted->setObjectName(QStringLiteral("tunerMutedText"));
    muted->setStyleSheet(QStringLiteral("background: transparent; border: none; color: %1; font-size: 13px;"
                                        " font-weight: 700; letter-spacing: 1px;")
                             .arg(tavrixCssRgb(kFar)));
    badgeLayout->addWidget(muted);
    barLayout->addWidget(badge, 0, Qt::AlignVCenter);
    outer->addWidget(bar);

    auto* body = new QWidget(this);
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(32, 24, 32, 32);
    outer->addWidget(body, 1);

    auto* column = new QWidget(body);
    column->setMaximumWidth(760);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // With stretches of 1, 100 and 1 the column takes nearly the whole width until it reaches its
    // maximum of 760; what is left is then shared by the two sides, which keeps it centred.
    bodyLayout->addStretch(1);
    bodyLayout->addWidget(column, 100);
    bodyLayout->addStretch(1);

    layout->addStretch(1);
    note_ = new QLabel(column);
    note_->setObjectName(QStringLiteral("tunerNote"));
    note_->setAlignment(Qt::AlignCenter);
    // Size and weight go into the font because redraw() replaces this label's style sheet with one
    // that names just a colour.
    QFont noteFont = note_->font();
    noteFont.setPixelSize(144);
    noteFont.setWeight(QFont::Bold);
    note_->setFont(noteFont);
    // A fixed height keeps the rows below in place whatever the note text is.
    note_->setFixedHeight(180);
    layout->addWidget(note_);

    frequency_ = new QLabel(column);
    frequency_->setObjectName(QStringLiteral("tunerFrequency"));
    frequency_->setAlignment(Qt::AlignCenter);
    TavrixTheme::setTextRole(frequency_, TavrixTextRole::bodyLarge);
    frequency_->setStyleSheet(QStringLiteral("color: %1; font-size: 22px;").arg(tavrixCssRgb(palette.secondaryText)));
    layout->addWidget(frequency_);
    layout->addSpacing(32);

    meter_ = new CentsMeter(column);
    meter_->setObjectName(QStringLiteral("tunerCentsMeter"));
    layout->addWidget(meter_);
    layout->addSpacing(20);

    status_ = new QLabel(column);
    status_->setObjectName(QStringLiteral("tunerStatus"));
    status_->setAlignment(Qt::AlignCenter);
    status_->setMinimumHeight(32);
    layout->addWidget(status_);
    layout->addSpacing(40);

    auto* help = new QLabel(QStringLiteral("Toque a corda solta perto do microfone/entrada. A saída do TAVRIX fica muda "
                                           "enquanto esta tela estiver aberta — ao voltar, o som retorna do jeito que "
                                           "você deixou."),
                            column);
    help->setObjectName(QStringLiteral("tunerHelp"));
    TavrixTheme::setTextRole(help, TavrixTextRole::bodyMedium);
    help->setWordWrap(true);
    help->setAlignment(Qt::AlignCenter);
    layout->addWidget(help);
    layout->addStretch(1);
}

QColor TavrixTunerScreen::stateColour() const {
    const bool valid = readable(snapshot_);
    // The 0.0 is a filler that tunerStateColour() ignores when there is no reading.
    return tunerStateColour(valid, valid ? snapshot_->cents : 0.0);
}

QString TavrixTunerScreen::noteText() const {
    return readable(snapshot_) ? snapshot_->noteName() : QStringLiteral("—");
}

QString TavrixTunerScreen::frequencyText() const {
    if (!readable(snapshot_)) return QStringLiteral("Toque uma corda");
    return QString::number(snapshot_->frequency, 'f', 1) + QStringLiteral(" Hz");
}

QString TavrixTunerScreen::statusText() const {
    if (!readable(snapshot_)) return QStringLiteral(" ");  // keeps the line's height
    const double cents = snapshot_->cents;
    // The limits match the green band of tunerStateColour(): exactly 5.0 either way reads AFINADO.
    // A flat reading has its sign flipped, so -12 is passed on as 12 and the wording alone tells
    // the direction.
    if (cents > 5.0) return tunerWhole(cents) + QStringLiteral(" cents ALTO — abaixe");
    if (cents < -5.0) return tunerWhole(-cents) + QStringLiteral(" cents BAIXO — suba");
    return QStringLiteral("AFINADO");
}

void TavrixTunerScreen::redraw() {
    const bool valid = readable(snapshot_);
    const QColor colour = stateColour();
    note_->setText(noteText());
    frequency_->setText(frequencyText());
    // Without a reading the needle heads for the centre and dims.
    meter_->present(valid ? snapshot_->cents : 0.0, colour, valid);
    const QString status = statusText();
    status_->setText(status);
    // Style sheets are costly to apply, so only when the colour moves (polls come every 60 ms).
    if (colour != shownColour_) {
        shownColour_ = colour;
        note_->setStyleSheet(QStringLiteral("color: %1;").arg(tavrixCssRgb(colour)));
        status_->setStyleSheet(
            QStringLiteral("color: %1; font-size: 22px; font-weight: 700; letter-spacing: 1px;")
                .arg(tavrixCssRgb(colour)));
    }
    // With no reading the status is a lone space, which would tell a screen reader nothing, so the
    // prompt from frequencyText() stands in.
    meter_->setAccessibleName(valid ? status : frequencyText());
}

void TavrixTunerScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when the window is minimised or
    // restored; they leave the tuner mode and the poll as they are.
    if (!event->spontaneous()) enter();
}

void TavrixTunerScreen::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) leave();
}

void TavrixTunerScreen::enter() {
    if (tunerOn_) return;
    // Set before the engine is asked, so even if that call throws, polling starts and leave() will
    // still ask for the mode to be switched off.
    tunerOn_ = true;
    if (bridge_) {
        try {
            bridge_->setTunerModeEnabled(true);
        } catch (const std::exception& e) {
            qWarning("TAVRIX TUNER: %s", e.what());
        }
    }
    polling_ = new QObject(this);
    timers_->every(kTunerPollMs, polling_, [this] { poll(); });
}

void TavrixTunerScreen::leave() {
    if (!tunerOn_) return;
    tunerOn_ = false;
    // Deleting the owner cancels the poll and sets the QPointer to null; enter() makes a new owner
    // the next time the page is shown.
    delete polling_.data();
    // A disposed bridge has taken the engine, and its tuner, with it.
    if (bridge_ && !bridge_->isDisposed()) {
        // leave() also runs from the destructor, where an exception getting out would end the
        // program, so a failure is only logged.
        try {
            bridge_->setTunerModeEnabled(false);
        } catch (const std::exception& e) {
            qWarning("TAVRIX TUNER: %s", e.what());
        }
    }
}

void TavrixTunerScreen::poll() {
    // The bridge can be disposed while the page is open; the last reading then stays on screen.
    if (!isVisible() || !bridge_ || bridge_->isDisposed()) return;
    try {
        snapshot_ = bridge_->tunerSnapshot();
    } catch (const std::exception& e) {
        qWarning("TAVRIX TUNER: %s", e.what());
        // A failed read keeps the previous snapshot, unlike a read that succeeds without a usable
        // pitch, which puts the page back to its prompt.
        return;
    }
    redraw();
}

}  // namespace tavrix
