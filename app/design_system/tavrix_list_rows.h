#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

class QListWidgetItem;
class QWidget;

namespace tavrix {

// What a screen reader reads of a list row whose look is drawn by a widget or a painter: the title
// as its name, the secondary line and state as its description ("artist · 3:08", a linked board,
// "(música removida)"). The description joins the non-empty parts.
QString tavrixRowDescription(const QStringList& details);

// A row of an item view: the item's accessible text and description roles (the view shows the
// row's widget, and a screen reader reads the item).
void tavrixExposeRow(QListWidgetItem* item, const QString& title, const QStringList& details);
// A row laid out as widgets: the row widget's own name and description.
void tavrixExposeRow(QWidget* row, const QString& title, const QStringList& details);
// For a list model's data(): the title for Qt::AccessibleTextRole, the description for
// Qt::AccessibleDescriptionRole, nothing for any other role.
QVariant tavrixRowRoleData(int role, const QString& title, const QStringList& details);

}  // namespace tavrix
