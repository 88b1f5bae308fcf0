#pragma once

#include "core/state/provider.h"
#include "l10n/tavrix_locale.h"
#include "l10n/tavrix_strings.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace tavrix {

class PreferenceStore;

inline constexpr const char* kTavrixLocaleKey = "tavrix_locale_v1";

// The chosen language. Starts as Portuguese and switches once the stored code has been read
// (on a later turn of the event loop).
class TavrixLocaleNotifier : public QObject {
    Q_OBJECT
public:
    explicit TavrixLocaleNotifier(std::shared_ptr<PreferenceStore> store, std::function<void()> onChange = {});

    TavrixLocale state() const { return state_; }
    // Sets the state at once (readers update), then stores its code; `stored` runs after the
    // store has written.
    void setLocale(TavrixLocale locale, std::function<void(bool ok)> stored = {});

signals:
    void changed(tavrix::TavrixLocale locale);

private:
    void setState(TavrixLocale locale);

    std::shared_ptr<PreferenceStore> store_;
    std::function<void()> onChange_;
    TavrixLocale state_ = TavrixLocale::pt;
};

// Keep-alive holder of the language.
extern const Provider<TavrixLocaleNotifier> tavrixLocaleProvider;
// Derived from the language: the active table.
extern const Provider<const TavrixStrings> tavrixStringsProvider;

}  // namespace tavrix
