/*
 * Calls the close callback before returning, when there is one, and returns null.
 */
#include "features/live_deck/presentation/wah_expression_sheet.h"

namespace tavrix {

QDialog* showWahExpressionSheet(QWidget*, TavrixWahExpressionController*, std::function<void()> closed) {
    if (closed) closed();
    return nullptr;
}

}  // namespace tavrix
