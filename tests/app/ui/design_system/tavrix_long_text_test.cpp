// The design system's ways to show a name that may be long: cut with "…" on one line (inside the
// sentence around it), broken anywhere on several, and a drop-down's current item cut to its box;
// the whole name stays in the tool tip, in what a screen reader hears and in what is copied.
#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_long_text.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <algorithm>

namespace tavrix {
namespace {

const QString kLongTextName = QStringLiteral("Timbre_do_Culto_de_Domingo_Mesa_Rectifier_4x12_V30_SM57_CapEdge_1in_48k_Final");
constexpr QChar kLongTextBreak(0x200B);

// One line cut to its width: only the name is cut, the words and quotes around it stay; the tool
// tip has the whole line when it is cut, the accessible name always; a wider label shows it whole.
TEST(TavrixLongText, AnElidedNameKeepsTheSentenceAroundIt) {
    const testing::ScopedAppTheme theme;
    const struct {
        const char* what;
        QString frame;
        QString name;
        int width;
        QString starts;  // what the shown line begins and ends with when cut
        QString ends;
    } cases[] = {
        {"quoted pack title", QStringLiteral("Importar \"%1\""), kLongTextName, 260, QStringLiteral("Importar \"Timbre"),
         QStringLiteral("…\"")},
        {"note naming an item", QStringLiteral("Já está na biblioteca como \"%1\""), kLongTextName, 320,
         QStringLiteral("Já está na biblioteca como \"Timbre"), QStringLiteral("…\"")},
        {"name alone", QStringLiteral("%1"), kLongTextName, 200, QStringLiteral("Timbre"), QStringLiteral("…")},
        {"sentence too long for even a bare \"…\"", QStringLiteral("Já está na biblioteca como \"%1\""), kLongTextName, 90,
         QStringLiteral("Já"), QStringLiteral("…")},
        {"sentence without a name", QStringLiteral("Restaura a cópia que tinha sumido"), QString(), 90,
         QStringLiteral("Restaura"), QStringLiteral("…")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TavrixElidedLabel label;
        label.setElidedName(c.frame, c.name);
        const QString whole = QString(c.frame).replace(QStringLiteral("%1"), c.name);
        EXPECT_EQ(label.wholeText(), whole);
        label.show();
        label.resize(c.width, 24);
        EXPECT_TRUE(label.text().startsWith(c.starts)) << label.text().toStdString();
        EXPECT_TRUE(label.text().endsWith(c.ends)) << label.text().toStdString();
        EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), label.contentsRect().width());
        EXPECT_EQ(label.toolTip(), whole);
        EXPECT_EQ(label.accessibleName(), whole);
        // Given room again, it is whole again.
        label.resize(label.fontMetrics().horizontalAdvance(whole) + 8, 24);
        EXPECT_EQ(label.text(), whole);
        EXPECT_TRUE(label.toolTip().isEmpty());
        EXPECT_EQ(label.accessibleName(), whole);
    }
}

// Several lines: only the name gets break chances, so the sentence's long words still wrap whole;
// a "%1" the rest of the sentence holds stays as written; copying gives the name as written.
TEST(TavrixLongText, ABreakableNameBreaksOnlyTheNameAndCopiesAsWritten) {
    const testing::ScopedAppTheme theme;
    QWidget holder;
    QLabel label(&holder);
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    const QString frame = QStringLiteral("%1: adicionado com recomendações de 100%1");
    tavrixSetBreakableName(&label, frame, kLongTextName);
    const QString whole = kLongTextName + QStringLiteral(": adicionado com recomendações de 100%1");
    EXPECT_EQ(label.accessibleName(), whole);
    EXPECT_EQ(tavrixUnbroken(label.text()), whole);
    EXPECT_TRUE(label.wordWrap());
    const QString name = label.text().section(QLatin1Char(':'), 0, 0);
    EXPECT_EQ(name.count(kLongTextBreak), kLongTextName.size() - 1);
    EXPECT_EQ(label.text().section(QLatin1Char(':'), 1).count(kLongTextBreak), 0);

    label.resize(200, label.heightForWidth(200));
    holder.show();
    testing::spinEventLoop();
    EXPECT_TRUE(tavrix::testing::clippedTexts(holder).empty());
    label.setSelection(0, static_cast<int>(label.text().size()));
    label.setFocus();
    QTest::keySequence(&label, QKeySequence::Copy);
    testing::spinEventLoop();
    EXPECT_EQ(QApplication::clipboard()->text(), whole);
}

// Where the room is known, only a word wider than it is broken.
TEST(TavrixLongText, BreakingForAKnownWidthLeavesTheWordsThatFit) {
    const QFontMetrics metrics(QApplication::font());
    const QString text = QStringLiteral("Tocando agora no amplificador: ") + kLongTextName + QStringLiteral(". Salve o preset.");
    const QString shown = tavrixBreakWiderThan(text, metrics, metrics.horizontalAdvance(QStringLiteral("amplificador:")) + 4);
    EXPECT_EQ(tavrixUnbroken(shown), text);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Tocando agora no amplificador: T")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral(". Salve o preset.")));
    EXPECT_EQ(shown.count(kLongTextBreak), kLongTextName.size());  // the name and its full stop
}

// A drop-down's current item longer than its box is cut with "…" inside the box and whole in the
// tool tip and the value a screen reader hears; a short one is drawn whole and leaves the page's
// own tool tip alone. One that lists names asks for a short name's width.
TEST(TavrixLongText, ADropDownCutsItsCurrentItemToItsBox) {
    const testing::ScopedAppTheme theme;
    TavrixComboBox combo;
    combo.addItems({QStringLiteral("IGUAL AO A"), kLongTextName});
    combo.setToolTip(QStringLiteral("Gabinete tocado no estado B"));
    combo.resize(220, 36);
    combo.show();
    testing::spinEventLoop();
    const auto drawn = [&combo] {
        tavrix::testing::TextCutProbe probe(combo.size(), true);
        combo.render(&probe, QPoint(), QRegion(), QWidget::RenderFlags());
        EXPECT_FALSE(probe.cut()) << combo.currentText().toStdString();
        return probe.texts().join(QString());
    };
    EXPECT_EQ(drawn(), QStringLiteral("IGUAL AO A"));
    EXPECT_EQ(combo.toolTip(), QStringLiteral("Gabinete tocado no estado B"));

    combo.setCurrentIndex(1);
    testing::spinEventLoop();
    const QString cut = drawn();
    EXPECT_TRUE(cut.startsWith(QStringLiteral("Timbre_do_Culto"))) << cut.toStdString();
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    EXPECT_EQ(combo.toolTip(), kLongTextName);
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&combo);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->text(QAccessible::Value), kLongTextName);

    // Wide enough again: whole, and the tool tip it set goes.
    combo.resize(combo.fontMetrics().horizontalAdvance(kLongTextName) + 80, 36);
    testing::spinEventLoop();
    EXPECT_EQ(drawn(), kLongTextName);
    EXPECT_TRUE(combo.toolTip().isEmpty());

    TavrixComboBox all;
    TavrixComboBox names;
    names.askForShortNames();
    for (TavrixComboBox* box : {&all, &names}) box->addItems({QStringLiteral("IGUAL AO A"), kLongTextName});
    EXPECT_LT(names.minimumSizeHint().width(), all.minimumSizeHint().width() / 2);
    EXPECT_LT(names.sizeHint().width(), names.fontMetrics().horizontalAdvance(kLongTextName) / 2);
}

// A row's button asks for its lines whole (which a layout that ignores its hint does not heed) and
// for no width at least, and cuts its lines to the width it is given.
TEST(TavrixLongText, AnElidedButtonAsksForItsLinesWhole) {
    const testing::ScopedAppTheme theme;
    TavrixElidedButton button({kLongTextName, QStringLiteral("2 presets")}, 20);
    const int whole = button.fontMetrics().horizontalAdvance(kLongTextName);
    EXPECT_GE(button.sizeHint().width(), whole);
    EXPECT_EQ(button.minimumSizeHint().width(), 0);
    button.show();
    button.resize(160, button.sizeHint().height());
    EXPECT_TRUE(button.text().section(QLatin1Char('\n'), 0, 0).endsWith(QChar(0x2026)));
    EXPECT_EQ(button.toolTip(), kLongTextName);
    EXPECT_GE(button.sizeHint().width(), whole);

    // New lines with a tip of their own (the name without what precedes it): that tip while a
    // line is cut, none once they fit.
    const QString first = QStringLiteral("A   ") + kLongTextName;
    button.setLines({first, QStringLiteral("     Tocar")}, kLongTextName);
    EXPECT_TRUE(button.text().section(QLatin1Char('\n'), 0, 0).endsWith(QChar(0x2026)));
    EXPECT_EQ(button.toolTip(), kLongTextName);
    button.resize(button.fontMetrics().horizontalAdvance(first) + 40, button.height());
    EXPECT_EQ(button.text(), first + QStringLiteral("\n     Tocar"));
    EXPECT_TRUE(button.toolTip().isEmpty());
}

}  // namespace
}  // namespace tavrix
