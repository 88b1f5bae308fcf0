/*
 * Draws the musician's picture, name and check-up state, and opens the dialogs that change the
 * first two. Changes travel in a circle: a dialog writes to the name or photo provider, the watch
 * on that provider calls retranslate(), and that reads the values again and hands them to the
 * avatar, the name button and the pill. The dialogs therefore never touch the header's widgets
 * themselves. They are opened without blocking, so their handlers hold the header through a
 * QPointer and test it before use.
 */
#include "features/profile/presentation/profile_header.h"

#include "design_system/tavrix_accessible.h"
#include "design_system/tavrix_brand_mark.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_sheet.h"
#include "design_system/tavrix_theme.h"
#include "features/profile/application/tavrix_checkup_providers.h"
#include "features/profile/application/tavrix_profile_providers.h"
#include "l10n/tavrix_locale_providers.h"
#include "page_kit/profile_texts.h"
#include "page_kit/profile_widgets.h"

#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace tavrix {

// The chooser is a replaceable function inside the provided value, so pickPhoto() does not depend
// on a real dialog. The default blocks until the user is done and returns an empty string on
// cancel.
const Provider<ProfilePhotoPicker> profilePhotoPickerProvider(
    "profilePhotoPickerProvider", ProviderLifetime::keepAlive, [](ProviderRef&) {
        auto picker = std::make_shared<ProfilePhotoPicker>();
        picker->pick = [](QWidget* parent) {
            return QFileDialog::getOpenFileName(parent, QStringLiteral("Escolher foto ou logo"), QString(),
                                                QStringLiteral("Imagens (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"));
        };
        return picker;
    });

ProfileAvatar::ProfileAvatar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("profileAvatar"));
    // The picture circle takes the 56 pixels at the top left; the rest leaves room for the badge,
    // which reaches past the circle.
    setFixedSize(64, 64);
    setCursor(Qt::PointingHandCursor);
}

// Keeps what paintEvent() needs. The initial is worked out even when there is a photo, because it
// is the fallback if the file cannot be decoded: "  ana" gives "A", and a blank name gives "?".
void ProfileAvatar::present(const QString& name, const std::optional<QString>& photoPath) {
    const QString trimmed = name.trimmed();
    initial_ = trimmed.isEmpty() ? QStringLiteral("?") : trimmed.left(1).toUpper();
    // Cleared first, because without a path nothing is loaded and the former photo would otherwise
    // stay.
    image_ = QPixmap();
    if (photoPath) image_.load(*photoPath);  // a file that does not decode shows the initial
    // What it opens, with or without a photo: the initial drawn in its place is no name.
    setAccessibleName(QStringLiteral("Foto do perfil"));
    update();
}

void ProfileAvatar::paintEvent(QPaintEvent*) {
    const auto& palette = TavrixTheme::dark().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0, 0, 56, 56);
    QPainterPath clip;
    clip.addEllipse(circle);
    if (!image_.isNull()) {
        // The clip must end before the badge is drawn: the badge runs from 40 to 62, beyond the
        // circle's edge at 56, and would be cut off. restore() lifts it.
        painter.save();
        painter.setClipPath(clip);
        // Expanding makes the shorter side 56 and lets the longer one overflow. A 400 by 200 photo
        // becomes 112 by 56 and is drawn at x = (56 - 112) / 2 = -28, so its middle part fills the
        // circle.
        const QPixmap scaled = image_.scaled(56, 56, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawPixmap(QPointF((56 - scaled.width()) / 2.0, (56 - scaled.height()) / 2.0), scaled);
        painter.restore();
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.primary);
        painter.drawEllipse(circle);
        QFont font = painter.font();
        font.setPixelSize(24);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(palette.onPrimary);
        painter.drawText(circle, Qt::AlignCenter, initial_);
    }
    // With its 2 pixel pen the badge ends at 63, just inside the 64 pixel widget. The pen has the
    // page's background colour, so a ring appears to separate the badge from the picture.
    const QRectF badge(40, 40, 22, 22);
    painter.setPen(QPen(palette.pageBackground, 2));
    painter.setBrush(palette.surface);
    painter.drawEllipse(badge);
    painter.setPen(QPen(palette.mainText, 1.4));
    painter.setBrush(Qt::NoBrush);
    // The camera is drawn around the badge's centre at x = 51: a rounded body from 45 to 57, a
    // lens, and three strokes for the hump on top.
    painter.drawRoundedRect(QRectF(45, 47, 12, 9), 2, 2);
    painter.drawEllipse(QPointF(51, 51.5), 2.4, 2.4);
    painter.drawLine(QPointF(48.5, 47), QPointF(49.5, 45.5));
    painter.drawLine(QPointF(49.5, 45.5), QPointF(52.5, 45.5));
    painter.drawLine(QPointF(52.5, 45.5), QPointF(53.5, 47));
}

void ProfileAvatar::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the widget emits nothing, so a press can be called off by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

ProfileHeader::ProfileHeader(ProviderContainer& container, QWidget* parent) : QWidget(parent), container_(container) {
    setObjectName(QStringLiteral("profileHeader"));
    const auto& palette = TavrixTheme::dark().palette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* brand = new TavrixBrandMark(26, this);
    column->addWidget(brand, 0, Qt::AlignHCenter);
    auto* line = new QHBoxLayout;
    line->setSpacing(16);
    avatar_ = new ProfileAvatar(this);
    connect(avatar_, &ProfileAvatar::clicked, this, [this] { openPhotoOptions(); });
    avatar_->setAccessibleName(QStringLiteral("Foto do perfil"));
    tavrixReadAsButton(avatar_, [this] { openPhotoOptions(); });
    line->addWidget(avatar_, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    name_ = new QPushButton(this);
    name_->setObjectName(QStringLiteral("profileName"));
    name_->setFlat(true);
    name_->setCursor(Qt::PointingHandCursor);
    name_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; background: transparent;"
                                        " color: %1; font-size: 24px; font-weight: 800; }")
                             .arg(palette.mainText.name()));
    connect(name_, &QPushButton::clicked, this, [this] { openEditName(); });
    words->addWidget(name_);
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName(QStringLiteral("profileSubtitle"));
    TavrixTheme::setTextRole(subtitle_, TavrixTextRole::bodyMedium);
    words->addWidget(subtitle_);
    pill_ = new QLabel(this);
    pill_->setObjectName(QStringLiteral("profilePill"));
    words->addWidget(pill_, 0, Qt::AlignLeft);
    line->addLayout(words, 1);
    column->addLayout(line);

    // Four sources feed one refresh, since retranslate() reads them all again whichever changed.
    // The watches come after the widgets exist, because retranslate() uses them without a null
    // test.
    stringsWatch_ = container_.watch(tavrixStringsProvider, [this] { retranslate(); });
    nameWatch_ = container_.watch(tavrixMusicianNameProvider, [this] { retranslate(); });
    photoWatch_ = container_.watch(tavrixMusicianPhotoProvider, [this] { retranslate(); });
    reportWatch_ = tavrixWatchCheckupReport(container_, [this] { retranslate(); });
    retranslate();
}

void ProfileHeader::retranslate() {
    const auto strings = container_.read(tavrixStringsProvider);
    const auto& texts = tavrixProfileTexts(strings->locale());
    const QString name = container_.read(tavrixMusicianNameProvider)->state();
    const auto photo = container_.read(tavrixMusicianPhotoProvider)->state();
    avatar_->present(name, photo);
    // The width kept for the name is the header's width less 120, and at least 120: 500 gives 380,
    // while 200 would give 80 and is raised to 120. The pencil is added after eliding, so
    // shortening a long name never removes it, and the full name stays in the tooltip and the
    // accessible name.
    const int room = std::max(120, width() - 120);
    name_->setText(name_->fontMetrics().elidedText(name, Qt::ElideRight, room) + QStringLiteral("  ✎"));
    name_->setAccessibleName(name);
    name_->setToolTip(name);
    profileSetText(subtitle_, texts.subtitle);

    const auto report = tavrixCheckupReportOrFailure(container_);
    // Starts out as the failure look. A report that is neither loading nor has a value passes both
    // branches below and keeps this red and the problem text.
    QColor colour(0xFF, 0x4D, 0x4D);
    QString word = texts.pillProblem;
    if (report->loading()) {
        colour = QColor(211, 211, 211, 64);
        word = kTavrixWaiting;
    } else if (report->value) {
        const auto overall = report->value->overall();
        colour = tavrixCheckupColour(overall);
        word = overall == TavrixCheckupStatus::ok        ? texts.pillReady
               : overall == TavrixCheckupStatus::warning ? texts.pillAttention
                                                         : texts.pillProblem;
    }
    pill_->setText(QStringLiteral("●  ") + word);
    pill_->setAccessibleName(word);
    // The property keeps the alpha as well, so the loading grey reads "#40d3d3d3" (64 is 0x40, 211
    // is 0xd3).
    pill_->setProperty("pillColour", colour.name(QColor::HexArgb));
    // The alpha is dropped here because the style sets its own opacity, 12% for the fill and 40%
    // for the border. While loading, the text takes a fixed translucent grey instead of the solid
    // colour.
    const QColor solid(colour.red(), colour.green(), colour.blue());
    pill_->setStyleSheet(QStringLiteral("#profilePill { color: %1; background: %2; border: 1px solid %3; border-radius: 12px;"
                                        " padding: 3px 12px; font-size: 12px; font-weight: 700; letter-spacing: 1.5px; }")
                             .arg(report->loading() ? QStringLiteral("rgba(211, 211, 211, 0.6)") : solid.name(),
                                  tavrixCssRgba(solid, 0.12), tavrixCssRgba(solid, 0.4)));
}

// Returns as soon as the dialog is open. The dialog deletes itself when closed, so the returned
// pointer must not be kept beyond that.
QDialog* ProfileHeader::openEditName() {
    const auto strings = container_.read(tavrixStringsProvider);
    const auto& texts = tavrixProfileTexts(strings->locale());
    const auto& palette = TavrixTheme::dark().palette();
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("editNameDialog"));
    dialog->setWindowTitle(texts.editNameTitle);
    dialog->setMinimumWidth(420);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto* heading = new QLabel(dialog);
    profileSetText(heading, texts.editNameTitle);
    TavrixTheme::setTextRole(heading, TavrixTextRole::labelLarge);
    layout->addWidget(heading);
    auto* field = new QLineEdit(container_.read(tavrixMusicianNameProvider)->state(), dialog);
    field->setObjectName(QStringLiteral("editNameField"));
    field->setPlaceholderText(texts.editNameHint);
    field->setAccessibleName(texts.editNameHint);
    field->setMinimumHeight(36);
    layout->addWidget(field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(dialog);
    cancel->setObjectName(QStringLiteral("editNameCancel"));
    profileSetText(cancel, texts.cancel);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // one of them. With this off on both, Enter in the field acts only through returnPressed.
    cancel->setAutoDefault(false);
    cancel->setStyleSheet(tavrixAccentTextButtonStyle(palette.mainText));
    auto* save = new QPushButton(dialog);
    save->setObjectName(QStringLiteral("editNameSave"));
    profileSetText(save, texts.save);
    save->setAutoDefault(false);
    save->setStyleSheet(tavrixAccentFilledButtonStyle(palette.primary));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<ProfileHeader> self(this);
    // Shared by the button and the Enter key. The text is copied before accept() closes the
    // dialog, so the field is not needed afterwards, and the header is tested because it may be
    // gone by then. The name is passed on exactly as typed.
    auto submit = [self, dialog, field] {
        const QString text = field->text();
        dialog->accept();
        if (self) self->container_.read(tavrixMusicianNameProvider)->setName(text);
    };
    connect(save, &QPushButton::clicked, dialog, submit);
    connect(field, &QLineEdit::returnPressed, dialog, submit);
    dialog->open();
    field->setFocus();
    // With the old name selected, typing replaces it straight away.
    field->selectAll();
    return dialog;
}

QDialog* ProfileHeader::openPhotoOptions() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("photoOptions"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(4);
    const auto& palette = TavrixTheme::dark().palette();
    // Adds one full-width row to the column and returns its button. The callers then replace the
    // accessible name with the words alone, so that the pictogram is not read out.
    auto row = [&](const QString& name, const QString& text) {
        auto* button = new QPushButton(text, content);
        button->setObjectName(name);
        button->setAccessibleName(text);
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(48);
        button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 0 8px; color: %1;"
                                             " font-size: 15px; background: transparent; }"
                                             "QPushButton:hover { background: rgba(255, 255, 255, 0.06); }")
                                  .arg(palette.mainText.name()));
        column->addWidget(button);
        return button;
    };
    auto* pick = row(QStringLiteral("photoPick"), QStringLiteral("🖼  Escolher foto ou logo"));
    pick->setAccessibleName(QStringLiteral("Escolher foto ou logo"));
    QPushButton* remove = nullptr;
    // The stored path decides, not the picture drawn, so a photo that fails to decode can still be
    // removed. The choice is made once, when the sheet opens.
    if (container_.read(tavrixMusicianPhotoProvider)->state()) {
        remove = row(QStringLiteral("photoRemove"), QStringLiteral("🗑  Remover foto"));
        remove->setAccessibleName(QStringLiteral("Remover foto"));
    }
    QDialog* sheet = openTavrixSheet(this, content, 0, {});
    QPointer<ProfileHeader> self(this);
    // The sheet is closed before the chooser opens, so the two are not stacked. As the sheet is
    // the connection's context, the handler cannot run after it is destroyed.
    connect(pick, &QPushButton::clicked, sheet, [sheet, self] {
        sheet->close();
        if (self) self->pickPhoto();
    });
    if (remove) {
        connect(remove, &QPushButton::clicked, sheet, [sheet, self] {
            sheet->close();
            if (self) self->container_.read(tavrixMusicianPhotoProvider)->removePhoto();
        });
    }
    return sheet;
}

void ProfileHeader::pickPhoto() {
    const auto picker = container_.read(profilePhotoPickerProvider);
    // An unset function counts the same as a cancelled choice: the path is empty and nothing
    // changes.
    const QString path = picker->pick ? picker->pick(this) : QString();
    if (path.isEmpty()) return;
    QString error;
    // Success needs no step here, as the photo watch brings the new picture to the avatar. On
    // failure the text filled into `error` goes out with the notice.
    if (!container_.read(tavrixMusicianPhotoProvider)->setPhoto(path, &error)) {
        emit notice(QStringLiteral("Não foi possível salvar a foto: ") + error);
    }
}

}  // namespace tavrix
