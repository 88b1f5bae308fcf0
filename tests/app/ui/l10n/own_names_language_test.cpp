// The names and tooltips the app gives its own controls are Portuguese: a screen reader or a
// hovering pointer never meets the English working names they once had.
#include "features/studio_deck/presentation/studio_deck_components.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>

namespace tavrix {
namespace {

TEST(OwnNamesLanguage, StudioHeaderAndPresetBarNameTheirButtonsInPortuguese) {
    const QStringList english{QStringLiteral("Favorite"), QStringLiteral("Song presets"), QStringLiteral("Save"),
                              QStringLiteral("Previous preset"), QStringLiteral("Next preset")};
    const QStringList portuguese{QStringLiteral("Favoritar"), QStringLiteral("Presets das músicas"), QStringLiteral("Salvar"),
                                 QStringLiteral("Preset anterior"), QStringLiteral("Próximo preset")};
    QWidget page;
    new StudioHeader(QStringLiteral("TAVRIX CLEAN PRO"), [] {}, &page);
    new PresetBar(QStringLiteral("TAVRIX CLEAN PRO"), QStringLiteral("CLEAN"), [] {}, [] {}, &page);
    QStringList named;
    for (const auto* button : page.findChildren<StudioIconButton*>()) {
        EXPECT_FALSE(english.contains(button->accessibleName())) << button->accessibleName().toStdString();
        EXPECT_FALSE(english.contains(button->toolTip())) << button->toolTip().toStdString();
        EXPECT_EQ(button->toolTip(), button->accessibleName());
        named.push_back(button->accessibleName());
    }
    named.sort();
    QStringList expected = portuguese;
    expected.sort();
    EXPECT_EQ(named, expected);
}

}  // namespace
}  // namespace tavrix
