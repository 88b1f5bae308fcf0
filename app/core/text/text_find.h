#pragma once

#include <QLatin1StringView>
#include <QStringView>

namespace tavrix {

// Where `needle` first lies in `text` at or after `from` (a negative one counts as 0), code unit
// for code unit; -1 when it does not (an empty needle lies at `from`). What QStringView::indexOf
// answers case-sensitively for a `from` of 0 or more, looking at several places at a time where
// the processor allows: a search over every folded title of a large library spends its time here.
// [any thread]
qsizetype textFind(QStringView text, QStringView needle, qsizetype from);

// The same over texts of one byte a letter, which a search walks twice as fast.
qsizetype textFind(QLatin1StringView text, QLatin1StringView needle, qsizetype from);

}  // namespace tavrix
