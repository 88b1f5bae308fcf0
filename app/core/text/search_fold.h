#pragma once

#include <QString>

namespace tavrix {

// The one form in which the app's searches and name comparisons meet what the player typed:
// Unicode's compatibility decomposition (NFKD) without its non-spacing marks, case folded. So
// "musica" finds "Música" written with a precomposed "ú" or with "u" and a combining accent,
// "dvorak" finds "Dvořák", "istanbul" finds "İstanbul" and "abc" finds fullwidth "ＡＢＣ", in every
// script Qt knows. Letters that have no decomposition keep their form, in lower case ("ł", "ø",
// "ß", "æ"). [any thread]
QString searchFold(QString text);

}  // namespace tavrix
