/*
 * Locates the engine library, loads it on demand and turns its exports into typed function
 * pointers. A binding asks symbol or probe for its address on first use, and both go through open,
 * which loads the library if needed. The path, handle and addresses are kept in the instance
 * without locking, so an instance must stay on one thread.
 */
#include "engine/tavrix_engine_library.h"

#include "core/paths/app_folders.h"

#include <QFile>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tavrix {

namespace {

#if defined(_WIN32)
// Reads the calling thread's last error code, so it has to run before another system call replaces
// it. A missing library may read "tavrix_engine.dll: error 126".
std::string lastSystemError(const std::string& what) {
    return what + ": error " + std::to_string(static_cast<unsigned long>(::GetLastError()));
}
#endif

}  // namespace

TavrixEngineLibrary::TavrixEngineLibrary(QString path) : path_(std::move(path)) {}

TavrixEngineLibrary& TavrixEngineLibrary::forThisThread() {
    // Deliberately leaked: bindings stay valid until the process ends, like the library itself.
    thread_local TavrixEngineLibrary* library = new TavrixEngineLibrary();
    return *library;
}

QString TavrixEngineLibrary::libraryFileName() {
#if defined(_WIN32)
    return QStringLiteral("tavrix_engine.dll");
#else
    return QStringLiteral("libtavrix_engine.so");
#endif
}

QString TavrixEngineLibrary::defaultPath() {
    const QByteArray fromEnvironment = qgetenv("TAVRIX_ENGINE_DLL_PATH");
    // The variable names the library file itself, not its folder; whether the file exists shows
    // only when it is opened.
    if (!fromEnvironment.isEmpty()) return QFile::decodeName(fromEnvironment);
    const QString folder = AppFolders::executableFolder();
    // Without the executable's folder there is no path to try: never the file system root.
    if (folder.isEmpty()) return {};
    return folder + QStringLiteral("/") + libraryFileName();
}

QString TavrixEngineLibrary::path() const { return path_.isEmpty() ? defaultPath() : path_; }

void* TavrixEngineLibrary::open() {
    if (handle_) return handle_;
    // The default is settled here once. After a failed load handle_ is still null, so the next
    // call tries the same path again.
    if (path_.isEmpty()) path_ = defaultPath();
    // An empty name would make the loader hand back the running program itself.
    if (path_.isEmpty()) throw EngineBindingError("engine library: the executable's folder is unknown");
#if defined(_WIN32)
    handle_ = reinterpret_cast<void*>(::LoadLibraryW(reinterpret_cast<const wchar_t*>(path_.utf16())));
    if (!handle_) throw EngineBindingError(lastSystemError(path_.toStdString()));
#else
    const QByteArray file = QFile::encodeName(path_);
    // RTLD_NOW resolves the library's undefined functions at once, so an unresolved one fails here
    // and not during a later call.
    handle_ = ::dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* error = ::dlerror();
        throw EngineBindingError(error ? error : file.toStdString());
    }
#endif
    return handle_;
}

void* TavrixEngineLibrary::symbol(const char* name) {
    void* library = open();
#if defined(_WIN32)
    void* address = reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
    if (!address) throw EngineBindingError(lastSystemError(name));
#else
    ::dlerror();
    void* address = ::dlsym(library, name);
    if (!address) {
        const char* error = ::dlerror();
        throw EngineBindingError(error ? error : name);
    }
#endif
    return address;
}

// A missing export is a normal answer here. The optional bindings also record that they have
// asked, since a null slot alone would cause a new lookup each time.
void* TavrixEngineLibrary::probe(const char* name) {
    void* library = open();
#if defined(_WIN32)
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
#else
    ::dlerror();
    void* address = ::dlsym(library, name);
    ::dlerror();
    return address;
#endif
}

// X(create, tavrix_engine_create) defines create(), which looks up that name and keeps the address
// in create_. The decltype takes only the declared type, so it needs no link to the engine. A
// failed lookup throws before the slot is set and is repeated at the next call.
#define TAVRIX_DEFINE_REQUIRED(field, name)                                   \
    decltype(&::name) TavrixEngineLibrary::field() {                          \
        if (!field##_) field##_ = symbol(#name);                              \
        return reinterpret_cast<decltype(&::name)>(field##_);                 \
    }
TAVRIX_ENGINE_REQUIRED_EXPORTS(TAVRIX_DEFINE_REQUIRED)
#undef TAVRIX_DEFINE_REQUIRED

#define TAVRIX_DEFINE_OPTIONAL(field, name)                                   \
    decltype(&::name) TavrixEngineLibrary::field() {                          \
        if (!field##Probed_) {                                                \
            field##_ = probe(#name);                                          \
            field##Probed_ = true;                                            \
        }                                                                     \
        return reinterpret_cast<decltype(&::name)>(field##_);                 \
    }
TAVRIX_ENGINE_OPTIONAL_EXPORTS(TAVRIX_DEFINE_OPTIONAL)
#undef TAVRIX_DEFINE_OPTIONAL

TavrixEmAnalyzeFn TavrixEngineLibrary::emAnalyze() {
    // The compiler cannot check this cast against the library: TavrixEmAnalyzeFn has to match the
    // export argument for argument.
    if (!emAnalyze_) emAnalyze_ = symbol("tavrix_em_analyze");
    return reinterpret_cast<TavrixEmAnalyzeFn>(emAnalyze_);
}

}  // namespace tavrix
