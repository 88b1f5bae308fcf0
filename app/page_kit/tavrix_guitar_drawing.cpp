/*
 * Draws guitars from a table of looks whose geometry is in fractions of the picture, so one row
 * serves any size. TavrixGuitarArt::present() resolves the model and its lit rectangles, and
 * paintEvent() redraws through paintArt() when its key changes, else reuses the cached pixmap.
 * paintArt() shows the player's photo, the look's picture or, if that cannot be loaded, the drawn
 * one, with the glow on top of the last two. Decoded images sit in function-local statics shared
 * by the art widgets.
 */
#include "page_kit/tavrix_guitar_drawing.h"

#include "page_kit/tavrix_guitar_photo.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>

namespace tavrix {

namespace {

const QColor kPickup(0x14, 0x14, 0x16);

// Fits a box of `aspect` (width / height) inside `area`, centred.
QRectF fitAspect(const QRectF& area, double aspect) {
    // An empty area or a bad aspect gives an empty rectangle. Otherwise the full width is tried
    // first and the height takes over if that is too tall: 104 x 34 at aspect 2.625 would need a
    // height of 39.6, so the result is 89.25 x 34.
    if (area.width() <= 0 || area.height() <= 0 || aspect <= 0) return {};
    double w = area.width();
    double h = w / aspect;
    if (h > area.height()) {
        h = area.height();
        w = h * aspect;
    }
    return QRectF(area.center().x() - w / 2, area.center().y() - h / 2, w, h);
}

// x and y of `fraction` are the centre, hence the half sizes taken off. In a box 200 wide, centre
// 0.255 and width 0.054 give 51 and 10.8, so the left edge is 45.6 from the box's.
QRectF pickupRect(const QRectF& box, const QRectF& fraction) {
    const double w = fraction.width() * box.width();
    const double h = fraction.height() * box.height();
    return QRectF(box.left() + fraction.x() * box.width() - w / 2, box.top() + fraction.y() * box.height() - h / 2, w, h);
}

// Three box blurs in a row, close to a gaussian of that sigma; on premultiplied ARGB.
void blur(QImage& image, double sigma) {
    // At least 1, so the window never shrinks to a single pixel, which would blur nothing. A sigma
    // of 4 gives a window of 9 pixels.
    const int radius = std::max(1, static_cast<int>(std::lround(sigma)));
    const int w = image.width();
    const int h = image.height();
    // Holds the four channels of one row or column, sized for the longer of the two. The averages
    // must come from this copy, since the loop below overwrites the pixels as it goes.
    std::vector<int> line(static_cast<size_t>(std::max(w, h)) * 4);
    for (int pass = 0; pass < 3; ++pass) {
        for (int dir = 0; dir < 2; ++dir) {
            const int count = dir == 0 ? h : w;
            const int length = dir == 0 ? w : h;
            for (int i = 0; i < count; ++i) {
                auto pixel = [&](int k) -> QRgb& {
                    return dir == 0 ? reinterpret_cast<QRgb*>(image.scanLine(i))[k]
                                    : reinterpret_cast<QRgb*>(image.scanLine(k))[i];
                };
                for (int k = 0; k < length; ++k) {
                    const QRgb c = pixel(k);
                    line[static_cast<size_t>(k) * 4 + 0] = qAlpha(c);
                    line[static_cast<size_t>(k) * 4 + 1] = qRed(c);
                    line[static_cast<size_t>(k) * 4 + 2] = qGreen(c);
                    line[static_cast<size_t>(k) * 4 + 3] = qBlue(c);
                }
                int sum[4] = {0, 0, 0, 0};
                const int span = 2 * radius + 1;
                // Sum of the window around pixel 0. Indexes past an end are clamped, so the edge
                // pixel is repeated and the window has `span` samples everywhere.
                for (int k = -radius; k <= radius; ++k) {
                    const int idx = std::clamp(k, 0, length - 1);
                    for (int c = 0; c < 4; ++c) sum[c] += line[static_cast<size_t>(idx) * 4 + static_cast<size_t>(c)];
                }
                for (int k = 0; k < length; ++k) {
                    // Colours are averaged together with alpha, without unpremultiplying. As no
                    // colour exceeds its alpha on the way in, none does after the truncating
                    // division.
                    pixel(k) = qRgba(sum[1] / span, sum[2] / span, sum[3] / span, sum[0] / span);
                    // Slides the window by one pixel instead of summing it again, so the cost does
                    // not grow with the radius. With radius 2 at k = 0, the window 0,0,0,1,2 loses
                    // one 0 and gains index 3.
                    const int out = std::clamp(k - radius, 0, length - 1);
                    const int in = std::clamp(k + radius + 1, 0, length - 1);
                    for (int c = 0; c < 4; ++c) {
                        sum[c] += line[static_cast<size_t>(in) * 4 + static_cast<size_t>(c)] -
                                  line[static_cast<size_t>(out) * 4 + static_cast<size_t>(c)];
                    }
                }
            }
        }
    }
}

struct GuitarColours {
    QColor body;
    QColor edge;
    QColor neck;
};

// Used only by the drawn fallback. Id 0 has no case of its own and takes the default colours.
GuitarColours coloursOf(int id) {
    switch (id) {
    case 1: return {QColor(0x8E, 0x1F, 0x2B), QColor(0xD9, 0xB0, 0x7A), QColor(0x6B, 0x3F, 0x22)};
    case 2: return {QColor(0xE8, 0xD3, 0xA0), QColor(0x20, 0x20, 0x20), QColor(0xD8, 0xB2, 0x6E)};
    case 3: return {QColor(0xC8, 0x7A, 0x1E), QColor(0xF2, 0xE6, 0xC8), QColor(0x5A, 0x33, 0x1C)};
    case 4: return {QColor(0x2B, 0x5E, 0x9E), QColor(0x1A, 0x2A, 0x40), QColor(0xC9, 0x9A, 0x5E)};
    case 5: return {QColor(0x3C, 0x3F, 0x46), QColor(0xC0, 0xC6, 0xD0), QColor(0x2A, 0x1E, 0x18)};
    case 6: return {QColor(0xB8, 0x2E, 0x22), QColor(0xF4, 0xF1, 0xE8), QColor(0xD8, 0xB2, 0x6E)};
    default: return {QColor(0x6E, 0x48, 0x2A), QColor(0xE0, 0xC8, 0x9A), QColor(0x4A, 0x2E, 0x1C)};
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

const std::vector<TavrixGuitarLook>& tavrixGuitarLooks() {
    // Built on the first call and kept for the program's life, so references to its rows stay
    // valid. Each number in a `lit` list indexes that row's `pickups`, and several positions may
    // light the same set: row 1 lights both pickups at positions 2, 3 and 4. Row 0 has neither
    // pickups nor positions.
    static const std::vector<TavrixGuitarLook> looks = [] {
        auto r = [](double x, double y, double w, double h) { return QRectF(x, y, w, h); };
        return std::vector<TavrixGuitarLook>{
            {0, QStringLiteral("SUA"), QStringLiteral("Original, sem emulação"),
             QStringLiteral(":/assets/guitars/sua_guitarra.png"), 695.0 / 437.0, {}, {}},
            {1, QStringLiteral("TAVRIX P29"), QStringLiteral("2 humbuckers · chave de 5"),
             QStringLiteral(":/assets/guitars/p29.png"), 21.0 / 8.0,
             {r(0.255, 0.5, 0.054, 0.27), r(0.372, 0.5, 0.052, 0.27)},
             {{0}, {0, 1}, {0, 1}, {0, 1}, {1}}},
            {2, QStringLiteral("TAVRIX TELE"), QStringLiteral("2 singles · chave de 3 + S-1"),
             QStringLiteral(":/assets/guitars/tele.png"), 99.0 / 32.0,
             {r(0.204, 0.45, 0.03, 0.29), r(0.317, 0.45, 0.022, 0.25)},
             {{0}, {0, 1}, {1}, {0, 1}}},
            {3, QStringLiteral("TAVRIX LP"), QStringLiteral("2 humbuckers · chave de 3"),
             QStringLiteral(":/assets/guitars/lp.png"), 593.0 / 203.0,
             {r(0.225, 0.477, 0.048, 0.3), r(0.339, 0.477, 0.044, 0.3)},
             {{0}, {0, 1}, {1}}},
            {4, QStringLiteral("TAVRIX PI20"), QStringLiteral("HSS · chave de 5 + ALTER"),
             QStringLiteral(":/assets/guitars/pi20.png"), 596.0 / 197.0,
             {r(0.203, 0.455, 0.038, 0.26), r(0.264, 0.46, 0.021, 0.24), r(0.324, 0.46, 0.02, 0.24)},
             {{0}, {0, 1}, {1}, {1, 2}, {2}, {0}, {1, 2}}},
            {5, QStringLiteral("TAVRIX M7"), QStringLiteral("2 humbuckers + piezo · boost"),
             QStringLiteral(":/assets/guitars/m7.png"), 1218.0 / 403.0,
             {r(0.154, 0.465, 0.034, 0.27), r(0.216, 0.465, 0.045, 0.27), r(0.314, 0.465, 0.043, 0.27)},
             {{1}, {1, 2}, {2}, {0}, {0, 1, 2}, {1}, {2}}},
            {6, QStringLiteral("TAVRIX STRAT"), QStringLiteral("3 singles Alnico V · chave de 3"),
             QStringLiteral(":/assets/guitars/strat.png"), 1223.0 / 404.0,
             {r(0.197, 0.46, 0.022, 0.27), r(0.258, 0.46, 0.019, 0.27), r(0.318, 0.46, 0.018, 0.27)},
             {{0}, {0, 1}, {1}, {1, 2}, {2}}},
        };
    }();
    return looks;
}

const TavrixGuitarLook& tavrixGuitarLookOf(int id) {
    for (const auto& look : tavrixGuitarLooks())
        if (look.id == id) return look;
    // An unknown id ends here, so the row of id 0 must stay first in the table.
    return tavrixGuitarLooks().front();
}

QString tavrixGuitarShortName(int id) { return tavrixGuitarLookOf(id).shortName; }

std::vector<QRectF> tavrixGuitarLitPickups(int id, std::optional<int> position) {
    const auto& look = tavrixGuitarLookOf(id);
    std::vector<QRectF> out;
    // Row 3 has three positions: 2 reads lit[1] = {0, 1} and returns both pickups, while 0, 4 or
    // no position returns nothing.
    if (!position || *position < 1 || *position > static_cast<int>(look.lit.size())) return out;
    // at() throws if the table names a pickup the row does not have.
    for (int index : look.lit[static_cast<size_t>(*position - 1)]) out.push_back(look.pickups.at(static_cast<size_t>(index)));
    return out;
}

void drawTavrixGuitarPicture(QPainter& p, int id, const QRectF& box) {
    const auto& look = tavrixGuitarLookOf(id);
    const auto colours = coloursOf(look.id);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double W = box.width();
    const double H = box.height();
    // Maps fractions of the box to painter coordinates, so the shapes placed through it scale with
    // the box.
    auto at = [&](double x, double y) { return QPointF(box.left() + x * W, box.top() + y * H); };

    // Neck and headstock on the right, body on the left; the body spans every pickup of the table.
    const double neckTop = id == 0 ? 0.45 : 0.43;
    const double neckBottom = 1.0 - neckTop;
    const double bodyRight = id == 0 ? 0.52 : 0.46;
    p.setPen(Qt::NoPen);
    p.setBrush(colours.neck);
    // Starts 0.06 inside the body and is painted before it, so the body covers the joint.
    p.drawRect(QRectF(at(bodyRight - 0.06, neckTop), at(0.86, neckBottom)));
    QPainterPath head;
    head.moveTo(at(0.86, neckTop - 0.02));
    head.lineTo(at(0.99, neckTop - 0.12));
    head.lineTo(at(0.99, neckBottom + 0.04));
    head.lineTo(at(0.86, neckBottom + 0.02));
    head.closeSubpath();
    p.drawPath(head);
    p.setPen(QPen(QColor(0xD8, 0xD8, 0xD8), std::max(0.6, H * 0.008)));
    for (int f = 1; f <= 14; ++f) {
        const double x = bodyRight + (0.86 - bodyRight) * (1.0 - std::pow(0.94, f) ) / (1.0 - std::pow(0.94, 14));
        p.drawLine(at(x, neckTop), at(x, neckBottom));
    }

    QPainterPath body;
    body.addEllipse(QRectF(at(0.02, 0.06), at(0.30, 0.94)));
    body.addEllipse(QRectF(at(0.22, 0.14), at(bodyRight, 0.86)));
    body.addRect(QRectF(at(0.12, 0.22), at(0.32, 0.78)));
    // The three shapes overlap, and the default odd-even rule would leave holes there.
    // simplified() then merges them into one outline, so the edge pen does not trace the inner
    // contours.
    body.setFillRule(Qt::WindingFill);
    const QPainterPath outline = body.simplified();
    p.setPen(QPen(colours.edge, std::max(1.0, H * 0.025)));
    p.setBrush(colours.body);
    p.drawPath(outline);

    if (id == 0) {
        // Sound hole of the player's own guitar, as a plain acoustic silhouette.
        p.setPen(QPen(colours.edge, std::max(1.0, H * 0.02)));
        p.setBrush(QColor(0x1A, 0x12, 0x0C));
        // Both radii come from the width, which keeps the hole round in a box that is not square.
        p.drawEllipse(at(0.30, 0.5), W * 0.045, W * 0.045);
    }
    // Bridge and strings (strings under the pickups' centres stay pickup-coloured there).
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x30, 0x34));
    p.drawRoundedRect(QRectF(at(0.09, 0.36), at(0.125, 0.64)), 2, 2);
    p.setPen(QPen(QColor(0xE6, 0xE6, 0xE6, 200), std::max(0.5, H * 0.006)));
    for (int s = 0; s < 6; ++s) {
        const double y = 0.44 + s * 0.024;
        // The strings close in towards the head: each right end moves 30% nearer to the middle, so
        // the first goes from 0.44 to 0.458.
        p.drawLine(at(0.11, y), at(0.97, y - (y - 0.5) * 0.3));
    }
    // Pickups.
    p.setPen(QPen(QColor(0x3A, 0x3A, 0x3E), std::max(0.6, H * 0.008)));
    p.setBrush(kPickup);
    for (const auto& fraction : look.pickups) {
        const QRectF r = pickupRect(box, fraction);
        p.drawRoundedRect(r, r.width() * 0.25, r.width() * 0.25);
    }
    // Two knobs.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xD0, 0xB0, 0x60));
    p.drawEllipse(at(0.12, 0.80), H * 0.04, H * 0.04);
    p.drawEllipse(at(0.18, 0.84), H * 0.04, H * 0.04);
    p.restore();
}

void paintTavrixPickupGlow(QPainter& painter, const QRectF& box, const std::vector<QRectF>& rects) {
    if (rects.empty() || box.isEmpty()) return;
    // One hundredth of the box's height: the glow's sizes are multiples of it and so grow with the
    // picture.
    const double u = box.height() / 100.0;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Room around the box for strokes and blur that spread beyond it; a box 100 high gets 18 on
    // each side.
    const double margin = 14 * u + 4;
    const QRectF area = box.adjusted(-margin, -margin, margin, margin);
    // Sized in device pixels, so the glow is as sharp as the screen allows.
    QImage glow((area.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    glow.fill(Qt::transparent);
    std::vector<QRectF> outlines;
    for (const auto& fraction : rects) outlines.push_back(pickupRect(box, fraction).adjusted(-1.5 * u, -1.5 * u, 1.5 * u, 1.5 * u));
    {
        // The inner block ends this painter before blur() writes to the image's pixels directly.
        QPainter g(&glow);
        g.setRenderHint(QPainter::Antialiasing);
        g.scale(dpr, dpr);
        // With the scale above, this puts area's top left corner at pixel 0,0, so the outlines can
        // be drawn in the caller's coordinates.
        g.translate(-area.topLeft());
        g.setPen(QPen(kTavrixGuitarAmber, 5 * u));
        g.setBrush(Qt::NoBrush);
        for (const auto& r : outlines) g.drawRoundedRect(r, 3 * u, 3 * u);
    }
    // The blur works on raw pixels, so its sigma needs the device ratio as well.
    blur(glow, 4 * u * dpr);
    // Set only now: a painter opened on an image that already has the ratio applies it itself, and
    // the scale above would count twice.
    glow.setDevicePixelRatio(dpr);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(0.6);
    painter.drawImage(area.topLeft(), glow);
    painter.setOpacity(1.0);
    painter.setPen(QPen(kTavrixGuitarAmber, std::max(1.6 * u, 1.2)));
    painter.setBrush(Qt::NoBrush);
    // A sharp outline at full opacity over the soft halo, which was drawn at 0.6.
    for (const auto& r : outlines) painter.drawRoundedRect(r, 3 * u, 3 * u);
    painter.restore();
}

// ---------------------------------------------------------------------------------------------

TavrixGuitarArt::TavrixGuitarArt(std::shared_ptr<TavrixMyGuitarPhoto> photo, QWidget* parent)
    : QWidget(parent), photo_(std::move(photo)) {
    setMinimumSize(48, 20);
    // Clicks go through to the parent, such as the chip's button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The photo must not be null: painting model 0 dereferences it.
    connect(photo_.get(), &TavrixMyGuitarPhoto::fileChanged, this, [this] { update(); });
}

void TavrixGuitarArt::present(int model, std::optional<int> position) {
    // An unknown model becomes 0 here, so model_ always holds an id from the table.
    const int id = tavrixGuitarLookOf(model).id;
    auto lit = id == 0 ? std::vector<QRectF>{} : tavrixGuitarLitPickups(id, position);
    if (id == model_ && lit == lit_) return;  // repaint only for another set of pickups
    model_ = id;
    lit_ = std::move(lit);
    setAccessibleName(tavrixGuitarShortName(id));
    update();
}

QRectF TavrixGuitarArt::pictureBox() const { return fitAspect(QRectF(rect()), tavrixGuitarLookOf(model_).aspect); }

namespace {

// The decoded photo, kept while its path stays the same.
const QImage& photoImage(const QString& path) {
    static QString cachedPath;
    static QImage cached;
    // A single entry, shared by all callers, so a returned reference shows the new photo once
    // another path is asked for. A failed read is kept too, as a null image, and is not retried
    // for the same path.
    if (path != cachedPath) {
        cachedPath = path;
        QImageReader reader(path);
        // Applies the orientation stored in the file, so a photo taken sideways is shown upright.
        reader.setAutoTransform(true);
        cached = reader.read();
    }
    return cached;
}

// The look's picture, decoded once.
const QImage& lookPicture(int id) {
    static std::map<int, QImage> pictures;
    auto it = pictures.find(id);
    // A picture that fails to load is stored as a null image, which makes paintArt() use the drawn
    // version. Map entries do not move, so earlier references survive new insertions.
    if (it == pictures.end()) it = pictures.emplace(id, QImage(tavrixGuitarLookOf(id).picture)).first;
    return it->second;
}

}  // namespace

bool TavrixGuitarArt::showsPhoto() const {
    if (model_ != 0) return false;
    const auto file = photo_->file();
    // The file may exist and still not decode; the default picture is shown then.
    return file && !photoImage(*file).isNull();
}

void TavrixGuitarArt::paintEvent(QPaintEvent*) {
    // Must come before the key is built, which reads the photo's path. Finding a photo here also
    // schedules another paint through fileChanged, and that one can reuse the cache.
    if (model_ == 0) photo_->ensureLoaded();
    const qreal ratio = devicePixelRatioF();
    // The key has to name whatever paintArt() depends on; an input left out would leave an
    // outdated picture on screen.
    QString key = QStringLiteral("%1|%2x%3@%4|").arg(model_).arg(width()).arg(height()).arg(ratio);
    for (const auto& r : lit_) key += QStringLiteral("%1,%2,%3,%4;").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    if (model_ == 0) key += photo_->file().value_or(QString());
    if (key != cacheKey_ || cache_.isNull()) {
        cacheKey_ = key;
        cache_ = QPixmap(size() * ratio);
        cache_.setDevicePixelRatio(ratio);
        cache_.fill(Qt::transparent);
        QPainter art(&cache_);
        paintArt(art);
    }
    QPainter p(this);
    p.drawPixmap(0, 0, cache_);
}

void TavrixGuitarArt::paintArt(QPainter& p) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = pictureBox();
    if (model_ == 0) {
        if (showsPhoto()) {
            const QImage& image = photoImage(*photo_->file());
            // The photo keeps its own aspect inside the look's box and gets no glow. In a box 34
            // high, a 3:4 portrait becomes 25.5 x 34.
            p.drawImage(fitAspect(box, double(image.width()) / std::max(1, image.height())), image);
            return;
        }
    }
    const QImage& picture = lookPicture(model_);
    if (!picture.isNull()) {
        p.drawImage(box, picture);
    } else {
        drawTavrixGuitarPicture(p, model_, box);
    }
    paintTavrixPickupGlow(p, box, lit_);
}

}  // namespace tavrix
