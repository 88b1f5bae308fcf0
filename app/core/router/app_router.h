#pragma once

#include "core/shell/tavrix_page_stack.h"
#include "core/state/provider.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <any>
#include <utility>
#include <functional>
#include <vector>

namespace tavrix {

// Path routes under one shell. go() replaces the current page with a new one built for the path;
// the new page is built before the old one is released, so providers that both watch are handed
// over. Going to the current location leaves its page unchanged.
// The router also holds the pages one page pushes over itself by path, so that the room of the
// page below need not include the room of the page above: the composition, which may include
// every feature, adds a builder for each path, and a page pushes that path.
class AppRouter : public QObject {
    Q_OBJECT
public:
    using PageFactory = std::function<QWidget*(const std::any& extra)>;
    // May answer null (an extra of the wrong kind): nothing is pushed then.
    using PushedPageFactory = std::function<QWidget*(const std::any& extra)>;
    // Wraps every routed page (the incoming pack gate); gets null where there is no page.
    using PageWrapper = std::function<QWidget*(QWidget* page)>;

    explicit AppRouter(QString initialLocation, QObject* parent = nullptr);
    ~AppRouter() override;

    void addRoute(const QString& path, PageFactory factory);
    // Adds the builder of the pushed page `path`, or replaces the one it had.
    void addPushedPage(const QString& path, PushedPageFactory factory);
    void setPageWrapper(PageWrapper wrapper) { wrapper_ = std::move(wrapper); }

    // Builds the initial page (once).
    void start();
    void go(const QString& path, std::any extra = {});
    // Builds the pushed page of `path` and pushes it over `from` through the page stack;
    // `answered` runs when it is closed. Answers the page, or null when nothing was pushed: a path
    // without a builder pushes nothing and logs a line naming it.
    QWidget* push(QWidget* from, const QString& path, const std::any& extra = {},
                  TavrixPageHost::Answered answered = {});

    // The path that matched the current page ("/live"); empty before start.
    QString matchedLocation() const { return location_; }
    QString initialLocation() const { return initialLocation_; }
    // The widget shown for the current location (the wrapper around the page).
    QWidget* currentPage() const { return current_; }

signals:
    // The shell shows `page`; the router then releases the previous one.
    void pageChanged(QWidget* page);

private:
    QWidget* build(const QString& path, const std::any& extra);

    struct Route {
        QString path;
        PageFactory factory;
    };
    QString initialLocation_;
    QString location_;
    std::vector<Route> routes_;
    std::vector<std::pair<QString, PushedPageFactory>> pushedPages_;
    PageWrapper wrapper_;
    QPointer<QWidget> current_;
};

// The app's router: created once on first read and kept. On its own it has no routes and no pushed
// pages; the app's composition gives each container the app's (provideTavrixAppRouter), and a
// test may give its container a router of its own.
extern const Provider<AppRouter> appRouterProvider;

}  // namespace tavrix
