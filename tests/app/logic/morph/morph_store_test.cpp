// The retired morph preference and the Live page's card morphs.
#include "core/prefs/preference_store.h"
#include "features/morph/application/tavrix_live_morphs.h"
#include "features/morph/infrastructure/tavrix_morph_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavrix {
namespace {

// Checks where morphs are kept: that clearing the old preference touches one key only, and that a
// card's morph is saved either inside its preset or in memory. The preset decides: if it already
// carries a morph object, saving rewrites that object, otherwise the morph is held under the
// card's id.
TEST(MorphStore, ClearAllRemovesOnlyTheRetiredKey) {
    QTemporaryDir dir;
    auto prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
    prefs->load();
    prefs->setString(QStringLiteral("tavrix_morph_v1"), QStringLiteral("{}"));
    prefs->setString(QStringLiteral("tavrix_morph_v2"), QStringLiteral("keep"));
    TavrixMorphStore::clearAll(prefs);
    EXPECT_FALSE(prefs->containsKey(QStringLiteral("tavrix_morph_v1")));
    EXPECT_TRUE(prefs->containsKey(QStringLiteral("tavrix_morph_v2")));
    prefs->flush();
}

TEST(LiveMorphs, CardWithAMorphObjectKeepsItThereOthersInMemory) {
    TavrixLiveMorphs morphs;
    TavrixPresetValues plain(QStringLiteral("clean"));
    TavrixPresetValues carrying(QStringLiteral("lead"));
    TavrixMorphSettings s = TavrixMorphSettings::fromA(carrying);
    carrying.morphJson = s.toJson();

    s.b.eqLowDb = 4;
    morphs.save(QStringLiteral("clean"), plain, s);
    EXPECT_FALSE(plain.morphJson.has_value());
    // The preset was left alone, so this edit can only come from memory.
    EXPECT_EQ(morphs.morphOf(QStringLiteral("clean"), plain)->b.eqLowDb, 4);

    morphs.save(QStringLiteral("lead"), carrying, s);
    EXPECT_EQ(TavrixMorphSettings::fromJson(*carrying.morphJson).b.eqLowDb, 4);
    // Same preset but another id: the memory goes by card id, not by preset content.
    EXPECT_FALSE(morphs.morphOf(QStringLiteral("other"), plain).has_value());

    // Saving no morph removes it from whichever place held it, the preset here and the memory
    // below.
    morphs.save(QStringLiteral("lead"), carrying, std::nullopt);
    EXPECT_FALSE(carrying.morphJson.has_value());
    morphs.save(QStringLiteral("clean"), plain, std::nullopt);
    EXPECT_FALSE(morphs.morphOf(QStringLiteral("clean"), plain).has_value());

    // A damaged morph object reads as none rather than failing the card.
    carrying.morphJson = TavrixJsonMap{{"riseMs", 10}};
    // The object has no "b" side, which TavrixMorphSettings::fromJson refuses by throwing; morphOf
    // must turn that into an empty result.
    EXPECT_FALSE(morphs.morphOf(QStringLiteral("lead"), carrying).has_value());
}

}  // namespace
}  // namespace tavrix
