#pragma once

#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_icons.h"

#include <QPointer>
#include <QWidget>

#include <any>
#include <array>
#include <functional>
#include <vector>

class QStackedLayout;
class QToolButton;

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

// The current page above a bottom navigation bar of the four entries, with a stack of pushed
// pages over it: a pushed page covers the routed page without destroying it (hidden, so that a
// screen reader does not read it), and popping it (its back arrow) shows what was under it again,
// with the focus where it was, and tells the opener the answer.
class AppShell : public QWidget, public TavrixPageHost {
    Q_OBJECT
public:
    explicit AppShell(AppRouter& router, QWidget* parent = nullptr);
    ~AppShell() override;

    // The shell that shows `widget`, or null when it is not inside one.
    static AppShell* of(QWidget* widget);

    int selectedIndex() const { return selected_; }
    QToolButton* entryButton(int index) const { return buttons_.at(static_cast<size_t>(index)); }
    // The routed page (under any pushed pages).
    QWidget* currentPage() const { return page_; }

    void push(QWidget* page, Answered answered = {}) override;
    bool pop(QWidget* page = nullptr, const std::any& answer = {}) override;
    QWidget* topPage() const;
    int pushedCount() const { return static_cast<int>(pushed_.size()); }
    // Presses the top page's "Voltar" as a player would; false when it shows none.
    bool goBack();

private:
    struct Pushed {
        QPointer<QWidget> page;
        Answered answered;
        QPointer<QWidget> focusUnder;  // where the focus was on the page it covers
    };
    void showPage(QWidget* page);
    void updateSelection();
    void popAll();

    AppRouter& router_;
    QStackedLayout* stack_ = nullptr;
    QPointer<QWidget> page_;
    std::vector<Pushed> pushed_;
    std::array<QToolButton*, 4> buttons_{};
    int selected_ = 0;
};

}  // namespace tavrix
