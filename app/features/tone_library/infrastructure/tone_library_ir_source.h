#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tavrix {

// The tone library as the rig's cabinet and model pickers see it. This form knows the library's
// root, its ids and where a converted impulse response lies; the library's listings and names
// arrive with the tone library itself, so until then every listing is empty and no name is known.
class ToneLibraryIrSource {
public:
    using RootResolver = std::function<std::optional<QString>()>;

    // [UI thread] The root the default resolver yields: "tavrix_library" in the app-support folder.
    static QString defaultRoot();
    // [UI thread] Installs the default resolver when none is installed; a no-op otherwise.
    static void ensureToneLibraryRoot();
    // [UI thread] Tests install their own root, or none.
    static void setRootResolver(RootResolver resolver);
    // [any thread] The root, asked for afresh; none without a resolver.
    static std::optional<QString> root();

    // [any thread] "lib:" and exactly 64 lower-case hexadecimal digits.
    static bool isLibraryId(const std::optional<QString>& id);
    // [any thread] "<root>/convertidos/<digits>.wav" when that file exists; none otherwise.
    // Touches the disk: the cabinet manager asks it on its file queue.
    static std::optional<QString> pathFor(const QString& id);
    // [UI thread] The cached display name; none until the library fills the cache.
    static std::optional<QString> cachedName(const QString& id);
    // [UI thread] Fills the caches; `done` runs when finished (at once here). Never fails.
    static void warmUp(std::function<void()> done);
};

}  // namespace tavrix
