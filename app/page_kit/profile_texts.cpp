/*
 * Holds the profile pages' wording in Portuguese, English, French and Spanish, one table row per
 * language, and hands out the row for a given locale. The table is built on the first call and
 * then shared, so callers get a reference and pay nothing for asking again on each repaint. Each
 * row also carries its own locale, which songCount passes on together with the singular and plural
 * words, so a row can form its counted text without being told the language again.
 */
#include "page_kit/profile_texts.h"

#include <array>

namespace tavrix {

// Picks the row by the locale's numeric value, so the order of the rows is tied to the order of
// the enum. A language added to the enum needs its row at the same position and a larger array
// size; until then it shows the Portuguese texts. The reference points into a static, so a caller
// may hold it for as long as the program runs, but after a language change it has to ask again, as
// ShowSongsSheetContent::rebuild does.
const TavrixProfileTexts& tavrixProfileTexts(TavrixLocale locale) {
    // Each row fills the struct by position, in the order its fields are declared, and nearly all
    // fields are strings, so two swapped entries still compile and show up as wrong text on a
    // page. The plural "músicas" is the 26th entry (songsWord), while its singular "música" stands
    // next to last (songWord), just before the locale. A new field has to go into the four rows at
    // the place it has in the struct. The locale that closes a row must match the row's language,
    // because songCount hands it to the count text. The doubled braces are the std::array and the
    // plain array inside it.
    static const std::array<TavrixProfileTexts, 4> texts = {{
        {QStringLiteral("Guitarrista"), QStringLiteral("TAVRIX PRONTO"), QStringLiteral("ATENÇÃO"),
         QStringLiteral("PROBLEMA"), QStringLiteral("Editar nome"), QStringLiteral("Seu nome"), QStringLiteral("Salvar"),
         QStringLiteral("Cancelar"), QStringLiteral("Último Setlist"), QStringLiteral("Nenhum ainda"),
         QStringLiteral("Abrir"), QStringLiteral("Último Preset"), QStringLiteral("Nenhum preset usado ainda"),
         QStringLiteral("Backup"), QStringLiteral("Nenhum backup ainda"), QStringLiteral("Backup agora"),
         QStringLiteral("Hoje"), QStringLiteral("BACKUP"), QStringLiteral("Último backup"),
         QStringLiteral("Sincronização entre dispositivos: em breve"), QStringLiteral("Fazer backup"),
         QStringLiteral("Restaurar"), QStringLiteral("PRÓXIMO SHOW"), QStringLiteral("Nenhum show agendado"),
         QStringLiteral("Agendar data"), QStringLiteral("músicas"), QStringLiteral("PREPARAR PARA O SHOW"),
         QStringLiteral("Setlist disponível"), QStringLiteral("Presets disponíveis"),
         QStringLiteral("Equipamento configurado"), QStringLiteral("MEUS SETLISTS"), QStringLiteral("Ver todos"),
         QStringLiteral("Nenhum setlist ainda"), QStringLiteral("Toque numa música pra ouvir no fone"),
         QStringLiteral("Song Board não definido"), QStringLiteral("Confirmar"), QStringLiteral("Mês anterior"), QStringLiteral("Próximo mês"), QStringLiteral("música"), TavrixLocale::pt},
        {QStringLiteral("Guitarist"), QStringLiteral("TAVRIX READY"), QStringLiteral("ATTENTION"),
         QStringLiteral("PROBLEM"), QStringLiteral("Edit name"), QStringLiteral("Your name"), QStringLiteral("Save"),
         QStringLiteral("Cancel"), QStringLiteral("Last Setlist"), QStringLiteral("None yet"), QStringLiteral("Open"),
         QStringLiteral("Last Preset"), QStringLiteral("No preset used yet"), QStringLiteral("Backup"),
         QStringLiteral("No backup yet"), QStringLiteral("Backup now"), QStringLiteral("Today"),
         QStringLiteral("BACKUP"), QStringLiteral("Last backup"), QStringLiteral("Cross-device sync: coming soon"),
         QStringLiteral("Back up"), QStringLiteral("Restore"), QStringLiteral("NEXT SHOW"),
         QStringLiteral("No show scheduled"), QStringLiteral("Schedule date"), QStringLiteral("songs"),
         QStringLiteral("PREPARE FOR SHOW"), QStringLiteral("Setlist available"), QStringLiteral("Presets available"),
         QStringLiteral("Equipment configured"), QStringLiteral("MY SETLISTS"), QStringLiteral("View all"),
         QStringLiteral("No setlists yet"), QStringLiteral("Tap a song to preview in headphones"),
         QStringLiteral("No Song Board set"), QStringLiteral("Confirm"), QStringLiteral("Previous month"), QStringLiteral("Next month"), QStringLiteral("song"), TavrixLocale::en},
        {QStringLiteral("Guitariste"), QStringLiteral("TAVRIX PRÊT"), QStringLiteral("ATTENTION"),
         QStringLiteral("PROBLÈME"), QStringLiteral("Modifier le nom"), QStringLiteral("Votre nom"),
         QStringLiteral("Enregistrer"), QStringLiteral("Annuler"), QStringLiteral("Dernière Setlist"),
         QStringLiteral("Aucun pour l'instant"), QStringLiteral("Ouvrir"), QStringLiteral("Dernier Preset"),
         QStringLiteral("Aucun preset utilisé pour l'instant"), QStringLiteral("Sauvegarde"),
         QStringLiteral("Aucune sauvegarde"), QStringLiteral("Sauvegarder"), QStringLiteral("Aujourd'hui"),
         QStringLiteral("SAUVEGARDE"), QStringLiteral("Dernière sauvegarde"),
         QStringLiteral("Synchronisation entre appareils : bientôt disponible"), QStringLiteral("Sauvegarder"),
         QStringLiteral("Restaurer"), QStringLiteral("PROCHAIN CONCERT"), QStringLiteral("Aucun concert programmé"),
         QStringLiteral("Programmer une date"), QStringLiteral("morceaux"), QStringLiteral("PRÉPARER LE CONCERT"),
         QStringLiteral("Setlist disponible"), QStringLiteral("Presets disponibles"),
         QStringLiteral("Équipement configuré"), QStringLiteral("MES SETLISTS"), QStringLiteral("Tout voir"),
         QStringLiteral("Aucune setlist pour l'instant"), QStringLiteral("Touchez un morceau pour l'écouter au casque"),
         QStringLiteral("Aucun Song Board défini"), QStringLiteral("Confirmer"), QStringLiteral("Mois précédent"), QStringLiteral("Mois suivant"), QStringLiteral("morceau"), TavrixLocale::fr},
        {QStringLiteral("Guitarrista"), QStringLiteral("TAVRIX LISTO"), QStringLiteral("ATENCIÓN"),
         QStringLiteral("PROBLEMA"), QStringLiteral("Editar nombre"), QStringLiteral("Tu nombre"),
         QStringLiteral("Guardar"), QStringLiteral("Cancelar"), QStringLiteral("Último Setlist"),
         QStringLiteral("Ninguno todavía"), QStringLiteral("Abrir"), QStringLiteral("Último Preset"),
         QStringLiteral("Ningún preset usado todavía"), QStringLiteral("Copia de seguridad"),
         QStringLiteral("Sin copia todavía"), QStringLiteral("Copiar ahora"), QStringLiteral("Hoy"),
         QStringLiteral("COPIA DE SEGURIDAD"), QStringLiteral("Última copia"),
         QStringLiteral("Sincronización entre dispositivos: próximamente"), QStringLiteral("Hacer copia"),
         QStringLiteral("Restaurar"), QStringLiteral("PRÓXIMO SHOW"), QStringLiteral("Ningún show programado"),
         QStringLiteral("Programar fecha"), QStringLiteral("canciones"), QStringLiteral("PREPARAR EL SHOW"),
         QStringLiteral("Setlist disponible"), QStringLiteral("Presets disponibles"),
         QStringLiteral("Equipo configurado"), QStringLiteral("MIS SETLISTS"), QStringLiteral("Ver todos"),
         QStringLiteral("Ningún setlist todavía"), QStringLiteral("Toca una canción para escucharla en el audífono"),
         QStringLiteral("Song Board no definido"), QStringLiteral("Confirmar"), QStringLiteral("Mes anterior"), QStringLiteral("Mes siguiente"), QStringLiteral("canción"), TavrixLocale::es},
    }};
    // The cast to an unsigned type lets one comparison cover both ends: a negative value would
    // turn into a huge index and fail the same size check.
    const auto index = static_cast<std::size_t>(locale);
    // A value outside the table falls back to row 0, the Portuguese one, instead of reading past
    // the array. With four rows, index 2 gives the French texts, and 4 or above gives row 0.
    return texts[index < texts.size() ? index : 0];
}

}  // namespace tavrix
