/*
 * Describes the virtual guitars and the rules for choosing among them, and converts the chosen
 * settings to and from a list of texts. The settings hold only a model id and a position counted
 * from 1; the model table gives these their meaning. Reading keeps numbers as they come, even
 * outside the table, so the lookups accept any id, and the chip's text limits the position itself.
 * Selecting a model and snapping a knob are separate steps for the picker to call.
 */
#include "features/guitar/domain/tavrix_guitar_settings.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tavrix {

namespace {

// std::to_chars writes the shortest text that reads back as the same double, with a point whatever
// the locale. It adds no terminating null, so the length is passed on with the buffer.
QString shortestDouble(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
    // Always with a fractional part ("10.0"), as the stored form has always been written.
    const bool plain = !text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') && !text.contains(u'i');
    // The letters tested above leave exponents, nan and inf alone: 10 becomes "10.0", while
    // "1e+20" stays as it is.
    if (plain) text += QStringLiteral(".0");
    return text;
}

// toInt() also returns 0 on failure, so only the flag tells a stored "0" from unreadable text. A
// text such as "7.5" is not an integer and gives the fallback.
int intOr(const QString& text, int fallback) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}

// Reads with the C locale to match shortestDouble(); with the user's locale, a decimal comma could
// make "7.5" unreadable.
double doubleOr(const QString& text, double fallback) {
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok ? value : fallback;
}

}  // namespace

// A list of fewer than four texts is ignored as a whole, while in a longer one each unreadable
// number falls back alone. {"2", "x", "7.5", "10.0"} gives model 2, position 3, volume 7.5 and
// tone 10, with piezoFx false because the fifth text is absent.
TavrixGuitarSettings TavrixGuitarSettings::fromStored(const std::optional<QStringList>& list) {
    TavrixGuitarSettings s;
    if (!list || list->size() < 4) return s;
    s.model = intOr(list->at(0), 0);
    s.position = intOr(list->at(1), 3);
    s.volume = doubleOr(list->at(2), 10.0);
    s.tone = doubleOr(list->at(3), 10.0);
    s.piezoFx = list->size() >= 5 && list->at(4) == QStringLiteral("true");
    return s;
}

// The order is the format: fromStored() reads by index, so a new value can only go at the end.
QStringList TavrixGuitarSettings::toStored() const {
    return {QString::number(model), QString::number(position), shortestDouble(volume), shortestDouble(tone),
            piezoFx ? QStringLiteral("true") : QStringLiteral("false")};
}

// Returns a reference into the list given, so that list must outlive the result.
const TavrixGuitarModel& tavrixGuitarModelFor(const std::vector<TavrixGuitarModel>& models, int id) {
    const auto it = std::find_if(models.begin(), models.end(), [id](const TavrixGuitarModel& m) { return m.id == id; });
    return it != models.end() ? *it : models.front();
}

const std::vector<TavrixGuitarModel>& tavrixGuitarModels() {
    // Built once, on the first call, and kept until the program ends, so references to its rows
    // stay valid.
    static const std::vector<TavrixGuitarModel> models = [] {
        auto model = [](int id, const char* name, std::initializer_list<std::pair<const char*, const char*>> rows) {
            TavrixGuitarModel m{id, QString::fromUtf8(name), {}};
            for (const auto& [label, description] : rows) {
                m.positions.push_back({QString::fromUtf8(label), QString::fromUtf8(description)});
            }
            return m;
        };
        // Ids and row order are part of the stored settings: a position is the row's place counted
        // from 1, whatever its label says. In model 4, "ALTER PONTE" is position 6. Reordering
        // rows or renumbering models would change what saved settings select.
        return std::vector<TavrixGuitarModel>{
            model(0, "SUA GUITARRA (original)", {}),
            model(1, "TAVRIX P29",
                  {{"1 PONTE", "Humbucker da ponte: limpo moderno, agudos polidos, definição nota a nota."},
                   {"2 PONTE+BRAÇO", "Ponte em paralelo com o single do braço: estalado e moderno, lembra Strat."},
                   {"3 OS DOIS", "Os dois humbuckers: amplo, quente, com separação de notas."},
                   {"4 SINGLES", "Singles em paralelo: \"oco\" e estalado vintage, ótimo para pop e reggae."},
                   {"5 BRAÇO", "Humbucker do braço: cremoso nos médios-graves, sem abafar."}}),
            model(2, "TAVRIX TELE",
                  {{"1 PONTE", "Ponte: twang clássico, ataque imediato, corta a mixagem."},
                   {"2 PONTE+BRAÇO", "Ponte e braço em paralelo: oco, cavado e sedoso."},
                   {"3 BRAÇO", "Braço: quente e aveludado, com estalo vintage no ataque."},
                   {"4 S-1", "Botão S-1 (série): corpo e peso de humbucker, mais volume, menos estalo."}}),
            model(3, "TAVRIX LP",
                  {{"1 PONTE", "Ponte: denso, focado nos médios, sustain, agudo redondo."},
                   {"2 PONTE+BRAÇO", "Ponte e braço: cheio, tridimensional, quase acústico."},
                   {"3 BRAÇO", "Braço: aveludado, profundo e escuro (jazz e blues)."}}),
            model(4, "TAVRIX PI20",
                  {{"1 PONTE HB", "Ponte humbucker hi-fi: aberto, estalado, transparente."},
                   {"2 PONTE+MEIO", "Ponte e meio: estalado, médio levemente cavado."},
                   {"3 MEIO", "Meio (single): estalado, agudos focados em 5 kHz."},
                   {"4 MEIO+BRAÇO", "Meio e braço: oco e cristalino."},
                   {"5 BRAÇO", "Braço (single): redondo e fluido, sem embolar."},
                   {"ALTER PONTE", "ALTER na ponte (Power Tap): single vintage estalado, sem perder volume."},
                   {"ALTER BRAÇO", "ALTER no braço (série): denso como um humbucker gordo."}}),
            model(5, "TAVRIX M7",
                  {{"1 PONTE", "Ponte: limpo forte e encorpado, médios modernos."},
                   {"2 MEIO SPLIT", "Meio com bobinas divididas: cristalino, oco e percussivo."},
                   {"3 BRAÇO", "Braço: aberto, aveludado e articulado."},
                   {"4 PIEZO", "Piezo: aproximação de violão de aço (por EQ; a sua guitarra não tem piezo físico)."},
                   {"5 BLEND", "Piezo + magnético: o espectro mais cheio, como violão e guitarra juntos."},
                   {"PONTE BOOST", "Ponte com o boost ativo de +20 dB: empurra o amp pro crunch."},
                   {"BRAÇO BOOST", "Braço com o boost ativo de +20 dB."}}),
            model(6, "TAVRIX STRAT",
                  {{"1 PONTE", "Ponte: fina e cortante, mordida nos médios-altos, grave enxuto."},
                   {"2 PONTE+MEIO", "Chave equilibrada entre ponte e meio: o \"quack\" estalado do funk."},
                   {"3 MEIO", "Meio: vítreo e equilibrado, o limpo cristalino dos anos 50."},
                   {"4 MEIO+BRAÇO", "Chave equilibrada entre meio e braço: oco, vítreo, som de sino."},
                   {"5 BRAÇO", "Braço: redondo e macio, sino limpo, sem embolar. (No original, a ponte não tinha "
                               "TONE; aqui o TONE age em todas.)"}}),
        };
    }();
    return models;
}

const TavrixGuitarModel& tavrixGuitarModelById(int id) { return tavrixGuitarModelFor(tavrixGuitarModels(), id); }

double tavrixGuitarSnapKnob(double value) {
    // std::clamp would let a NaN through. Infinities become 0 here too, not 10.
    if (!std::isfinite(value)) value = 0;
    // Doubling turns half steps into whole ones for round(): 7.3 gives 14.6, then 15, then 7.5.
    return std::round(std::clamp(value, 0.0, 10.0) * 2.0) / 2.0;
}

void tavrixGuitarSelectModel(TavrixGuitarSettings& settings, int id) {
    settings.model = id;
    const int n = static_cast<int>(tavrixGuitarModelById(id).positions.size());
    // Going from position 7 to a model with three positions gives (3 + 1) / 2 = 2; with four it is
    // also 2. A model without positions leaves the value alone, so it is still there when another
    // guitar is chosen.
    if (n >= 1 && settings.position > n) settings.position = (n + 1) / 2;
}

QString tavrixGuitarChipSecondLine(const TavrixGuitarSettings& settings) {
    if (settings.model == 0) return QStringLiteral("ORIGINAL");
    const auto& positions = tavrixGuitarModelById(settings.model).positions;
    // An unknown id reaches this point with the row of id 0, which has no positions. The test must
    // precede the clamp, whose upper limit would otherwise be 0, below its lower one.
    if (positions.empty()) return QStringLiteral("ORIGINAL");
    // Limits a copy only; the settings keep their value. Position 9 on model 3 shows the label of
    // position 3.
    const int p = std::clamp(settings.position, 1, static_cast<int>(positions.size()));
    return positions[static_cast<size_t>(p - 1)].label;
}

}  // namespace tavrix
