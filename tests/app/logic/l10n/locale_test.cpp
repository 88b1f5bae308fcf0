/*
 * Checks how a language code becomes a locale, a locale becomes a table of texts, and a count
 * picks its noun form. The provider tests follow the stored code from a preference file through
 * the locale provider to the strings provider. That read finishes on the event loop, so a fresh
 * container starts in Portuguese and the tests spin the loop before expecting the stored language.
 * Choosing a locale works the other way round: the state changes at once and the write is reported
 * later.
 */
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "l10n/tavrix_count_text.h"
#include "l10n/tavrix_locale_providers.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace tavrix {
namespace {

// Matching is exact: "EN" and " en" are not trimmed or case-folded, and like the unknown "de" they
// end up as Portuguese.
TEST(TavrixLocale, FromCodeIsExactAndFallsBackToPortuguese) {
    const struct {
        const char* code;
        TavrixLocale expected;
    } cases[] = {{"pt", TavrixLocale::pt}, {"en", TavrixLocale::en}, {"fr", TavrixLocale::fr},
                 {"es", TavrixLocale::es}, {"EN", TavrixLocale::pt}, {"", TavrixLocale::pt},
                 {"de", TavrixLocale::pt}, {" en", TavrixLocale::pt}};
    for (const auto& c : cases) EXPECT_EQ(tavrixLocaleFromCode(QString::fromLatin1(c.code)), c.expected) << c.code;
    EXPECT_EQ(tavrixLocaleFromCode(nullptr), TavrixLocale::pt);
}

TEST(TavrixStrings, TablesHoldTheirLanguagesTexts) {
    EXPECT_EQ(tavrixStringsFor(TavrixLocale::en).aboutItem(), QStringLiteral("About TAVRIX"));
    EXPECT_EQ(tavrixStringsFor(TavrixLocale::en).midiItem(), QStringLiteral("MIDI"));
    EXPECT_EQ(tavrixStringsFor(TavrixLocale::fr).settingsTitle(), QStringLiteral("PARAMÈTRES"));
    EXPECT_EQ(tavrixStringsFor(TavrixLocale::pt).settingsTitle(), QStringLiteral("CONFIGURAÇÕES"));
    // The same text is read from the Spanish, French and Portuguese tables, so two swapped tables
    // would show up here.
    EXPECT_EQ(tavrixStringsFor(TavrixLocale::es).restoreConfirmTitle(),
              QStringLiteral("¿Restaurar copia de seguridad?"));
    EXPECT_EQ(tavrixStringsFor(TavrixLocale::fr).restoreConfirmTitle(), QStringLiteral("Restaurer la sauvegarde ?"));
    EXPECT_EQ(tavrixStringsFor(TavrixLocale::pt).restoreConfirmBody(),
              QStringLiteral("Isso traz de volta os presets, song boards e setlists salvos no último backup. Nada do "
                             "que existe agora será apagado."));
    EXPECT_EQ(tavrixStringsFor(TavrixLocale::es).locale(), TavrixLocale::es);
}

class LocaleProvidersTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
    }
    // Flushes while dir still exists; its destructor removes the folder.
    void TearDown() override { store->flush(); }
    // The test's store in place of the app's.
    void provideStore(ProviderContainer& container) {
        // The lambda holds its own shared pointer, so the store lives as long as the container
        // needs it. The override has to be in place before the first read of a provider that
        // depends on the store.
        container.overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
    }
    // Declared before store, so it is destroyed after it.
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
};

TEST_F(LocaleProvidersTest, StoredCodeIsAppliedAfterTheReadCompletes) {
    store->setString(QStringLiteral("tavrix_locale_v1"), QStringLiteral("EN"));
    {
        ProviderContainer container;
        provideStore(container);
        // The first read creates the provider and starts the load; until the loop runs, the state
        // is the Portuguese default.
        EXPECT_EQ(container.read(tavrixLocaleProvider)->state(), TavrixLocale::pt);
        testing::spinEventLoop();
        EXPECT_EQ(container.read(tavrixStringsProvider)->locale(), TavrixLocale::pt);  // exact comparison
    }
    store->setString(QStringLiteral("tavrix_locale_v1"), QStringLiteral("es"));
    // A new container is needed because the first one has already taken in "EN".
    ProviderContainer container;
    provideStore(container);
    int rebuilt = 0;
    auto watch = container.watch(tavrixStringsProvider, [&] { ++rebuilt; });
    EXPECT_EQ(container.read(tavrixStringsProvider)->settingsTitle(), QStringLiteral("CONFIGURAÇÕES"));
    testing::spinEventLoop();
    // The load causes exactly one rebuild, the step from Portuguese to Spanish.
    EXPECT_EQ(rebuilt, 1);
    EXPECT_EQ(container.read(tavrixStringsProvider)->settingsTitle(), QStringLiteral("AJUSTES"));
}

TEST_F(LocaleProvidersTest, ChoosingFrenchUpdatesAtOnceAndPersists) {
    {
        ProviderContainer container;
        provideStore(container);
        int rebuilt = 0;
        auto watch = container.watch(tavrixStringsProvider, [&] { ++rebuilt; });
        // Lets the initial load finish first, so it cannot arrive after the choice below. With
        // nothing stored it causes no rebuild, which is why the count is still expected to be 1
        // after setLocale.
        testing::spinEventLoop();
        bool stored = false;
        container.read(tavrixLocaleProvider)->setLocale(TavrixLocale::fr, [&](bool ok) { stored = ok; });
        EXPECT_EQ(rebuilt, 1);
        EXPECT_EQ(container.read(tavrixStringsProvider)->settingsTitle(), QStringLiteral("PARAMÈTRES"));
        // The flush completes the write and the loop then delivers its callback. The flush also
        // matters for the second store below, which reads the same file.
        store->flush();
        testing::spinEventLoop();
        EXPECT_TRUE(stored);
    }
    // "After a restart": a new store over the same file and a new container.
    auto restarted = std::make_shared<PreferenceStore>(store->filePath());
    restarted->load();
    EXPECT_EQ(restarted->getString(QStringLiteral("tavrix_locale_v1")), QStringLiteral("fr"));
    ProviderContainer container;
    container.overrideWith(preferenceStoreProvider, [restarted](ProviderRef&) { return restarted; });
    // Reading the provider is what starts the load, so it must come before the spin.
    container.read(tavrixLocaleProvider);
    testing::spinEventLoop();
    EXPECT_EQ(container.read(tavrixStringsProvider)->settingsTitle(), QStringLiteral("PARAMÈTRES"));
}

// The sign is ignored in Portuguese, so -1 takes the singular. The last digit does not matter
// either: 21 is plural. Zero is where the languages differ: plural in Portuguese, singular in
// French.
TEST(TavrixCountText, TheNounAgreesWithTheCount) {
    const struct {
        long long count;
        TavrixLocale locale;
        const char* text;
    } cases[] = {{1, TavrixLocale::pt, "1 música"},  {2, TavrixLocale::pt, "2 músicas"},  {0, TavrixLocale::pt, "0 músicas"},
                 {-1, TavrixLocale::pt, "-1 música"}, {21, TavrixLocale::pt, "21 músicas"}, {1, TavrixLocale::en, "1 música"},
                 {0, TavrixLocale::fr, "0 música"},   {2, TavrixLocale::fr, "2 músicas"}};
    for (const auto& c : cases) {
        // The caller supplies both nouns; the locale decides between them and translates nothing,
        // so English also gives "1 música".
        EXPECT_EQ(tavrixCountText(c.count, QStringLiteral("música"), QStringLiteral("músicas"), c.locale), QString::fromUtf8(c.text))
            << c.count << " " << static_cast<int>(c.locale);
    }
}

}  // namespace
}  // namespace tavrix
