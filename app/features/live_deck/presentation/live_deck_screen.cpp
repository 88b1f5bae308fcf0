#include "features/live_deck/presentation/live_deck_screen.h"

#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/live_deck/domain/tavrix_factory_presets.h"
#include "features/live_deck/infrastructure/tavrix_user_preset_store.h"
#include "features/live_deck/presentation/live_card_morph_editor.h"

#include <QLabel>
#include <QPushButton>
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
      sourceShowScheduledAt_(std::move(sourceShowScheduledAt)),
      morphCard_(originalFactoryPresetsCopy().at(0)) {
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
    morphButton_ = new QPushButton(QStringLiteral("MORPH"), this);
    morphButton_->setObjectName(QStringLiteral("liveMorphButton"));
    morphButton_->setToolTip(QStringLiteral("Configurar o MORPH deste preset"));
    morphButton_->setProperty("raised", true);
    morphButton_->setMinimumWidth(160);
    layout->addWidget(morphButton_, 0, Qt::AlignHCenter);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("liveMessage"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    TavrixTheme::setTextRole(message_, TavrixTextRole::bodyMedium);
    layout->addWidget(message_);
    layout->addStretch(1);

    try {
        bridgeWatch_ = container_.watch(tavrixEngineBridgeProvider);
        bridge_ = container_.read(tavrixEngineBridgeProvider);
        status_->setText(QStringLiteral("Motor de áudio criado."));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TAVRIX FFI: %s\n", e.what());
        status_->setText(QStringLiteral("Motor de áudio indisponível: ") + QString::fromUtf8(e.what()));
    }
    morphButton_->setEnabled(bridge_ != nullptr);
    connect(morphButton_, &QPushButton::clicked, this, [this] {
        if (!bridge_ || morphPage_) return;
        morphPage_ = openLiveCardMorphEditor(
            this, bridge_, LiveMorphCard{morphCard_.id(), morphCard_.id().toUpper(), TavrixTheme::dark().palette().secondary, &morphCard_},
            morphs_, std::make_shared<TavrixUserPresetStore>(), [this](const QString& text) { message_->setText(text); },
            {});
    });
}

LiveDeckScreen::~LiveDeckScreen() {
    // The editor's actions reach this page's card and morphs: it goes first.
    delete morphPage_.data();
}

QString LiveDeckScreen::engineStatus() const { return status_->text(); }

}  // namespace tavrix
