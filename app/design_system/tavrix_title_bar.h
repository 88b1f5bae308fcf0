#pragma once

#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QWidget;

namespace tavrix {

enum class TavrixTitleBarKind {
    // A strip of the surface colour across the page's top, the title beside the arrow.
    surface,
    // A row at the head of the page's column, the title centred between the arrow and the page's
    // own actions.
    header,
};

struct TavrixTitleBarSpec {
    TavrixTitleBarKind kind = TavrixTitleBarKind::header;
    QString barName{};    // the strip's object name (surface bars)
    QString title{};
    QString titleName{};  // the title's object name
    bool ownTitle = false;  // the page puts its own title in the row, after the arrow
    int actions = 0;        // header rows: the 48 px buttons the page adds at the right
    bool wraps = false;     // header rows: a long title (a song's name) wraps within the row
};

struct TavrixTitleBar {
    QWidget* bar = nullptr;  // the strip of a surface bar
    QHBoxLayout* row = nullptr;  // the page's actions go here, after the title
    // "Voltar": what going back means is the page's to connect.
    QToolButton* back = nullptr;
    QLabel* title = nullptr;  // null when the page draws its own
};

// The title bar of a pushed page, with the back arrow. The bar (or the header row) goes into
// `column` when one is given. [UI thread]
TavrixTitleBar tavrixTitleBar(QWidget* page, QBoxLayout* column, const TavrixTitleBarSpec& spec);

}  // namespace tavrix
