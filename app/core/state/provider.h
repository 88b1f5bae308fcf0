#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrix {

class ProviderContainer;
class ProviderRef;

enum class ProviderLifetime {
    keepAlive,    // lives from first use to the end of its container
    autoDispose,  // disposed once nothing watches it any more (checked on the next event-loop turn)
};

// A provider is declared once (usually as a global constant); its identity is its address.
class ProviderBase {
public:
    ProviderBase(std::string name, ProviderLifetime lifetime) : name_(std::move(name)), lifetime_(lifetime) {}
    virtual ~ProviderBase() = default;
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;

    const std::string& name() const { return name_; }
    bool autoDispose() const { return lifetime_ == ProviderLifetime::autoDispose; }

    virtual std::shared_ptr<void> createErased(ProviderRef& ref) const = 0;

private:
    std::string name_;
    ProviderLifetime lifetime_;
};

template <typename T>
class Provider final : public ProviderBase {
public:
    using Create = std::function<std::shared_ptr<T>(ProviderRef&)>;

    Provider(std::string name, ProviderLifetime lifetime, Create create)
        : ProviderBase(std::move(name), lifetime), create_(std::move(create)) {}

    std::shared_ptr<void> createErased(ProviderRef& ref) const override {
        return std::const_pointer_cast<std::remove_const_t<T>>(create_(ref));
    }

private:
    Create create_;
};

// Handed to a provider's create function: watch or read other providers and register disposal
// actions. Watching makes this provider depend on the other: when that one changes or is
// invalidated, this one is invalidated too.
class ProviderRef {
public:
    template <typename T>
    std::shared_ptr<T> watch(const Provider<T>& other);
    template <typename T>
    std::shared_ptr<T> read(const Provider<T>& other);

    // Actions run in registration order when the value is disposed.
    void onDispose(std::function<void()> action) { disposeActions_.push_back(std::move(action)); }

    // A callable the value keeps to announce that its state changed (listeners are told and
    // dependents invalidated); it does nothing once this value has been disposed.
    std::function<void()> changeNotifier() const;

    ProviderContainer& container() const { return container_; }

private:
    friend class ProviderContainer;
    ProviderRef(ProviderContainer& container, const ProviderBase& self, unsigned long long generation)
        : container_(container), self_(self), generation_(generation) {}

    ProviderContainer& container_;
    const ProviderBase& self_;
    unsigned long long generation_;
    std::vector<std::function<void()>> disposeActions_;
    std::vector<const ProviderBase*> dependencies_;
};

}  // namespace tavrix
