#include "design_system/tavrix_sheet.h"

#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace tavrix {

namespace {

const char* const kSheetStyle = "QWidget#tavrixSheet { background: #12161E; border-top-left-radius: 16px;"
                                " border-top-right-radius: 16px; }";

// The grab bar; a vertical drag resizes the sheet it sits in, keeping its bottom edge.
class SheetHandle : public QWidget {
public:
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
        wanted_ = static_cast<int>(startHeight_ - (e->globalPosition().y() - startY_));
        const int h = std::clamp(wanted_, min_, max_);
        QRect g = sheet_->geometry();
        g.setTop(startBottom_ - h + 1);
        sheet_->setGeometry(g);
    }

    // Dragged well below its lowest height, the sheet is dismissed, as a swipe down would.
    void mouseReleaseEvent(QMouseEvent*) override {
        if (wanted_ < min_ - 60) sheet_->reject();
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

// A screen reader names a dialog by its title: the sheet takes its content's.
void nameSheet(QDialog* sheet, const QWidget* content) {
    if (content && !content->windowTitle().isEmpty()) sheet->setWindowTitle(content->windowTitle());
}

}  // namespace

QDialog* openTavrixDraggableSheet(QWidget* parent, QWidget* content, TavrixSheetHeights heights,
                                  std::function<void()> closed) {
    auto* sheet = new QDialog(parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setObjectName(QStringLiteral("tavrixSheet"));
    nameSheet(sheet, content);
    sheet->setStyleSheet(QString::fromLatin1(kSheetStyle));
    sheet->setAttribute(Qt::WA_StyledBackground);
    QWidget* window = parent ? parent->window() : nullptr;
    const int windowHeight = window ? window->height() : 800;
    const int minHeight = static_cast<int>(windowHeight * heights.min);
    const int maxHeight = static_cast<int>(windowHeight * heights.max);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new SheetHandle(sheet, minHeight, maxHeight));
    auto* scroll = new QScrollArea(sheet);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    layout->addWidget(scroll);
    sheet->setMinimumHeight(std::min(minHeight, 40));
    const int height = static_cast<int>(windowHeight * heights.initial);
    if (window) {
        const QPoint bottomLeft = window->mapToGlobal(QPoint(0, window->height()));
        sheet->setGeometry(bottomLeft.x(), bottomLeft.y() - height, window->width(), height);
    } else {
        sheet->resize(640, height);
    }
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
    auto* scroll = new QScrollArea(sheet);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    layout->addWidget(scroll);
    if (QWidget* window = parent && heightShare > 0 ? parent->window() : nullptr) {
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
