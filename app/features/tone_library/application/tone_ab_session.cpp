/*
 * Lets two library items be heard in turn through the live engine. A press goes to play(), which
 * picks the item behind the button, works out its level trim and hands it to the engine; the
 * engine's answer then updates the state and emits changed(). A change of B or of blind mode
 * alters the pairing first and then replays the side that was sounding. close() puts the preset
 * back only if a play got as far as the engine.
 */
#include "features/tone_library/application/tone_ab_session.h"

#include "features/tone_library/domain/tone_number_text.h"

#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrix {

namespace {

// Empty when the item was never measured by the probe, which levelMatched() tests before trimOf()
// reads the values.
std::optional<double> pluckRms(const ToneLibraryItem& item) {
    if (!item.analysis.probe) return std::nullopt;
    return item.analysis.probe->pluckRmsDbfs;
}

void finish(const ToneAbSession::Done& done) {
    if (done) done();
}

}  // namespace

ToneAbSession::ToneAbSession(ToneLibraryItem a, std::vector<ToneLibraryItem> candidates,
                             std::shared_ptr<ToneAbEngine> engine, StoredPath storedPath,
                             std::optional<std::uint32_t> seed, QObject* parent)
    : QObject(parent),
      a_(std::move(a)),
      candidates_(std::move(candidates)),
      engine_(std::move(engine)),
      storedPath_(std::move(storedPath)),
      random_(seed ? *seed : QRandomGenerator::global()->generate()) {}

const ToneLibraryItem* ToneAbSession::itemFor(ToneAbSide side) const {
    // Unswapped, side a gives A and side b gives B; swapped, the reverse. With no B chosen, the
    // side that stands for it gives null and play() does nothing.
    const bool givesB = side == ToneAbSide::a ? swapped_ : !swapped_;
    if (!givesB) return &a_;
    return b_ ? &*b_ : nullptr;
}

void ToneAbSession::play(ToneAbSide side, Done done) {
    const ToneLibraryItem* item = itemFor(side);
    if (item == nullptr || busy_) {
        finish(done);
        return;
    }
    busy_ = true;
    error_.reset();
    emit changed();
    const double trim = trimOf(*item);
    // From here the engine may change the rig even when it then refuses the item, so leaving
    // must put the preset back.
    attempted_ = true;
    QPointer<ToneAbSession> self(this);
    // Once the session is gone the answer returns at once, so done is not called either.
    auto answered = [self, side, done](bool ok) {
        if (!self) return;
        // Cleared before changed() and done, so that either of them may start the next play.
        self->busy_ = false;
        if (ok) {
            // A refused play leaves playing_ as it was, so toggle() goes on from the last side
            // that sounded.
            self->playing_ = side;
        } else {
            self->error_ = QStringLiteral("O motor não carregou. Abra o LIVE com a interface ligada e tente de novo.");
        }
        emit self->changed();
        finish(done);
    };
    if (item->kind == ToneFileKind::nam) {
        const bool withCabinet = item->analysis.nam && item->analysis.nam->includesCabinet.value_or(false);
        engine_->playNam(storedPath_(*item), withCabinet, trim, std::move(answered));
    } else {
        engine_->playIr("lib:" + item->id, trim, std::move(answered));
    }
}

void ToneAbSession::toggle(Done done) {
    play(playing_ == ToneAbSide::a ? ToneAbSide::b : ToneAbSide::a, std::move(done));
}

void ToneAbSession::setB(const ToneLibraryItem& item, Done done) {
    b_ = item;
    // Drawn before changed() and the replay, so both already work with the new pairing.
    if (blind_) swapped_ = drawSwap();
    emit changed();
    replay(std::move(done));
}

void ToneAbSession::setBlind(bool on, Done done) {
    blind_ = on;
    revealed_ = false;
    swapped_ = on ? drawSwap() : false;
    emit changed();
    replay(std::move(done));
}

void ToneAbSession::reveal() {
    revealed_ = true;
    emit changed();
}

void ToneAbSession::close(Done done) {
    playing_.reset();
    if (!attempted_) {
        finish(done);
        return;
    }
    attempted_ = false;
    engine_->restorePreset(std::move(done));
}

bool ToneAbSession::levelMatched() const {
    if (!b_) return false;
    // NAM items need a probe measurement on both sides; impulse responses need a converted copy of
    // each.
    if (a_.kind == ToneFileKind::nam) return pluckRms(a_).has_value() && pluckRms(*b_).has_value();
    return a_.conversion.has_value() && b_->conversion.has_value();
}

double ToneAbSession::trimOf(const ToneLibraryItem& item) const {
    if (!b_ || a_.kind != ToneFileKind::nam || !levelMatched()) return 0.0;
    const double la = *pluckRms(a_);
    const double lb = *pluckRms(*b_);
    const double own = item.id == a_.id ? la : lb;
    // Both sides meet at the mean: with A at -20 dB and B at -26 dB the mean is -23, so A gets -3
    // and B gets +3. Neither is moved by more than 12 dB. Impulse responses get no trim at all.
    return std::clamp((la + lb) / 2.0 - own, -12.0, 12.0);
}

QString ToneAbSession::levelNote() const {
    if (!b_) return QStringLiteral("Escolha o B para comparar.");
    const bool matched = levelMatched();
    if (a_.kind != ToneFileKind::nam) {
        return matched ? QStringLiteral("Nível igualado: os dois IR têm a mesma energia (como os gabinetes de fábrica).")
                       : QStringLiteral("Nível não igualado: falta a cópia convertida de um dos IR.");
    }
    if (!matched) return QStringLiteral("Nível não igualado: falta a medida do motor de um dos NAM.");
    const double difference = std::abs(*pluckRms(a_) - *pluckRms(*b_));
    // A smaller difference would show as zero with the one decimal printed.
    if (difference >= 0.05) {
        return QStringLiteral("Nível igualado: diferença medida de ") + _n(difference) +
               QStringLiteral(" dB compensada (metade em cada lado).");
    }
    return QStringLiteral("Nível igualado: os dois já soam no mesmo volume.");
}

QString ToneAbSession::_n(double value) { return QString::fromStdString(decimalComma(value, 1)); }

bool ToneAbSession::drawSwap() { return std::bernoulli_distribution(0.5)(random_); }

// With nothing sounding yet, the engine is left alone and only done is called.
void ToneAbSession::replay(Done done) {
    if (playing_) {
        play(*playing_, std::move(done));
    } else {
        finish(done);
    }
}

}  // namespace tavrix
