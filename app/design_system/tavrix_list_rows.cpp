/*
 * Turns a row's title and detail strings into accessible text, with one description builder shared
 * by list items, row widgets and models so that all three read alike.
 */
#include "design_system/tavrix_list_rows.h"

#include <QListWidgetItem>
#include <QWidget>

namespace tavrix {

QString tavrixRowDescription(const QStringList& details) {
    QStringList shown;
    for (const QString& part : details) {
        // Blank parts leave no stray separator: "artist", " " and "3:08" give "artist, 3:08".
        if (!part.trimmed().isEmpty()) shown << part.trimmed();
    }
    return shown.join(QStringLiteral(", "));
}

void tavrixExposeRow(QListWidgetItem* item, const QString& title, const QStringList& details) {
    item->setData(Qt::AccessibleTextRole, title);
    item->setData(Qt::AccessibleDescriptionRole, tavrixRowDescription(details));
}

void tavrixExposeRow(QWidget* row, const QString& title, const QStringList& details) {
    row->setAccessibleName(title);
    row->setAccessibleDescription(tavrixRowDescription(details));
}

QVariant tavrixRowRoleData(int role, const QString& title, const QStringList& details) {
    if (role == Qt::AccessibleTextRole) return title;
    if (role == Qt::AccessibleDescriptionRole) return tavrixRowDescription(details);
    return {};
}

}  // namespace tavrix
