/*
 * Builds the modal frame and the text labels of the sheets. The content goes into a frameless
 * scroll area that fills the dialog, and the caller gets the dialog back already open.
 */
#include "features/live_deck/presentation/tavrix_sheet.h"

#include <QDialog>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavrix {

namespace {

// Matches by object name, so widgets inside the sheet don't take on this background.
const char* const kSheetStyle = "QWidget#tavrixSheet { background: #12161E; border-top-left-radius: 16px;"
                                " border-top-right-radius: 16px; }";

}  // namespace

QDialog* openTavrixSheet(QWidget* parent, QWidget* content, double heightShare, std::function<void()> closed) {
    auto* sheet = new QDialog(parent);
    // The dialog frees itself on closing, and the content with it, so a caller must not keep the
    // returned pointer past that.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setObjectName(QStringLiteral("tavrixSheet"));
    sheet->setStyleSheet(QString::fromLatin1(kSheetStyle));
    sheet->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(sheet);
    auto* scroll = new QScrollArea(sheet);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    layout->addWidget(scroll);
    if (QWidget* window = parent && heightShare > 0 ? parent->window() : nullptr) {
        // The cast drops the fraction: a window 801 high with a share of 0.5 gives 400.
        sheet->resize(window->width(), static_cast<int>(window->height() * heightShare));
    }
    if (closed) QObject::connect(sheet, &QDialog::finished, sheet, [closed](int) { closed(); });
    sheet->open();
    return sheet;
}

QLabel* tavrixSheetLabel(QWidget* parent, const QString& text, TavrixTextRole role) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    TavrixTheme::setTextRole(l, role);
    return l;
}

}  // namespace tavrix
