#pragma once

#include <QString>

#include <any>
#include <functional>

class QWidget;

namespace tavrix {

class ProviderContainer;

// The pages a page pushes over itself by name, so that the room of the page below need not
// include the room of the page above: the composition, which may include every feature, adds a
// builder for each path, and a page pushes a path through the page stack. [UI thread]
class PushedPages {
public:
    // May answer null (an extra of the wrong kind): nothing is pushed then.
    using Builder = std::function<QWidget*(ProviderContainer& container, const std::any& extra)>;

    // Adds the builder of `path`, or replaces the one it had.
    static void add(const QString& path, Builder builder);
    // Builds the page of `path` and pushes it over `from`. A path without a builder pushes
    // nothing and logs a line naming it.
    static void push(QWidget* from, const QString& path, ProviderContainer& container, const std::any& extra = {});
};

}  // namespace tavrix
