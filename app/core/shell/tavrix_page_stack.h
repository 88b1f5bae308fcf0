#pragma once

#include "design_system/shell/app_shell.h"

class QWidget;

namespace tavrix {

// Pushes `page` on the page stack of the shell that shows `from`. Outside a shell (a page shown on
// its own) the page covers `from`'s window instead and deletes itself when closed; `answered` then
// runs, with no answer, from the event loop after it has gone.
void tavrixPushPage(QWidget* from, QWidget* page, AppShell::Answered answered = {});

// What a pushed page's back arrow does: pops it from its shell, or closes it when it covers a
// window on its own.
void tavrixPopPage(QWidget* page);

}  // namespace tavrix
