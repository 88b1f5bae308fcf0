/*
 * Keeps one process-wide table from path to page builder: add() fills it, and push() looks a
 * builder up, runs it with the caller's container and hands the page to the page stack.
 */
#include "core/router/pushed_pages.h"

#include "core/logging/tavrix_console_log.h"
#include "core/shell/tavrix_page_stack.h"

#include <QHash>

namespace tavrix {

namespace {

QHash<QString, PushedPages::Builder>& builders() {
    // Built on the first call, so add() works even during static initialisation.
    static QHash<QString, PushedPages::Builder> table;
    return table;
}

}  // namespace

void PushedPages::add(const QString& path, Builder builder) { builders().insert(path, std::move(builder)); }

void PushedPages::push(QWidget* from, const QString& path, ProviderContainer& container, const std::any& extra) {
    const Builder build = builders().value(path);
    if (!build) {
        tavrixConsoleLog(QStringLiteral("TAVRIX ROUTER: nenhuma página para ") + path);
        return;
    }
    tavrixPushPage(from, build(container, extra));
}

}  // namespace tavrix
