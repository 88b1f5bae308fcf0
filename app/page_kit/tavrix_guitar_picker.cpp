/*
 * Shows a panel that edits guitar settings in place and recreates its body after each change
 * instead of updating controls one by one. A control calls a setter, the setter goes through
 * `set`, and `set` writes the settings, rebuilds the body from them and then runs the owner's
 * callback. Photo changes arrive through `fileChanged` and rebuild the body without that callback,
 * since the photo is not part of the settings. A resize rebuilds only when `layoutKey` gives a
 * different string, so that function and `rebuild` must keep the same breakpoints. The header and
 * the notice sit outside the body and survive a rebuild.
 */
#include "page_kit/tavrix_guitar_picker.h"

#include "design_system/tavrix_accessible_slider.h"
#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_sheet.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_wheel_guard.h"
#include "page_kit/tavrix_guitar_drawing.h"
#include "page_kit/tavrix_guitar_photo.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tavrix {

namespace {

// A gallery card: the art, the short name and the subtitle; highlighted when selected.
class GalleryCard : public QAbstractButton {
public:
    // `selected` and `position` are fixed at construction. A card is never updated; a new choice
    // shows because the picker's rebuild makes new cards.
    GalleryCard(const std::shared_ptr<TavrixMyGuitarPhoto>& photo, int id, bool selected, std::optional<int> position,
                QWidget* parent)
        : QAbstractButton(parent), selected_(selected) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        const auto& look = tavrixGuitarLookOf(id);
        setAccessibleName(look.shortName);
        setObjectName(QStringLiteral("guitarCard%1").arg(id));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(10, 8, 10, 8);
        column->setSpacing(4);
        auto* art = new TavrixGuitarArt(photo, this);
        // An unselected card gets no position, because the stored position belongs to the selected
        // model and would mean nothing on another one.
        art->present(id, selected ? position : std::nullopt);
        column->addWidget(art, 1);
        auto* name = new QLabel(look.shortName, this);
        TavrixTheme::setTextRole(name, TavrixTextRole::labelLarge);
        // The labels cover part of the button. Letting the mouse through makes a click on the text
        // count as a click on the card.
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(name);
        auto* sub = new QLabel(look.subtitle, this);
        sub->setStyleSheet(QStringLiteral("color: #8A93A6; font-size: 11px;"));
        sub->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(sub);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(selected_ ? QColor(kTavrixGuitarAmber.red(), kTavrixGuitarAmber.green(), kTavrixGuitarAmber.blue(), 36)
                             : QColor(0x16, 0x1B, 0x24));
        p.setPen(QPen(selected_ ? kTavrixGuitarAmber : QColor(0x2A, 0x31, 0x40), selected_ ? 2 : 1));
        // A pen is drawn half on each side of its path, so the 2 px border of a selected card
        // needs this 1 px inset to avoid being cut off at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    }

private:
    bool selected_;
};

// The caller places the label in a layout; `parent` owns it, so titles made on the detail pane go
// away with the old body.
QLabel* sectionTitle(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    TavrixTheme::setTextRole(l, TavrixTextRole::labelLarge);
    l->setStyleSheet(QStringLiteral("color: #E0B252; letter-spacing: 1px; padding-top: 6px;"));
    return l;
}

}  // namespace

// `settings` is kept by reference and written directly, so it must outlive the picker. The photo
// is shared and stays alive as long as the picker does. `changed` may be empty.
TavrixGuitarPicker::TavrixGuitarPicker(std::shared_ptr<TavrixMyGuitarPhoto> photo, TavrixGuitarSettings& settings,
                                       std::function<void()> changed, QWidget* parent)
    : QWidget(parent), photo_(std::move(photo)), settings_(settings), changed_(std::move(changed)) {
    setObjectName(QStringLiteral("guitarPicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 4, 20, 16);
    column->setSpacing(10);
    // The width decides the layout, so the content never forces a wider sheet.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("GUITARRA"), this);
    TavrixTheme::setTextRole(title, TavrixTextRole::headlineMedium);
    header->addWidget(title);
    auto* hint = new QLabel(QStringLiteral("fica salva neste preset"), this);
    hint->setStyleSheet(QStringLiteral("color: #8A93A6;"));
    header->addWidget(hint, 1, Qt::AlignBottom);
    auto* close = new QPushButton(QStringLiteral("\u2715"), this);
    close->setObjectName(QStringLiteral("guitarPickerClose"));
    close->setToolTip(QStringLiteral("Fechar"));
    close->setAccessibleName(QStringLiteral("Fechar"));
    close->setFixedSize(36, 36);
    header->addWidget(close);
    // The picker does not close anything itself; `showTavrixGuitarPicker` ties this signal to the
    // dialog.
    connect(close, &QPushButton::clicked, this, &TavrixGuitarPicker::closeRequested);
    column->addLayout(header);
    auto* notice = new TavrixNotice(this);
    notice->setObjectName(QStringLiteral("guitarPickerMessage"));
    // Kept in the outer column so that a message survives a rebuild. The body is inserted at index
    // 1, which pushes the notice below it.
    column->addWidget(notice);
    // Picking and resetting do not rebuild directly; the new picture reaches the cards and the
    // detail pane through this signal.
    connect(photo_.get(), &TavrixMyGuitarPhoto::fileChanged, this, [this] { rebuild(); });
    // Has to come after the column is set as the layout and the header is in it, because `rebuild`
    // inserts the body into that layout at index 1.
    rebuild();
}

void TavrixGuitarPicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Rebuilt only when the width crosses a breakpoint; rebuilding at every pixel would let a
    // scroll bar that comes and goes with the new content resize it again, without end.
    if (layoutKey(event->size().width()) != builtKey_) {
        rebuild();
    } else if (galleryHost_) {
        // Same layout, so the cards stay and only the gallery's share of the width follows. The
        // pointer is null in strip mode, where the gallery has no fixed share.
        galleryHost_->setFixedWidth(galleryWidthFor(event->size().width()));
    }
}

// The gallery takes 42 % of the width, rounded down, up to 560 px: 420 at a width of 1000, and the
// cap from 1334 on.
int TavrixGuitarPicker::galleryWidthFor(int width) { return std::min(560, static_cast<int>(width * 0.42)); }

// Two widths with the same key can share one built body. With five positions, a width of 1000
// gives a gallery of 420 and a pane of 1000 - 420 - 14 = 566, so the key is "1/3/1/1": grid, three
// buttons per row, knobs side by side, taller cards. The model's position count takes part too, so
// the key must be taken again after a model change. Any new breakpoint in `rebuild` has to be
// added here, or crossing it will not rebuild.
QString TavrixGuitarPicker::layoutKey(int width) const {
    const bool grid = width >= 900;
    const int pane = grid ? width - galleryWidthFor(width) - 14 : width;
    const int n = static_cast<int>(tavrixGuitarModelById(settings_.model).positions.size());
    const int perRow = pane >= 640 ? (n <= 5 ? n : 4) : pane >= 420 ? 3 : 2;
    return QStringLiteral("%1/%2/%3/%4").arg(grid).arg(perRow).arg(pane >= 520).arg(width >= 500);
}

// The order matters: the body is built from the settings, so the change comes first, and the
// callback runs last, when settings and view agree. It rebuilds and notifies even if the change
// stored the same value.
void TavrixGuitarPicker::set(const std::function<void()>& change) {
    change();
    rebuild();
    if (changed_) changed_();
}

// Goes through `tavrixGuitarSelectModel` instead of assigning `model`, unlike the plain fields
// below.
void TavrixGuitarPicker::selectModel(int id) { set([&] { tavrixGuitarSelectModel(settings_, id); }); }
// Positions count from 1. The number is stored as given; `rebuild` limits it to the model's range
// for the drawing and the description.
void TavrixGuitarPicker::setPosition(int position) { set([&] { settings_.position = position; }); }
// The value passes through `tavrixGuitarSnapKnob` before it is stored, so the minus and plus
// buttons can simply hand over the old value less or more 0.5.
void TavrixGuitarPicker::setVolume(double value) { set([&] { settings_.volume = tavrixGuitarSnapKnob(value); }); }
void TavrixGuitarPicker::setTone(double value) { set([&] { settings_.tone = tavrixGuitarSnapKnob(value); }); }
void TavrixGuitarPicker::setPiezoFx(bool on) { set([&] { settings_.piezoFx = on; }); }

// A cancelled choice returns false and needs no handling here. A failure is caught at this point
// because the call comes from a button's click, and an exception must not travel through Qt's
// signal delivery.
void TavrixGuitarPicker::pickPhoto() {
    try {
        photo_->pick();
    } catch (const std::exception& e) {
        lastMessage_ = QStringLiteral("Não foi possível usar a imagem: ") + QString::fromUtf8(e.what());
        // Found by the object name given in the constructor; the two strings must stay equal or
        // the message is only kept in `lastMessage_`.
        if (auto* notice = findChild<TavrixNotice*>(QStringLiteral("guitarPickerMessage"))) notice->showFor(lastMessage_);
    }
}

void TavrixGuitarPicker::resetPhoto() { photo_->reset(); }

void TavrixGuitarPicker::rebuild() {
    // The old body goes on the next turn: a control of it may be the sender of this change.
    if (body_) {
        // Hidden at once so that the old body takes no room in the column beside the new one until
        // it is deleted.
        body_->hide();
        body_->deleteLater();
    }
    const int width = std::max(1, this->width());
    // Taken on each rebuild, not just on a resize, because the selected model may now have another
    // number of positions.
    builtKey_ = layoutKey(this->width());
    grid_ = this->width() >= 900;
    // The old gallery goes with the old body. Clearing the pointer keeps `resizeEvent` off it, and
    // it stays null when the strip is built.
    galleryHost_ = nullptr;
    auto* body = new QWidget(this);
    body_ = body;
    // Both arms are cast to the common base so the rest can add widgets without caring about the
    // direction: side by side in the grid layout, stacked otherwise.
    auto* outer = grid_ ? static_cast<QBoxLayout*>(new QHBoxLayout(body)) : static_cast<QBoxLayout*>(new QVBoxLayout(body));
    outer->setContentsMargins(0, 0, 0, 0);
    // The 14 px gap is subtracted again in `paneWidth` and in `layoutKey`; change the three
    // together.
    outer->setSpacing(14);

    const auto& models = tavrixGuitarModels();
    // Gallery.
    const int galleryWidth = grid_ ? galleryWidthFor(this->width()) : width;
    auto* galleryHost = new QWidget(body);
    if (grid_) {
        auto* g = new QGridLayout(galleryHost);
        g->setContentsMargins(0, 0, 0, 0);
        g->setSpacing(8);
        for (size_t i = 0; i < models.size(); ++i) {
            auto* card = new GalleryCard(photo_, models[i].id, models[i].id == settings_.model, settings_.position, galleryHost);
            card->setMinimumHeight(120);
            const int id = models[i].id;
            connect(card, &QAbstractButton::clicked, this, [this, id] { selectModel(id); });
            // Two cards per row: index 3 lands in row 1, column 1.
            g->addWidget(card, static_cast<int>(i) / 2, static_cast<int>(i) % 2);
        }
        galleryHost->setFixedWidth(galleryWidth);
        galleryHost_ = galleryHost;
        outer->addWidget(galleryHost, 0, Qt::AlignTop);
    } else {
        auto* strip = new QScrollArea(body);
        strip->setFrameShape(QFrame::NoFrame);
        strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The host fills the strip when there is room. The fixed card widths keep it from
        // shrinking below their sum, so a narrow window scrolls sideways.
        strip->setWidgetResizable(true);
        auto* row = new QHBoxLayout(galleryHost);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // This height changes at 500, which is the last part of the layout key.
        const int cardHeight = this->width() >= 500 ? 150 : 132;
        for (const auto& m : models) {
            auto* card = new GalleryCard(photo_, m.id, m.id == settings_.model, settings_.position, galleryHost);
            card->setFixedSize(190, cardHeight);
            const int id = m.id;
            connect(card, &QAbstractButton::clicked, this, [this, id] { selectModel(id); });
            row->addWidget(card);
        }
        strip->setWidget(galleryHost);
        // The extra 18 px leave space below the cards for the horizontal scroll bar, since
        // vertical scrolling is switched off.
        strip->setFixedHeight(cardHeight + 18);
        outer->addWidget(strip);
    }

    // Detail pane.
    const int paneWidth = grid_ ? width - galleryWidth - 14 : width;
    auto* pane = new QWidget(body);
    auto* detail = new QVBoxLayout(pane);
    detail->setContentsMargins(0, 0, 0, 0);
    detail->setSpacing(10);
    const TavrixGuitarModel& model = tavrixGuitarModelById(settings_.model);
    const int n = static_cast<int>(model.positions.size());
    // Limits the stored position to the model's range: 7 on a five-position model becomes 5. With
    // no positions the upper bound is still 1, so the clamp stays valid.
    const int p = std::clamp(settings_.position, 1, std::max(n, 1));
    auto* name = new QLabel(model.name, pane);
    name->setObjectName(QStringLiteral("guitarPickerModelName"));
    TavrixTheme::setTextRole(name, TavrixTextRole::headlineMedium);
    detail->addWidget(name);
    auto* subtitle = new QLabel(tavrixGuitarLookOf(model.id).subtitle, pane);
    subtitle->setStyleSheet(QStringLiteral("color: #8A93A6;"));
    detail->addWidget(subtitle);
    auto* art = new TavrixGuitarArt(photo_, pane);
    art->setObjectName(QStringLiteral("guitarPickerArt"));
    art->present(model.id, model.id == 0 ? std::nullopt : std::optional<int>(p));
    // A quarter of the pane within 90 to 200 px: a pane of 566 gives 141.
    art->setMinimumHeight(std::clamp(paneWidth / 4, 90, 200));
    detail->addWidget(art);

    // Model 0 is the player's own guitar without emulation, so it offers the photo controls in
    // place of the pickup switch and knobs.
    if (model.id == 0) {
        detail->addWidget(tavrixSheetLabel(
            pane, QStringLiteral("O som da sua guitarra, sem nenhuma emulação. Use a chave, o volume e o tone dela mesma."),
            TavrixTextRole::bodyMedium));
        detail->addWidget(sectionTitle(pane, QStringLiteral("FOTO DA SUA GUITARRA")));
        auto* buttons = new QHBoxLayout;
        // Read once per rebuild; it decides the button's wording and whether a reset is offered. A
        // photo change rebuilds, so both follow.
        const bool hasPhoto = photo_->file().has_value();
        auto* choose = new QPushButton(hasPhoto ? QStringLiteral("TROCAR FOTO") : QStringLiteral("ESCOLHER FOTO NO APARELHO"), pane);
        choose->setObjectName(QStringLiteral("guitarPhotoPick"));
        choose->setAccessibleName(choose->text());
        choose->setCursor(Qt::PointingHandCursor);
        choose->setStyleSheet(tavrixOutlinedButtonStyle(kTavrixGuitarAmber));
        connect(choose, &QPushButton::clicked, this, [this] { pickPhoto(); });
        buttons->addWidget(choose);
        if (hasPhoto) {
            auto* reset = new QPushButton(QStringLiteral("USAR FOTO PADRÃO"), pane);
            reset->setObjectName(QStringLiteral("guitarPhotoReset"));
            reset->setAccessibleName(reset->text());
            reset->setCursor(Qt::PointingHandCursor);
            reset->setStyleSheet(tavrixOutlinedButtonStyle(TavrixTheme::dark().palette().secondaryText));
            connect(reset, &QPushButton::clicked, this, [this] { resetPhoto(); });
            buttons->addWidget(reset);
        }
        buttons->addStretch(1);
        detail->addLayout(buttons);
        // The folder the photo really goes to, written as this system writes paths.
        auto* where = tavrixSheetLabel(pane,
                                       QStringLiteral("A foto fica guardada em ") +
                                           QDir::toNativeSeparators(photo_->directory()) +
                                           QStringLiteral(" e continua lá se você reinstalar ou atualizar."),
                                       TavrixTextRole::bodyMedium);
        where->setObjectName(QStringLiteral("guitarPhotoFolder"));
        where->setTextFormat(Qt::PlainText);
        detail->addWidget(where);
        // This branch has no position buttons or knobs, so the layout getters report none instead
        // of the values of the previous model.
        perRow_ = 0;
        knobsSide_ = false;
    } else {
        detail->addWidget(sectionTitle(pane, QStringLiteral("CHAVE DE CAPTADORES")));
        // Same rule as in `layoutKey`. Up to five positions share one row in a wide pane, and six
        // or more are split by four. It can be 0 when the model has no positions, but then the
        // loop below never divides by it.
        perRow_ = paneWidth >= 640 ? (n <= 5 ? n : 4) : paneWidth >= 420 ? 3 : 2;
        auto* positions = new QGridLayout;
        positions->setSpacing(8);
        for (int i = 0; i < n; ++i) {
            auto* b = new QPushButton(model.positions[static_cast<size_t>(i)].label, pane);
            b->setObjectName(QStringLiteral("guitarPosition%1").arg(i + 1));
            const bool on = settings_.position == i + 1;
            b->setProperty("highlighted", on);
            b->setStyleSheet(on ? QStringLiteral("QPushButton { background: rgba(224,178,82,0.22); border: 1.5px solid #E0B252;"
                                                 " color: #E0B252; border-radius: 10px; padding: 8px; }")
                                : QStringLiteral("QPushButton { background: #161B24; border: 1px solid #2A3140;"
                                                 " color: white; border-radius: 10px; padding: 8px; }"));
            connect(b, &QPushButton::clicked, this, [this, i] { setPosition(i + 1); });
            // With four per row, the sixth button (`i` = 5) goes to row 1, column 1.
            positions->addWidget(b, i / perRow_, i % perRow_);
        }
        detail->addLayout(positions);
        // `p` is 1 even for a model without positions, so the count is checked before indexing.
        auto* description = tavrixSheetLabel(pane, n > 0 ? model.positions[static_cast<size_t>(p - 1)].description : QString(),
                                             TavrixTextRole::bodyMedium);
        description->setObjectName(QStringLiteral("guitarPositionDescription"));
        description->setStyleSheet(QStringLiteral("background: #161B24; border-radius: 10px; padding: 10px;"));
        detail->addWidget(description);
        // Only model 5 has the piezo switch. Its text states the current choice and changes
        // through the rebuild that follows a toggle.
        if (model.id == 5) {
            detail->addWidget(sectionTitle(pane, QStringLiteral("PIEZO COM EFEITOS")));
            auto* piezo = new QCheckBox(settings_.piezoFx
                                            ? QStringLiteral("SIM: o piezo passa pela EQ, chorus, delay e reverb do preset (nunca por drive ou amp).")
                                            : QStringLiteral("NÃO: o piezo sai seco, direto, como ligado na mesa."),
                                        pane);
            piezo->setObjectName(QStringLiteral("guitarPiezoSwitch"));
            // Set before the connection is made; otherwise a stored "on" would emit `toggled` here
            // and start another rebuild inside this one.
            piezo->setChecked(settings_.piezoFx);
            connect(piezo, &QCheckBox::toggled, this, [this](bool on) { setPiezoFx(on); });
            detail->addWidget(piezo);
        }
        knobsSide_ = paneWidth >= 520;
        auto* knobs = knobsSide_ ? static_cast<QBoxLayout*>(new QHBoxLayout) : static_cast<QBoxLayout*>(new QVBoxLayout);
        knobs->setSpacing(14);
        // Builds one labelled knob row. `value` is copied into the button handlers, which stays
        // correct because storing a new value rebuilds the row. `setter` is the member that stores
        // it, so both knobs share this code.
        auto knob = [&](const QString& label, double value, void (TavrixGuitarPicker::*setter)(double)) {
            auto* box = new QWidget(pane);
            // The label makes the box name unique. The children's names repeat in both boxes, so
            // look them up inside their own box.
            box->setObjectName(QStringLiteral("guitarKnob") + label);
            auto* v = new QVBoxLayout(box);
            v->setContentsMargins(0, 0, 0, 0);
            auto* top = new QHBoxLayout;
            top->addWidget(sectionTitle(box, label));
            auto* shown = new QLabel(QString::number(value, 'f', 1), box);
            shown->setObjectName(QStringLiteral("guitarKnobValue"));
            top->addWidget(shown, 0, Qt::AlignRight);
            v->addLayout(top);
            auto* row = new QHBoxLayout;
            auto* minus = new QPushButton(QStringLiteral("\u2212"), box);
            minus->setObjectName(QStringLiteral("guitarKnobMinus"));
            minus->setAccessibleName(QStringLiteral("Menos ") + label);
            minus->setFixedSize(36, 32);
            auto* slider = new QSlider(Qt::Horizontal, box);
            // A QSlider holds whole numbers, so each step stands for half a point: 0 to 20 covers
            // 0.0 to 10.0, and 7.5 is step 15.
            slider->setRange(0, 20);
            tavrixStyleSlider(slider, kTavrixGuitarAmber);
            tavrixGuardWheel(slider);
            slider->setValue(static_cast<int>(std::lround(value * 2)));
            // Read as the row shows it: the knob's name, and the number beside it.
            slider->setAccessibleName(label);
            tavrixReadSliderAs(slider, [](int position) { return position / 2.0; });
            tavrixShowSliderText(slider, shown->text());
            auto* plus = new QPushButton(QStringLiteral("+"), box);
            plus->setObjectName(QStringLiteral("guitarKnobPlus"));
            plus->setAccessibleName(QStringLiteral("Mais ") + label);
            plus->setFixedSize(36, 32);
            row->addWidget(minus);
            row->addWidget(slider, 1);
            row->addWidget(plus);
            v->addLayout(row);
            connect(minus, &QPushButton::clicked, this, [this, value, setter] { (this->*setter)(value - 0.5); });
            connect(plus, &QPushButton::clicked, this, [this, value, setter] { (this->*setter)(value + 0.5); });
            // A drag is stored once, on release. Storing while it moves would rebuild the body and
            // remove the slider being held.
            connect(slider, &QSlider::sliderReleased, this, [this, slider, setter] { (this->*setter)(slider->value() / 2.0); });
            // Covers the changes made without dragging, such as arrow keys and page steps, which
            // do not end in a release.
            connect(slider, &QSlider::actionTriggered, this, [this, slider, setter](int action) {
                if (action == QAbstractSlider::SliderMove) return;  // dragging: stored on release
                // Qt emits `actionTriggered` before the slider's value is updated, so reading it
                // now would store the old one. The queued call reads it on a later turn.
                QMetaObject::invokeMethod(this, [this, slider, setter] { (this->*setter)(slider->value() / 2.0); }, Qt::QueuedConnection);
            });
            knobs->addWidget(box, 1);
        };
        knob(QStringLiteral("VOLUME"), settings_.volume, &TavrixGuitarPicker::setVolume);
        knob(QStringLiteral("TONE"), settings_.tone, &TavrixGuitarPicker::setTone);
        detail->addLayout(knobs);
        detail->addWidget(tavrixSheetLabel(
            pane,
            QStringLiteral("Guitarras de estilo próprio TAVRIX. Emulação por resposta de frequência e nível: muda o timbre de "
                           "verdade, mas não a física das cordas."),
            TavrixTextRole::bodyMedium));
    }
    detail->addStretch(1);
    outer->addWidget(pane, 1);
    // Index 1 is right below the header, ahead of the old body and the notice. The cast relies on
    // the constructor's QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->insertWidget(1, body, 1);
    // A child created after its parent was shown starts hidden, as happens on rebuilds of an open
    // picker.
    body->show();
}

// `settings` and whatever `changed` captures must stay valid while the sheet is open, since edits
// are written as they happen. Without a `screen` the picker keeps its own width.
QDialog* showTavrixGuitarPicker(QWidget* screen, std::shared_ptr<TavrixMyGuitarPhoto> photo,
                                TavrixGuitarSettings& settings, std::function<void()> changed) {
    auto* picker = new TavrixGuitarPicker(std::move(photo), settings, std::move(changed));
    picker->setWindowTitle(QStringLiteral("GUITARRA"));
    QWidget* window = screen ? screen->window() : nullptr;
    // Sized before the sheet opens so the layout is chosen for nearly the final width: a window of
    // 1000 gives 976, already in the grid layout.
    if (window) picker->resize(window->width() - 24, picker->height());
    // Over the app's pages the sheet keeps above the navigation bar, as every sheet does.
    QDialog* sheet = openTavrixSheet(screen, picker, 0.92, {});
    QObject::connect(picker, &TavrixGuitarPicker::closeRequested, sheet, &QDialog::close);
    return sheet;
}

}  // namespace tavrix
