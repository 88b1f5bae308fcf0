#pragma once

#include "core/state/provider.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

namespace tavrix {

// RAII watch of one provider: while it lives, the provider's value stays alive and its listener
// is told of changes. Move-only; outliving the container is harmless.
class ProviderSubscription {
public:
    ProviderSubscription() = default;
    ProviderSubscription(ProviderSubscription&& other) noexcept { *this = std::move(other); }
    ProviderSubscription& operator=(ProviderSubscription&& other) noexcept;
    ProviderSubscription(const ProviderSubscription&) = delete;
    ProviderSubscription& operator=(const ProviderSubscription&) = delete;
    ~ProviderSubscription() { reset(); }

    void reset();
    bool active() const { return container_ != nullptr && provider_ != nullptr; }

private:
    friend class ProviderContainer;
    ProviderSubscription(ProviderContainer* container, const ProviderBase* provider, uint64_t id);

    QPointer<ProviderContainer> container_;
    const ProviderBase* provider_ = nullptr;
    uint64_t id_ = 0;
};

// The app's state container: one per app (tests make their own). UI thread only.
class ProviderContainer : public QObject {
    Q_OBJECT
public:
    explicit ProviderContainer(QObject* parent = nullptr);
    ~ProviderContainer() override;

    // The value, created on first use. A creation error propagates to the caller and is not
    // cached: the next read tries again. Reading an auto-dispose provider that nothing watches
    // schedules its disposal check.
    template <typename T>
    std::shared_ptr<T> read(const Provider<T>& provider) {
        return std::static_pointer_cast<T>(readErased(provider));
    }

    // Creates the value when needed and holds it while the subscription lives; `onChange` runs
    // after the value changed or was invalidated (read again to get the new value).
    ProviderSubscription watch(const ProviderBase& provider, std::function<void()> onChange = {});

    // Disposes the current value; watchers are told and the next read creates a new one.
    // Providers that watch it are invalidated as well.
    void invalidate(const ProviderBase& provider);

    // Replaces how a provider creates its value in this container: what a lower layer declares
    // and a higher one builds (the app's router), or a test's own. Must be set before the
    // provider's first use.
    template <typename T>
    void overrideWith(const Provider<T>& provider, typename Provider<T>::Create create) {
        overrides_[&provider] = [create = std::move(create)](ProviderRef& ref) -> std::shared_ptr<void> {
            return std::const_pointer_cast<std::remove_const_t<T>>(create(ref));
        };
    }

    bool exists(const ProviderBase& provider) const;
    int watcherCount(const ProviderBase& provider) const;

private:
    friend class ProviderRef;
    friend class ProviderSubscription;

    struct Entry {
        std::shared_ptr<void> value;
        bool creating = false;
        bool disposeCheckPosted = false;
        unsigned long long generation = 0;
        unsigned long long createdOrder = 0;
        int watchers = 0;  // subscriptions plus providers that watch this one
        std::map<uint64_t, std::function<void()>> listeners;
        std::vector<std::function<void()>> disposeActions;
        std::vector<const ProviderBase*> dependencies;
        std::vector<const ProviderBase*> dependents;
    };

    std::shared_ptr<void> readErased(const ProviderBase& provider);
    Entry& entryFor(const ProviderBase& provider);
    Entry* find(const ProviderBase& provider);
    const Entry* find(const ProviderBase& provider) const;
    void addWatcher(const ProviderBase& provider);
    void removeWatcher(const ProviderBase& provider);
    void unwatch(const ProviderBase* provider, uint64_t id);
    void scheduleDisposeCheck(const ProviderBase& provider);
    void disposeValue(const ProviderBase& provider, Entry& entry);
    void notifyChanged(const ProviderBase& provider, unsigned long long generation);
    void tellListeners(const ProviderBase& provider);

    std::unordered_map<const ProviderBase*, std::unique_ptr<Entry>> entries_;
    std::unordered_map<const ProviderBase*, std::function<std::shared_ptr<void>(ProviderRef&)>> overrides_;
    uint64_t nextSubscriptionId_ = 1;
    unsigned long long nextGeneration_ = 1;
    bool destroying_ = false;
};

template <typename T>
std::shared_ptr<T> ProviderRef::watch(const Provider<T>& other) {
    auto value = container_.read(other);
    container_.addWatcher(other);
    dependencies_.push_back(&other);
    return value;
}

template <typename T>
std::shared_ptr<T> ProviderRef::read(const Provider<T>& other) {
    return container_.read(other);
}

}  // namespace tavrix
