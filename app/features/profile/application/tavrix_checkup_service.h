#pragma once

#include "engine/tavrix_engine_types.h"
#include "l10n/tavrix_locale.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

class SetlistRepository;
class TavrixAudioDeviceManager;
class TavrixCabinetIrManager;
class TavrixEngineBridge;
class TavrixStrings;

// The order carries meaning: a later status is the worse one.
enum class TavrixCheckupStatus { ok, warning, error };
// "TavrixCheckupStatus.<name>".
QString tavrixCheckupStatusText(TavrixCheckupStatus status);

struct TavrixCheckupItem {
    QString label;
    TavrixCheckupStatus status = TavrixCheckupStatus::ok;
    std::optional<QString> detail;
    bool resolvable = false;  // offers the way to the settings page
};

struct TavrixCheckupReport {
    std::vector<TavrixCheckupItem> items;
    QStringList notes;

    // The worst status of the items (ok for none).
    TavrixCheckupStatus overall() const;
    // The item with this label, none when there is none.
    const TavrixCheckupItem* find(const QString& label) const;
};

// The check-up's words in one language. The setlist and interface labels are also how the next
// show card finds its two items, so they must match the report's labels exactly.
struct TavrixCheckupTexts {
    std::array<QString, 8> labels;  // in report order
    QString interfaceMissing;
    QString note;
    QString title;
    QString ready;
    QString attention;
    QString problem;
    QString resolve;
    // Audio stopped with the engine prepared (the Studio's PAUSE), and how to start it again.
    QString audioStopped;

    const QString& interfaceLabel() const { return labels[0]; }
    const QString& setlistLabel() const { return labels[6]; }
};
const TavrixCheckupTexts& tavrixCheckupTexts(TavrixLocale locale);

// `_InterfaceCheckResult`.
struct TavrixInterfaceCheckResult {
    bool captureFound = false;
    bool renderFound = false;
};

// The devices the engine streams through while it runs.
struct TavrixRunningDevices {
    QString capture;
    QString render;
};

// How the engine's audio stands. The Studio's PAUSE stops it and leaves the engine prepared; the
// Studio's PLAY or opening the Live page starts it again.
enum class TavrixAudioState { notPrepared, stopped, running };

// The eight pre-show checks. Holds nothing. UI thread.
class TavrixCheckupService {
public:
    // The names of the devices of the running stream; none while the engine does not run.
    static std::optional<TavrixRunningDevices> runningDevices(TavrixEngineBridge& bridge);

    // The engine drops its interface sheet when its audio stops, so a sheet means audio runs.
    static TavrixAudioState audioState(TavrixEngineBridge& bridge);

    // The devices of a side with nothing saved, which is the system's default: those the stream
    // runs through; while the audio is stopped, the listed defaults, which the engine opens when it
    // starts again; an empty name where there is none (and both empty when the engine is not
    // prepared).
    static TavrixRunningDevices defaultDevices(TavrixEngineBridge& bridge, const std::vector<TavrixAudioDevice>& captures,
                                               const std::vector<TavrixAudioDevice>& renders);

    using Done = std::function<void(std::optional<TavrixCheckupReport> report, QString error)>;

    // `_checkInterface`: a saved id is found when it is the engine's default-device sentinel or
    // names a listed device exactly; nothing saved counts as found when the engine has a device of
    // that side to use (`defaultDevices`), so stopped audio is not a missing interface. Throws what
    // the bridge throws (a disposed bridge).
    static TavrixInterfaceCheckResult checkInterface(TavrixEngineBridge& bridge, const TavrixAudioDeviceManager& devices);

    // Any failure (a disposed bridge, a failing database read) fails the whole report; a missing
    // device, file, setlist or backup is only an item's status. `context` cancels the answer when
    // it goes.
    void run(std::optional<qint64> activeShowId, const TavrixAudioDeviceManager& devices,
             const TavrixCabinetIrManager& cabinet, std::shared_ptr<TavrixEngineBridge> bridge,
             std::optional<QDateTime> lastBackupAt, const SetlistRepository& setlists, const TavrixStrings& strings,
             Done done, QObject* context = nullptr) const;
};

}  // namespace tavrix
