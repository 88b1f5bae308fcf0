#pragma once

#include <QStringView>

namespace tavrix {

// Where `needle` first lies in `text` at or after `from` (a negative one counts as 0), code unit
// for code unit; -1 when it does not (an empty needle lies at `from`). What QStringView::indexOf
// answers case-sensitively for a `from` of 0 or more, looking at eight places at a time where the
// processor allows: a search over every folded title of a large library spends its time here.
// [any thread]
qsizetype textFind(QStringView text, QStringView needle, qsizetype from);

}  // namespace tavrix
