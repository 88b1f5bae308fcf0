/*
 * Maps paths to widget factories and keeps one current page. go() builds the next page, announces
 * it through pageChanged and then schedules the previous one for deletion, while push() leaves
 * current_ and location_ alone and hands its widget to the page stack. Routes have to be added
 * before the path is asked for, otherwise build() answers a placeholder page.
 */
#include "core/router/app_router.h"

#include "core/logging/tavrix_console_log.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tavrix {

AppRouter::AppRouter(QString initialLocation, QObject* parent)
    : QObject(parent), initialLocation_(std::move(initialLocation)) {}

AppRouter::~AppRouter() {
    // A page that was given a parent is deleted by that parent; one without is still the router's
    // to delete.
    if (current_ && !current_->parent()) delete current_.data();
}

// Duplicates are kept, but build() stops at the first match, so a second factory for the same path
// is never reached.
void AppRouter::addRoute(const QString& path, PageFactory factory) { routes_.push_back({path, std::move(factory)}); }

void AppRouter::addPushedPage(const QString& path, PushedPageFactory factory) {
    for (auto& [known, builder] : pushedPages_) {
        if (known == path) {
            builder = std::move(factory);
            return;
        }
    }
    pushedPages_.emplace_back(path, std::move(factory));
}

QWidget* AppRouter::push(QWidget* from, const QString& path, const std::any& extra,
                          TavrixPageHost::Answered answered) {
    PushedPageFactory build;
    for (const auto& [known, builder] : pushedPages_) {
        // Copied, so a builder that calls addPushedPage() while it runs does not replace or move
        // the function being executed.
        if (known == path) build = builder;
    }
    if (!build) {
        tavrixConsoleLog(QStringLiteral("TAVRIX ROUTER: nenhuma página para ") + path);
        return nullptr;
    }
    QWidget* page = build(extra);
    if (page == nullptr) return nullptr;
    tavrixPushPage(from, page, std::move(answered));
    return page;
}

void AppRouter::start() {
    if (!location_.isEmpty()) return;
    go(initialLocation_);
}

QWidget* AppRouter::build(const QString& path, const std::any& extra) {
    QWidget* page = nullptr;
    for (const Route& route : routes_) {
        if (route.path == path) {
            page = route.factory(extra);
            break;
        }
    }
    // Reached for an unknown path and also when the matching factory answered null.
    if (page == nullptr) {
        page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(new QLabel(QStringLiteral("Página não encontrada: ") + path, page), 0, Qt::AlignCenter);
    }
    return wrapper_ ? wrapper_(page) : page;
}

void AppRouter::go(const QString& path, std::any extra) {
    if (!location_.isEmpty() && path == location_) return;
    QWidget* next = build(path, extra);
    QPointer<QWidget> previous = current_;
    // Both fields are set before the signal, so a slot that reads matchedLocation() or
    // currentPage() gets the new values.
    location_ = path;
    current_ = next;
    emit pageChanged(next);
    // Released on a later turn: go() may run inside one of the old page's own handlers.
    if (previous) {
        previous->hide();
        previous->deleteLater();
    }
}

const Provider<AppRouter> appRouterProvider("appRouterProvider", ProviderLifetime::keepAlive, [](ProviderRef&) {
    return std::make_shared<AppRouter>(QStringLiteral("/live"));
});

}  // namespace tavrix
