/*
 * Keeps the translated texts in one table and generates the code around it by macro expansion.
 * TAVRIX_STRING_TABLE applies the macro it is given to each row: here that declares the accessors
 * of TavrixStrings, and in tavrix_strings.cpp it defines them once per language. A new row
 * therefore reaches the interface and the four tables together, and a row that lacks a column does
 * not compile. The key becomes a method name, so it must be a valid identifier, unique in the
 * table and different from `locale`. Callers get a table from tavrixStringsFor and read it through
 * the base class.
 */
#pragma once

#include "l10n/tavrix_locale.h"

#include <QString>

// key, Portuguese, English, French, Spanish
#define TAVRIX_STRING_TABLE(X)                                                                                     \
    X(aboutItem, "Sobre o TAVRIX", "About TAVRIX", "À propos de TAVRIX", "Acerca de TAVRIX")                       \
    X(appearanceItem, "Aparência", "Appearance", "Apparence", "Apariencia")                                         \
    X(audioItem, "Áudio", "Audio", "Audio", "Audio")                                                                \
    X(backupDone, "Backup criado com sucesso", "Backup created successfully", "Sauvegarde créée avec succès",       \
      "Copia de seguridad creada con éxito")                                                                        \
    X(backupFailed, "Não foi possível fazer o backup: %1", "Backup failed: %1", "La sauvegarde a échoué : %1",      \
      "No se pudo hacer la copia: %1")                                                                              \
    X(buffer, "Buffer", "Buffer", "Tampon", "Búfer")                                                                \
    X(cancel, "Cancelar", "Cancel", "Annuler", "Cancelar")                                                          \
    X(comingSoon, "Em breve", "Coming soon", "Bientôt disponible", "Próximamente")                                  \
    X(configure, "Configurar", "Configure", "Configurer", "Configurar")                                             \
    X(confirm, "Confirmar", "Confirm", "Confirmer", "Confirmar")                                                    \
    X(favorites, "Favoritos", "Favorites", "Favoris", "Favoritos")                                                  \
    X(interfaceLabel, "Interface", "Interface", "Interface", "Interfaz")                                            \
    X(languageItem, "Idioma", "Language", "Langue", "Idioma")                                                       \
    X(liveBehaviorItem, "Comportamento do Live", "Live behavior", "Comportement du Live", "Comportamiento del Live") \
    X(midiItem, "MIDI", "MIDI", "MIDI", "MIDI")                                                                     \
    X(mySetup, "MEU SETUP", "MY SETUP", "MA CONFIGURATION", "MI CONFIGURACIÓN")                                     \
    X(myTones, "MEUS TIMBRES", "MY TONES", "MES SONS", "MIS TIMBRES")                                               \
    X(noFavoritesYet, "Nenhum favorito ainda", "No favorites yet", "Aucun favori pour l'instant",                   \
      "Ningún favorito todavía")                                                                                    \
    X(noneYet, "Nenhum ainda", "None yet", "Aucun pour l'instant", "Ninguno todavía")                               \
    X(noRecentYet, "Nenhum preset usado ainda", "No preset used yet", "Aucun preset utilisé pour l'instant",        \
      "Ningún preset usado todavía")                                                                                \
    X(notDetected, "Não detectada", "Not detected", "Non détectée", "No detectada")                                 \
    X(output, "Saída", "Output", "Sortie", "Salida")                                                                \
    X(quickAccess, "ACESSO RÁPIDO", "QUICK ACCESS", "ACCÈS RAPIDE", "ACCESO RÁPIDO")                                \
    X(recent, "Recentes", "Recent", "Récents", "Recientes")                                                         \
    X(restoreConfirmBody,                                                                                           \
      "Isso traz de volta os presets, song boards e setlists salvos no último backup. Nada do que existe agora "    \
      "será apagado.",                                                                                              \
      "This brings back the presets, song boards and setlists saved in your last backup. Nothing currently on "     \
      "this device will be deleted.",                                                                               \
      "Cela restaure les presets, song boards et setlists de votre dernière sauvegarde. Rien de ce qui existe "     \
      "actuellement ne sera supprimé.",                                                                             \
      "Esto recupera los presets, song boards y setlists guardados en tu última copia de seguridad. Nada de lo "    \
      "que existe ahora será eliminado.")                                                                           \
    X(restoreConfirmTitle, "Restaurar backup?", "Restore backup?", "Restaurer la sauvegarde ?",                     \
      "¿Restaurar copia de seguridad?")                                                                             \
    X(restoreDone, "Backup restaurado com sucesso", "Backup restored successfully",                                 \
      "Sauvegarde restaurée avec succès", "Copia de seguridad restaurada con éxito")                                \
    X(restoreFailed, "Não foi possível restaurar: %1", "Restore failed: %1", "La restauration a échoué : %1",       \
      "No se pudo restaurar: %1")                                                                                   \
    X(sampleRate, "Sample Rate", "Sample Rate", "Fréquence d'échantillonnage", "Frecuencia de muestreo")            \
    X(songAlreadyInLibrary, "\"%1\" já está na biblioteca como \"%2\"", "\"%1\" is already in the library as \"%2\"",   \
      "\"%1\" est déjà dans la bibliothèque sous le nom \"%2\"", "\"%1\" ya está en la biblioteca como \"%2\"")        \
    X(settingsTitle, "CONFIGURAÇÕES", "SETTINGS", "PARAMÈTRES", "AJUSTES")                                          \
    X(updatesItem, "Atualizações", "Updates", "Mises à jour", "Actualizaciones")                                    \
    X(viewAll, "Ver todos", "View all", "Tout voir", "Ver todos")                                                   \
    X(viewFavorites, "Ver favoritos", "View favorites", "Voir les favoris", "Ver favoritos")

namespace tavrix {

// The translated texts of the settings page and the profile area: one constant table per
// language. Views that pick further texts of their own test `locale()`.
class TavrixStrings {
public:
    // Lets a table be destroyed through a base pointer. The tables from tavrixStringsFor are
    // static objects, so a caller must not delete one; tavrixStringsProvider wraps them in a
    // shared pointer whose deleter does nothing for that reason.
    virtual ~TavrixStrings() = default;
    // Comes from the same macro line that picks the text column, so a view that tests it for its
    // own texts stays in the language of the table it holds, even if the chosen language has
    // changed since.
    virtual TavrixLocale locale() const = 0;
// Uses only the key of a row and drops the four texts: the row `cancel` becomes `virtual QString
// cancel() const = 0;`. Being pure, an accessor that a language class failed to define would leave
// that class abstract, and its static object in tavrixStringsFor would not compile.
#define TAVRIX_DECLARE_STRING(key, pt, en, fr, es) virtual QString key() const = 0;
    // The accessors return texts with their %1 and %2 markers unfilled. A row must carry the same
    // markers in each language, since the caller fills them without knowing which one is active.
    // For songAlreadyInLibrary, passing both values in one arg() call keeps a "%2" inside a song
    // title from being replaced.
    TAVRIX_STRING_TABLE(TAVRIX_DECLARE_STRING)
#undef TAVRIX_DECLARE_STRING
};

// The concrete tables are only named here; their definitions stay in tavrix_strings.cpp, so code
// elsewhere cannot create one and works with the base class instead.
class TavrixStringsPt;
class TavrixStringsEn;
class TavrixStringsFr;
class TavrixStringsEs;

// The constant table of a language (static lifetime).
const TavrixStrings& tavrixStringsFor(TavrixLocale locale);

}  // namespace tavrix
