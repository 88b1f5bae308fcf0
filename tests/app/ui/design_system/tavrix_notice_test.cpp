// A floating notice told by a page before the window has laid the page out and shown it, as a
// page tells one from its constructor.
#include "design_system/tavrix_notice.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tavrix {
namespace {

TEST(TavrixNoticeFloatTest, ANoticeToldBeforeItsPageShowsTakesItsPlaceOverTheAnchor) {
    constexpr int kNoticeTestMs = 3600000;  // on show for the whole test
    const QString text = QStringLiteral("Música \"Oceanos\" carregada no Live");
    QStackedWidget window;
    window.resize(1024, 680);
    window.addWidget(new QWidget);
    window.show();
    testing::spinEventLoop();

    // Built and told apart from the window, then put in, as the router puts a new page.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* foot = new QPushButton(QStringLiteral("EDIT"), page);
    column->addWidget(foot);
    auto* notice = new TavrixNotice(page);
    notice->floatAbove(foot);
    notice->showFor(text, kNoticeTestMs);
    window.setCurrentIndex(window.addWidget(page));
    testing::spinEventLoop();
    ASSERT_TRUE(notice->isVisible());
    const QRect told = notice->geometry();

    notice->showFor(text, kNoticeTestMs);
    EXPECT_EQ(told, notice->geometry());
    EXPECT_EQ(told.bottom(), foot->geometry().top() - 12 - 1);
}

}  // namespace
}  // namespace tavrix
