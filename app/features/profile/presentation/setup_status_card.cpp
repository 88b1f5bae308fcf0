/*
 * Shows the player's audio setup as four label and value rows, with a note for stopped audio. The
 * constructor lays out the widgets, fills in waiting texts and queues the load. The load asks the
 * engine bridge for devices and the preferences for saved ids, keeps the outcome in members and
 * ends by rewriting the texts. That rewriting reads only the strings and those members, so a
 * language change can run it at any time, before or after the load, without listing devices again.
 */
#include "features/profile/presentation/setup_status_card.h"

#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/profile/application/tavrix_checkup_service.h"
#include "features/settings/infrastructure/tavrix_audio_device_manager.h"
#include "l10n/tavrix_locale_providers.h"
#include "page_kit/profile_texts.h"
#include "page_kit/profile_widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace tavrix {

// An id that matches no listed device gives none, just as the sentinel does, and the card then
// reads as not detected.
std::optional<QString> SetupStatusCard::resolve(const QString& id, const QString& sentinel,
                                                const std::vector<TavrixAudioDevice>& devices) {
    if (id == sentinel) return std::nullopt;
    for (const auto& device : devices) {
        if (device.id == id) return device.name;
    }
    return std::nullopt;
}

SetupStatusCard::SetupStatusCard(ProviderContainer& container, AppRouter& router, QWidget* parent)
    : QFrame(parent), container_(container) {
    const auto& palette = TavrixTheme::dark().palette();
    setObjectName(QStringLiteral("setupStatusCard"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#setupStatusCard { background: %1; border-radius: 16px; }").arg(palette.surface.name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    title_ = profileSectionTitle(this, QStringLiteral("setupTitle"));
    column->addWidget(title_);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    // Addresses of the member pointers, so that the loop can create each value label and store it
    // in its own field. Row i joins labels_[i] and values[i]; the names in retranslate() follow
    // the same order and have to change with it.
    QLabel** values[4] = {&interface_, &rate_, &buffer_, &output_};
    for (int i = 0; i < 4; ++i) {
        labels_[i] = new QLabel(this);
        TavrixTheme::setTextRole(labels_[i], TavrixTextRole::bodyMedium);
        grid->addWidget(labels_[i], i, 0);
        *values[i] = new QLabel(this);
        (*values[i])->setTextFormat(Qt::PlainText);
        TavrixTheme::setTextRole(*values[i], TavrixTextRole::bodyLarge);
        (*values[i])->setStyleSheet(QStringLiteral("font-weight: 700;"));
        grid->addWidget(*values[i], i, 1, Qt::AlignRight);
    }
    interface_->setObjectName(QStringLiteral("setupInterfaceValue"));
    output_->setObjectName(QStringLiteral("setupOutputValue"));
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    stopped_ = new QLabel(this);
    stopped_->setObjectName(QStringLiteral("setupAudioStopped"));
    stopped_->setTextFormat(Qt::PlainText);
    stopped_->setWordWrap(true);
    TavrixTheme::setTextRole(stopped_, TavrixTextRole::bodyMedium);
    stopped_->setStyleSheet(QStringLiteral("color: %1;").arg(tavrixCheckupColour(TavrixCheckupStatus::warning).name()));
    // retranslate() decides from here on whether the note is visible.
    stopped_->hide();
    column->addWidget(stopped_);
    configure_ = profileOutlinedButton(this, QStringLiteral("setupConfigure"), palette.mainText);
    // The router is captured by reference and has to outlive the card.
    connect(configure_, &QPushButton::clicked, this, [&router] { router.go(QStringLiteral("/settings")); });
    column->addWidget(configure_);

    stringsWatch_ = container_.watch(tavrixStringsProvider, [this] { retranslate(); });
    // The load has not run yet, so this first pass gives both device names the waiting text.
    retranslate();
    QPointer<SetupStatusCard> self(this);
    // Queued, so that listing the devices does not hold up the construction. Qt drops the call if
    // the card is destroyed before it is delivered.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->load();
        },
        Qt::QueuedConnection);
}

void SetupStatusCard::load() {
    // An exception ends the block, but what was assigned before it stays. If the default devices
    // cannot be read, for example, names already resolved from saved ids are still shown and
    // audioStopped_ keeps its initial false.
    try {
        const auto bridge = container_.read(tavrixEngineBridgeProvider);
        const QString sentinel = bridge->windowsDefaultDeviceSentinel();
        const auto captures = bridge->listCaptureDevices();
        const auto renders = bridge->listRenderDevices();
        const TavrixAudioDeviceManager devices(container_.read(preferenceStoreProvider));
        const QString captureId = devices.selectedCaptureId();
        const QString renderId = devices.selectedRenderId();
        captureName_ = resolve(captureId, sentinel, captures);
        renderName_ = resolve(renderId, sentinel, renders);
        // Nothing saved: the system's default devices are the player's interface and output.
        if (captureId.isEmpty() || renderId.isEmpty()) {
            const TavrixRunningDevices used = TavrixCheckupService::defaultDevices(*bridge, captures, renders);
            // Each side is filled on its own: with a saved capture id and no render id, only the
            // render name comes from the defaults.
            if (captureId.isEmpty() && !used.capture.isEmpty()) captureName_ = used.capture;
            if (renderId.isEmpty() && !used.render.isEmpty()) renderName_ = used.render;
        }
        audioStopped_ = TavrixCheckupService::audioState(*bridge) == TavrixAudioState::stopped;
    } catch (const std::exception&) {
        // The card shows what it could not resolve as not detected.
    }
    // Cleared after a failure too; otherwise the card would go on showing the waiting text.
    loading_ = false;
    retranslate();
}

void SetupStatusCard::retranslate() {
    const auto strings = container_.read(tavrixStringsProvider);
    profileSetText(title_, strings->mySetup());
    // Same order as the rows built in the constructor: interface, rate, buffer, output.
    const QString names[4] = {strings->interfaceLabel(), strings->sampleRate(), strings->buffer(), strings->output()};
    for (int i = 0; i < 4; ++i) profileSetText(labels_[i], names[i]);
    profileSetText(interface_, loading_ ? kTavrixWaiting : captureName_.value_or(strings->notDetected()));
    // Rate and buffer are literals that do not depend on the load, so they are readable while the
    // device names are still waiting.
    profileSetText(rate_, QStringLiteral("48000 Hz"));
    profileSetText(buffer_, QStringLiteral("256 samples"));
    profileSetText(output_, loading_ ? kTavrixWaiting : renderName_.value_or(strings->notDetected()));
    profileSetText(configure_, strings->configure());
    profileSetText(stopped_, tavrixCheckupTexts(strings->locale()).audioStopped);
    // The note waits for the load to end, as audioStopped_ tells nothing before that.
    stopped_->setVisible(!loading_ && audioStopped_);
}

}  // namespace tavrix
