#pragma once
// The app's own theme on the application for one scope (fonts and padding as the player sees
// them), and the look the tests had before once it ends.
#include "design_system/tavrix_theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

namespace tavrix::testing {

class ScopedAppTheme {
public:
    ScopedAppTheme() {
        app_ = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (!app_) return;
        sheet_ = app_->styleSheet();
        palette_ = QApplication::palette();
        style_ = app_->style()->name();
        TavrixTheme::dark().apply(*app_);
    }
    ~ScopedAppTheme() {
        if (!app_) return;
        app_->setStyleSheet(sheet_);
        QApplication::setPalette(palette_);
        QApplication::setStyle(style_);
    }
    ScopedAppTheme(const ScopedAppTheme&) = delete;
    ScopedAppTheme& operator=(const ScopedAppTheme&) = delete;

private:
    QApplication* app_ = nullptr;
    QString sheet_;
    QPalette palette_;
    QString style_;
};

}  // namespace tavrix::testing
