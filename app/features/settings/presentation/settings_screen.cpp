#include "features/settings/presentation/settings_screen.h"

#include "design_system/tavrix_brand_mark.h"
#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "l10n/tavrix_locale_providers.h"

#include <QLabel>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>

namespace tavrix {

SettingsScreen::SettingsScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("settingsTitle"));
    TavrixTheme::setTextRole(title_, TavrixTextRole::headlineMedium);
    layout->addWidget(title_, 0, Qt::AlignHCenter);
    auto* soon = new QLabel(QStringLiteral("Em breve"), this);
    TavrixTheme::setTextRole(soon, TavrixTextRole::bodyLarge);
    layout->addWidget(soon, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // About footer.
    layout->addWidget(new TavrixBrandMark(44, this), 0, Qt::AlignHCenter);
    layout->addSpacing(8);

    stringsWatch_ = container_.watch(tavrixStringsProvider, [this] { retranslate(); });
    retranslate();
    try {
        bridgeWatch_ = container_.watch(tavrixEngineBridgeProvider);
        bridge_ = container_.read(tavrixEngineBridgeProvider);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TAVRIX FFI: %s\n", e.what());
    }
}

QString SettingsScreen::titleText() const { return title_->text(); }

void SettingsScreen::retranslate() { title_->setText(container_.read(tavrixStringsProvider)->settingsTitle()); }

}  // namespace tavrix
