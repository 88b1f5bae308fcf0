#pragma once

#include "design_system/tavrix_icons.h"

#include <QPointer>
#include <QWidget>

#include <array>

class QToolButton;
class QVBoxLayout;

namespace tavrix {

class AppRouter;

struct ShellEntry {
    TavrixIcon icon;
    const char* label;  // fixed Portuguese; does not follow the language setting
    const char* route;
};

inline constexpr std::array<ShellEntry, 4> kShellEntries = {{
    {TavrixIcon::lightningBolt, "Live", "/live"},
    {TavrixIcon::graphicEqualiser, "Studio", "/studio"},
    {TavrixIcon::person, "Perfil", "/profile"},
    {TavrixIcon::settingsGear, "Ajustes", "/settings"},
}};

// The first entry whose route equals the matched location; 0 when none does (as on "/credits").
int shellSelectedIndex(const QString& matchedLocation);

// The current page above a bottom navigation bar of the four entries.
class AppShell : public QWidget {
    Q_OBJECT
public:
    explicit AppShell(AppRouter& router, QWidget* parent = nullptr);

    int selectedIndex() const { return selected_; }
    QToolButton* entryButton(int index) const { return buttons_.at(static_cast<size_t>(index)); }
    QWidget* currentPage() const { return page_; }

private:
    void showPage(QWidget* page);
    void updateSelection();

    AppRouter& router_;
    QVBoxLayout* contentLayout_ = nullptr;
    QPointer<QWidget> page_;
    std::array<QToolButton*, 4> buttons_{};
    int selected_ = 0;
};

}  // namespace tavrix
