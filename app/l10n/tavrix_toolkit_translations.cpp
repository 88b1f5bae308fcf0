#include "l10n/tavrix_toolkit_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <array>
#include <memory>

namespace tavrix {

namespace {

// Texts that Qt's catalogues leave in English: the type the file dialogs give a folder, a drive
// or a file without a known kind.
class ToolkitCatalogueGaps final : public QTranslator {
public:
    ToolkitCatalogueGaps(TavrixLocale locale, QObject* parent) : QTranslator(parent), locale_(locale) {}

    QString translate(const char* context, const char* source, const char*, int) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
        struct Gap {
            const char* source;
            const char* pt;
            const char* fr;
            const char* es;
        };
        static constexpr Gap kGaps[] = {{"Folder", "Pasta", "Dossier", "Carpeta"},
                                        {"File Folder", "Pasta de arquivos", "Dossier de fichiers", "Carpeta de archivos"},
                                        {"Drive", "Unidade", "Lecteur", "Unidad"},
                                        {"File", "Arquivo", "Fichier", "Archivo"}};
        for (const Gap& gap : kGaps) {
            if (qstrcmp(source, gap.source) != 0) continue;
            switch (locale_) {
            case TavrixLocale::pt: return QString::fromUtf8(gap.pt);
            case TavrixLocale::fr: return QString::fromUtf8(gap.fr);
            case TavrixLocale::es: return QString::fromUtf8(gap.es);
            case TavrixLocale::en: return {};
            }
        }
        return {};
    }
    bool isEmpty() const override { return false; }

private:
    TavrixLocale locale_;
};

// The catalogue and its gaps, while installed.
std::array<QPointer<QTranslator>, 2>& installedToolkitTranslators() {
    static std::array<QPointer<QTranslator>, 2> translators;
    return translators;
}

}  // namespace

QLocale tavrixToolkitLocale(TavrixLocale locale) {
    switch (locale) {
    case TavrixLocale::pt: return QLocale(QLocale::Portuguese, QLocale::Brazil);
    case TavrixLocale::en: return QLocale(QLocale::English, QLocale::UnitedStates);
    case TavrixLocale::fr: return QLocale(QLocale::French, QLocale::France);
    case TavrixLocale::es: return QLocale(QLocale::Spanish, QLocale::Spain);
    }
    return QLocale(QLocale::Portuguese, QLocale::Brazil);
}

bool tavrixInstallToolkitTranslations(TavrixLocale locale) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    const QLocale toolkit = tavrixToolkitLocale(locale);
    // Qt asks that the default change only while no other thread reads it. Here the UI thread
    // is its only reader but for a file dialog's folder loader, and the language cannot change
    // while a file dialog, modal, is open.
    QLocale::setDefault(toolkit);
    std::unique_ptr<QTranslator> catalogue;
    bool found = true;
    if (locale != TavrixLocale::en) {
        catalogue = std::make_unique<QTranslator>(app);
        // qtbase holds every text of the widgets the app shows; the meta catalogue "qt" would
        // also pull in modules whose texts never reach the player.
        found = catalogue->load(toolkit, QStringLiteral("qtbase"), QStringLiteral("_"),
                                QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    }
    tavrixRemoveToolkitTranslations();
    if (catalogue && found) {
        auto& installed = installedToolkitTranslators();
        auto gaps = std::make_unique<ToolkitCatalogueGaps>(locale, app);
        QCoreApplication::installTranslator(catalogue.get());
        QCoreApplication::installTranslator(gaps.get());
        installed[0] = catalogue.release();
        installed[1] = gaps.release();
    }
    return found;
}

void tavrixRemoveToolkitTranslations() {
    for (QPointer<QTranslator>& installed : installedToolkitTranslators()) {
        if (!installed) continue;
        QCoreApplication::removeTranslator(installed);
        delete installed.data();
    }
}

}  // namespace tavrix
