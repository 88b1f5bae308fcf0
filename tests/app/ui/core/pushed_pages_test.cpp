// Pages pushed by path: the path's builder gets the opener's container and the extra, and its page
// covers the opener; a path without a builder, or a builder that answers no page, pushes nothing.
#include "composition/app_router_provider.h"
#include "core/logging/tavrix_console_log.h"
#include "core/router/pushed_pages.h"
#include "core/state/provider_container.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <any>
#include <string>
#include <vector>

namespace tavrix {
namespace {

TEST(PushedPages, ThePathsBuilderGetsTheContainerAndTheExtraAndItsPageCoversTheOpener) {
    ProviderContainer container;
    QWidget window;
    window.resize(400, 300);
    window.show();
    ProviderContainer* builtWith = nullptr;
    std::any extraSeen;
    PushedPages::add(QStringLiteral("/test/covering"), [&](ProviderContainer& c, const std::any& extra) -> QWidget* {
        builtWith = &c;
        extraSeen = extra;
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("pushedTestPage"));
        return page;
    });
    PushedPages::push(&window, QStringLiteral("/test/covering"), container, 7);
    PushedPages::add(QStringLiteral("/test/covering"), {});

    EXPECT_EQ(builtWith, &container);
    ASSERT_TRUE(extraSeen.has_value());
    EXPECT_EQ(std::any_cast<int>(extraSeen), 7);
    auto* page = window.findChild<QWidget*>(QStringLiteral("pushedTestPage"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->geometry(), window.rect());
}

TEST(PushedPages, WithoutABuildersPageNothingIsPushedAndAMissingPathIsLogged) {
    addTavrixPushedPages();
    PushedPages::add(QStringLiteral("/test/nothing"), [](ProviderContainer&, const std::any&) -> QWidget* { return nullptr; });
    struct Case {
        const char* path;
        std::any extra;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases = {
        {"/test/missing", {}, {"TAVRIX ROUTER: nenhuma página para /test/missing"}},
        {"/test/nothing", {}, {}},
        {"/tone-match", std::any(42), {}},  // the library's save is the only extra the tone match page takes
    };
    for (const Case& c : cases) {
        ProviderContainer container;
        QWidget window;
        window.show();
        std::vector<std::string> logs;
        setTavrixConsoleSink([&logs](const QString& line) { logs.push_back(line.toStdString()); });
        PushedPages::push(&window, QString::fromUtf8(c.path), container, c.extra);
        setTavrixConsoleSink({});
        EXPECT_TRUE(window.findChildren<QWidget*>().isEmpty()) << c.path;
        EXPECT_EQ(logs, c.logged) << c.path;
    }
}

}  // namespace
}  // namespace tavrix
