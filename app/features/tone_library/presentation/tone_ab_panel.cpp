/*
 * Builds the comparison's widgets once and from then on just repaints them from the session, which
 * holds the state: what plays, the B item, the blind test, the level match. Clicks, picks and keys
 * go to the session and change no widget here; its changed signal runs rebuild, which fills both
 * sides, the picker, the level line and the error. The session is held by a guarded pointer, so
 * handlers test it before use. Rebuild also silences the switch and the picker while it sets them,
 * or a refresh would come back as a user's choice.
 */
#include "features/tone_library/presentation/tone_ab_panel.h"

#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_keyboard_focus.h"
#include "design_system/tavrix_theme.h"
#include "page_kit/tone_page_parts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tavrix {

// The first rebuild comes last because it writes to all the widgets created here. With no session
// the panel is still built whole, but it stays unfilled and its handlers do nothing except leave.
ToneAbPanel::ToneAbPanel(ToneAbSession* session, std::function<void()> leave, QWidget* parent)
    : QFrame(parent), session_(session), leave_(std::move(leave)) {
    const auto& p = TavrixTheme::dark().palette();
    setObjectName(QStringLiteral("toneAbPanel"));
    setAccessibleName(QStringLiteral("Comparação A/B"));
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(QStringLiteral("QFrame#toneAbPanel { background: %1; border-top: 2px solid %2; }")
                      .arg(p.surface.name(), tavrixCssRgba(p.primary, 0.6)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 12, 20, 12);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->addWidget(toneIcon(TavrixStatusIcon::speaker, p.primary, 18, this));
    title_ = tonePlainLabel(QString(), this, 13, p.mainText, true);
    header->addWidget(title_);
    header->addSpacing(16);
    blind_ = new TavrixSwitchRow(QStringLiteral("Teste cego"), p.primary, this);
    connect(blind_, &QCheckBox::toggled, this, [this](bool on) {
        if (session_) session_->setBlind(on);
    });
    header->addWidget(blind_);
    reveal_ = toneTextButton(QStringLiteral("Revelar"), this);
    connect(reveal_, &QPushButton::clicked, this, [this] {
        if (session_) session_->reveal();
    });
    header->addWidget(reveal_);
    header->addStretch(1);
    // Its controls are reached by Tab only: after a click the panel keeps its keys (Space, A, B).
    auto* exit = toneOutlinedButton(QStringLiteral("Sair (volta ao preset)"), this);
    tavrixTakeKeyboard(exit, 8, Qt::TabFocus);
    connect(exit, &QPushButton::clicked, this, [this] {
        if (leave_) leave_();
    });
    header->addWidget(exit);
    column->addLayout(header);

    auto* sides = new QHBoxLayout;
    sides->setSpacing(12);
    // Both sides are made by the same code, and the click handler captures its side by value. The
    // second argument is the width lost to the frame: 2 * 14 of padding plus 2 * (3 - 1) of extra
    // border, 32 px in all, so it has to follow the numbers in fillSide's style sheet.
    for (ToneAbSide side : {ToneAbSide::a, ToneAbSide::b}) {
        // Its lines are cut with "…" to whatever width the row gives it, and again at every change
        // of that width: the padding, and the playing side's border beyond the 1 px it allows for.
        auto* button = new TavrixElidedButton({}, 2 * 14 + 2 * (3 - 1), this);
        button->setObjectName(side == ToneAbSide::a ? QStringLiteral("toneAbSideA") : QStringLiteral("toneAbSideB"));
        button->setMinimumHeight(64);
        tavrixTakeKeyboard(button, 10, Qt::TabFocus);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, side] {
            if (session_) session_->play(side);
        });
        sides->addWidget(button, 1);
        (side == ToneAbSide::a ? a_ : b_) = button;
    }
    column->addLayout(sides);

    auto* pickRow = new QHBoxLayout;
    QLabel* pickCaption = tonePlainLabel(QStringLiteral("B:"), this, 13, p.mainText, true);
    pickRow->addWidget(pickCaption);
    picker_ = new TavrixComboBox(this);
    // Named by its caption; the placeholder is what it shows until a choice.
    pickCaption->setBuddy(picker_);
    picker_->setPlaceholderText(QStringLiteral("Escolha com o que comparar"));
    picker_->setFocusPolicy(Qt::TabFocus);
    // The width follows the minimum length set next, not the longest item, so a long item name
    // cannot widen the whole panel.
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker_->setMinimumContentsLength(24);
    // QComboBox::activated comes from a user's choice and not from setCurrentIndex, so showing the
    // session's B in rebuild never sets B again.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (!session_) return;
        // The entry holds an id, looked up again in the candidates of this moment: one that has
        // left the list matches nothing and B stays as it was. The loop returns right at setB,
        // since the change may alter the list it walks.
        const std::string id = picker_->itemData(index).toString().toStdString();
        for (const auto& c : session_->candidates()) {
            if (c.id == id) return session_->setB(c);
        }
    });
    pickRow->addWidget(picker_, 1);
    noCandidates_ = tonePlainLabel(
        QStringLiteral("Não há outro item deste tipo pronto para tocar. Importe mais um para comparar."), this, 13, toneGrey());
    noCandidates_->setWordWrap(true);
    pickRow->addWidget(noCandidates_, 1);
    column->addLayout(pickRow);

    auto* levelRow = new QHBoxLayout;
    levelIcon_ = new QLabel(this);
    levelIcon_->setFixedSize(16, 16);
    levelRow->addWidget(levelIcon_);
    level_ = tonePlainLabel(QString(), this, 12, p.mainText);
    level_->setWordWrap(true);
    levelRow->addWidget(level_, 1);
    levelRow->addWidget(tonePlainLabel(QStringLiteral("Barra de espaço alterna A e B"), this, 12, toneGrey()));
    column->addLayout(levelRow);

    error_ = tonePlainLabel(QString(), this, 12, toneRed());
    error_->setWordWrap(true);
    column->addWidget(error_);

    if (session_) connect(session_, &ToneAbSession::changed, this, &ToneAbPanel::rebuild);
    rebuild();
}

// Writes one side's lines, state and colours. It uses the session unchecked, so callers test it
// first, as rebuild does.
void ToneAbPanel::fillSide(TavrixElidedButton* button, ToneAbSide side) {
    const auto& p = TavrixTheme::dark().palette();
    const ToneLibraryItem* item = session_->itemFor(side);
    const bool playing = session_->playing() == side;
    // Names show when the test is not blind or has been revealed. The trim line below follows the
    // same flag, because a level figure could tell the listener which item is behind the letter.
    const bool namesShown = !session_->blind() || session_->revealed();
    const QString name = !item        ? QStringLiteral("Escolha o B abaixo")
                         : namesShown ? QString::fromStdString(item->displayName)
                                      : QStringLiteral("Oculto (teste cego)");
    const QString letter = side == ToneAbSide::a ? QStringLiteral("A") : QStringLiteral("B");
    QStringList lines{letter + QStringLiteral("   ") + name};
    const QString indent = QStringLiteral("     ");
    if (playing)
        lines << indent + (session_->busy() ? QStringLiteral("Tocando agora  ·  carregando…") : QStringLiteral("Tocando agora"));
    else if (item) lines << indent + QStringLiteral("Tocar");
    // The trim belongs to amps, and A's kind answers for both sides. Zero and positive values get
    // their plus sign here.
    if (item && namesShown && session_->a().kind == ToneFileKind::nam) {
        const double trim = session_->trimOf(*item);
        lines << indent + QStringLiteral("Ajuste de nível ") + (trim >= 0 ? QStringLiteral("+") : QString()) +
                     ToneAbSession::_n(trim) + QStringLiteral(" dB");
    }
    button->setLines(lines, name);
    // A screen reader hears the letter alone, which gives nothing away during a blind test.
    button->setAccessibleName(letter);
    button->setEnabled(item != nullptr);
    // QString::arg fills the lowest-numbered places left, so the order of the calls matters:
    // background and text colour take %1 and %2, the border width %3, then the border and disabled
    // colours %4 and %5.
    button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px 14px; border-radius: 10px;"
                                         " background: %1; color: %2; border: %3px solid %4; font-size: 13px; }"
                                         "QPushButton:disabled { color: %5; }")
                              .arg(playing ? tavrixCssRgba(p.primary, 0.16) : tavrixCssRgba(p.pageBackground, 0.6),
                                   p.mainText.name())
                              .arg(playing ? 3 : 1)
                              .arg(playing ? p.primary.name() : tavrixCssRgba(p.secondaryText, 0.4), p.secondaryText.name()));
}

// Runs at each change of the session and reads everything afresh, so no widget depends on what it
// showed before.
void ToneAbPanel::rebuild() {
    if (!session_) return;
    const bool amps = session_->a().kind == ToneFileKind::nam;
    title_->setText(amps ? QStringLiteral("COMPARAÇÃO A/B · AMPS") : QStringLiteral("COMPARAÇÃO A/B · GABINETES"));
    {
        // Without the blocker, setting the switch could call setBlind again from inside the
        // refresh that setBlind caused.
        const QSignalBlocker block(blind_);
        blind_->setOn(session_->blind());
    }
    // A blind test needs two sides, so the switch waits for a B.
    blind_->setEnabled(session_->b().has_value());
    reveal_->setVisible(session_->blind() && !session_->revealed());
    fillSide(a_, ToneAbSide::a);
    fillSide(b_, ToneAbSide::b);

    const bool none = session_->candidates().empty();
    picker_->setVisible(!none);
    noCandidates_->setVisible(none);
    {
        // Clearing and refilling moves the current index several times; the blocker keeps those
        // steps from listeners.
        const QSignalBlocker block(picker_);
        picker_->clear();
        for (const auto& c : session_->candidates()) {
            picker_->addItem(QString::fromStdString(c.displayName), QString::fromStdString(c.id));
        }
        // Index -1 brings the placeholder back. That happens with no B, and also when B's id is
        // not among the candidates, as findData then answers -1.
        picker_->setCurrentIndex(session_->b() ? picker_->findData(QString::fromStdString(session_->b()->id)) : -1);
    }
    const bool matched = session_->levelMatched();
    levelIcon_->setPixmap(tavrixStatusIconPixmap(matched ? TavrixStatusIcon::checkCircle : TavrixStatusIcon::warning,
                                                 matched ? toneGreen() : toneAmber(), 16, devicePixelRatioF()));
    level_->setText(session_->levelNote());
    error_->setText(session_->error().value_or(QString()));
    error_->setVisible(session_->error().has_value());
}

// Focus is taken at each showing, so the keys work without a click on the panel first.
void ToneAbPanel::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

void ToneAbPanel::keyPressEvent(QKeyEvent* event) {
    // A held key repeats its press; passing repeats on means that holding Space switches sides
    // once rather than flickering between them.
    if (!session_ || event->isAutoRepeat()) return QFrame::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Space:
        // Without a B, Space does nothing but is still accepted, so it does not reach the page
        // under the panel.
        if (session_->b()) session_->toggle();
        return event->accept();
    case Qt::Key_A:
        session_->play(ToneAbSide::a);
        return event->accept();
    case Qt::Key_B:
        // Unlike Space, B with nothing chosen is ignored, which lets the parent widget have the
        // key.
        if (!session_->b()) return event->ignore();
        session_->play(ToneAbSide::b);
        return event->accept();
    case Qt::Key_Escape:
        // Closes the comparison as its own close button does, not the page under it.
        if (leave_) leave_();
        return event->accept();
    default: return QFrame::keyPressEvent(event);
    }
}

}  // namespace tavrix
