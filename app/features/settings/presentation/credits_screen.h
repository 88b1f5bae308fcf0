#pragma once

#include <QWidget>

#include <vector>

class QLabel;
class QToolButton;

namespace tavrix {

class AppRouter;

// One credited work: what of the app it is, its title, author, address and licence.
struct TavrixCreditRow {
    const char* subject;
    const char* title;
    const char* author;
    const char* link;
    const char* licence;
};

struct TavrixCreditSection {
    const char* heading;
    std::vector<TavrixCreditRow> rows;
};

// The three sections of the credits page, as shipped.
const std::vector<TavrixCreditSection>& tavrixCreditSections();

// The page of "/credits": what the app ships and whose work it is. Portuguese only.
class CreditsScreen : public QWidget {
    Q_OBJECT
public:
    explicit CreditsScreen(AppRouter& router, QWidget* parent = nullptr);

    QToolButton* backButton() const { return back_; }
    // The selectable text blocks of the cards, in page order.
    const std::vector<QLabel*>& cards() const { return cards_; }

private:
    QToolButton* back_ = nullptr;
    std::vector<QLabel*> cards_;
};

}  // namespace tavrix
