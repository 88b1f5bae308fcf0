/*
 * Builds three sections of the profile page: a grid of four quick cards, a card with favourite and
 * recent tone chips, and a list of settings links. Each section keeps a reference to the provider
 * container, builds its fixed widgets once in the constructor and then fills them from the
 * providers' current values. The constructor also sets up watches that run the same filling method
 * again on a change, so one method covers first display, new data and a new language. Clicks can
 * open a page, a sheet or the editor, or start a backup.
 */
#include "features/profile/presentation/profile_sections.h"

#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_accessible.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_kept_place.h"
#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_loads.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/presets/domain/tavrix_preset_display_names.h"
#include "features/profile/application/tavrix_backup_actions.h"
#include "features/profile/application/tavrix_backup_providers.h"
#include "features/profile/application/tavrix_profile_providers.h"
#include "features/profile/domain/tavrix_profile_dates.h"
#include "features/profile/presentation/all_tones_screen.h"
#include "features/rig_setup/application/live_setup_request.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "l10n/tavrix_locale_providers.h"
#include "page_kit/profile_texts.h"
#include "page_kit/profile_widgets.h"
#include "page_kit/show_songs_sheet.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>

namespace tavrix {

namespace {

// The name serves twice: as the object name and as the "#name" selector. That limits the
// background and the rounded corners to the frame itself, so the labels inside it do not take them
// over. Renaming the frame later would leave it without its style.
void sectionsCardStyle(QFrame* frame, const QString& name) {
    frame->setObjectName(name);
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 16px; }")
                             .arg(name, TavrixTheme::dark().palette().surface.name()));
}

// Rounded labels that wrap onto further lines.
QWidget* sectionsChips(QWidget* parent, const QString& objectName, const QStringList& texts) {
    // The host owns the grid and the chips, so deleting this one widget removes the whole block.
    auto* host = new QWidget(parent);
    auto* grid = new QGridLayout(host);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    const auto& palette = TavrixTheme::dark().palette();
    constexpr int kPerLine = 4;
    constexpr int kChipTextWidth = 200;
    for (int i = 0; i < texts.size(); ++i) {
        auto* chip = new QLabel(host);
        // Chips of one row share this name. The style sheet selects by it, and favoriteChips() and
        // recentChips() find their labels by it.
        chip->setObjectName(objectName);
        chip->setTextFormat(Qt::PlainText);
        chip->setStyleSheet(QStringLiteral("#%1 { background: %2; color: %3; border-radius: 14px; padding: 5px 12px;"
                                           " font-size: 13px; }")
                                .arg(objectName, palette.background.name(), palette.mainText.name()));
        // A long preset name is cut to a chip that leaves room for the others in its line, whole
        // in its tool tip.
        chip->ensurePolished();
        // The measuring comes after the style sheet and the polishing on purpose: before them the
        // label's metrics would not yet reflect the 13px font, and the cut would be worked out for
        // the wrong size.
        const QString shown = chip->fontMetrics().elidedText(texts[i], Qt::ElideRight, kChipTextWidth);
        profileSetText(chip, shown);
        // Screen readers get the whole name even when the chip draws a shortened one.
        chip->setAccessibleName(texts[i]);
        if (shown != texts[i]) chip->setToolTip(texts[i]);
        grid->addWidget(chip, i / kPerLine, i % kPerLine, Qt::AlignLeft);
    }
    // Chips use columns 0 to 3, so column 4 stays empty. As the only column with stretch it takes
    // the spare width and keeps the chips together on the left.
    grid->setColumnStretch(kPerLine, 1);
    return host;
}

}  // namespace

// The order decides when an id is known twice: a factory name wins over a user preset. Falling
// back to the id means that a favourite whose preset is not in the list, for instance because the
// presets have not loaded, still gets a text.
QString tavrixFavoriteNameFor(const QString& id, const std::vector<TavrixUserPreset>& presets) {
    if (const auto name = tavrixPresetDisplayName(id)) return *name;
    for (const auto& preset : presets) {
        if (preset.id == id) return preset.name;
    }
    return id;
}

// Creates the card without title, value or action text; those come with present(), which the owner
// has to call. The value and the button take their object names from the card's, so "backupCard"
// gives "backupCardValue" and "backupCardAction".
ProfileQuickCard::ProfileQuickCard(const QString& objectName, const QString& icon, QWidget* parent) : QFrame(parent) {
    sectionsCardStyle(this, objectName);
    setMinimumHeight(120);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 10);
    column->setSpacing(6);
    auto* heading = new QHBoxLayout;
    icon_ = new QLabel(icon, this);
    icon_->setStyleSheet(QStringLiteral("font-size: 16px;"));
    heading->addWidget(icon_);
    title_ = new QLabel(this);
    TavrixTheme::setTextRole(title_, TavrixTextRole::bodyMedium);
    heading->addWidget(title_, 1);
    column->addLayout(heading);
    value_ = new QLabel(this);
    value_->setObjectName(objectName + QStringLiteral("Value"));
    value_->setTextFormat(Qt::PlainText);
    TavrixTheme::setTextRole(value_, TavrixTextRole::bodyLarge);
    value_->setStyleSheet(QStringLiteral("font-weight: 700;"));
    value_->setMinimumWidth(80);
    column->addWidget(value_);
    column->addStretch(1);
    action_ = new QPushButton(this);
    action_->setObjectName(objectName + QStringLiteral("Action"));
    action_->setFlat(true);
    action_->setCursor(Qt::PointingHandCursor);
    // The card does not know what its action does. It passes the click on as its own signal, and
    // the grid decides.
    connect(action_, &QPushButton::clicked, this, &ProfileQuickCard::triggered);
    column->addWidget(action_, 0, Qt::AlignLeft);
}

// Replaces everything variable on the card in one go and creates no widgets, so it can be called
// again for each change. The full value is kept beside the drawn one, because the label may only
// have room for a part of it.
void ProfileQuickCard::present(const QString& title, const QString& value, const QString& action, bool actionable) {
    const auto& palette = TavrixTheme::dark().palette();
    profileSetText(title_, title);
    value_->setAccessibleName(value);
    value_->setToolTip(value);
    // The cut is worked out for the width the label has at this call. The whole value stays
    // readable in the tool tip, the accessible name and the "fullText" property, so code that
    // needs it should not take the label's text.
    const int room = std::max(60, value_->width());
    value_->setText(value_->fontMetrics().elidedText(value, Qt::ElideRight, room));
    value_->setProperty("fullText", value);
    profileSetText(action_, action);
    // Every card's action reads "Abrir": the card's title tells them apart.
    action_->setAccessibleName(action + QStringLiteral(": ") + title);
    // Qt moves the keyboard focus off a button that a plain setEnabled(false) turns off. The
    // backup action goes off while a backup is busy, when the player may have just pressed it.
    tavrixSetEnabledKeepingFocus(action_, actionable);
    action_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; background: transparent; color: %1;"
                                          " font-weight: 700; }")
                               .arg(actionable ? palette.primary.name() : palette.secondaryText.name()));
}

// Container and router are held by reference and must outlive the grid. A card is known by its
// index alone: the accessors in the header, the click handlers below and retranslate() rely on the
// same order, so a change of order has to be made in all of them.
QuickAccessGrid::QuickAccessGrid(ProviderContainer& container, AppRouter& router, QWidget* parent)
    : QWidget(parent), container_(container), router_(router) {
    setObjectName(QStringLiteral("quickAccessGrid"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    title_ = profileSectionTitle(this, QStringLiteral("quickAccessTitle"));
    column->addWidget(title_);
    auto* grid = new QGridLayout;
    grid->setSpacing(12);
    const QString names[4] = {QStringLiteral("lastSetlistCard"), QStringLiteral("lastPresetCard"),
                              QStringLiteral("favoritesCard"), QStringLiteral("backupCard")};
    const QString icons[4] = {QStringLiteral("♫"), QStringLiteral("🎛"), QStringLiteral("★"), QStringLiteral("☁")};
    for (int i = 0; i < 4; ++i) {
        cards_[i] = new ProfileQuickCard(names[i], icons[i], this);
        // Two cards to a line: index 2, the favourites, lands in row 1, column 0.
        grid->addWidget(cards_[i], i / 2, i % 2);
    }
    // Equal stretch gives both columns the same share of the spare width, whatever the length of
    // their texts.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    connect(cards_[0], &ProfileQuickCard::triggered, this, [this] {
        const auto next = container_.read(tavrixNextShowProvider);
        // Two levels are checked: the outer value is missing while nothing has loaded, the inner
        // one when there is no next show. The state is read at the click, not captured when the
        // card was built, so the sheet opens for the current show.
        if (!next->value || !next->value->has_value()) return;
        const Show show = **next->value;
        showShowSongsSheet(this, container_, &router_, show.scheduledAt, show.id, show.name);
    });
    connect(cards_[1], &ProfileQuickCard::triggered, this, [this] { openLastPreset(); });
    connect(cards_[2], &ProfileQuickCard::triggered, this,
            [this] { tavrixPushPage(this, new AllTonesScreen(container_)); });
    connect(cards_[3], &ProfileQuickCard::triggered, this, [this] {
        // The backup reports back through a callback that may run after the page has closed. The
        // QPointer turns null when the grid is destroyed, and the callback then stops before
        // touching it.
        QPointer<QuickAccessGrid> self(this);
        container_.read(tavrixBackupActionsProvider)->backup(container_, [self](QString error) {
            if (!self) return;
            const auto strings = self->container_.read(tavrixStringsProvider);
            // An empty error means success; otherwise the error is put into the failure text. The
            // strings are read when the backup ends, so the message follows the language chosen by
            // then.
            emit self->notice(error.isEmpty() ? strings->backupDone() : strings->backupFailed().arg(error));
        });
    });
    auto actions = container_.read(tavrixBackupActionsProvider);
    // Busy changes arrive as a Qt signal of the actions object and not through a provider watch,
    // so they need this connection of their own to switch the backup card off and on.
    connect(actions.get(), &TavrixBackupActions::busyChanged, this, [this] { retranslate(); });

    auto again = [this] { retranslate(); };
    watches_.push_back(container_.watch(tavrixStringsProvider, again));
    watches_.push_back(container_.watch(tavrixNextShowProvider, again));
    watches_.push_back(container_.watch(tavrixMyPresetsSortedProvider, again));
    watches_.push_back(container_.watch(tavrixFavoritePresetsProvider, again));
    watches_.push_back(container_.watch(tavrixBackupStatusProvider, again));
    // No callback here, since the busyChanged connection above already brings the redraws. The
    // watch keeps the provider in use for as long as the grid holds it.
    watches_.push_back(container_.watch(tavrixBackupActionsProvider));
    retranslate();
}

// Does more than change the language: it fills all four cards from the current provider values. It
// runs for any of the watched changes and keeps no state of its own, so the order in which they
// arrive does not matter.
void QuickAccessGrid::retranslate() {
    const auto strings = container_.read(tavrixStringsProvider);
    const auto& texts = tavrixProfileTexts(strings->locale());
    profileSetText(title_, strings->quickAccess());

    const auto next = container_.read(tavrixNextShowProvider);
    const bool haveShow = next->value && next->value->has_value();
    // The text is chosen in order: waiting while loading, then the show's name, then the "none
    // yet" text. The action looks only at whether there is a show, which is the same test the
    // click handler makes.
    cards_[0]->present(texts.lastSetlistTitle,
                    next->loading() ? kTavrixWaiting : haveShow ? (*next->value)->name : texts.noneYet, texts.open,
                    haveShow);

    // The list comes sorted, so its front is the preset this card names and openLastPreset()
    // opens. Both must go on taking the same element.
    const auto presets = container_.read(tavrixMyPresetsSortedProvider);
    const bool havePreset = presets->value && !presets->value->empty();
    cards_[1]->present(texts.lastPresetTitle,
                    presets->loading() ? kTavrixWaiting : havePreset ? presets->value->front().name : texts.noPresetYet,
                    texts.open, havePreset);

    const auto favourites = container_.read(tavrixFavoritePresetsProvider)->state();
    // Shows the number of favourite ids, for example "3", or a text when there are none. The
    // action stays on even then, because it opens the page of all tones, which does not depend on
    // having favourites.
    cards_[2]->present(strings->favorites(), favourites.isEmpty() ? strings->noneYet() : QString::number(favourites.size()),
                    strings->viewFavorites(), true);

    const auto status = container_.read(tavrixBackupStatusProvider);
    const bool busy = container_.read(tavrixBackupActionsProvider)->busy();
    // The action is off while a backup is busy, so a second one cannot be started from this card.
    // The next busyChanged brings it back.
    cards_[3]->present(texts.backupCardTitle,
                    status->lastBackupAt ? formatTavrixDateTime(*status->lastBackupAt, texts.todayWord) : texts.noBackupYet,
                    texts.backupNow, !busy);
}

// Opens the live editor on a copy of the first preset in the sorted list. With no presets loaded,
// or an empty list, it does nothing.
void QuickAccessGrid::openLastPreset() {
    const auto presets = container_.read(tavrixMyPresetsSortedProvider);
    if (!presets->value || presets->value->empty()) return;
    // The editor changes these values in place; nothing is stored unless the player saves there.
    auto values = std::make_shared<TavrixPresetValues>(presets->value->front().values.copy());
    const QString name = presets->value->front().name;
    std::shared_ptr<TavrixEngineBridge> bridge;
    // Reading the bridge can throw. The error text then goes out as a notice and the editor is not
    // opened, since the request needs a bridge.
    try {
        bridge = container_.read(tavrixEngineBridgeProvider);
    } catch (const std::exception& e) {
        emit notice(QString::fromUtf8(e.what()));
        return;
    }
    LiveSetupRequest request;
    request.bridge = std::move(bridge);
    request.cabinetIrManager = TavrixCabinetIrManager({container_.read(preferenceStoreProvider), {},
                                                       container_.read(toneLibraryIrSourceProvider),
                                                       container_.read(tavrixCabinetIrLoadsProvider)});
    request.presetName = name;
    // Read as alpha FF, red FF, green 6A and blue 2B: an opaque orange, the same colour as
    // kShowsOrange in profile_shows.cpp.
    request.accentArgb = 0xFFFF6A2Bu;
    // The request gets a bare pointer and does not own the values, so somebody else must keep them
    // until the editor is gone.
    request.values = values.get();
    // The empty lambda connected to the editor's destroyed signal matters for its capture: it
    // holds a share of the values until Qt drops the connection together with the editor. If no
    // editor comes back, the last share ends with this method and the values are freed.
    QWidget* editor = container_.read(appRouterProvider)->push(this, QStringLiteral("/live-setup"), std::move(request));
    // The values live as long as the editor that holds them by reference.
    if (editor) QObject::connect(editor, &QObject::destroyed, [values] {});
}

// Builds the heading once and leaves the two chip rows to rebuild(). The title and the "view all"
// button are both clickable and open the same page.
MyTonesSection::MyTonesSection(ProviderContainer& container, QWidget* parent) : QFrame(parent), container_(container) {
    sectionsCardStyle(this, QStringLiteral("myTonesSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    auto* heading = new QHBoxLayout;
    const auto& palette = TavrixTheme::dark().palette();
    title_ = new QPushButton(this);
    title_->setObjectName(QStringLiteral("myTonesItem"));
    title_->setFlat(true);
    title_->setCursor(Qt::PointingHandCursor);
    title_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; background: transparent;"
                                         " color: %1; font-size: 14px; font-weight: 700; letter-spacing: 1.5px; }")
                              .arg(palette.mainText.name()));
    heading->addWidget(title_, 1);
    viewAll_ = new QPushButton(this);
    viewAll_->setObjectName(QStringLiteral("myTonesViewAll"));
    viewAll_->setCursor(Qt::PointingHandCursor);
    viewAll_->setStyleSheet(tavrixAccentTextButtonStyle(palette.primary));
    heading->addWidget(viewAll_);
    column->addLayout(heading);
    auto* host = new QWidget(this);
    // The rows have a host and layout of their own, so rebuild() can empty them without touching
    // the heading.
    rows_ = new QVBoxLayout(host);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    column->addWidget(host);
    auto openAll = [this] { tavrixPushPage(this, new AllTonesScreen(container_)); };
    connect(title_, &QPushButton::clicked, this, openAll);
    connect(viewAll_, &QPushButton::clicked, this, openAll);
    auto again = [this] { rebuild(); };
    watches_.push_back(container_.watch(tavrixStringsProvider, again));
    watches_.push_back(container_.watch(tavrixFavoritePresetsProvider, again));
    watches_.push_back(container_.watch(tavrixMyPresetsSortedProvider, again));
    rebuild();
}

// Returns the texts as drawn, so a name too long for its chip comes back with the ellipsis. The
// whole name is in the chip's tool tip.
QStringList MyTonesSection::favoriteChips() const {
    QStringList out;
    for (auto* chip : findChildren<QLabel*>(QStringLiteral("favoriteChip"))) out << chip->text();
    return out;
}

QStringList MyTonesSection::recentChips() const {
    QStringList out;
    for (auto* chip : findChildren<QLabel*>(QStringLiteral("recentChip"))) out << chip->text();
    return out;
}

// Throws the rows away and makes them anew, since the number of chips changes with the data. The
// title and the "view all" button stay and only get new texts.
void MyTonesSection::rebuild() {
    // takeAt() hands the layout item over, so it must be deleted here; that does not delete the
    // widget. The widget is hidden at once because deleteLater() waits for the event loop, and
    // until then it would be drawn over the new rows.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const auto strings = container_.read(tavrixStringsProvider);
    title_->setText(strings->myTones());
    title_->setAccessibleName(strings->myTones());
    profileSetText(viewAll_, strings->viewAll());
    viewAll_->setAccessibleName(strings->viewAll() + QStringLiteral(": ") + strings->myTones());
    const auto loaded = container_.read(tavrixMyPresetsSortedProvider);
    // Before the presets have loaded this is an empty list. Both loops below then need no special
    // case: there are no recent names, and favourites resolve to factory names or plain ids.
    const std::vector<TavrixUserPreset> presets = loaded->value.value_or(std::vector<TavrixUserPreset>());
    QStringList favourites;
    for (const QString& id : container_.read(tavrixFavoritePresetsProvider)->state())
        favourites << tavrixFavoriteNameFor(id, presets);
    QStringList recent;
    // Takes at most four from the front: six presets give the first four, two presets give both.
    for (std::size_t i = 0; i < presets.size() && i < 4; ++i) recent << presets[i].name;
    QWidget* host = rows_->parentWidget();
    // Adds a heading and below it either the chips or one line in italics. That line is named
    // after the chips, for example "favoriteChipEmpty", so it is not counted as a chip.
    auto addRow = [&](const QString& title, const QString& chipName, const QStringList& chips, const QString& empty) {
        auto* heading = new QLabel(host);
        profileSetText(heading, title);
        TavrixTheme::setTextRole(heading, TavrixTextRole::bodyMedium);
        rows_->addWidget(heading);
        if (chips.isEmpty()) {
            auto* none = new QLabel(host);
            none->setObjectName(chipName + QStringLiteral("Empty"));
            profileSetText(none, empty);
            TavrixTheme::setTextRole(none, TavrixTextRole::bodyMedium);
            none->setStyleSheet(QStringLiteral("font-style: italic;"));
            rows_->addWidget(none);
        } else {
            rows_->addWidget(sectionsChips(host, chipName, chips));
        }
    };
    // While the vault puts presets back, neither row is known yet: both say they are waiting.
    const bool waiting = loaded->loading();
    // The favourites are held back while waiting even though their ids are known: without the
    // presets, the user's own tones would appear as raw ids.
    addRow(strings->favorites(), QStringLiteral("favoriteChip"), waiting ? QStringList() : favourites,
           waiting ? kTavrixWaiting : strings->noFavoritesYet());
    addRow(strings->recent(), QStringLiteral("recentChip"), recent, waiting ? kTavrixWaiting : strings->noRecentYet());
}

// Makes one button per table entry. The router is captured by reference in the click handlers and
// must outlive the list.
SettingsLinkList::SettingsLinkList(ProviderContainer& container, AppRouter& router, QWidget* parent)
    : QFrame(parent), container_(container) {
    setObjectName(QStringLiteral("settingsLinkList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    title_ = profileSectionTitle(this, QStringLiteral("settingsLinksTitle"));
    column->addWidget(title_);
    auto* card = new QFrame(this);
    sectionsCardStyle(card, QStringLiteral("settingsLinksCard"));
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(8, 4, 8, 4);
    rows->setSpacing(0);
    column->addWidget(card);
    const auto& palette = TavrixTheme::dark().palette();
    struct Row {
        const char* name;
        TavrixIcon icon;
        const char* route;  // none: "Em breve"
    };
    // The order here fixes the order of rows_, and retranslate() gives out its texts by that
    // index. A new row needs its text at the same place there.
    const Row links[] = {
        {"audioItem", TavrixIcon::tune, "/settings"},       {"languageItem", TavrixIcon::list, "/settings"},
        {"midiItem", TavrixIcon::musicNote, nullptr},       {"appearanceItem", TavrixIcon::autoAwesome, nullptr},
        {"liveBehaviorItem", TavrixIcon::lightningBolt, nullptr}, {"updatesItem", TavrixIcon::cloud, nullptr},
        {"aboutItem", TavrixIcon::bookmarks, "/credits"},
    };
    for (std::size_t i = 0; i < std::size(links); ++i) {
        // The route decides everything about a row: without one it is disabled, dimmed and left
        // without a click handler.
        const bool enabled = links[i].route != nullptr;
        auto* button = new QPushButton(card);
        button->setObjectName(QString::fromLatin1(links[i].name));
        button->setIcon(tavrixIcon(links[i].icon, enabled ? palette.mainText : palette.secondaryText));
        button->setIconSize(QSize(20, 20));
        button->setMinimumHeight(52);
        button->setEnabled(enabled);
        button->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // The line between rows is drawn as the lower border of each button, so the last one goes
        // without: with seven entries that is i = 6.
        const bool last = i + 1 == std::size(links);
        button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0 12px; border: none;%1"
                                             " background: transparent; color: %2; font-size: 15px; }"
                                             "QPushButton:disabled { color: %3; }"
                                             "QPushButton:hover:enabled { background: rgba(255, 255, 255, 0.05); }")
                                  .arg(last ? QString() : QStringLiteral(" border-bottom: 1px solid rgba(255, 255, 255, 0.08);"),
                                       palette.mainText.name(), palette.secondaryText.name()));
        // The button draws its own text on the left. This layout inside it only pushes the tail
        // label to the right edge.
        auto* end = new QHBoxLayout(button);
        end->setContentsMargins(0, 0, 12, 0);
        end->addStretch(1);
        // A row without a route starts with an empty tail; retranslate() fills in the "coming
        // soon" text, which depends on the language.
        auto* tail = new QLabel(enabled ? QStringLiteral("›") : QString(), button);
        tail->setObjectName(QStringLiteral("settingsLinkTail"));
        // Without this the label would take the mouse events over the arrow, and a press there
        // would not reach the button.
        tail->setAttribute(Qt::WA_TransparentForMouseEvents);
        tail->setStyleSheet(enabled ? QStringLiteral("font-size: 20px; color: %1;").arg(palette.secondaryText.name())
                                    : QStringLiteral("font-style: italic; color: %1;").arg(palette.secondaryText.name()));
        end->addWidget(tail);
        // The row says itself where it leads (and that it is to come): its arrow is only drawn.
        tavrixReadAsButton(button, [button] { button->click(); });
        tavrixReadAsDecoration(tail);
        if (enabled) {
            // The route is copied into the handler as a string, as the table is gone once the
            // constructor ends.
            const QString route = QString::fromLatin1(links[i].route);
            connect(button, &QPushButton::clicked, this, [&router, route] { router.go(route); });
        }
        rows->addWidget(button);
        rows_.push_back(button);
    }
    stringsWatch_ = container_.watch(tavrixStringsProvider, [this] { retranslate(); });
    retranslate();
}

// Changes texts only; icons, styles and links stay as the constructor made them.
void SettingsLinkList::retranslate() {
    const auto strings = container_.read(tavrixStringsProvider);
    profileSetText(title_, strings->settingsTitle());
    const QString texts[] = {strings->audioItem(),        strings->languageItem(), strings->midiItem(),
                             strings->appearanceItem(),   strings->liveBehaviorItem(), strings->updatesItem(),
                             strings->aboutItem()};
    // Row i takes text i, so the array above needs at least as many entries as rows_ has, or this
    // would read past its end.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        rows_[i]->setText(texts[i]);
        auto* tail = rows_[i]->findChild<QLabel*>(QStringLiteral("settingsLinkTail"));
        if (!rows_[i]->isEnabled()) {
            tail->setText(strings->comingSoon());
            // The accessible name carries the "coming soon" note too, because the tail label is
            // marked as decoration.
            rows_[i]->setAccessibleName(texts[i] + QStringLiteral(" (") + strings->comingSoon() + QLatin1Char(')'));
        } else {
            rows_[i]->setAccessibleName(texts[i]);
        }
    }
}

}  // namespace tavrix
