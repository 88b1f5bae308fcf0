/*
 * Builds the dialogs that slide over a window's content and works out where they may lie. Both
 * open functions take the same path: a dialog that deletes itself on closing, its content in a
 * scroll area, a geometry worked out from the room, the closed callback connected, then open(),
 * which returns without waiting. A pointer to the sheet, or to its content, therefore holds only
 * until the sheet closes. Positions are global coordinates, and heights are shares of the parent's
 * window, cut to the room.
 */
#include "design_system/tavrix_sheet.h"

#include "design_system/shell/app_shell.h"

#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace tavrix {

namespace {

constexpr int kSheetGap = 12;  // between a sheet and its room's top, or the bar under a floating one

const char* const kSheetStyle = "QWidget#tavrixSheet { background: #12161E; border-top-left-radius: 16px;"
                                " border-top-right-radius: 16px; }";

// The grab bar; a vertical drag resizes the sheet it sits in, keeping its bottom edge.
class SheetHandle : public QWidget {
public:
    // Both limits are fixed when the sheet opens; a later change of the window's size doesn't move
    // them.
    SheetHandle(QDialog* sheet, int minHeight, int maxHeight)
        : QWidget(sheet), sheet_(sheet), min_(minHeight), max_(maxHeight) {
        setFixedHeight(20);
        setCursor(Qt::SizeVerCursor);
        setAccessibleName(QStringLiteral("Arrastar"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2A, 0x31, 0x40));
        p.drawRoundedRect(QRectF(width() / 2.0 - 20, 8, 40, 4), 2, 2);
    }
    void mousePressEvent(QMouseEvent* e) override {
        startY_ = e->globalPosition().y();
        startHeight_ = sheet_->height();
        startBottom_ = sheet_->geometry().bottom();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!(e->buttons() & Qt::LeftButton)) return;
        // Kept before clamping, so the release can tell how far past the lowest height the pointer
        // went. Moving up makes y smaller and the sheet taller.
        wanted_ = static_cast<int>(startHeight_ - (e->globalPosition().y() - startY_));
        const int h = std::clamp(wanted_, min_, max_);
        QRect g = sheet_->geometry();
        // QRect's bottom is top + height - 1, hence the + 1: with the bottom at 899 and h at 500
        // the top is 400, and the bottom edge stays put.
        g.setTop(startBottom_ - h + 1);
        sheet_->setGeometry(g);
    }

    // Dragged well below its lowest height, the sheet is dismissed, as a swipe down would.
    void mouseReleaseEvent(QMouseEvent*) override {
        // With a lowest height of 300, a release at 239 dismisses the sheet and one at 240 leaves
        // it standing at 300.
        if (wanted_ < min_ - 60) sheet_->reject();
        // Back to the largest value, so that a later press and release without a move isn't taken
        // for a swipe down.
        wanted_ = std::numeric_limits<int>::max();
    }

private:
    QDialog* sheet_;
    int wanted_ = std::numeric_limits<int>::max();
    int min_;
    int max_;
    double startY_ = 0;
    int startHeight_ = 0;
    int startBottom_ = 0;
};

// The sheet's frame, scrolling `content`. It takes no focus: the sheet's focus goes to its first
// control, not to a frame a screen reader reads as nothing, and keys a control leaves still scroll
// it.
QScrollArea* sheetScroll(QDialog* sheet, QWidget* content) {
    auto* scroll = new QScrollArea(sheet);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    // The scroll area owns the content from here on, so the content is deleted along with the
    // sheet.
    scroll->setWidget(content);
    return scroll;
}

// A screen reader names a dialog by its title: the sheet takes its content's.
void nameSheet(QDialog* sheet, const QWidget* content) {
    // Read once, at opening; a title that changes later has to be passed to nameTavrixSheet.
    if (content && !content->windowTitle().isEmpty()) nameTavrixSheet(sheet, content->windowTitle());
}

// Height share of `parent`'s window, no taller than the room leaves with `gaps` gaps.
int sheetHeight(const QWidget* parent, double share, const QRect& room, int gaps) {
    const QWidget* window = parent ? parent->window() : nullptr;
    // Without a window the share is taken of 800. For a window 1000 tall, a share of 0.9 and a
    // room of 900 with one gap, the result is min(900, 900 - 12) = 888.
    const int height = static_cast<int>((window ? window->height() : 800) * share);
    return room.isValid() ? std::min(height, room.height() - gaps * kSheetGap) : height;
}

}  // namespace

void nameTavrixSheet(QDialog* sheet, const QString& title) {
    sheet->setWindowTitle(title);
    sheet->setAccessibleName(title);
}

QRect tavrixSheetRoom(const QWidget* parent) {
    const QWidget* window = parent ? parent->window() : nullptr;
    if (!window) return {};
    QRect room(window->mapToGlobal(QPoint(0, 0)), window->size());
    const AppShell* shell = AppShell::of(const_cast<QWidget*>(parent));
    // The bar is reached as the parent of the shell's entry 0. It counts only when the shell sits
    // in the same window as the parent.
    const QWidget* bar = shell && shell->window() == window ? shell->entryButton(0)->parentWidget() : nullptr;
    // Asks whether the bar would show within its window, not whether the window itself is on
    // screen. The room ends on the pixel row above it: a bar starting at y 840 gives a bottom of
    // 839.
    if (bar && bar->isVisibleTo(window)) room.setBottom(bar->mapToGlobal(QPoint(0, 0)).y() - 1);
    return room;
}

void placeTavrixBottomSheet(QDialog* sheet, int width, int height) {
    const QRect room = tavrixSheetRoom(sheet->parentWidget());
    if (!room.isValid()) {
        // With no parent window there is no room to place it in: it only gets its size.
        sheet->resize(width, height);
        return;
    }
    height = std::min(height, room.height() - kSheetGap);
    sheet->setGeometry(room.left(), room.bottom() + 1 - height, width, height);
}

QDialog* openTavrixDraggableSheet(QWidget* parent, QWidget* content, TavrixSheetHeights heights,
                                  std::function<void()> closed) {
    auto* sheet = new QDialog(parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setObjectName(QStringLiteral("tavrixSheet"));
    nameSheet(sheet, content);
    sheet->setStyleSheet(QString::fromLatin1(kSheetStyle));
    sheet->setAttribute(Qt::WA_StyledBackground);
    QWidget* window = parent ? parent->window() : nullptr;
    const QRect room = tavrixSheetRoom(parent);
    const int maxHeight = sheetHeight(parent, heights.max, room, 1);
    // Cut to the highest height, because std::clamp, here and in the handle, needs its lower limit
    // to be no greater than its upper one; a small room can push the two together.
    const int minHeight = std::min(sheetHeight(parent, heights.min, room, 1), maxHeight);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new SheetHandle(sheet, minHeight, maxHeight));
    QScrollArea* scroll = sheetScroll(sheet, content);
    layout->addWidget(scroll);
    // The dialog's own minimum stays at 40 px or less; the drag range is kept by the handle.
    sheet->setMinimumHeight(std::min(minHeight, 40));
    const int height = std::clamp(sheetHeight(parent, heights.initial, room, 1), minHeight, maxHeight);
    if (window) {
        sheet->setGeometry(room.left(), room.bottom() + 1 - height, window->width(), height);
    } else {
        sheet->resize(640, height);
    }
    // The check comes first because calling an empty std::function throws. The signal comes
    // however the dialog is closed, accepted or rejected.
    if (closed) QObject::connect(sheet, &QDialog::finished, sheet, [closed](int) { closed(); });
    sheet->open();
    return sheet;
}

QDialog* openTavrixSheet(QWidget* parent, QWidget* content, double heightShare, std::function<void()> closed) {
    auto* sheet = new QDialog(parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setObjectName(QStringLiteral("tavrixSheet"));
    nameSheet(sheet, content);
    sheet->setStyleSheet(QString::fromLatin1(kSheetStyle));
    sheet->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(sheet);
    QScrollArea* scroll = sheetScroll(sheet, content);
    layout->addWidget(scroll);
    const QRect room = tavrixSheetRoom(parent);
    // A valid room also means that parent isn't null, which the parent->window() below relies on.
    const bool share = heightShare > 0 && room.isValid();
    if (share) {
        // Two gaps, as a centred sheet keeps one above and one below: in a room 800 tall it is at
        // most 776, starting 12 px down.
        const int height = sheetHeight(parent, heightShare, room, 2);
        sheet->setGeometry(room.left(), room.top() + (room.height() - height) / 2, parent->window()->width(), height);
    }
    if (closed) QObject::connect(sheet, &QDialog::finished, sheet, [closed](int) { closed(); });
    sheet->open();
    // As tall as its content, it opens where the toolkit puts a dialog: over the bar it moves up.
    if (!share && room.isValid() && !room.contains(sheet->geometry())) {
        // The height is known only now that open() has sized the dialog to its content. Left edge
        // and width stay as the toolkit chose them.
        const int height = std::min(sheet->height(), room.height() - 2 * kSheetGap);
        const int top = room.top() + (room.height() - height) / 2;
        sheet->setGeometry(sheet->geometry().left(), top, sheet->width(), height);
    }
    return sheet;
}

QLabel* tavrixSheetLabel(QWidget* parent, const QString& text, TavrixTextRole role) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    TavrixTheme::setTextRole(l, role);
    return l;
}

}  // namespace tavrix
