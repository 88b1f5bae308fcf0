#include "features/profile/presentation/all_tones_screen.h"

#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_theme.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/tone_pack/presentation/tavrix_pack_flows.h"
#include "l10n/tavrix_locale_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavrix {

namespace {

enum class AllTonesGlyph { download, history, share };

// The three pack action icons, drawn on the icons' 24-unit grid.
QIcon allTonesIcon(AllTonesGlyph glyph, const QColor& color) {
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(2, 2);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    switch (glyph) {
    case AllTonesGlyph::download:
        painter.drawLine(QPointF(12, 4), QPointF(12, 15));
        painter.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
        painter.drawPolyline(QPolygonF({QPointF(5, 16), QPointF(5, 20), QPointF(19, 20), QPointF(19, 16)}));
        break;
    case AllTonesGlyph::history: {
        painter.drawArc(QRectF(4, 4, 16, 16), 120 * 16, 300 * 16);
        painter.drawPolyline(QPolygonF({QPointF(12, 8), QPointF(12, 12), QPointF(15, 14)}));
        painter.drawPolyline(QPolygonF({QPointF(3, 6), QPointF(5, 9), QPointF(8, 7)}));
        break;
    }
    case AllTonesGlyph::share:
        painter.setBrush(color);
        painter.drawEllipse(QPointF(17, 6), 2.5, 2.5);
        painter.drawEllipse(QPointF(7, 12), 2.5, 2.5);
        painter.drawEllipse(QPointF(17, 18), 2.5, 2.5);
        painter.drawLine(QPointF(9, 11), QPointF(15, 7));
        painter.drawLine(QPointF(9, 13), QPointF(15, 17));
        break;
    }
    painter.end();
    return QIcon(pixmap);
}

QToolButton* allTonesAction(QWidget* parent, AllTonesGlyph glyph, const QString& tip) {
    auto* button = new QToolButton(parent);
    button->setIcon(allTonesIcon(glyph, TavrixTheme::dark().palette().mainText));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(48, 48);
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

std::vector<TavrixUserPreset> tavrixUserPresetsNewestFirst(std::vector<TavrixUserPreset> presets) {
    std::stable_sort(presets.begin(), presets.end(), [](const TavrixUserPreset& a, const TavrixUserPreset& b) {
        return a.id.toLongLong() > b.id.toLongLong();
    });
    return presets;
}

AllTonesScreen::AllTonesScreen(ProviderContainer& container, QWidget* parent) : QWidget(parent), container_(container) {
    const auto& palette = TavrixTheme::dark().palette();
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* back = new QToolButton(this);
    back->setObjectName(QStringLiteral("tavrixBackArrow"));
    back->setAccessibleName(QStringLiteral("Voltar"));
    back->setIcon(tavrixIcon(TavrixIcon::backArrow, palette.mainText));
    back->setIconSize(QSize(24, 24));
    back->setFixedSize(48, 48);
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, [this] { tavrixPopPage(this); });
    header->addWidget(back);
    header->addSpacing(48);  // balances the two actions on the right, so the title sits centred
    title_ = new QLabel(this);
    TavrixTheme::setTextRole(title_, TavrixTextRole::headlineMedium);
    header->addWidget(title_, 1, Qt::AlignCenter);
    import_ = allTonesAction(this, AllTonesGlyph::download, QStringLiteral("Importar som (.tavrix)"));
    imported_ = allTonesAction(this, AllTonesGlyph::history, QStringLiteral("Sons importados"));
    header->addWidget(import_);
    header->addWidget(imported_);
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    rows_ = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(4);
    scroll->setWidget(rows_);
    column->addWidget(scroll, 1);

    connect(import_, &QToolButton::clicked, this, [this] {
        if (tavrixImportPackFlow(this, std::nullopt, [this] { refresh(); })) refresh();
    });
    connect(imported_, &QToolButton::clicked, this, [this] {
        if (tavrixShowImportedPacks(this)) refresh();
    });

    stringsWatch_ = container_.watch(tavrixStringsProvider, [this] { retranslate(); });
    retranslate();
    refresh();
}

void AllTonesScreen::retranslate() { title_->setText(container_.read(tavrixStringsProvider)->myTones()); }

std::vector<QToolButton*> AllTonesScreen::exportButtons() const {
    std::vector<QToolButton*> out;
    for (int i = 0; i < rowsLayout_->count(); ++i) {
        if (QWidget* row = rowsLayout_->itemAt(i)->widget()) {
            if (auto* button = row->findChild<QToolButton*>()) out.push_back(button);
        }
    }
    return out;
}

void AllTonesScreen::refresh() {
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    std::vector<TavrixUserPreset> presets;
    try {
        presets = tavrixUserPresetsNewestFirst(TavrixUserPresetStore().loadAll());
    } catch (const std::exception&) {
        // Presets that do not load leave this part of the list empty.
    }
    const auto& palette = TavrixTheme::dark().palette();
    for (const auto& preset : presets) {
        auto* row = new QFrame(rows_);
        row->setObjectName(QStringLiteral("allTonesRow"));
        row->setAttribute(Qt::WA_StyledBackground);
        row->setStyleSheet(QStringLiteral("#allTonesRow { background: %1; border-radius: 8px; }").arg(palette.surface.name()));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(16, 4, 8, 4);
        auto* name = new QLabel(row);
        name->setTextFormat(Qt::PlainText);
        name->setText(preset.name);
        name->setAccessibleName(preset.name);
        TavrixTheme::setTextRole(name, TavrixTextRole::bodyLarge);
        line->addWidget(name, 1);
        auto* share = allTonesAction(row, AllTonesGlyph::share, QStringLiteral("Exportar som (.tavrix)"));
        share->setAccessibleName(QStringLiteral("Exportar som (.tavrix): ") + preset.name);
        connect(share, &QToolButton::clicked, this, [this, preset] { tavrixExportPresetFlow(this, preset); });
        line->addWidget(share);
        rowsLayout_->addWidget(row);
    }
    rowsLayout_->addStretch(1);
}

}  // namespace tavrix
