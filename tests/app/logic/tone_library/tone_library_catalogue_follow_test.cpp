// An open tone library keeps the rig's catalogue of its folder current: each change answers only
// once the catalogue's caches hold it, so whatever runs on the answer (a page, the pack flow's
// next step) reads the library as it now is.
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "tone_library_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace tavrix {
namespace {

class ToneLibraryCatalogueFollowTest : public tone_test::ToneLibraryFixture {
protected:
    void SetUp() override {
        ToneLibraryFixture::SetUp();
        ToneAnalysis probed;
        probed.kind = ToneFileKind::nam;
        probed.verification = ToneVerificationLevel::engine;  // the tone probe ran it
        tools->byName["amp.nam"] = probed;
    }
};

// What the catalogue answers, without listing, for the model and the cabinet.
struct CatalogueFollowSeen {
    std::optional<QString> modelName;  // of the cached model; none when not cached
    std::optional<QString> cabinetName;
};

TEST_F(ToneLibraryCatalogueFollowTest, EachChangeAnswersOnceTheCatalogueHoldsIt) {
    auto library = openLibrary();
    ASSERT_NE(library, nullptr);
    auto catalogue = std::make_shared<ToneLibraryIrSource>(root);
    library->keepCatalogueCurrent(catalogue);
    const QByteArray ampBytes = "amp bytes";
    const QByteArray cabBytes = "cab bytes";
    const std::string amp = tone_test::sha(ampBytes);
    const std::string cab = tone_test::sha(cabBytes);
    const QString ampId = QStringLiteral("lib:") + QString::fromStdString(amp);
    const QString cabId = QStringLiteral("lib:") + QString::fromStdString(cab);
    const QStringList paths{source("amp.nam", ampBytes), source("cab.wav", cabBytes)};
    auto seenNow = [&] {
        const auto model = catalogue->cachedNam(ampId);
        return CatalogueFollowSeen{model ? std::optional<QString>(model->displayName) : std::nullopt,
                                   catalogue->cachedName(cabId)};
    };
    // Runs a change and reads the catalogue inside its answer.
    auto change = [&](std::function<void(ToneReply<ToneNothing>)> start) {
        CatalogueFollowSeen seen;
        auto result = tone_test::await<ToneNothing>([&](ToneReply<ToneNothing> done) {
            start([&seen, seenNow, done](ToneResult<ToneNothing> r) {
                seen = seenNow();
                done(std::move(r));
            });
        });
        EXPECT_TRUE(result.ok()) << result.errorText();
        return seen;
    };
    auto nothing = [](auto reply) {
        return [reply](auto r) { reply(r.ok() ? ToneResult<ToneNothing>::success({}) : ToneResult<ToneNothing>::failure(r.error())); };
    };
    const auto candidates = preview(*library, paths);
    ASSERT_EQ(candidates.size(), 2u);

    const struct {
        const char* what;
        std::function<void(ToneReply<ToneNothing>)> start;
        std::optional<QString> modelName;
        std::optional<QString> cabinetName;
    } steps[] = {
        {"import", [&](auto done) { library->commit(candidates, false, nothing(done)); }, QStringLiteral("amp"),
         QStringLiteral("cab")},
        {"model renamed", [&](auto done) { library->rename(amp, "Meu Amp", nothing(done)); }, QStringLiteral("Meu Amp"),
         QStringLiteral("cab")},
        {"cabinet renamed", [&](auto done) { library->rename(cab, "Meu Gabinete", nothing(done)); },
         QStringLiteral("Meu Amp"), QStringLiteral("Meu Gabinete")},
        // Names stay known once seen; a removed model is no longer handed to the engine.
        {"model removed", [&](auto done) { library->remove(amp, std::move(done)); }, std::nullopt,
         QStringLiteral("Meu Gabinete")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const CatalogueFollowSeen seen = change(step.start);
        EXPECT_EQ(seen.modelName, step.modelName);
        EXPECT_EQ(seen.cabinetName, step.cabinetName);
    }

    // A catalogue without a folder answers at once, and the library goes on.
    library->keepCatalogueCurrent(std::make_shared<ToneLibraryIrSource>(std::optional<QString>()));
    EXPECT_TRUE(tone_test::await<ToneNothing>([&](auto done) { library->remove(cab, std::move(done)); }).ok());
    closeLibrary(library);
    catalogue->waitForIdle();
}

}  // namespace
}  // namespace tavrix
