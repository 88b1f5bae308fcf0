#include "design_system/tavrix_tab_order.h"

#include <QLayout>
#include <QWidget>

#include <unordered_map>

namespace tavrix {
namespace {

bool tabOrderTakesTab(const QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) != 0; }

// A widget the toolkit moves along with a compound ancestor (a spin box's field), or that hands
// its focus to a widget elsewhere: it is not chained on its own.
bool tabOrderMovesAlone(const QWidget* widget, const QWidget* block) {
    if (const QWidget* proxy = widget->focusProxy(); proxy && !widget->isAncestorOf(proxy)) return false;
    if (widget == block) return true;
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (const QWidget* proxy = up->focusProxy(); proxy && up->isAncestorOf(proxy) && tabOrderTakesTab(up)) return false;
        if (up == block) break;
    }
    return true;
}

void tabOrderLaidOut(const QLayout* layout, std::vector<QWidget*>& blocks);

// `widget` as one block, or opened into what it lays out.
void tabOrderBlocksOf(QWidget* widget, std::vector<QWidget*>& blocks) {
    const QLayout* own = widget->layout();
    if (own && !tabOrderTakesTab(widget) && !widget->focusProxy()) {
        tabOrderLaidOut(own, blocks);
    } else {
        blocks.push_back(widget);
    }
}

void tabOrderLaidOut(const QLayout* layout, std::vector<QWidget*>& blocks) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) tabOrderBlocksOf(widget, blocks);
        else if (const QLayout* inner = item->layout()) tabOrderLaidOut(inner, blocks);
    }
}

}  // namespace

void tavrixTabInLayoutOrder(QWidget* container) {
    if (!container || !container->layout()) return;
    std::vector<QWidget*> blocks;
    tabOrderLaidOut(container->layout(), blocks);
    tavrixTabInReadingOrder(blocks);
}

void tavrixTabInReadingOrder(const std::vector<QWidget*>& blocks, QWidget* after) {
    if (blocks.empty() || !blocks.front()) return;
    QWidget* window = blocks.front()->window();
    // Looked up from each widget up its parents: the detail of an item runs this at every keystroke
    // of the library's search, over a window of thousands of widgets.
    std::unordered_map<const QWidget*, int> blockIndex;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i]) blockIndex.emplace(blocks[i], static_cast<int>(i));
    }
    const auto blockOf = [&blockIndex, window](const QWidget* widget) -> int {
        for (const QWidget* up = widget; up && up != window; up = up->parentWidget()) {
            if (const auto found = blockIndex.find(up); found != blockIndex.end()) return found->second;
        }
        return -1;
    };
    // One pass over the window's chain: each block's controls in chain order, and the last control
    // outside the blocks before the first block met.
    std::vector<std::vector<QWidget*>> controls(blocks.size());
    QWidget* before = nullptr;
    bool blockMet = false;
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        const int block = blockOf(w);
        if (block >= 0 && w == blocks[static_cast<std::size_t>(block)]) blockMet = true;
        if (!tabOrderTakesTab(w)) continue;
        if (block < 0) {
            if (!blockMet) before = w;
            continue;
        }
        if (tabOrderMovesAlone(w, blocks[static_cast<std::size_t>(block)])) controls[static_cast<std::size_t>(block)].push_back(w);
    }
    QWidget* previous = after ? after : before;
    for (const auto& block : controls) {
        for (QWidget* control : block) {
            if (previous && previous != control) QWidget::setTabOrder(previous, control);
            previous = control;
        }
    }
}

}  // namespace tavrix
