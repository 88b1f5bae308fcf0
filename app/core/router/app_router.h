#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <any>
#include <functional>
#include <vector>

namespace tavrix {

// Path routes under one shell. go() replaces the current page with a new one built for the path;
// the new page is built before the old one is released, so providers that both watch are handed
// over. Going to the current location leaves its page unchanged.
class AppRouter : public QObject {
    Q_OBJECT
public:
    using PageFactory = std::function<QWidget*(const std::any& extra)>;
    // Wraps every routed page (the incoming pack gate); gets null where there is no page.
    using PageWrapper = std::function<QWidget*(QWidget* page)>;

    explicit AppRouter(QString initialLocation, QObject* parent = nullptr);
    ~AppRouter() override;

    void addRoute(const QString& path, PageFactory factory);
    void setPageWrapper(PageWrapper wrapper) { wrapper_ = std::move(wrapper); }

    // Builds the initial page (once).
    void start();
    void go(const QString& path, std::any extra = {});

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
    PageWrapper wrapper_;
    QPointer<QWidget> current_;
};

}  // namespace tavrix
