#include "features/profile/presentation/profile_screen.h"

#include "core/router/app_router.h"
#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_theme.h"
#include "features/profile/presentation/all_tones_screen.h"
#include "l10n/tavrix_locale_providers.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrix {

ProfileScreen::ProfileScreen(ProviderContainer& container, AppRouter& router, QWidget* parent)
    : QWidget(parent), container_(container) {
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* title = new QLabel(QStringLiteral("PERFIL"), this);
    TavrixTheme::setTextRole(title, TavrixTextRole::displayLarge);
    layout->addWidget(title, 0, Qt::AlignHCenter);

    auto makeEntry = [&](const char* name, const char* route) {
        auto* button = new QPushButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setProperty("raised", true);
        const QString path = QString::fromLatin1(route);
        connect(button, &QPushButton::clicked, this, [&router, path] { router.go(path); });
        layout->addWidget(button);
        return button;
    };
    tones_ = new QPushButton(this);
    tones_->setObjectName(QStringLiteral("myTonesItem"));
    tones_->setProperty("raised", true);
    connect(tones_, &QPushButton::clicked, this, [this] { tavrixPushPage(this, new AllTonesScreen(container_)); });
    layout->addWidget(tones_);
    audio_ = makeEntry("audioItem", "/settings");
    language_ = makeEntry("languageItem", "/settings");
    about_ = makeEntry("aboutItem", "/credits");
    layout->addStretch(1);

    stringsWatch_ = container_.watch(tavrixStringsProvider, [this] { retranslate(); });
    retranslate();
}

void ProfileScreen::retranslate() {
    const auto strings = container_.read(tavrixStringsProvider);
    tones_->setText(strings->myTones());
    tones_->setAccessibleName(tones_->text());
    audio_->setText(strings->audioItem());
    language_->setText(strings->languageItem());
    about_->setText(strings->aboutItem());
}

}  // namespace tavrix
