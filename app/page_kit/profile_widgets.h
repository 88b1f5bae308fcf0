#pragma once

#include "features/profile/application/tavrix_checkup_service.h"

#include <QColor>
#include <QString>

#include <functional>

class QDialog;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace tavrix {

// The check-up's status colours: #3DDC84, #FFC53D, #FF4D4D.
QColor tavrixCheckupColour(TavrixCheckupStatus status);
// What a screen reader says for a status icon: "OK", "Atenção", "Problema".
QString tavrixCheckupStatusWord(TavrixCheckupStatus status);

// A modal question with a text button for no and a filled one for yes; `done` runs once with the
// answer when it closes (no when dismissed). Object names: "<name>", "<name>Cancel", "<name>Confirm".
QDialog* openProfileConfirmDialog(QWidget* parent, const QString& name, const QString& title, const QString& body,
                                  const QString& cancel, const QString& confirm, std::function<void(bool)> done);

// A modal message with one closing button.
QDialog* openProfileMessageDialog(QWidget* parent, const QString& name, const QString& title, const QString& body,
                                  const QString& close);

// A small bold title with wide letter spacing.
QLabel* profileSectionTitle(QWidget* parent, const QString& objectName);

// A full-width button filled with `colour`, or outlined in it.
QPushButton* profileFilledButton(QWidget* parent, const QString& objectName, const QColor& colour);
QPushButton* profileOutlinedButton(QWidget* parent, const QString& objectName, const QColor& colour);

// Sets the text and the accessible name together.
void profileSetText(QLabel* label, const QString& text);
void profileSetText(QPushButton* button, const QString& text);

}  // namespace tavrix
