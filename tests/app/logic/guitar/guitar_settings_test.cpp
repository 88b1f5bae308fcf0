// The guitar settings' stored form, the model table and what reaches the engine.
#include "core/prefs/preference_store.h"
#include "features/guitar/domain/tavrix_guitar_settings.h"
#include "support/recording_bridge_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace tavrix {
namespace {

using ::testing::ElementsAre;

TEST(GuitarSettingsTest, LoadsTheStoredForm) {
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    struct Case {
        std::optional<QStringList> stored;
        TavrixGuitarSettings expected;
    };
    // Three entries are too few, so the whole list gives way to the defaults; four are enough, and
    // a missing fifth reads as false. From there each entry falls back on its own: "x" becomes
    // 10.0, "a" and "b" become 0 and 3. Numbers that parse are kept without clamping, such as -3.
    // The flag needs lowercase "true".
    const Case cases[] = {
        {std::nullopt, {0, 3, 10.0, 10.0, false}},
        {QStringList{"1", "2", "3"}, {0, 3, 10.0, 10.0, false}},
        {QStringList{"2", "9", "7.5", "x"}, {2, 9, 7.5, 10.0, false}},
        {QStringList{"5", "4", "10.0", "10.0", "true"}, {5, 4, 10.0, 10.0, true}},
        {QStringList{"5", "4", "10.0", "10.0", "TRUE"}, {5, 4, 10.0, 10.0, false}},
        {QStringList{"a", "b", "-3", "12.25", "true"}, {0, 3, -3.0, 12.25, true}},
    };
    for (const auto& c : cases) {
        if (c.stored) {
            store->setStringList(TavrixGuitarSettings::kKey, *c.stored);
        } else {
            // The cases share one store, so "nothing stored" means taking the key out, not just
            // skipping the write.
            store->remove(TavrixGuitarSettings::kKey);
        }
        EXPECT_EQ(TavrixGuitarSettings::load(store), c.expected) << (c.stored ? c.stored->join(',').toStdString() : "none");
    }

    // A whole number still gets a decimal in the stored text: 10 is written as "10.0".
    TavrixGuitarSettings{5, 4, 7.5, 10, true}.save(store);
    EXPECT_EQ(store->getStringList(TavrixGuitarSettings::kKey), (QStringList{"5", "4", "7.5", "10.0", "true"}));
    // 0.1 and 1e21 must come back exactly equal, so the text form may not round them.
    TavrixGuitarSettings{0, 3, 0.1, 1e21, false}.save(store);
    EXPECT_EQ(TavrixGuitarSettings::load(store), (TavrixGuitarSettings{0, 3, 0.1, 1e21, false}));
    // The temporary directory is deleted when this scope ends, so the store is flushed while its
    // file's folder still exists.
    store->flush();
}

TEST(GuitarSettingsTest, ModelTable) {
    const auto& models = tavrixGuitarModels();
    // An assert, because the loop below indexes rows, which has just seven entries.
    ASSERT_EQ(models.size(), 7u);
    const std::pair<const char*, size_t> rows[] = {{"SUA GUITARRA (original)", 0}, {"TAVRIX P29", 5}, {"TAVRIX TELE", 4},
                                                   {"TAVRIX LP", 3}, {"TAVRIX PI20", 7}, {"TAVRIX M7", 7},
                                                   {"TAVRIX STRAT", 5}};
    for (size_t i = 0; i < models.size(); ++i) {
        // Ids equal the index in the table, so reordering models would change what a stored id
        // selects.
        EXPECT_EQ(models[i].id, static_cast<int>(i));
        EXPECT_EQ(models[i].name.toStdString(), rows[i].first);
        EXPECT_EQ(models[i].positions.size(), rows[i].second);
    }
    // An id past the last one, 6, gives the first model instead of failing.
    EXPECT_EQ(tavrixGuitarModelById(9).id, 0);
    EXPECT_EQ(tavrixGuitarModelById(9).name, QStringLiteral("SUA GUITARRA (original)"));
    EXPECT_EQ(models[1].positions[3].description,
              QString::fromUtf8("Singles em paralelo: \"oco\" e estalado vintage, ótimo para pop e reggae."));
    EXPECT_EQ(models[5].positions[3].label, QStringLiteral("4 PIEZO"));
    EXPECT_EQ(models[6].positions[1].description,
              QString::fromUtf8("Chave equilibrada entre ponte e meio: o \"quack\" estalado do funk."));
}

class GuitarSettingsEngineTest : public testing::RecordingBridgeTest {};

TEST_F(GuitarSettingsEngineTest, ApplyToSendsTheFiveParameters) {
    // Each field has a different value, so a swapped parameter would show. The model, 5, goes out
    // last, after the flag and the other three.
    EXPECT_TRUE((TavrixGuitarSettings{5, 4, 7.5, 6.0, true}.applyTo(*bridge)));
    EXPECT_THAT(calls(), ElementsAre("enqueue 10 8 1", "enqueue 10 4 4", "enqueue 10 5 7.5", "enqueue 10 6 6",
                                     "enqueue 10 3 5"));
    // One refused message is enough to make the whole call report failure.
    recorder.refuseEnqueue(2);
    EXPECT_FALSE(TavrixGuitarSettings{}.applyTo(*bridge));
}

}  // namespace
}  // namespace tavrix
