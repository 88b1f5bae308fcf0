/*
 * Shows the library's filters as a column of buttons, each with the number of items behind it.
 * rebuild() walks the same fill() twice: first with measuring_ set, when section() and entry()
 * only write a text description, then, if that text differs from the one last shown, to create the
 * widgets. Each button carries a complete query and hands it to the controller on a click. The lit
 * entries come from the controller's current query, and the collections, styles and tags from its
 * library.
 */
#include "features/tone_library/presentation/tone_library_sidebar.h"

#include "design_system/tavrix_long_text.h"
#include "design_system/tavrix_theme.h"
#include "page_kit/tone_display_kit.h"
#include "page_kit/tone_page_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavrix {

ToneLibrarySidebar::ToneLibrarySidebar(ToneLibraryController* controller, QWidget* parent)
    : QScrollArea(parent), controller_(controller) {
    setObjectName(QStringLiteral("toneLibrarySidebar"));
    setAccessibleName(QStringLiteral("Filtros da biblioteca"));
    // The content takes the viewport's width and cannot scroll sideways, so long names have to be
    // cut inside the column.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The library's own list: the counts need no sorted copy of it.
    const auto library = controller_ ? controller_->library() : nullptr;
    const auto map = library ? library->itemMap() : nullptr;
    // Until a library is open the counts run over this empty list, so the fixed sections appear
    // with zeros. Without a controller fill() adds nothing at all.
    static const ToneItems none;
    rebuild(map ? map->list() : none);
}

// Keeps only the search text and the sort order, so a filter set on top of it replaces the others
// instead of adding to them. A query with text "clean", a kind and a tag comes back with just the
// text "clean" and its sort.
ToneLibraryQuery ToneLibrarySidebar::bare(const ToneLibraryQuery& current) {
    ToneLibraryQuery q;
    q.text = current.text;
    q.sort = current.sort;
    return q;
}

void ToneLibrarySidebar::section(const QString& title) {
    if (measuring_) {
        signature_ += title + QLatin1Char('\n');
        return;
    }
    auto* label = tonePlainLabel(title, content_, 11, toneGrey(), true);
    label->setContentsMargins(16, 14, 8, 4);
    column_->addWidget(label);
}

// A negative count hides the number and an invalid colour, which {} gives, leaves out the dot.
void ToneLibrarySidebar::entry(const QString& label, int count, bool selected, const QColor& dot, ToneLibraryQuery query) {
    if (measuring_) {
        // Writes lines such as "Favoritos|3*", the star marking the selected entry. Anything new
        // that an entry displays has to be written here as well, or rebuild() will not notice it
        // changing.
        signature_ += label + QLatin1Char('|') + QString::number(count) + (selected ? QStringLiteral("*\n") : QStringLiteral("\n"));
        return;
    }
    const auto& p = TavrixTheme::dark().palette();
    auto* button = new QPushButton(content_);
    button->setObjectName(QStringLiteral("toneSidebarEntry"));
    button->setAccessibleName(label);
    button->setCheckable(true);
    button->setChecked(selected);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-left: 3px solid %2; text-align: left; padding: 0; }")
                              .arg(selected ? tavrixCssRgba(p.mainText, 0.07) : QStringLiteral("transparent"),
                                   selected ? p.primary.name() : QStringLiteral("transparent")));
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(14, 6, 12, 6);
    row->setSpacing(8);
    if (dot.isValid()) {
        auto* d = new QLabel(button);
        d->setFixedSize(10, 10);
        d->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;").arg(dot.name()));
        row->addWidget(d);
    }
    // Collections and styles are the player's names: cut to the room the count leaves.
    row->addWidget(toneElidedName(QStringLiteral("%1"), label, button, 13, selected ? p.mainText : QColor(0xD0, 0xD4, 0xDC), selected), 1);
    if (count >= 0) row->addWidget(tonePlainLabel(QString::number(count), button, 12, toneGrey()));
    // The size hint of a QPushButton does not count a layout placed inside it, so the height is
    // set by hand.
    button->setMinimumHeight(32);
    // The query is captured by value, since the caller's copy is gone long before the click.
    connect(button, &QPushButton::clicked, this, [this, query] {
        if (controller_) controller_->setQuery(query);
    });
    column_->addWidget(button);
}

void ToneLibrarySidebar::rebuild(const ToneItems& items) {
    // A first pass only describes the entries; the widgets follow when that description changed.
    signature_.clear();
    measuring_ = true;
    fill(items);
    measuring_ = false;
    // The content_ test lets the first call build even when the description is empty and so equals
    // the still empty shown_.
    if (content_ && signature_ == shown_) return;
    shown_ = signature_;
    ++builds_;
    // An entry's own click may be what got us here: the old column goes once its handler is done.
    if (QWidget* old = takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("toneSidebarContent"));
    content_->setStyleSheet(QStringLiteral("QWidget#toneSidebarContent { background: %1; }").arg(TavrixTheme::dark().palette().surface.name()));
    // column_ and content_ must be the new ones before the second fill(), which adds its widgets
    // to them.
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(0, 4, 0, 16);
    column_->setSpacing(0);
    fill(items);
    // Set last, once the layout is filled; the scroll area owns the widget from here on.
    setWidget(content_);
}

void ToneLibrarySidebar::fill(const ToneItems& items) {
    if (!controller_) return;
    const auto& c = *controller_;
    const ToneLibraryQuery& q = c.query();
    const ToneLibraryQuery base = bare(q);
    auto count = [&](auto pred) { return static_cast<int>(std::count_if(items.begin(), items.end(), pred)); };

    section(QStringLiteral("BIBLIOTECA"));
    // The search text is not a filter in this sense, so "Tudo" stays lit while searching.
    const bool nothing = !q.kind && !q.compatibilities && !q.tag && !q.collection && !q.style && !q.favoritesOnly;
    entry(QStringLiteral("Tudo"), static_cast<int>(items.size()), nothing, {}, base);
    for (auto [kind, label] : {std::pair{ToneFileKind::nam, "Amps (NAM)"}, std::pair{ToneFileKind::impulseResponse, "Gabinetes (IR)"}}) {
        ToneLibraryQuery next = base;
        next.kind = kind;
        // The binding is copied into a capture of its own because lambdas cannot capture
        // structured bindings before C++20.
        entry(QString::fromUtf8(label), count([kind = kind](const ToneLibraryItem& i) { return i.kind == kind; }), q.kind == kind, {}, next);
    }
    ToneLibraryQuery favorites = base;
    favorites.favoritesOnly = true;
    entry(QStringLiteral("Favoritos"), count([](const ToneLibraryItem& i) { return i.favorite; }), q.favoritesOnly, {}, favorites);

    section(QStringLiteral("COMPATIBILIDADE"));
    for (auto verdict : {ToneCompatibility::compatible, ToneCompatibility::compatibleWithLimits, ToneCompatibility::notVerified,
                         ToneCompatibility::incompatible}) {
        ToneLibraryQuery next = base;
        next.compatibilities = std::set<ToneCompatibility>{verdict};
        // Lit only when the set holds exactly this verdict. A query with two verdicts lights none
        // of the four, nor "Tudo".
        const bool selected = q.compatibilities && *q.compatibilities == std::set<ToneCompatibility>{verdict};
        entry(toneCompatibilityText(verdict),
              count([verdict](const ToneLibraryItem& i) { return i.analysis.compatibility() == verdict; }), selected,
              toneCompatibilityColor(verdict), next);
    }
    const auto library = c.library();
    // "Zen" comes before "amp" because Z is 90 and a is 97. The fixed order also keeps the
    // description equal when the library gives the same names in another order.
    auto sortedPlain = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());  // by character code: upper case first
        return names;
    };
    const auto collections = library ? sortedPlain(library->allCollections()) : std::vector<std::string>{};
    if (!collections.empty()) {
        section(QStringLiteral("COLEÇÕES"));
        for (const auto& name : collections) {
            ToneLibraryQuery next = base;
            next.collection = name;
            // An item in two collections counts in both, so these numbers can add up to more than
            // the total.
            entry(QString::fromStdString(name), count([&](const ToneLibraryItem& i) {
                      return std::find(i.collections.begin(), i.collections.end(), name) != i.collections.end();
                  }),
                  q.collection == name, {}, next);
        }
    }
    const auto styles = library ? sortedPlain(library->allStyles()) : std::vector<std::string>{};
    if (!styles.empty()) {
        section(QStringLiteral("ESTILOS"));
        for (const auto& name : styles) {
            ToneLibraryQuery next = base;
            next.style = name;
            entry(QString::fromStdString(name), count([&](const ToneLibraryItem& i) { return i.style == name; }), q.style == name, {},
                  next);
        }
    }
    const auto tags = library ? sortedPlain(library->allTags()) : std::vector<std::string>{};
    if (!tags.empty()) {
        section(QStringLiteral("TAGS"));
        // Tags are described by name and selection only, as their chips show no count. Returning
        // early is fine: what follows only creates widgets.
        if (measuring_) {
            for (const auto& tag : tags) signature_ += QString::fromStdString(tag) + (q.tag == tag ? QStringLiteral("*\n") : QStringLiteral("\n"));
            return;
        }
        auto* wrap = new QWidget(content_);
        auto* rows = new QVBoxLayout(wrap);
        rows->setContentsMargins(14, 2, 12, 2);
        rows->setSpacing(6);
        QHBoxLayout* row = nullptr;
        int width = 0;
        for (const auto& tag : tags) {
            const bool on = q.tag == tag;
            // A tag without a blank is cut to the sidebar's width rather than widen it.
            auto* chip = new TavrixElidedButton({QString::fromStdString(tag)}, 2 * 9 + 2, wrap);
            chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
            chip->setAccessibleName(QStringLiteral("Tag ") + QString::fromStdString(tag));
            chip->setCheckable(true);
            chip->setChecked(on);
            const auto& p = TavrixTheme::dark().palette();
            chip->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 8px; padding: 2px 9px; font-size: 12px; }")
                                    .arg(on ? p.mainText.name() : p.secondaryText.name(), on ? tavrixCssRgba(p.primary, 0.25) : QStringLiteral("transparent"),
                                         on ? p.primary.name() : tavrixCssRgba(p.secondaryText, 0.4)));
            const int w = chip->sizeHint().width();
            // Wraps the chips by hand at 230 px, counting a 6 px gap after each. Chips of 100, 90
            // and 60 go like this: width becomes 106, then 202, and as 202 + 60 is 262 the third
            // starts a new row. A chip wider than 230 gets a row to itself.
            if (!row || width + w > 230) {
                if (row) row->addStretch(1);
                row = new QHBoxLayout;
                row->setSpacing(6);
                rows->addLayout(row);
                width = 0;
            }
            width += w + 6;
            row->addWidget(chip);
            ToneLibraryQuery next = base;
            // A chip that was lit when built sends the query without a tag, so clicking it clears
            // the filter. The entries above have no such switch and send their own filter again.
            if (!on) next.tag = tag;
            connect(chip, &QPushButton::clicked, this, [this, next] {
                if (controller_) controller_->setQuery(next);
            });
        }
        // Each row ends in a stretch so its chips stay at the left; the loop does this for a full
        // row, this line for the last.
        if (row) row->addStretch(1);
        column_->addWidget(wrap);
    }
    // Takes up the spare height, so a short column stays at the top instead of spreading out.
    if (!measuring_) column_->addStretch(1);
}

}  // namespace tavrix
