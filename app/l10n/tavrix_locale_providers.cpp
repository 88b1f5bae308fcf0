/*
 * Holds the chosen language and derives the active text table from it. A change goes through
 * setState, which updates the value, then emits the signal, then runs the callback that the
 * provider took from its container reference.
 */
#include "l10n/tavrix_locale_providers.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"

#include <QMetaObject>

namespace tavrix {

TavrixLocaleNotifier::TavrixLocaleNotifier(std::shared_ptr<PreferenceStore> store, std::function<void()> onChange)
    : store_(std::move(store)), onChange_(std::move(onChange)) {
    // The stored code is applied on the next turn, as an asynchronous read would be.
    QPointer<TavrixLocaleNotifier> self(this);
    // Queued, so the constructor returns while the state is still Portuguese, and a listener
    // connected right after it hears the switch to the stored language.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self || !self->store_) return;
            const auto code = self->store_->getString(QString::fromLatin1(kTavrixLocaleKey));
            self->setState(tavrixLocaleFromCode(code ? &*code : nullptr));
        },
        Qt::QueuedConnection);
}

void TavrixLocaleNotifier::setState(TavrixLocale locale) {
    // An unchanged language notifies nobody; a stored "pt" therefore causes no update at start.
    if (locale == state_) return;
    state_ = locale;
    emit changed(locale);
    if (onChange_) onChange_();
}

void TavrixLocaleNotifier::setLocale(TavrixLocale locale, std::function<void(bool ok)> stored) {
    setState(locale);
    if (store_) {
        store_->setString(QString::fromLatin1(kTavrixLocaleKey), tavrixLocaleCode(locale), std::move(stored));
    } else if (stored) {
        // Without a store the language still changes for this run, and the caller learns that it
        // was not saved.
        stored(false);
    }
}

const Provider<TavrixLocaleNotifier> tavrixLocaleProvider(
    "tavrixLocaleProvider", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
        return std::make_shared<TavrixLocaleNotifier>(ref.watch(preferenceStoreProvider), ref.changeNotifier());
    });

const Provider<const TavrixStrings> tavrixStringsProvider(
    "tavrixStringsProvider", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
        const auto locale = ref.watch(tavrixLocaleProvider);
        // The tables are static; the shared pointer does not own them.
        return std::shared_ptr<const TavrixStrings>(&tavrixStringsFor(locale->state()), [](const TavrixStrings*) {});
    });

}  // namespace tavrix
