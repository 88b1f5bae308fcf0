/*
 * Creates provider values on first read, keeps them in entries keyed by provider address, and
 * disposes them on invalidation, when a check finds an auto-dispose provider unwatched, or with
 * the container. While a create function runs, a ProviderRef gathers its dependencies and dispose
 * actions, which move into the entry once creation succeeds. A watched dependency counts the
 * watching provider as a watcher and lists it as a dependent, so a change reaches the dependents
 * before the provider's own listeners.
 */
#include "core/state/provider_container.h"

#include <QMetaObject>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tavrix {

ProviderSubscription::ProviderSubscription(ProviderContainer* container, const ProviderBase* provider, uint64_t id)
    : container_(container), provider_(provider), id_(id) {}

// The old watch is released first, and the source is emptied so that its destructor cannot unwatch
// the id that now belongs here.
ProviderSubscription& ProviderSubscription::operator=(ProviderSubscription&& other) noexcept {
    if (this != &other) {
        reset();
        container_ = other.container_;
        provider_ = other.provider_;
        id_ = other.id_;
        other.container_ = nullptr;
        other.provider_ = nullptr;
        other.id_ = 0;
    }
    return *this;
}

void ProviderSubscription::reset() {
    if (container_ && provider_) container_->unwatch(provider_, id_);
    container_ = nullptr;
    provider_ = nullptr;
    id_ = 0;
}

// The notifier may outlive the value it was made for: the generation lets notifyChanged ignore it
// then, and the QPointer covers a container that is gone. The provider is held by plain pointer
// and must still exist when the notifier runs.
std::function<void()> ProviderRef::changeNotifier() const {
    QPointer<ProviderContainer> container(&container_);
    const ProviderBase* self = &self_;
    const auto generation = generation_;
    return [container, self, generation] {
        if (container) container->notifyChanged(*self, generation);
    };
}

ProviderContainer::ProviderContainer(QObject* parent) : QObject(parent) {}

ProviderContainer::~ProviderContainer() {
    // Set before any disposal: from here reads throw, unwatch returns at once and no new check is
    // posted.
    destroying_ = true;
    // Newest first, so a provider is disposed before the ones it watched.
    std::vector<std::pair<unsigned long long, const ProviderBase*>> alive;
    for (auto& [provider, entry] : entries_) {
        if (entry->value) alive.emplace_back(entry->createdOrder, provider);
    }
    std::sort(alive.begin(), alive.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [order, provider] : alive) {
        if (Entry* entry = find(*provider); entry && entry->value) disposeValue(*provider, *entry);
    }
    entries_.clear();
}

ProviderContainer::Entry& ProviderContainer::entryFor(const ProviderBase& provider) {
    auto& slot = entries_[&provider];
    if (!slot) slot = std::make_unique<Entry>();
    return *slot;
}

ProviderContainer::Entry* ProviderContainer::find(const ProviderBase& provider) {
    auto it = entries_.find(&provider);
    return it == entries_.end() ? nullptr : it->second.get();
}

const ProviderContainer::Entry* ProviderContainer::find(const ProviderBase& provider) const {
    auto it = entries_.find(&provider);
    return it == entries_.end() ? nullptr : it->second.get();
}

bool ProviderContainer::exists(const ProviderBase& provider) const {
    const Entry* entry = find(provider);
    return entry != nullptr && entry->value != nullptr;
}

int ProviderContainer::watcherCount(const ProviderBase& provider) const {
    const Entry* entry = find(provider);
    return entry ? entry->watchers : 0;
}

std::shared_ptr<void> ProviderContainer::readErased(const ProviderBase& provider) {
    if (destroying_) throw std::logic_error("provider container is being destroyed: " + provider.name());
    Entry& entry = entryFor(provider);
    if (entry.value) return entry.value;
    // Still creating means that create came back to its own provider, as when A reads B and B
    // reads A; without this the recursion would not end.
    if (entry.creating) throw std::logic_error("provider depends on itself: " + provider.name());

    entry.creating = true;
    const auto generation = nextGeneration_++;
    ProviderRef ref(*this, provider, generation);
    std::shared_ptr<void> value;
    try {
        auto it = overrides_.find(&provider);
        value = it != overrides_.end() ? it->second(ref) : provider.createErased(ref);
        if (!value) throw std::logic_error("provider created no value: " + provider.name());
    } catch (...) {
        // Nothing of a failed creation is kept: undo what it registered and let the error go on.
        Entry* failed = find(provider);
        if (failed) failed->creating = false;
        for (auto& action : ref.disposeActions_) {
            if (action) action();
        }
        for (const ProviderBase* dependency : ref.dependencies_) {
            if (Entry* dep = find(*dependency)) {
                dep->dependents.erase(std::remove(dep->dependents.begin(), dep->dependents.end(), &provider),
                                      dep->dependents.end());
            }
            // Gives back the count that ProviderRef::watch took, which may post a check for an
            // auto-dispose dependency.
            removeWatcher(*dependency);
        }
        if (failed && failed->watchers == 0 && failed->listeners.empty()) entries_.erase(&provider);
        throw;
    }

    Entry& created = entryFor(provider);
    created.creating = false;
    created.value = std::move(value);
    created.generation = generation;
    created.createdOrder = generation;
    created.disposeActions = std::move(ref.disposeActions_);
    created.dependencies = std::move(ref.dependencies_);
    for (const ProviderBase* dependency : created.dependencies) {
        // Runs once per watch call: watching a dependency twice adds two dependents and two
        // counts, and disposeValue gives both counts back.
        entryFor(*dependency).dependents.push_back(&provider);
    }
    // A watch call counts its watcher only after this read, so the check is posted for it as well
    // and then finds a count of 1.
    if (provider.autoDispose() && created.watchers == 0) scheduleDisposeCheck(provider);
    return created.value;
}

ProviderSubscription ProviderContainer::watch(const ProviderBase& provider, std::function<void()> onChange) {
    // Creation comes first so that an error leaves no listener or count behind.
    readErased(provider);
    Entry& entry = entryFor(provider);
    const uint64_t id = nextSubscriptionId_++;
    entry.listeners.emplace(id, std::move(onChange));
    ++entry.watchers;
    return ProviderSubscription(this, &provider, id);
}

void ProviderContainer::addWatcher(const ProviderBase& provider) { ++entryFor(provider).watchers; }

void ProviderContainer::removeWatcher(const ProviderBase& provider) {
    Entry* entry = find(provider);
    if (!entry) return;
    if (entry->watchers > 0) --entry->watchers;
    if (entry->watchers == 0 && provider.autoDispose()) scheduleDisposeCheck(provider);
}

void ProviderContainer::unwatch(const ProviderBase* provider, uint64_t id) {
    if (destroying_) return;
    Entry* entry = find(*provider);
    // An id can be erased once, so a repeated release cannot lower the count twice.
    if (!entry || entry->listeners.erase(id) == 0) return;
    removeWatcher(*provider);
}

void ProviderContainer::scheduleDisposeCheck(const ProviderBase& provider) {
    Entry* entry = find(provider);
    // At most one check is pending per entry; the flag is cleared when it runs, so a later release
    // can post another.
    if (!entry || entry->disposeCheckPosted || destroying_) return;
    entry->disposeCheckPosted = true;
    const ProviderBase* p = &provider;
    // Deferred so that a page built in the same turn can take over the watch before the check.
    QMetaObject::invokeMethod(
        this,
        [this, p] {
            Entry* e = find(*p);
            if (!e) return;
            e->disposeCheckPosted = false;
            // If one page drops the count from 1 to 0 and the next raises it to 1 before the check
            // runs, the value stays.
            if (e->watchers != 0 || !e->value) return;
            disposeValue(*p, *e);
            Entry* after = find(*p);
            if (after && after->watchers == 0 && after->listeners.empty() && !after->value) entries_.erase(p);
        },
        Qt::QueuedConnection);
}

// Everything is moved out of the entry before an action runs, so an action finds no value here,
// and after the generation is cleared only locals are used. Other holders of the shared_ptr still
// keep the object itself alive.
void ProviderContainer::disposeValue(const ProviderBase& provider, Entry& entry) {
    auto actions = std::move(entry.disposeActions);
    auto dependencies = std::move(entry.dependencies);
    auto value = std::move(entry.value);
    entry.disposeActions.clear();
    entry.dependencies.clear();
    entry.generation = 0;
    for (auto& action : actions) {
        if (action) action();
    }
    value.reset();
    for (const ProviderBase* dependency : dependencies) {
        if (Entry* dep = find(*dependency)) {
            dep->dependents.erase(std::remove(dep->dependents.begin(), dep->dependents.end(), &provider),
                                  dep->dependents.end());
        }
        if (!destroying_) removeWatcher(*dependency);
    }
}

void ProviderContainer::invalidate(const ProviderBase& provider) {
    Entry* entry = find(provider);
    if (!entry || !entry->value) return;
    // Copied because disposing a dependent removes it from this list. If C watches B and B watches
    // A, invalidating A disposes A, B and C, then tells the listeners of C, B and A.
    auto dependents = entry->dependents;
    disposeValue(provider, *entry);
    for (const ProviderBase* dependent : dependents) invalidate(*dependent);
    tellListeners(provider);
    Entry* after = find(provider);
    if (after && after->watchers == 0 && after->listeners.empty() && !after->value) entries_.erase(&provider);
}

// The provider's own value stays and only its dependents are disposed. A notifier made for
// generation 5 is ignored once the value has been created again as generation 9.
void ProviderContainer::notifyChanged(const ProviderBase& provider, unsigned long long generation) {
    Entry* entry = find(provider);
    if (!entry || !entry->value || entry->generation != generation) return;
    auto dependents = entry->dependents;
    for (const ProviderBase* dependent : dependents) invalidate(*dependent);
    tellListeners(provider);
}

void ProviderContainer::tellListeners(const ProviderBase& provider) {
    Entry* entry = find(provider);
    if (!entry) return;
    // The ids are copied so that the map may change during the calls; a listener added meanwhile
    // is not called in this round.
    std::vector<uint64_t> ids;
    for (const auto& [id, listener] : entry->listeners) ids.push_back(id);
    for (uint64_t id : ids) {
        // A listener may drop this or other subscriptions; look each one up again.
        Entry* current = find(provider);
        if (!current) return;
        auto it = current->listeners.find(id);
        if (it == current->listeners.end() || !it->second) continue;
        // Called through a copy, since a listener that drops its own subscription erases the
        // stored function while it runs.
        auto listener = it->second;
        listener();
    }
}

}  // namespace tavrix
