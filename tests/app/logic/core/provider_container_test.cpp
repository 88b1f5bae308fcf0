/*
 * Checks how a container creates, shares, notifies about and disposes the values of globally
 * declared providers. The providers hold only a recipe; the values live in each container, which
 * creates them on first read or watch. The recipes record creations and disposals in shared
 * globals that the fixture resets before each test. Disposal of an unwatched autoDispose value is
 * deferred to the event loop, so tests spin it before checking that the value is gone.
 */
#include "core/state/provider_container.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using testing::spinEventLoop;

// Carries the number of its creation in most recipes here, so a value of 2 means that the first
// object was replaced.
struct Counted {
    int value = 0;
};

// Providers are global in the app; the tests' own are declared here and reset per test.
int created = 0;
// Dispose actions append here in the order they run.
std::vector<std::string> events;
// Makes the next creation of `autoProvider` throw, once.
bool failNext = false;
int sourceValue = 1;

const Provider<Counted> keepAliveProvider("keepAlive", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
    ++created;
    ref.onDispose([] { events.push_back("keepAlive disposed"); });
    return std::make_shared<Counted>(Counted{created});
});

const Provider<Counted> autoProvider("auto", ProviderLifetime::autoDispose, [](ProviderRef& ref) {
    // The flag is cleared before the throw so that a retry succeeds. The throw comes before the
    // counter and the dispose actions, so a failed creation leaves no trace in either.
    if (failNext) {
        failNext = false;
        throw std::runtime_error("creation failed");
    }
    ++created;
    ref.onDispose([] { events.push_back("first action"); });
    ref.onDispose([] { events.push_back("second action"); });
    return std::make_shared<Counted>(Counted{created});
});

// `changed` must be assigned before `set` is called, since calling an empty std::function throws.
// The recipe below does this.
struct Source {
    int value = 0;
    std::function<void()> changed;
    void set(int v) {
        value = v;
        changed();
    }
};

const Provider<Source> sourceProvider("source", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
    auto s = std::make_shared<Source>();
    s->value = sourceValue;
    // Lets the object report a change in its own state: `set` alters the same Source in place, and
    // those who watch it are told.
    s->changed = ref.changeNotifier();
    return s;
});

const Provider<Counted> derivedProvider("derived", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
    ++created;
    // Reading through `watch` makes the source a dependency, so a change there causes this value
    // to be computed again.
    return std::make_shared<Counted>(Counted{ref.watch(sourceProvider)->value * 10});
});

class ProviderContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        created = 0;
        events.clear();
        failNext = false;
        sourceValue = 1;
    }
};

TEST_F(ProviderContainerTest, ValueIsCreatedOnFirstReadAndKept) {
    ProviderContainer container;
    EXPECT_FALSE(container.exists(keepAliveProvider));
    auto first = container.read(keepAliveProvider);
    auto second = container.read(keepAliveProvider);
    // Nobody watches the value, so a spin would drop it if its lifetime were autoDispose.
    spinEventLoop();
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(created, 1);
    EXPECT_TRUE(container.exists(keepAliveProvider));
}

TEST_F(ProviderContainerTest, AutoDisposeWaitsForTheEventLoopAndRunsActionsInOrder) {
    ProviderContainer container;
    {
        auto watch = container.watch(autoProvider);
        EXPECT_EQ(container.watcherCount(autoProvider), 1);
    }
    // The last watcher left; the value survives until the deferred check.
    EXPECT_TRUE(container.exists(autoProvider));
    spinEventLoop();
    EXPECT_FALSE(container.exists(autoProvider));
    EXPECT_EQ(events, (std::vector<std::string>{"first action", "second action"}));
}

TEST_F(ProviderContainerTest, AWatcherTakingOverInTheSameTurnKeepsTheValue) {
    ProviderContainer container;
    // Held by pointer so that the old watch can end at a chosen moment, after the new one has
    // begun.
    auto oldPage = std::make_unique<ProviderSubscription>(container.watch(autoProvider));
    // Only the address is kept, as a held shared_ptr would keep the object itself alive. The
    // `created` check below rules out a new object at the same address.
    const auto before = container.read(autoProvider).get();
    // The new page is built, then the old one released, within one turn.
    ProviderSubscription newPage = container.watch(autoProvider);
    oldPage.reset();
    spinEventLoop();
    EXPECT_TRUE(container.exists(autoProvider));
    EXPECT_EQ(container.read(autoProvider).get(), before);
    EXPECT_EQ(created, 1);

    newPage.reset();
    spinEventLoop();
    EXPECT_FALSE(container.exists(autoProvider));
    // Watching again creates a new value.
    auto again = container.watch(autoProvider);
    EXPECT_EQ(container.read(autoProvider)->value, 2);
}

TEST_F(ProviderContainerTest, ReadingAnUnwatchedAutoDisposeProviderDisposesItOnTheNextTurn) {
    ProviderContainer container;
    // A read does not count as a watch, so the value is due for disposal as soon as the loop runs.
    container.read(autoProvider);
    EXPECT_TRUE(container.exists(autoProvider));
    spinEventLoop();
    EXPECT_FALSE(container.exists(autoProvider));
}

TEST_F(ProviderContainerTest, CreationErrorReachesTheReaderAndIsNotCached) {
    ProviderContainer container;
    failNext = true;
    EXPECT_THROW(container.watch(autoProvider), std::runtime_error);
    EXPECT_FALSE(container.exists(autoProvider));
    // The failed watch must not leave a watcher behind, or a later value would never become
    // unwatched.
    EXPECT_EQ(container.watcherCount(autoProvider), 0);
    auto watch = container.watch(autoProvider);
    // The value is 1 because the failed attempt did not count as a creation.
    EXPECT_EQ(container.read(autoProvider)->value, 1);
}

TEST_F(ProviderContainerTest, DerivedProviderIsRecomputedWhenWhatItWatchesChanges) {
    ProviderContainer container;
    int notified = 0;
    auto watch = container.watch(derivedProvider, [&] { ++notified; });
    EXPECT_EQ(container.read(derivedProvider)->value, 10);
    // The source goes from 1 to 4, so the derived value goes from 10 to 40: two creations and one
    // notification.
    container.read(sourceProvider)->set(4);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(container.read(derivedProvider)->value, 40);
    EXPECT_EQ(created, 2);
}

TEST_F(ProviderContainerTest, InvalidateDisposesTellsWatchersAndRecreatesOnRead) {
    ProviderContainer container;
    int notified = 0;
    auto watch = container.watch(autoProvider, [&] { ++notified; });
    // Unlike the release of the last watcher, this disposes at once: the checks that follow come
    // before any spin.
    container.invalidate(autoProvider);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"first action", "second action"}));
    EXPECT_EQ(container.read(autoProvider)->value, 2);
    // The watch still holds the new value.
    spinEventLoop();
    EXPECT_TRUE(container.exists(autoProvider));
}

TEST_F(ProviderContainerTest, OverrideReplacesCreationInThatContainerOnly) {
    ProviderContainer overridden;
    // The replacement leaves `created` alone, so the plain container's own creation is the first
    // and yields 1.
    overridden.overrideWith(keepAliveProvider, [](ProviderRef&) { return std::make_shared<Counted>(Counted{99}); });
    EXPECT_EQ(overridden.read(keepAliveProvider)->value, 99);
    ProviderContainer plain;
    EXPECT_EQ(plain.read(keepAliveProvider)->value, 1);
}

TEST_F(ProviderContainerTest, ContainerDisposesEverythingAndOutlivedSubscriptionsAreHarmless) {
    // Declared outside the inner scope so that it outlives the container it subscribes to.
    ProviderSubscription survivor;
    {
        ProviderContainer container;
        container.read(keepAliveProvider);
        survivor = container.watch(autoProvider);
    }
    // The value created last is disposed first here, while the actions of one value keep their
    // order of registration.
    EXPECT_EQ(events, (std::vector<std::string>{"first action", "second action", "keepAlive disposed"}));
    survivor.reset();
}

}  // namespace
}  // namespace tavrix
