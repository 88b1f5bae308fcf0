#include "core/prefs/preference_store.h"

#include "core/files/atomic_file.h"
#include "core/files/regular_file.h"
#include "core/json/tavrix_json_text.h"
#include "core/paths/app_folders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavrix {

namespace {

std::string keyOf(const QString& key) { return key.toStdString(); }

// Moves a file that no longer parses to "<path>.damaged-<UTC time>", a name no later write uses;
// gives the new path, or empty when it could not be moved.
QString setAside(const QString& path) {
    const QString stem = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    for (int n = 1; n <= 100; ++n) {
        const QString candidate = n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n);
        // QFile::rename never replaces an existing file, so an earlier damaged copy is kept too.
        if (QFile::exists(candidate)) continue;
        if (QFile::rename(path, candidate)) return candidate;
    }
    return {};
}

// The file's object, or a discarded value when it is not one. A text of megabytes under one key
// (MY PRESETS) is decoded in one pass, in the file's own buffer, which then becomes the value:
// the JSON library's reader takes seconds over such a text, and every fresh megabyte costs.
nlohmann::ordered_json parseObject(std::string text) {
    using Json = nlohmann::ordered_json;
    const auto members = json_text::objectMembers(text);
    if (!members) return Json(Json::value_t::discarded);
    const std::string_view* largest = nullptr;
    std::string largestKey;
    for (const auto& [key, value] : *members) {
        if (value.size() > 4096 && value.front() == '"' && (!largest || value.size() > largest->size())) {
            largest = &value;
            largestKey = json_text::decodeString(key);
        }
    }
    Json out = Json::object();
    for (const auto& [key, value] : *members) {
        Json& slot = out[json_text::decodeString(key)];
        if (&value == largest) continue;
        slot = value.size() > 4096 && value.front() == '"' ? Json(json_text::decodeString(value))
                                                            : Json::parse(value.begin(), value.end());
    }
    if (largest) {
        // A repeated key takes its last value, as the JSON library reads it.
        std::string_view last;
        for (const auto& [key, value] : *members)
            if (json_text::decodeString(key) == largestKey) last = value;
        if (last.data() == largest->data()) {
            text.resize(json_text::decodeInto(last, text.data()));
            out[largestKey] = std::move(text);
        }
    }
    return out;
}

}  // namespace

PreferenceStore::PreferenceStore(QString filePath, QObject* parent)
    : QObject(parent), filePath_(std::move(filePath)), queue_(std::make_unique<SerialQueue>("prefs")) {}

PreferenceStore::~PreferenceStore() { queue_.reset(); }

const Provider<PreferenceStore> preferenceStoreProvider(
    "preferenceStoreProvider", ProviderLifetime::keepAlive,
    [](ProviderRef&) { return std::make_shared<PreferenceStore>(AppFolders::preferencesFile()); });

bool PreferenceStore::load() {
    if (beforeRead_) beforeRead_();
    nlohmann::ordered_json parsed = nlohmann::ordered_json::object();
    bool ok = true;
    QFile file(filePath_);
    if (tavrixPathKind(filePath_) == TavrixPathKind::other) {
        // A FIFO would hold this store's queue (and every start) on its read, and a link to a
        // device would never end it: it holds no settings, so it goes aside and the store starts anew.
        const QString aside = setAside(filePath_);
        if (aside.isEmpty()) {
            std::fprintf(stderr, "TAVRIX PREFS: %s nao e um arquivo comum e nao pode ser guardado a parte\n",
                         qPrintable(filePath_));
            return false;
        }
        std::fprintf(stderr, "TAVRIX PREFS: %s nao e um arquivo comum; guardado em %s; comecando do zero\n",
                     qPrintable(filePath_), qPrintable(aside));
        ok = false;
    } else if (file.exists()) {
        if (!tavrixOpenForReading(file)) {
            std::fprintf(stderr, "TAVRIX PREFS: nao foi possivel ler %s\n", qPrintable(filePath_));
            // Not loaded: a file that is there but could not be read must not be replaced by
            // the few keys held in memory.
            return false;
        } else {
            std::string bytes;
            bytes.reserve(static_cast<size_t>(std::max<qint64>(file.size(), 0)));
            json_text::adviseLargeBuffer(bytes.data(), bytes.capacity());
            bytes.resize(static_cast<size_t>(std::max<qint64>(file.size(), 0)));
            const qint64 got = file.read(bytes.data(), qint64(bytes.size()));
            bytes.resize(static_cast<size_t>(std::max<qint64>(got, 0)));
            // A file that grew while it was read (or whose size was not known) is read to its end.
            const QByteArray rest = file.readAll();
            bytes.append(rest.constData(), size_t(rest.size()));
            auto json = parseObject(std::move(bytes));
            if (json.is_discarded() || !json.is_object()) {
                file.close();
                // The next write would replace it: every other setting in it would be gone for good.
                const QString aside = setAside(filePath_);
                if (aside.isEmpty()) {
                    std::fprintf(stderr, "TAVRIX PREFS: arquivo invalido nao pode ser guardado a parte: %s\n",
                                 qPrintable(filePath_));
                    return false;  // not loaded: it stays where it is
                }
                std::fprintf(stderr, "TAVRIX PREFS: arquivo invalido guardado em %s; comecando do zero\n",
                             qPrintable(aside));
                ok = false;
            } else {
                parsed = std::move(json);
            }
        }
    }
    std::lock_guard lock(mutex_);
    const bool asRead = ok && values_.empty() && removedBeforeLoad_.empty();
    // Values set before the file was read win over the file's.
    for (auto it = values_.begin(); it != values_.end(); ++it) parsed[it.key()] = it.value();
    // So do removals made before it: the file's copy of such a key must not come back.
    for (const std::string& key : removedBeforeLoad_) parsed.erase(key);
    removedBeforeLoad_.clear();
    values_ = std::move(parsed);
    loaded_ = true;
    lastLoad_ = ++changes_;
    fileHolds_ = asRead ? std::optional<std::uint64_t>(changes_) : std::nullopt;
    return ok;
}

void PreferenceStore::loadAsync(Done done) {
    queue_->post([this, done = std::move(done)] { deliver(done, load()); });
}

void PreferenceStore::deliver(const Done& done, bool ok) {
    if (!done) return;
    // [any thread] Through the event loop, so `done` runs on this object's thread.
    QPointer<PreferenceStore> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, done, ok] {
            if (self) done(ok);
        },
        Qt::QueuedConnection);
}

bool PreferenceStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

std::optional<nlohmann::ordered_json> PreferenceStore::value(const QString& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(keyOf(key));
    if (it == values_.end()) return std::nullopt;
    return *it;
}

std::optional<QString> PreferenceStore::getString(const QString& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

std::optional<qint64> PreferenceStore::getInt(const QString& key) const {
    auto v = value(key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    return v->get<qint64>();
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<double> PreferenceStore::getDouble(const QString& key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<QStringList> PreferenceStore::getStringList(const QString& key) const {
    auto v = value(key);
    if (!v || !v->is_array()) return std::nullopt;
    QStringList list;
    for (const auto& item : *v) {
        if (!item.is_string()) return std::nullopt;
        list.push_back(QString::fromStdString(item.get<std::string>()));
    }
    return list;
}

bool PreferenceStore::readText(const QString& key, const std::function<void(std::string_view)>& reader) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(keyOf(key));
    if (it == values_.end() || !it->is_string()) return false;
    reader(it->get_ref<const std::string&>());
    return true;
}

std::uint64_t PreferenceStore::revisionOf(const QString& key) const {
    std::lock_guard lock(mutex_);
    const auto it = changedAt_.find(keyOf(key));
    return std::max(lastLoad_, it == changedAt_.end() ? 0 : it->second);
}

bool PreferenceStore::containsKey(const QString& key) const { return value(key).has_value(); }

QStringList PreferenceStore::keys() const {
    std::lock_guard lock(mutex_);
    QStringList out;
    for (auto it = values_.begin(); it != values_.end(); ++it) out.push_back(QString::fromStdString(it.key()));
    return out;
}

void PreferenceStore::setString(const QString& key, const QString& value, Done done) {
    set(key, value.toStdString(), std::move(done));
}

void PreferenceStore::setText(const QString& key, std::string utf8, Done done) {
    set(key, nlohmann::ordered_json(std::move(utf8)), std::move(done));
}

void PreferenceStore::editText(const QString& key, const std::function<void(std::string&)>& edit, Done done) {
    {
        std::lock_guard lock(mutex_);
        removedBeforeLoad_.erase(keyOf(key));
        auto& value = values_[keyOf(key)];
        if (!value.is_string()) value = std::string();
        edit(value.get_ref<std::string&>());
        changedAt_[keyOf(key)] = ++changes_;
    }
    scheduleWrite(std::move(done));
}

void PreferenceStore::setInt(const QString& key, qint64 value, Done done) {
    set(key, static_cast<std::int64_t>(value), std::move(done));
}

void PreferenceStore::setBool(const QString& key, bool value, Done done) { set(key, value, std::move(done)); }

void PreferenceStore::setDouble(const QString& key, double value, Done done) {
    // JSON has no NaN or infinity; such a value is not stored.
    if (!std::isfinite(value)) {
        deliver(done, false);
        return;
    }
    set(key, nlohmann::ordered_json(value), std::move(done));
}

void PreferenceStore::setStringList(const QString& key, const QStringList& value, Done done) {
    auto array = nlohmann::ordered_json::array();
    for (const QString& item : value) array.push_back(item.toStdString());
    set(key, std::move(array), std::move(done));
}

void PreferenceStore::remove(const QString& key, Done done) {
    {
        std::lock_guard lock(mutex_);
        // Nothing to remove from a read store whose file holds what it holds: rewriting a file of
        // megabytes for it (every start clears a key that is seldom there) would cost for nothing.
        if (loaded_ && fileHolds_ == changes_ && values_.find(keyOf(key)) == values_.end()) {
            deliver(done, true);
            return;
        }
        values_.erase(keyOf(key));
        if (!loaded_) removedBeforeLoad_.insert(keyOf(key));
        changedAt_[keyOf(key)] = ++changes_;
    }
    scheduleWrite(std::move(done));
}

void PreferenceStore::set(const QString& key, nlohmann::ordered_json value, Done done) {
    {
        std::lock_guard lock(mutex_);
        removedBeforeLoad_.erase(keyOf(key));
        values_[keyOf(key)] = std::move(value);
        changedAt_[keyOf(key)] = ++changes_;
    }
    scheduleWrite(std::move(done));
}

void PreferenceStore::scheduleWrite(Done done) {
    queue_->post([this, done = std::move(done)] {
        // Never replace a file that was not read yet: its other keys would be lost.
        if (!isLoaded()) load();
        if (!isLoaded()) {
            std::fprintf(stderr, "TAVRIX PREFS: gravacao adiada: %s nao foi lido\n", qPrintable(filePath_));
            deliver(done, false);
            return;
        }
        // A copy is quick to take; the text of a store with megabytes in it is not, and the
        // getters must not wait for it.
        nlohmann::ordered_json values;
        std::uint64_t written = 0;
        {
            std::lock_guard lock(mutex_);
            values = values_;
            written = changes_;
        }
        std::string text = values.dump(2);
        values = nullptr;
        text.push_back('\n');
        const QString folder = QFileInfo(filePath_).absolutePath();
        QDir().mkpath(folder);
        QString error;
        const bool ok = writeFileAtomically(filePath_, QByteArray::fromRawData(text.data(), qsizetype(text.size())), &error);
        if (!ok) std::fprintf(stderr, "TAVRIX PREFS: gravacao falhou: %s\n", qPrintable(error));
        {
            std::lock_guard lock(mutex_);
            if (ok) {
                fileHolds_ = written;
            } else {
                fileHolds_.reset();
            }
        }
        deliver(done, ok);
    });
}

void PreferenceStore::flush() { queue_->drain(); }

bool PreferenceStore::flushFor(std::chrono::milliseconds limit) { return queue_->drainFor(limit); }

}  // namespace tavrix
