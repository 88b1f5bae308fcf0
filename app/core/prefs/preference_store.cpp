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
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <stdexcept>
#include <string_view>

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

// Hands the file's text to `write` in pieces of about a megabyte: `values` as the JSON library
// writes the object with an indent of two, each key found in `texts` holding that text, and a
// newline. A store with a collector's presets in it is never laid out whole.
void writeFileText(const nlohmann::ordered_json& values,
                   const std::map<std::string, std::shared_ptr<const std::string>>& texts,
                   const std::function<bool(std::string_view)>& write) {
    if (values.empty()) {
        write("{}\n");
        return;
    }
    constexpr size_t kPiece = size_t(1) << 20;
    std::string out;
    out.reserve(2 * kPiece);
    bool ok = true;
    const auto hand = [&](bool last) {
        if (ok && !out.empty() && (last || out.size() >= kPiece)) ok = write(out);
        if (!ok || last || out.size() >= kPiece) out.clear();
    };
    out += "{\n";
    for (auto it = values.begin(); it != values.end() && ok; ++it) {
        if (it != values.begin()) out += ",\n";
        const auto text = texts.find(it.key());
        if (text == texts.end()) {
            nlohmann::ordered_json one = nlohmann::ordered_json::object();
            one[it.key()] = *it;
            const std::string member = one.dump(2);
            out.append(member, 2, member.size() - 4);  // without "{\n" and "\n}"
            hand(false);
            continue;
        }
        out += "  ";
        json_text::appendQuoted(out, it.key());
        out += ": \"";
        const std::string_view all = *text->second;
        for (size_t at = 0; at < all.size() && ok;) {
            size_t end = std::min(all.size(), at + kPiece);
            // A piece ends before a character, never inside one.
            for (int back = 0; back < 3 && end < all.size() && end > at + 1 &&
                               (static_cast<unsigned char>(all[end]) & 0xC0) == 0x80;
                 ++back)
                --end;
            if (!json_text::appendEscaped(out, all.substr(at, end - at))) {
                // The library's own error for the whole text, as its writer gave it.
                (void)nlohmann::ordered_json(std::string(all)).dump();
                throw std::runtime_error("invalid UTF-8 under " + it.key());
            }
            at = end;
            hand(false);
        }
        out += '"';
    }
    out += "\n}\n";
    hand(true);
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
            json_text::populateLargeBuffer(bytes.data(), bytes.capacity());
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
    // Texts are kept apart, in the buffers they were decoded into.
    Texts loaded;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        if (!it->is_string()) continue;
        auto text = std::make_shared<Text>();
        text->utf8 = std::move(it->get_ref<std::string&>());
        loaded[it.key()] = std::move(text);
        *it = nullptr;
    }
    std::lock_guard lock(mutex_);
    const bool asRead = ok && values_.empty() && removedBeforeLoad_.empty();
    // Values set before the file was read win over the file's.
    for (auto it = values_.begin(); it != values_.end(); ++it) {
        parsed[it.key()] = it.value();
        loaded.erase(it.key());
    }
    for (const auto& [key, text] : texts_) loaded[key] = text;
    // So do removals made before it: the file's copy of such a key must not come back.
    for (const std::string& key : removedBeforeLoad_) {
        parsed.erase(key);
        loaded.erase(key);
    }
    removedBeforeLoad_.clear();
    values_ = std::move(parsed);
    texts_ = std::move(loaded);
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
    const std::string k = keyOf(key);
    const auto it = values_.find(k);
    if (it == values_.end() || texts_.count(k) > 0) return std::nullopt;
    return *it;
}

std::shared_ptr<const std::string> PreferenceStore::handOut(const std::shared_ptr<Text>& text) {
    text->readers.fetch_add(1, std::memory_order_relaxed);
    // The last copy of the handle lets the text be edited in place again.
    return std::shared_ptr<const std::string>(
        &text->utf8, [text](const std::string*) { text->readers.fetch_sub(1, std::memory_order_release); });
}

std::shared_ptr<const std::string> PreferenceStore::text(const QString& key) const {
    std::lock_guard lock(mutex_);
    const auto it = texts_.find(keyOf(key));
    return it == texts_.end() ? nullptr : handOut(it->second);
}

std::optional<QString> PreferenceStore::getString(const QString& key) const {
    const auto held = text(key);
    if (!held) return std::nullopt;
    return QString::fromStdString(*held);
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
    const auto held = text(key);
    if (!held) return false;
    reader(*held);
    return true;
}

std::uint64_t PreferenceStore::revisionOf(const QString& key) const {
    std::lock_guard lock(mutex_);
    const auto it = changedAt_.find(keyOf(key));
    return std::max(lastLoad_, it == changedAt_.end() ? 0 : it->second);
}

bool PreferenceStore::containsKey(const QString& key) const {
    std::lock_guard lock(mutex_);
    return values_.find(keyOf(key)) != values_.end();
}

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
    auto text = std::make_shared<Text>();
    text->utf8 = std::move(utf8);
    {
        std::lock_guard lock(mutex_);
        removedBeforeLoad_.erase(keyOf(key));
        setTextLocked(keyOf(key), std::move(text));
        changedAt_[keyOf(key)] = ++changes_;
    }
    scheduleWrite(std::move(done));
}

void PreferenceStore::setTextLocked(const std::string& key, std::shared_ptr<Text> text) {
    values_[key] = nullptr;
    texts_[key] = std::move(text);
}

void PreferenceStore::editText(const QString& key, const std::function<void(std::string&)>& edit, Done done) {
    const std::string k = keyOf(key);
    {
        std::unique_lock lock(mutex_);
        removedBeforeLoad_.erase(k);
        for (;;) {
            auto it = texts_.find(k);
            if (it == texts_.end()) {
                setTextLocked(k, std::make_shared<Text>());
                continue;
            }
            const std::shared_ptr<Text> current = it->second;
            if (current->readers.load(std::memory_order_acquire) == 0) {
                edit(current->utf8);
                break;
            }
            // A reader holds it: the edit goes to a copy, taken outside the lock, unless the text
            // was replaced meanwhile.
            const auto held = handOut(current);
            lock.unlock();
            auto copy = std::make_shared<Text>();
            copy->utf8.reserve(held->size());
            json_text::adviseLargeBuffer(copy->utf8.data(), copy->utf8.capacity());
            copy->utf8.assign(*held);
            lock.lock();
            it = texts_.find(k);
            if (it != texts_.end() && it->second == current) it->second = std::move(copy);
        }
        changedAt_[k] = ++changes_;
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
        texts_.erase(keyOf(key));
        if (!loaded_) removedBeforeLoad_.insert(keyOf(key));
        changedAt_[keyOf(key)] = ++changes_;
    }
    scheduleWrite(std::move(done));
}

void PreferenceStore::set(const QString& key, nlohmann::ordered_json value, Done done) {
    if (value.is_string()) {
        setText(key, std::move(value.get_ref<std::string&>()), std::move(done));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        removedBeforeLoad_.erase(keyOf(key));
        values_[keyOf(key)] = std::move(value);
        texts_.erase(keyOf(key));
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
        // The values and handles of the texts are quick to take; the file's text of a store with
        // megabytes in it is not, and the getters must not wait for it.
        nlohmann::ordered_json values;
        std::map<std::string, std::shared_ptr<const std::string>> texts;
        std::uint64_t written = 0;
        {
            std::lock_guard lock(mutex_);
            values = values_;
            for (const auto& [key, held] : texts_) texts.emplace(key, handOut(held));
            written = changes_;
        }
        const QString folder = QFileInfo(filePath_).absolutePath();
        QDir().mkpath(folder);
        QString error;
        const bool ok = writeFileAtomicallyInPieces(
            filePath_,
            [&values, &texts](const auto& write) {
                writeFileText(values, texts, write);
                // Let go before the file is synced: an edit meanwhile then needs no copy.
                texts.clear();
            },
            &error);
        values = nullptr;
        texts.clear();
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

void PreferenceStore::waitForQueuedWrites() const {
    // A mark behind them rather than an idle queue: saves that keep coming must not hold the waiter.
    std::promise<void> reached;
    std::future<void> passed = reached.get_future();
    queue_->post([&reached] { reached.set_value(); });
    passed.wait();
}

}  // namespace tavrix
