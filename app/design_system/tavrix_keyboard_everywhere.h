#pragma once

class QAbstractButton;

namespace tavrix {

// The keyboard on every page and dialog of the app, beside what a page sets up for its own keys:
// - a control that takes the focus by Tab shows the focus ring (tavrixShowFocusRing) while the
//   keyboard gave it the focus; text fields keep their own focused border;
// - Enter and Return press the focused button, check or chip, as Space does, when nothing on the
//   way to the window took the key (a page's own Enter stays the page's);
// - Escape on a pushed page goes back as its "Voltar" does, when nothing took the key (a dialog
//   closes itself).
// Once, before the first window shows. [UI thread]
void installTavrixKeyboardEverywhere();

// The button last pressed by a key or a screen reader's press, while it exists and no click came
// after: what opened a page that has just been pushed. Null before installTavrixKeyboardEverywhere.
QAbstractButton* tavrixLastPressedButton();

}  // namespace tavrix
