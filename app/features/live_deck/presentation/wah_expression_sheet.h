#pragma once

#include <functional>

class QDialog;
class QWidget;

namespace tavrix {

class TavrixWahExpressionController;

// Opens the wah and pedals sheet over `parent`, 90 % of its height; the dialog deletes itself
// when closed, then `closed` runs.
QDialog* showWahExpressionSheet(QWidget* parent, TavrixWahExpressionController* controller,
                                std::function<void()> closed = {});

}  // namespace tavrix
