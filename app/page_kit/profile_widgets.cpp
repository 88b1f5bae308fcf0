/*
 * Supplies the small building blocks of the profile pages: colours and words for a check-up
 * status, two kinds of modal dialog, a section title and two button styles. Both dialogs start
 * from one private frame that lays out heading, body and an empty button row; the public functions
 * add their buttons, connect them and open the dialog without blocking. Results therefore come
 * back through signals after the function has returned. Labels and dialog buttons get their
 * wording through profileSetText, which keeps the visible text and the screen reader's text equal.
 */
#include "page_kit/profile_widgets.h"

#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace tavrix {

// The error case leaves the switch and shares the final return with a value outside the enum, so
// an unknown status shows red and not a reassuring green. Without a default label a compiler can
// warn when a new status is left out here.
QColor tavrixCheckupColour(TavrixCheckupStatus status) {
    switch (status) {
    case TavrixCheckupStatus::ok:
        return QColor(0x3D, 0xDC, 0x84);
    case TavrixCheckupStatus::warning:
        return QColor(0xFF, 0xC5, 0x3D);
    case TavrixCheckupStatus::error:
        break;
    }
    return QColor(0xFF, 0x4D, 0x4D);
}

// Follows the same pattern as the colour: an unknown status reads as "Problema", so word and
// colour agree. The two switches have to be changed together.
QString tavrixCheckupStatusWord(TavrixCheckupStatus status) {
    switch (status) {
    case TavrixCheckupStatus::ok:
        return QStringLiteral("OK");
    case TavrixCheckupStatus::warning:
        return QString::fromUtf8("Atenção");
    case TavrixCheckupStatus::error:
        break;
    }
    return QStringLiteral("Problema");
}

namespace {

// Builds the shared part of both dialogs and returns it unopened. The caller receives the button
// row through `buttons`, which must not be null, and adds its buttons to it before calling open.
QDialog* profileDialogFrame(QWidget* parent, const QString& name, const QString& title, const QString& body,
                            QHBoxLayout** buttons) {
    auto* dialog = new QDialog(parent);
    // The dialog frees itself once closed, so a caller that keeps the returned pointer beyond that
    // moment needs a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(440);
    // A panel of its own: on the page's background the dialog had no visible edge.
    const auto& palette = TavrixTheme::dark().palette();
    // The #name selector limits background and border to the dialog itself; a bare rule would pass
    // the border on to the labels inside. The name ends up in the style sheet, so it has to be a
    // plain identifier without spaces or punctuation.
    dialog->setStyleSheet(QStringLiteral("QDialog#%1 { background: %2; border: 1px solid %3; }")
                              .arg(name, palette.surface.name(), tavrixCssRgba(palette.secondaryText, 0.35)));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto* heading = new QLabel(dialog);
    heading->setObjectName(name + QStringLiteral("Title"));
    heading->setWordWrap(true);
    profileSetText(heading, title);
    TavrixTheme::setTextRole(heading, TavrixTextRole::labelLarge);
    layout->addWidget(heading);
    auto* text = new QLabel(dialog);
    text->setObjectName(name + QStringLiteral("Body"));
    text->setWordWrap(true);
    profileSetText(text, body);
    TavrixTheme::setTextRole(text, TavrixTextRole::bodyMedium);
    layout->addWidget(text);
    *buttons = new QHBoxLayout;
    (*buttons)->addStretch(1);
    // Adding the row to the main layout gives it an owner. The stretch already in it pushes
    // buttons added later to the right edge.
    layout->addLayout(*buttons);
    return dialog;
}

}  // namespace

// The answer starts as no and turns to yes in one place, the confirm button's handler. Every way
// of closing then ends in the finished signal, where `done` receives whatever the answer is by
// then.
QDialog* openProfileConfirmDialog(QWidget* parent, const QString& name, const QString& title, const QString& body,
                                  const QString& cancel, const QString& confirm, std::function<void(bool)> done) {
    QHBoxLayout* buttons = nullptr;
    QDialog* dialog = profileDialogFrame(parent, name, title, body, &buttons);
    const auto& palette = TavrixTheme::dark().palette();
    auto* no = new QPushButton(dialog);
    no->setObjectName(name + QStringLiteral("Cancel"));
    profileSetText(no, cancel);
    // In a QDialog, push buttons are auto-default unless told otherwise, and Enter would then
    // press one of them. Switching this off for both buttons keeps a stray Enter from answering
    // the question.
    no->setAutoDefault(false);
    no->setStyleSheet(tavrixAccentTextButtonStyle(palette.mainText));
    auto* yes = new QPushButton(dialog);
    yes->setObjectName(name + QStringLiteral("Confirm"));
    profileSetText(yes, confirm);
    yes->setAutoDefault(false);
    yes->setStyleSheet(tavrixAccentFilledButtonStyle(palette.primary));
    buttons->addWidget(no);
    buttons->addWidget(yes);
    // The flag is shared by two handlers that run after this function has returned, so it can't be
    // a local variable; the last handler to go frees it.
    auto answer = std::make_shared<bool>(false);
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    // The flag has to be set before accept, because accept emits finished at once and the handler
    // below reads the flag there. In the other order a confirmed question would report no.
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog, answer] {
        *answer = true;
        dialog->accept();
    });
    // finished follows accept, reject, Escape and the window's close button alike, so dismissing
    // the dialog reports false without a handler of its own. An empty `done` is allowed and
    // skipped.
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, done = std::move(done)](int) {
        if (done) done(*answer);
    });
    // open shows the dialog as modal and returns immediately, so the caller carries on while the
    // question is still on screen.
    dialog->open();
    return dialog;
}

// Reports nothing back, as there is nothing to choose. Its single button keeps the auto-default
// behaviour of a dialog button, so Enter closes the message, unlike in the confirm dialog.
QDialog* openProfileMessageDialog(QWidget* parent, const QString& name, const QString& title, const QString& body,
                                  const QString& close) {
    QHBoxLayout* buttons = nullptr;
    QDialog* dialog = profileDialogFrame(parent, name, title, body, &buttons);
    auto* ok = new QPushButton(dialog);
    ok->setObjectName(name + QStringLiteral("Close"));
    profileSetText(ok, close);
    ok->setStyleSheet(tavrixAccentTextButtonStyle(TavrixTheme::dark().palette().primary));
    buttons->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->open();
    return dialog;
}

// Returns the label without text; the caller sets it through profileSetText.
QLabel* profileSectionTitle(QWidget* parent, const QString& objectName) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    TavrixTheme::setTextRole(label, TavrixTextRole::labelLarge);
    // The font is read back after the role has been applied, so bold and spacing are added to the
    // font the label has by then. The spacing is absolute, 1.5 pixels between letters at whatever
    // font size.
    QFont font = label->font();
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    label->setFont(font);
    return label;
}

// The button comes back without text or accessible name; the caller sets both with profileSetText.
// It has a minimum height of 44 and may grow with its layout.
QPushButton* profileFilledButton(QWidget* parent, const QString& objectName, const QColor& colour) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(44);
    button->setStyleSheet(tavrixAccentFilledButtonStyle(colour));
    return button;
}

// Matches the filled button in size and cursor, so the two can stand side by side without a step
// in height.
QPushButton* profileOutlinedButton(QWidget* parent, const QString& objectName, const QColor& colour) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(44);
    button->setStyleSheet(tavrixOutlinedButtonStyle(colour));
    return button;
}

// An explicit accessible name takes the place of the visible text for a screen reader. Once it is
// set, a later plain setText would leave the old words being read out, so changes have to come
// through here too.
void profileSetText(QLabel* label, const QString& text) {
    label->setText(text);
    label->setAccessibleName(text);
}

void profileSetText(QPushButton* button, const QString& text) {
    button->setText(text);
    button->setAccessibleName(text);
}

}  // namespace tavrix
