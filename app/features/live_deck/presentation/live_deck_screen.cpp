#include "features/live_deck/presentation/live_deck_screen.h"

#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge_provider.h"

#include <QLabel>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>

namespace tavrix {

LiveDeckScreen::LiveDeckScreen(ProviderContainer& container, std::shared_ptr<const TavrixSongBoard> initialSongBoard,
                               std::optional<int> sourceShowId, std::optional<QString> sourceShowName,
                               std::optional<QDateTime> sourceShowScheduledAt, QWidget* parent)
    : QWidget(parent),
      container_(container),
      initialSongBoard_(std::move(initialSongBoard)),
      sourceShowId_(sourceShowId),
      sourceShowName_(std::move(sourceShowName)),
      sourceShowScheduledAt_(std::move(sourceShowScheduledAt)) {
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* title = new QLabel(QStringLiteral("LIVE"), this);
    TavrixTheme::setTextRole(title, TavrixTextRole::displayLarge);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("engineStatus"));
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignCenter);
    TavrixTheme::setTextRole(status_, TavrixTextRole::bodyMedium);
    layout->addWidget(status_);
    auto* soon = new QLabel(QStringLiteral("Em breve"), this);
    TavrixTheme::setTextRole(soon, TavrixTextRole::bodyLarge);
    layout->addWidget(soon, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    try {
        bridgeWatch_ = container_.watch(tavrixEngineBridgeProvider);
        bridge_ = container_.read(tavrixEngineBridgeProvider);
        status_->setText(QStringLiteral("Motor de áudio criado."));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TAVRIX FFI: %s\n", e.what());
        status_->setText(QStringLiteral("Motor de áudio indisponível: ") + QString::fromUtf8(e.what()));
    }
}

QString LiveDeckScreen::engineStatus() const { return status_->text(); }

}  // namespace tavrix
