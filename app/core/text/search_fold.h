#pragma once

#include <QString>

namespace tavrix {

// Portuguese accents to their plain letters, then lower case: the one form in which the app's
// searches and name comparisons meet what the player typed, so that "musica" finds "Música" and
// "CANÇÃO" finds "Canção". Letters outside the table keep their accents (in lower case).
// [any thread]
QString searchFold(QString text);

}  // namespace tavrix
