// The tone screens' formats, and the shared display pieces drawn together for a screenshot.
#include "design_system/tavrix_long_text.h"
#include "design_system/tavrix_theme.h"
#include "page_kit/tone_display_kit.h"
#include "page_kit/tone_page_parts.h"
#include "page_kit/tone_ui.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

// Sets TZ for one test and puts the caller's back.
class ToneUiZone {
public:
    // The old value is copied into a string before setenv, which may invalidate the pointer getenv
    // returned. tzset makes the C library read the new zone.
    explicit ToneUiZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // An empty `previous_` means TZ was not set at all, so it is removed and not set to an empty
    // text, which would be a different setting. The environment belongs to the whole process, so
    // two of these must be nested and not interleaved.
    ~ToneUiZone() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> previous_;
};

// Fills only what the technical line reads for an impulse response; `nam` and `probe` stay empty.
ToneAnalysis toneUiIr(std::int64_t rate, std::int64_t channels, std::int64_t frames, const char* format) {
    ToneAnalysis a;
    a.kind = ToneFileKind::impulseResponse;
    a.ir = IrTechnicalInfo{};
    a.ir->formatLabel = format;
    a.ir->sampleRate = rate;
    a.ir->channels = channels;
    a.ir->frames = frames;
    return a;
}

// Every argument may be absent, to show which parts of the line drop out. The submodel count is
// set to 3 each time, though only the SlimmableContainer case shows it.
ToneAnalysis toneUiNam(std::optional<std::string> arch, std::optional<double> rate, std::optional<double> cpu) {
    ToneAnalysis a;
    a.kind = ToneFileKind::nam;
    a.nam = NamTechnicalInfo{};
    a.nam->architecture = std::move(arch);
    a.nam->sampleRate = rate;
    a.nam->submodelCount = 3;
    // The probe exists only when a CPU figure is given; without it the line has no CPU part.
    if (cpu) {
        a.probe = ToneProbeMetrics{};
        a.probe->realtimePercent = *cpu;
    }
    return a;
}

TEST(ToneUiFormats, NumbersSizesAndChannels) {
    struct Case {
        QString actual;
        const char* expected;
    };
    // Whole kilohertz show no decimal, others show one: 22050 is 22,05 and becomes 22,1. The size
    // unit is picked from the bytes before rounding, so 1048575 still reads 1024 KB and one byte
    // more reads 1,0 MB. KB values are rounded to whole numbers: 1600 / 1024 = 1.56 gives 2.
    const std::vector<Case> cases{
        {ToneUi::khz(48000), "48 kHz"},
        {ToneUi::khz(44100), "44,1 kHz"},
        {ToneUi::khz(22050), "22,1 kHz"},
        {ToneUi::khz(8000), "8 kHz"},
        {ToneUi::khz(0), "0 kHz"},
        {ToneUi::channels(1), "mono"},
        {ToneUi::channels(2), "estéreo"},
        {ToneUi::channels(6), "6 canais"},
        {ToneUi::channels(0), "0 canais"},
        {ToneUi::size(0), "0 B"},
        {ToneUi::size(1023), "1023 B"},
        {ToneUi::size(1024), "1 KB"},
        {ToneUi::size(1600), "2 KB"},
        {ToneUi::size(1048575), "1024 KB"},
        {ToneUi::size(1048576), "1,0 MB"},
        // Exact binary ties round away from zero, never to even.
        {ToneUi::fixed(0.125, 2), "0,13"},
        {ToneUi::fixed(2.5, 0), "3"},
        {ToneUi::fixed(0.25, 1), "0,3"},
        {ToneUi::fixed(-0.25, 1), "-0,3"},
        {ToneUi::fixed(1.0, 1), "1,0"},
    };
    // Compared as UTF-8 strings, so a failure prints the accented texts legibly.
    for (const Case& c : cases) EXPECT_EQ(c.actual.toStdString(), c.expected);
}

TEST(ToneUiFormats, DateIsTheLocalTimeOfTheStoredInstant) {
    // Must be alive before the first conversion below and until the last one.
    ToneUiZone zone("America/Sao_Paulo");  // UTC-3, no summer time since 2019
    const ToneDateTime instant = ToneDateTime::parse("2026-03-05T12:07:59.900Z");
    // Three hours back from 12:07 is 09:07. The 59.9 seconds are dropped; rounding would give
    // 09:08.
    EXPECT_EQ(ToneUi::date(instant).toStdString(), "05/03/2026 09:07");
    // The shift from UTC can change day, month and year together: 01:30 on 1 January is 22:30 on
    // 31 December.
    EXPECT_EQ(ToneUi::date(ToneDateTime::parse("2026-01-01T01:30:00Z")).toStdString(), "31/12/2025 22:30");
}

TEST(ToneUiFormats, ArchitectureAndTechnicalLine) {
    NamTechnicalInfo pack;
    pack.architecture = "SlimmableContainer";
    pack.submodelCount = 4;
    EXPECT_EQ(ToneUi::archLabel(pack).toStdString(), "Pacote A2 (4 níveis)");
    // Without an architecture in the file the label is a question mark, not an empty text.
    EXPECT_EQ(ToneUi::archLabel(NamTechnicalInfo{}).toStdString(), "?");

    struct Case {
        ToneAnalysis analysis;
        const char* line;
    };
    // The length is frames over rate: 2048 / 48000 is 42.7 ms, shown as 43, and 441 / 44100 is 10
    // ms. A rate of 0 gives 0 ms instead of a division by zero. The bracketed part of a format
    // label is left out, 7.6% CPU shows as 8%, and an analysis with neither `nam` nor `ir` gets a
    // sentence of its own.
    const std::vector<Case> cases{
        {toneUiIr(48000, 2, 2048, "PCM 24 bits (WAV estendido)"), "48 kHz  ·  PCM 24 bits  ·  estéreo  ·  43 ms"},
        {toneUiIr(0, 1, 2048, "Float 32 bits"), "0 kHz  ·  Float 32 bits  ·  mono  ·  0 ms"},
        {toneUiIr(44100, 1, 441, "PCM 16 bits"), "44,1 kHz  ·  PCM 16 bits  ·  mono  ·  10 ms"},
        {toneUiNam("WaveNet", 48000.0, 7.6), "WaveNet  ·  48 kHz  ·  CPU 8%"},
        {toneUiNam("LSTM", std::nullopt, std::nullopt), "LSTM"},
        {toneUiNam(std::nullopt, std::nullopt, std::nullopt), "?"},
        {toneUiNam("SlimmableContainer", 44100.0, std::nullopt), "Pacote A2 (3 níveis)  ·  44,1 kHz"},
        {ToneAnalysis{}, "Sem dados técnicos"},
    };
    for (const Case& c : cases) EXPECT_EQ(ToneUi::techLine(c.analysis).toStdString(), c.line);
}

TEST(ToneDisplayKit, PillsBadgesAndFileTextsShowAsWritten) {
    struct PillCase {
        ToneCompatibility verdict;
        const char* text;
        const char* colour;
    };
    const std::vector<PillCase> pills{
        {ToneCompatibility::compatible, "Compatível", "#3ddc84"},
        {ToneCompatibility::compatibleWithLimits, "Compatível com limitações", "#ffc53d"},
        {ToneCompatibility::notVerified, "Não foi possível verificar", "#8c9bb3"},
        {ToneCompatibility::incompatible, "Incompatível", "#ff4d4d"},
    };
    for (const PillCase& c : pills) {
        // The compact form must carry the same words as the full one, both on screen and for
        // screen readers.
        for (bool compact : {false, true}) {
            ToneStatusPill pill(c.verdict, compact);
            EXPECT_EQ(pill.text().toStdString(), c.text);
            EXPECT_EQ(pill.accessibleName().toStdString(), c.text);
            EXPECT_EQ(toneCompatibilityColor(c.verdict).name().toStdString(), c.colour);
            EXPECT_THAT(pill.styleSheet().toStdString(), ::testing::HasSubstr("0.13"));
            EXPECT_THAT(pill.styleSheet().toStdString(), ::testing::HasSubstr("0.45"));
        }
    }
    EXPECT_EQ(ToneKindBadge(ToneFileKind::nam).text().toStdString(), "AMP · NAM");
    EXPECT_EQ(ToneKindBadge(ToneFileKind::impulseResponse).text().toStdString(), "GABINETE · IR");
    EXPECT_EQ(ToneKindBadge(ToneFileKind::unknown).text().toStdString(), "ARQUIVO");

    // Messages and values come from files: markup in them is shown, never rendered.
    const QString markup = QStringLiteral("<img src=x><b>Timbre</b>");
    // Markup goes into the message and into the advice, since both are drawn by the tile.
    ToneFindingTile tile(ToneFinding{"x", ToneFindingSeverity::limitation, markup.toStdString(), "trocar <i>já</i>"});
    ToneKeyValue row(QStringLiteral("Nome"), markup);
    ToneBanner banner(TavrixStatusIcon::science, QColor(0xFF, 0xC5, 0x3D), markup);
    ToneSectionTitle title(markup);
    // The four pieces are never shown; their labels exist from construction, which is enough to
    // read the text format.
    for (QWidget* root : std::vector<QWidget*>{&tile, &row, &banner, &title}) {
        for (QLabel* label : root->findChildren<QLabel*>()) {
            // A label with a picture holds an icon and no text from a file.
            if (!label->pixmap().isNull()) continue;
            // QLabel's default format guesses, and would render text that looks like markup, so
            // plain text must be set on each label.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    QStringList tileTexts;
    for (QLabel* label : tile.findChildren<QLabel*>()) tileTexts << label->text();
    // The advice is shown after a fixed lead-in, with its tags still readable as typed.
    EXPECT_THAT(tileTexts, ::testing::Contains(QStringLiteral("O que fazer: trocar <i>já</i>")));
    EXPECT_TRUE(row.valueLabel()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));

    // Without advice the tile adds no third label, so no empty "O que fazer" line appears.
    ToneFindingTile bare(ToneFinding{"y", ToneFindingSeverity::info, "Só a mensagem", std::nullopt});
    EXPECT_EQ(bare.findChildren<QLabel*>().size(), 2);  // the icon and the message
}

// A value that is a name (a cabinet's file name, without a blank) wraps anywhere inside its 150-px
// keyed row, keeps the row's key as its name and the value as written as its description, and
// copies as written; a value in words keeps its long words whole.
TEST(ToneDisplayKit, ANameValueWrapsAnywhereAndReadsAsWritten) {
    const testing::ScopedAppTheme theme;
    QString name = QStringLiteral("Cab_");
    // 114 characters with no blank anywhere, so ordinary word wrapping finds no place to break.
    for (int i = 0; i < 110; ++i) name += QChar('a' + i % 26);
    // In a column as wide as the tone match page's.
    QWidget column;
    column.setFixedWidth(420);
    auto* rows = new QVBoxLayout(&column);
    auto* row = new ToneKeyValue(QStringLiteral("Gabinete do preset"), name, &column, ToneValueKind::name);
    rows->addWidget(row);
    column.show();
    // The layout runs on show and in the event loop; before that the positions measured below mean
    // nothing.
    testing::spinEventLoop();
    QLabel* value = row->valueLabel();
    // The name says which row this is and the description gives the value without break marks, so
    // a screen reader gets both as written.
    EXPECT_EQ(value->accessibleName(), QStringLiteral("Gabinete do preset"));
    EXPECT_EQ(value->accessibleDescription(), name);
    EXPECT_EQ(row->value(), name);
    // The label's right edge, in the column's coordinates, must stay within its 420 px.
    EXPECT_LE(value->mapTo(&column, QPoint(value->width(), 0)).x(), column.width());
    EXPECT_THAT(testing::clippedTexts(column), ::testing::IsEmpty());
    // Selects the text as displayed, which may hold extra break marks and so be longer than the
    // name. The copy below must still put the plain name on the clipboard.
    value->setSelection(0, static_cast<int>(value->text().size()));
    value->setFocus();
    QTest::keySequence(value, QKeySequence::Copy);
    testing::spinEventLoop();
    EXPECT_EQ(QApplication::clipboard()->text(), name);
    // A later change goes through the same treatment: value() gives the plain text, and the
    // label's text equals it once the break marks are removed.
    row->setValue(name + QStringLiteral("_2"));
    EXPECT_EQ(row->value(), name + QStringLiteral("_2"));
    EXPECT_EQ(tavrixUnbroken(value->text()), name + QStringLiteral("_2"));

    const QString words = QStringLiteral("não medida (modo arquivo: palhetadas diferentes)");
    // Without the name kind the label's text is exactly the value, with no break marks added.
    ToneKeyValue said(QStringLiteral("Confiança"), words);
    EXPECT_EQ(said.valueLabel()->text(), words);
    EXPECT_EQ(said.value(), words);
}

// A label keeps the heights it measured only while its text, wrapping, font and style stay: each
// change is answered as a label measuring afresh answers it.
TEST(ToneDisplayKit, LabelHeightsFollowEveryChangeOfWhatIsMeasured) {
    ToneLabel kept(QStringLiteral("Curto"));
    kept.setWordWrap(true);
    const QString longer = QStringLiteral("Um texto bem mais longo, que em uma coluna estreita ocupa várias linhas");
    // The changes add up: each is applied on top of those before it, so the style sheet's 9 px
    // meets a label whose font is already 30 px.
    const struct {
        const char* change;
        std::function<void(QLabel&)> apply;
    } changes[] = {
        {"text", [&](QLabel& l) { l.setText(longer); }},
        {"font", [](QLabel& l) {
             QFont f = l.font();
             f.setPixelSize(30);
             l.setFont(f);
         }},
        {"style", [](QLabel& l) { l.setStyleSheet(QStringLiteral("font-size: 9px;")); }},
        {"wrapping", [](QLabel& l) { l.setWordWrap(false); }},
    };
    // A plain QLabel with the same text and wrapping is the reference; it must receive each change
    // that `kept` receives or the heights cannot be compared.
    QLabel fresh(kept.text());
    fresh.setWordWrap(true);
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        // Fills the label's store of heights before the change, asking for 80 twice so a kept
        // height is used as well. Without this step a stale height could not show up.
        for (int width : {80, 160, 80}) (void)kept.heightForWidth(width);
        c.apply(kept);
        c.apply(fresh);
        // 80 and 160 were measured before the change and would reveal a height kept too long; 300
        // was not asked for in the loop above.
        for (int width : {80, 160, 300}) EXPECT_EQ(kept.heightForWidth(width), fresh.heightForWidth(width)) << width;
    }
}

TEST(ToneDisplayKit, ScreenshotOfEveryPiece) {
    testing::ScopedAppTheme theme;
    QWidget page;
    // The object name is there for style sheet rules to match, and the attribute asks Qt to draw a
    // styled background on this plain widget.
    page.setObjectName(QStringLiteral("tavrixPage"));
    page.setAttribute(Qt::WA_StyledBackground);
    page.resize(560, 900);
    // Widgets added to this layout, or to rows placed inside it, become children of `page`, which
    // deletes them; that is why they are created with new and not kept.
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(20, 16, 20, 16);
    column->addWidget(new ToneBanner(TavrixStatusIcon::science, QColor(0xFF, 0xC5, 0x3D),
                                     QStringLiteral("O teste no motor não está disponível nesta instalação: dos NAM, "
                                                    "só a estrutura do arquivo será conferida.")));
    column->addWidget(new ToneBanner(TavrixStatusIcon::healing, QColor(0x2E, 0xD6, 0xC9),
                                     QStringLiteral("Ao abrir: sobras de uma importação interrompida foram limpas.")));
    auto* badges = new QHBoxLayout;
    for (ToneFileKind kind : {ToneFileKind::nam, ToneFileKind::impulseResponse, ToneFileKind::unknown}) {
        badges->addWidget(new ToneKindBadge(kind));
    }
    // The stretch takes the spare width, so the badges keep their own size on the left.
    badges->addStretch();
    column->addLayout(badges);
    // Draws the four verdicts twice, first the full pills and then the compact ones, to compare
    // them in the picture.
    for (bool compact : {false, true}) {
        auto* pills = new QHBoxLayout;
        for (ToneCompatibility verdict : {ToneCompatibility::compatible, ToneCompatibility::compatibleWithLimits,
                                          ToneCompatibility::notVerified, ToneCompatibility::incompatible}) {
            pills->addWidget(new ToneStatusPill(verdict, compact));
        }
        pills->addStretch();
        column->addLayout(pills);
    }
    auto* more = new QPushButton(QStringLiteral("Mostrar na pasta"));
    more->setAccessibleName(more->text());
    // The button goes to the title, which places it in its own row; the second section title below
    // has none.
    column->addWidget(new ToneSectionTitle(QStringLiteral("DADOS TÉCNICOS"), more));
    // Uses the real formatter, so the row reads "48 kHz  ·  PCM 24 bits  ·  estéreo  ·  43 ms" and
    // the next one "2 KB".
    column->addWidget(new ToneKeyValue(QStringLiteral("Formato"),
                                       ToneUi::techLine(toneUiIr(48000, 2, 2048, "PCM 24 bits (WAV estendido)"))));
    column->addWidget(new ToneKeyValue(QStringLiteral("Tamanho"), ToneUi::size(1600)));
    column->addWidget(new ToneSectionTitle(QStringLiteral("RELATÓRIO DE COMPATIBILIDADE")));
    // The four tiles cover the four severities used here, with and without advice: empty braces
    // leave the advice out.
    column->addWidget(new ToneFindingTile(ToneFinding{"a", ToneFindingSeverity::info, "Arquivo lido por inteiro.", {}}));
    column->addWidget(new ToneFindingTile(ToneFinding{"b", ToneFindingSeverity::limitation,
                                                      "O IR tem 44,1 kHz e será convertido para 48 kHz.",
                                                      "Nada: a conversão é feita ao importar."}));
    column->addWidget(new ToneFindingTile(ToneFinding{"c", ToneFindingSeverity::unverifiable,
                                                      "O teste no motor não rodou.", {}}));
    column->addWidget(new ToneFindingTile(ToneFinding{"d", ToneFindingSeverity::blocking,
                                                      "O arquivo termina antes dos dados.",
                                                      "Exporte o arquivo de novo."}));
    // Takes the height left over in the 900 px page, so the pieces are not spread apart.
    column->addStretch();
    page.show();
    testing::spinEventLoop();
    // Does not stop the test, so the picture is still saved when a text is cut and can show where.
    EXPECT_THAT(testing::clippedTexts(page), ::testing::IsEmpty());
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    // Saving does not create folders, so a missing one ends the test here.
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(page.grab().save(folder + QStringLiteral("/tone_ui_kit.png")));
}

}  // namespace
}  // namespace tavrix
