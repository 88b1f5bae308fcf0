/*
 * Draws the guitar pictures and runs the sheet where a player chooses a guitar, its switch
 * position, its knobs and an own photo. A static table of looks, keyed by id, feeds the art
 * widget, which paints a picture or photo with the lit pickups glowing and is reused by the chip,
 * the gallery cards and the detail pane. In the picker, a control's change goes through set(),
 * which alters the settings, rebuilds the body and then calls the owner's callback. The photo is a
 * process-wide object apart from the settings: its fileChanged signal repaints the art and
 * rebuilds an open picker. Widgets and the function-local caches share state without locks, so it
 * all belongs on the UI thread.
 */
#include "features/guitar/presentation/tavrix_guitar_picker.h"

#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_sheet.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSlider>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace tavrix {

namespace {

// The style sheets further down spell this same colour out as #E0B252 and rgba(224,178,82,…), so a
// new accent colour has to be changed there too.
const QColor kAmber(0xE0, 0xB2, 0x52);
const QColor kPickup(0x14, 0x14, 0x16);

// Returned by reference so that setDirectory() can assign through it. An empty function means the
// default documents folder is used; being a local static, it is built on first use, whatever the
// start-up order.
std::function<QString()>& photoDirectory() {
    static std::function<QString()> fn;
    return fn;
}

// Works like photoDirectory(): while it is empty, pick() opens the normal file dialog.
std::function<QString(QWidget*)>& photoChooser() {
    static std::function<QString(QWidget*)> fn;
    return fn;
}

// The photo files directly in `folder`: plain files (no links) named "minha_guitarra…".
QFileInfoList savedPhotos(const QString& folder) {
    // Both loading and deleting go through this list, so what counts as a photo here is also what
    // reset() and pick() may remove, including a file with that prefix that was put there by hand.
    // The order is whatever the directory listing gives; a missing folder gives an empty list.
    QFileInfoList out;
    const QDir dir(folder);
    if (!dir.exists()) return out;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // Links are left out so that neither showing nor deleting the photo goes through one.
        if (info.isSymLink() || !info.isFile()) continue;
        if (info.fileName().startsWith(QStringLiteral("minha_guitarra"))) out.push_back(info);
    }
    return out;
}

// Fits a box of `aspect` (width / height) inside `area`, centred.
QRectF fitAspect(const QRectF& area, double aspect) {
    // A box with no area or an aspect of zero or less would lead to a division by zero or a
    // negative size, so it gives an empty rectangle.
    if (area.width() <= 0 || area.height() <= 0 || aspect <= 0) return {};
    double w = area.width();
    double h = w / aspect;
    // Full width is tried first and height takes over when that is too tall. For an area of 104 x
    // 34 and aspect 593/203 (about 2.92), full width needs a height of 35.6, so the height becomes
    // 34, the width about 99.3, and about 2.3 is left free on each side.
    if (h > area.height()) {
        h = area.height();
        w = h * aspect;
    }
    return QRectF(area.center().x() - w / 2, area.center().y() - h / 2, w, h);
}

// Here x and y of `fraction` are the centre of the pickup, not its top left corner, and all four
// numbers are parts of the box size. For (0.225, 0.477, 0.048, 0.3) in a 200 x 100 box at the
// origin, the size is 9.6 x 30 and the top left corner is (45 - 4.8, 47.7 - 15) = (40.2, 32.7).
QRectF pickupRect(const QRectF& box, const QRectF& fraction) {
    const double w = fraction.width() * box.width();
    const double h = fraction.height() * box.height();
    return QRectF(box.left() + fraction.x() * box.width() - w / 2, box.top() + fraction.y() * box.height() - h / 2, w, h);
}

// Three box blurs in a row, close to a gaussian of that sigma; on premultiplied ARGB.
void blur(QImage& image, double sigma) {
    // A radius of at least 1 keeps a tiny sigma from turning the blur into a plain copy. Three box
    // passes of radius r have a combined sigma of sqrt(r * (r + 1)), about 4.5 for r = 4, so the
    // result is slightly wider than asked.
    const int radius = std::max(1, static_cast<int>(std::lround(sigma)));
    const int w = image.width();
    const int h = image.height();
    // One buffer serves rows and columns alike, so it is sized for the longer side, with four ints
    // for each pixel.
    std::vector<int> line(static_cast<size_t>(std::max(w, h)) * 4);
    for (int pass = 0; pass < 3; ++pass) {
        // The blur is separable: direction 0 runs along the rows and direction 1 along the
        // columns, which costs far less than averaging a whole square around each pixel.
        for (int dir = 0; dir < 2; ++dir) {
            const int count = dir == 0 ? h : w;
            const int length = dir == 0 ? w : h;
            for (int i = 0; i < count; ++i) {
                auto pixel = [&](int k) -> QRgb& {
                    return dir == 0 ? reinterpret_cast<QRgb*>(image.scanLine(i))[k]
                                    : reinterpret_cast<QRgb*>(image.scanLine(k))[i];
                };
                // The line is copied out first because the results are written back in place;
                // reading the image itself would average pixels that are already blurred.
                for (int k = 0; k < length; ++k) {
                    const QRgb c = pixel(k);
                    line[static_cast<size_t>(k) * 4 + 0] = qAlpha(c);
                    line[static_cast<size_t>(k) * 4 + 1] = qRed(c);
                    line[static_cast<size_t>(k) * 4 + 2] = qGreen(c);
                    line[static_cast<size_t>(k) * 4 + 3] = qBlue(c);
                }
                int sum[4] = {0, 0, 0, 0};
                const int span = 2 * radius + 1;
                // Fills the window for the first pixel. Indexes outside the line are clamped, so
                // the end pixels count several times: with radius 1 the window at k = 0 holds
                // pixels 0, 0 and 1. The sum thus has 2 * radius + 1 terms at any place, and one
                // divisor fits all.
                for (int k = -radius; k <= radius; ++k) {
                    const int idx = std::clamp(k, 0, length - 1);
                    for (int c = 0; c < 4; ++c) sum[c] += line[static_cast<size_t>(idx) * 4 + static_cast<size_t>(c)];
                }
                for (int k = 0; k < length; ++k) {
                    // The channels are stored as alpha, red, green, blue, while qRgba() takes
                    // alpha last. On premultiplied pixels it merely packs the four averages, and
                    // transparent neighbours fade the colour without darkening it.
                    pixel(k) = qRgba(sum[1] / span, sum[2] / span, sum[3] / span, sum[0] / span);
                    // Slides the window by one: the pixel leaving on the left is subtracted and
                    // the one entering on the right is added, so the cost does not grow with the
                    // radius. With radius 1, going from k = 0 to k = 1 drops pixel 0 and adds
                    // pixel 2, turning 0, 0, 1 into 0, 1, 2.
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

// The palette of a guitar drawn by drawTavrixGuitarPicture(). `edge` is the outline of the body
// and, for id 0, also the ring of the sound hole.
struct GuitarColours {
    QColor body;
    QColor edge;
    QColor neck;
};

// Id 0 has no case of its own and takes the default colours, as would an id that is not listed.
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
    // Each row holds id, short name, subtitle, picture, aspect, pickups and lit sets. Pickups are
    // centre and size as parts of the picture, in the form pickupRect() expects. The lit sets are
    // ordered by switch position, and their numbers index the pickups of the same row, so
    // reordering pickups means renumbering the sets. The table is built once and lives with the
    // process, so references into it stay valid.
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
    // An unknown id falls back to the first row, which therefore has to stay the player's own
    // guitar. Callers get a usable look for any number and need no check of their own.
    return tavrixGuitarLooks().front();
}

QString tavrixGuitarShortName(int id) { return tavrixGuitarLookOf(id).shortName; }

// Positions count from 1. For id 4 and position 4, lit[3] is {1, 2}, so the second and third
// pickups come back. The results are still fractions of the picture, which lets the art widget
// compare them and keep them across resizes.
std::vector<QRectF> tavrixGuitarLitPickups(int id, std::optional<int> position) {
    const auto& look = tavrixGuitarLookOf(id);
    std::vector<QRectF> out;
    // No position, or one outside the lit sets of this look, lights nothing and is not an error:
    // id 4 has seven sets, so 0 and 8 both give an empty list.
    if (!position || *position < 1 || *position > static_cast<int>(look.lit.size())) return out;
    // at() throws std::out_of_range when a set names a pickup that the row does not have, so a
    // slip in the table shows up at once and does not read past the end.
    for (int index : look.lit[static_cast<size_t>(*position - 1)]) out.push_back(look.pickups.at(static_cast<size_t>(index)));
    return out;
}

// Draws a simple guitar with vector shapes, used by paintArt() when the look's picture cannot be
// loaded. The pickups come from the same table as the glow, so both line up here as well. Paint
// order matters: neck, body, strings, then pickups on top. The painter's state is restored at the
// end.
void drawTavrixGuitarPicture(QPainter& p, int id, const QRectF& box) {
    const auto& look = tavrixGuitarLookOf(id);
    const auto colours = coloursOf(look.id);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double W = box.width();
    const double H = box.height();
    // Maps fractions of the box to painter coordinates, so the shapes below scale with the box and
    // (0.5, 0.5) is its centre.
    auto at = [&](double x, double y) { return QPointF(box.left() + x * W, box.top() + y * H); };

    // Neck and headstock on the right, body on the left; the body spans every pickup of the table.
    const double neckTop = id == 0 ? 0.45 : 0.43;
    const double neckBottom = 1.0 - neckTop;
    const double bodyRight = id == 0 ? 0.52 : 0.46;
    p.setPen(Qt::NoPen);
    p.setBrush(colours.neck);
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
        // Each gap is 0.94 times the one before it, starting at the body. Dividing by the full sum
        // of 14 gaps places the last line exactly at 0.86, where the headstock begins; with the
        // body ending at 0.46 the first line falls at about 0.50.
        const double x = bodyRight + (0.86 - bodyRight) * (1.0 - std::pow(0.94, f) ) / (1.0 - std::pow(0.94, 14));
        p.drawLine(at(x, neckTop), at(x, neckBottom));
    }

    QPainterPath body;
    body.addEllipse(QRectF(at(0.02, 0.06), at(0.30, 0.94)));
    body.addEllipse(QRectF(at(0.22, 0.14), at(bodyRight, 0.86)));
    body.addRect(QRectF(at(0.12, 0.22), at(0.32, 0.78)));
    // The three shapes overlap. With the default odd-even rule the overlaps would count as holes,
    // so the winding rule has to be set before simplified() merges them into one outline without
    // inner edges.
    body.setFillRule(Qt::WindingFill);
    const QPainterPath outline = body.simplified();
    p.setPen(QPen(colours.edge, std::max(1.0, H * 0.025)));
    p.setBrush(colours.body);
    p.drawPath(outline);

    if (id == 0) {
        // Sound hole of the player's own guitar, as a plain acoustic silhouette.
        p.setPen(QPen(colours.edge, std::max(1.0, H * 0.02)));
        p.setBrush(QColor(0x1A, 0x12, 0x0C));
        // Both radii come from the width, which keeps the hole round whatever the shape of the
        // box. The knobs below do the same with the height.
        p.drawEllipse(at(0.30, 0.5), W * 0.045, W * 0.045);
    }
    // Bridge and strings (strings under the pickups' centres stay pickup-coloured there).
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x30, 0x34));
    p.drawRoundedRect(QRectF(at(0.09, 0.36), at(0.125, 0.64)), 2, 2);
    p.setPen(QPen(QColor(0xE6, 0xE6, 0xE6, 200), std::max(0.5, H * 0.006)));
    for (int s = 0; s < 6; ++s) {
        const double y = 0.44 + s * 0.024;
        // The strings draw together towards the headstock, as the right end lies 30 % nearer the
        // middle: the first runs from 0.44 to 0.458 and the last from 0.56 to 0.542.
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

// Paints an amber outline around each given pickup with a blurred halo under it. `rects` are
// fractions as returned by tavrixGuitarLitPickups(), and `box` is the rectangle the picture was
// drawn in; with another box the glow would sit beside the pickups.
void paintTavrixPickupGlow(QPainter& painter, const QRectF& box, const std::vector<QRectF>& rects) {
    if (rects.empty() || box.isEmpty()) return;
    // One unit is a hundredth of the picture's height, so the glow keeps its proportions from the
    // small chip to the large detail pane.
    const double u = box.height() / 100.0;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The halo spreads past the pickups, so the image gets a border around the picture; without it
    // a pickup near the edge would have its glow cut off in a straight line.
    const double margin = 14 * u + 4;
    const QRectF area = box.adjusted(-margin, -margin, margin, margin);
    // The image is made in device pixels so that the halo stays fine on scaled displays. The glow
    // is painted apart from the target because blur() needs raw pixels and must not touch the
    // picture below.
    QImage glow((area.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    glow.fill(Qt::transparent);
    std::vector<QRectF> outlines;
    for (const auto& fraction : rects) outlines.push_back(pickupRect(box, fraction).adjusted(-1.5 * u, -1.5 * u, 1.5 * u, 1.5 * u));
    {
        // The block ends this painter before blur() starts writing to the image's pixels directly.
        QPainter g(&glow);
        g.setRenderHint(QPainter::Antialiasing);
        g.scale(dpr, dpr);
        // Moves the origin to the corner of the enlarged area, so the outlines can be drawn at the
        // same coordinates as in the target.
        g.translate(-area.topLeft());
        g.setPen(QPen(kAmber, 5 * u));
        g.setBrush(Qt::NoBrush);
        for (const auto& r : outlines) g.drawRoundedRect(r, 3 * u, 3 * u);
    }
    // The blur counts device pixels, hence the factor: at one unit per pixel and a ratio of 2 the
    // sigma is 8.
    blur(glow, 4 * u * dpr);
    // Set after painting on purpose. Set earlier, it would scale the painter above a second time;
    // set here, drawImage() shows the image at its logical size, matching `area`.
    glow.setDevicePixelRatio(dpr);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(0.6);
    painter.drawImage(area.topLeft(), glow);
    painter.setOpacity(1.0);
    // The sharp line goes over the soft halo. It has a lower limit of 1.2, as 1.6 units at a
    // picture height of 34 would be just 0.54 wide.
    painter.setPen(QPen(kAmber, std::max(1.6 * u, 1.2)));
    painter.setBrush(Qt::NoBrush);
    for (const auto& r : outlines) painter.drawRoundedRect(r, 3 * u, 3 * u);
    painter.restore();
}

// Brings a knob value onto the scale of 0 to 10 in steps of 0.5: 7.3 doubles to 14.6, rounds to 15
// and gives 7.5, while 10.4 is cut to 10. The limits let the minus and plus buttons pass value -
// 0.5 or value + 0.5 without checking the ends.
double tavrixGuitarSnapKnob(double value) {
    // NaN passes through clamp() unchanged because its comparisons are false, so it has to be
    // caught first; infinities become 0 here too.
    if (!std::isfinite(value)) value = 0;
    return std::round(std::clamp(value, 0.0, 10.0) * 2.0) / 2.0;
}

void tavrixGuitarSelectModel(TavrixGuitarSettings& settings, int id) {
    settings.model = id;
    const int n = static_cast<int>(tavrixGuitarModelById(id).positions.size());
    // A position that the new model also has is kept. One beyond its end moves to the middle:
    // coming from position 7, a model with 5 positions gets 3 and one with 4 gets 2.
    if (n >= 1 && settings.position > n) settings.position = (n + 1) / 2;
}

// Gives the label of the current switch position. The position is clamped for reading without
// changing the settings, so a stored value out of range still yields a label.
QString tavrixGuitarChipSecondLine(const TavrixGuitarSettings& settings) {
    if (settings.model == 0) return QStringLiteral("ORIGINAL");
    const auto& positions = tavrixGuitarModelById(settings.model).positions;
    if (positions.empty()) return QStringLiteral("ORIGINAL");
    const int p = std::clamp(settings.position, 1, static_cast<int>(positions.size()));
    return positions[static_cast<size_t>(p - 1)].label;
}

// ---------------------------------------------------------------------------------------------

TavrixMyGuitarPhoto& TavrixMyGuitarPhoto::instance() {
    static TavrixMyGuitarPhoto* photo = new TavrixMyGuitarPhoto;  // lives with the process
    return *photo;
}

QString TavrixMyGuitarPhoto::directory() {
    if (photoDirectory()) return photoDirectory()();
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .filePath(QStringLiteral("TAVRIX Guitar/Minha guitarra"));
}

// Dropping the loaded flag makes the next ensureLoaded() scan the new folder, and clearing the
// file keeps a photo from the old folder from staying on screen until then.
void TavrixMyGuitarPhoto::setDirectory(std::function<QString()> directory) {
    photoDirectory() = std::move(directory);
    instance().loaded_ = false;
    instance().setFile(std::nullopt);
}

void TavrixMyGuitarPhoto::setChooser(std::function<QString(QWidget*)> chooser) { photoChooser() = std::move(chooser); }

void TavrixMyGuitarPhoto::setFile(std::optional<QString> file) {
    // Listeners rebuild and repaint on the signal, so setting the same file again stays silent;
    // reset() without a photo, for instance, triggers nothing.
    if (file == file_) return;
    file_ = std::move(file);
    emit fileChanged();
}

void TavrixMyGuitarPhoto::ensureLoaded() {
    if (loaded_) return;
    // Set before the scan, so an empty folder is not searched again at each paint, and a listener
    // that leads back here through the signal returns at once. The first call comes from a paint
    // event, so fileChanged may be emitted while a widget is painting.
    loaded_ = true;
    QFileInfoList photos = savedPhotos(directory());
    if (photos.isEmpty()) return;
    // pick() ignores a failed removal of older photos, so more than one may be found; the latest
    // modification time goes first.
    std::sort(photos.begin(), photos.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() > b.lastModified(); });
    setFile(photos.front().absoluteFilePath());
}

// Works in a fixed order: choose, check, copy, rename, delete the old photos, announce. Each exit
// before the deletion leaves the current photo in place. fileChanged is emitted from within this
// call, so the listeners have already reacted when it returns true.
bool TavrixMyGuitarPhoto::pick() {
    const QString source = photoChooser()
                               ? photoChooser()(nullptr)
                               : QFileDialog::getOpenFileName(nullptr, QStringLiteral("Foto da sua guitarra"), QString(),
                                                              QStringLiteral("Imagens (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"));
    if (source.isEmpty()) return false;
    QFile in(source);
    // Opened just to learn whether it can be read and, if not, to put the system's reason into the
    // message.
    if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error(("não foi possível ler " + source + ": " + in.errorString()).toStdString());
    in.close();
    // Only a picture becomes the photo; anything else would show the default picture instead.
    if (!QImageReader(source).canRead()) throw std::runtime_error(QStringLiteral("o arquivo não é uma imagem").toStdString());
    const QString folder = directory();
    // mkpath() creates missing parents and also succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) throw std::runtime_error(("não foi possível criar " + folder).toStdString());
    QString extension = QFileInfo(source).suffix().toLower();
    // The suffix comes from the user's file name, so just 1 to 10 plain letters or digits are
    // taken over and anything else is dropped. The photo still loads without one, since
    // QImageReader can tell the format from the content.
    if (!QRegularExpression(QStringLiteral("^[a-z0-9]{1,10}$")).match(extension).hasMatch()) extension.clear();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The time in the name gives a new pick a new path, and that matters: photoImage() and the art
    // widget's cache both go by the path and would keep showing the old picture under a fixed
    // name. At time 1234, "Foto.JPG" becomes "minha_guitarra_1234.jpg".
    const QString finalName = QStringLiteral("minha_guitarra_") + QString::number(now) +
                              (extension.isEmpty() ? QString() : QStringLiteral(".") + extension);
    // Copied under a name that is not a photo's, then renamed: a failed copy leaves the old
    // photo as it was and no partial file that could be taken for one.
    const QString temporary = QDir(folder).filePath(QStringLiteral(".copia_foto_") + QString::number(now) + QStringLiteral(".tmp"));
    // QFile::copy() does not overwrite and fails if the name exists, so a leftover is cleared
    // first. The same holds for rename() and the target below.
    QFile::remove(temporary);
    if (!QFile::copy(source, temporary)) {
        QFile::remove(temporary);
        throw std::runtime_error(("não foi possível copiar " + source).toStdString());
    }
    const QString target = QDir(folder).filePath(finalName);
    QFile::remove(target);
    if (!QFile::rename(temporary, target)) {
        QFile::remove(temporary);
        throw std::runtime_error(("não foi possível gravar " + target).toStdString());
    }
    // Old photos go only once the new one is in place. This also makes it possible to pick the
    // current photo from its own folder, as its content has been copied by now. Absolute paths are
    // compared so that the new file is spared.
    for (const QFileInfo& info : savedPhotos(folder)) {
        if (info.absoluteFilePath() != QFileInfo(target).absoluteFilePath()) QFile::remove(info.absoluteFilePath());
    }
    // The answer is known now, so a later ensureLoaded() must not scan the folder again.
    loaded_ = true;
    setFile(QFileInfo(target).absoluteFilePath());
    return true;
}

void TavrixMyGuitarPhoto::reset() {
    for (const QFileInfo& info : savedPhotos(directory())) QFile::remove(info.absoluteFilePath());
    // Counts as loaded with no photo. Otherwise the next paint would search the folder and could
    // bring back a file whose removal failed.
    loaded_ = true;
    setFile(std::nullopt);
}

// ---------------------------------------------------------------------------------------------

TavrixGuitarArt::TavrixGuitarArt(QWidget* parent) : QWidget(parent) {
    setMinimumSize(48, 20);
    // The art sits inside buttons such as the chip and the gallery cards; clicks have to pass
    // through it to reach them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&TavrixMyGuitarPhoto::instance(), &TavrixMyGuitarPhoto::fileChanged, this, [this] { update(); });
}

// Maps the model to a known id and stores which pickups glow. The own guitar has no lit pickups,
// so any position passed with it is dropped.
void TavrixGuitarArt::present(int model, std::optional<int> position) {
    const int id = tavrixGuitarLookOf(model).id;
    auto lit = id == 0 ? std::vector<QRectF>{} : tavrixGuitarLitPickups(id, position);
    // Comparing pickups and not positions saves a repaint when two positions light the same set,
    // as positions 2 and 4 of id 2 do.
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
    // Holds a single picture, so the returned reference is good until a call with another path
    // replaces it. A failed read is kept as a null image and not tried again for the same path.
    static QString cachedPath;
    static QImage cached;
    if (path != cachedPath) {
        cachedPath = path;
        QImageReader reader(path);
        // Applies the orientation stored in the file, so that photos taken with a turned camera
        // stand upright.
        reader.setAutoTransform(true);
        cached = reader.read();
    }
    return cached;
}

// The look's picture, decoded once.
const QImage& lookPicture(int id) {
    // A picture that fails to load is stored as a null image too, so it is tried once and
    // paintArt() then uses the drawn guitar. References into a std::map stay valid when other
    // entries are added.
    static std::map<int, QImage> pictures;
    auto it = pictures.find(id);
    if (it == pictures.end()) it = pictures.emplace(id, QImage(tavrixGuitarLookOf(id).picture)).first;
    return it->second;
}

}  // namespace

// True when the own guitar is shown and its photo could really be decoded. A file that exists but
// cannot be read gives false, and the default picture appears in its place.
bool TavrixGuitarArt::showsPhoto() const {
    if (model_ != 0) return false;
    const auto file = TavrixMyGuitarPhoto::instance().file();
    return file && !photoImage(*file).isNull();
}

void TavrixGuitarArt::paintEvent(QPaintEvent*) {
    // The photo is looked up when it is first needed for painting, before the key below reads its
    // path.
    if (model_ == 0) TavrixMyGuitarPhoto::instance().ensureLoaded();
    const qreal ratio = devicePixelRatioF();
    // The key names what the pixmap depends on: model, size, pixel ratio, lit pickups and, for the
    // own guitar, the photo path. Id 3 at 104 x 34, ratio 2 and position 1 gives
    // "3|104x34@2|0.225,0.477,0.048,0.3;". Anything new that changes the art must be added here,
    // or the old pixmap stays on screen.
    QString key = QStringLiteral("%1|%2x%3@%4|").arg(model_).arg(width()).arg(height()).arg(ratio);
    for (const auto& r : lit_) key += QStringLiteral("%1,%2,%3,%4;").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    if (model_ == 0) key += TavrixMyGuitarPhoto::instance().file().value_or(QString());
    // Blurring and scaling are costly, so a repaint with an unchanged key just copies the pixmap.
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
            const QImage& image = photoImage(*TavrixMyGuitarPhoto::instance().file());
            // The photo keeps its own proportions inside the look's box, so it may leave free
            // space at the sides or above and below. The lower limit of 1 rules out a division by
            // zero.
            p.drawImage(fitAspect(box, double(image.width()) / std::max(1, image.height())), image);
            return;
        }
    }
    const QImage& picture = lookPicture(model_);
    if (!picture.isNull()) {
        // Here the picture fills the box exactly, without a second fit: the box already has the
        // look's aspect, and the pickup fractions refer to its edges.
        p.drawImage(box, picture);
    } else {
        drawTavrixGuitarPicture(p, model_, box);
    }
    paintTavrixPickupGlow(p, box, lit_);
}

// ---------------------------------------------------------------------------------------------

TavrixGuitarChip::TavrixGuitarChip(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(QStringLiteral("Escolher a guitarra (sua ou virtual) e os controles dela"));
    setFixedSize(120, 72);
    art_ = new TavrixGuitarArt(this);
    // The sizes belong together: the art ends at y = 38, and paintEvent() puts the two text lines
    // at 40 and 54 inside the fixed height of 72.
    art_->setGeometry(8, 4, 104, 34);
}

void TavrixGuitarChip::present(const TavrixGuitarSettings& settings) {
    // Any model but 0 counts as a virtual guitar and gets the amber look. The own guitar is passed
    // on without a position.
    highlighted_ = settings.model != 0;
    first_ = tavrixGuitarShortName(settings.model);
    second_ = tavrixGuitarChipSecondLine(settings);
    art_->present(settings.model, highlighted_ ? std::optional<int>(settings.position) : std::nullopt);
    setAccessibleName(first_ + QStringLiteral(" ") + second_);
    update();
}

void TavrixGuitarChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = highlighted_ ? QColor(kAmber.red(), kAmber.green(), kAmber.blue(), 40) : QColor(0x16, 0x1B, 0x24);
    p.setBrush(fill);
    p.setPen(QPen(highlighted_ ? kAmber : QColor(0x2A, 0x31, 0x40), highlighted_ ? 1.6 : 1.0));
    p.drawRoundedRect(box, 12, 12);
    QFont f = font();
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    // Long names are shortened with an ellipsis to the chip's width less 4 on each side, measured
    // in the font set just before.
    p.drawText(QRectF(4, 40, width() - 8, 14), Qt::AlignCenter, p.fontMetrics().elidedText(first_, Qt::ElideRight, width() - 8));
    f.setPixelSize(10);
    f.setBold(false);
    p.setFont(f);
    p.setPen(highlighted_ ? kAmber : QColor(0xB0, 0xB8, 0xC8));
    p.drawText(QRectF(4, 54, width() - 8, 13), Qt::AlignCenter, p.fontMetrics().elidedText(second_, Qt::ElideRight, width() - 8));
}

// ---------------------------------------------------------------------------------------------

namespace {

// A gallery card: the art, the short name and the subtitle; highlighted when selected.
class GalleryCard : public QAbstractButton {
public:
    // `selected` is fixed for the life of a card; a new choice shows because the picker rebuilds
    // its gallery.
    GalleryCard(int id, bool selected, std::optional<int> position, QWidget* parent) : QAbstractButton(parent), selected_(selected) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        const auto& look = tavrixGuitarLookOf(id);
        setAccessibleName(look.shortName);
        setObjectName(QStringLiteral("guitarCard%1").arg(id));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(10, 8, 10, 8);
        column->setSpacing(4);
        auto* art = new TavrixGuitarArt(this);
        // The stored position belongs to the chosen model, so the other cards show their guitar
        // without lit pickups.
        art->present(id, selected ? position : std::nullopt);
        column->addWidget(art, 1);
        auto* name = new QLabel(look.shortName, this);
        TavrixTheme::setTextRole(name, TavrixTextRole::labelLarge);
        // Like the art, the labels let the mouse through, so the whole card works as one button.
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(name);
        auto* sub = new QLabel(look.subtitle, this);
        sub->setStyleSheet(QStringLiteral("color: #8A93A6; font-size: 11px;"));
        sub->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(sub);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(selected_ ? QColor(kAmber.red(), kAmber.green(), kAmber.blue(), 36) : QColor(0x16, 0x1B, 0x24));
        p.setPen(QPen(selected_ ? kAmber : QColor(0x2A, 0x31, 0x40), selected_ ? 2 : 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    }

private:
    bool selected_;
};

QLabel* sectionTitle(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    TavrixTheme::setTextRole(l, TavrixTextRole::labelLarge);
    l->setStyleSheet(QStringLiteral("color: #E0B252; letter-spacing: 1px; padding-top: 6px;"));
    return l;
}

}  // namespace

// Builds the fixed parts, header and notice, once; what depends on the settings or the width is
// left to rebuild(), called last. The notice stays outside the replaceable body so that a message
// survives a rebuild.
TavrixGuitarPicker::TavrixGuitarPicker(TavrixGuitarSettings& settings, std::function<void()> changed, QWidget* parent)
    : QWidget(parent), settings_(settings), changed_(std::move(changed)) {
    setObjectName(QStringLiteral("guitarPicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 4, 20, 16);
    column->setSpacing(10);
    // The width decides the layout, so the content never forces a wider sheet.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("GUITARRA"), this);
    TavrixTheme::setTextRole(title, TavrixTextRole::headlineMedium);
    header->addWidget(title);
    auto* hint = new QLabel(QStringLiteral("fica salva neste preset"), this);
    hint->setStyleSheet(QStringLiteral("color: #8A93A6;"));
    header->addWidget(hint, 1, Qt::AlignBottom);
    auto* close = new QPushButton(QStringLiteral("\u2715"), this);
    close->setObjectName(QStringLiteral("guitarPickerClose"));
    close->setToolTip(QStringLiteral("Fechar"));
    close->setAccessibleName(QStringLiteral("Fechar"));
    close->setFixedSize(36, 36);
    header->addWidget(close);
    connect(close, &QPushButton::clicked, this, &TavrixGuitarPicker::closeRequested);
    column->addLayout(header);
    auto* notice = new TavrixNotice(this);
    notice->setObjectName(QStringLiteral("guitarPickerMessage"));
    column->addWidget(notice);
    connect(&TavrixMyGuitarPhoto::instance(), &TavrixMyGuitarPhoto::fileChanged, this, [this] { rebuild(); });
    rebuild();
}

void TavrixGuitarPicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Rebuilt only when the width crosses a breakpoint; rebuilding at every pixel would let a
    // scroll bar that comes and goes with the new content resize it again, without end.
    if (layoutKey(event->size().width()) != builtKey_) {
        rebuild();
    } else if (galleryHost_) {
        galleryHost_->setFixedWidth(galleryWidthFor(event->size().width()));
    }
}

// The gallery takes 42 % of the width up to a limit of 560, for example 420 of 1000; the limit is
// reached at a width of 1334.
int TavrixGuitarPicker::galleryWidthFor(int width) { return std::min(560, static_cast<int>(width * 0.42)); }

// Sums up each width-dependent choice of rebuild() in one string, so two widths with the same key
// need no new body. A width of 1000 leaves a pane of 1000 - 420 - 14 = 566, which gives "1/3/1/1":
// grid, three buttons in a row, knobs side by side, tall cards. The limits are repeated in
// rebuild(), and a change has to be made in both places, or crossing a breakpoint goes unnoticed.
QString TavrixGuitarPicker::layoutKey(int width) const {
    const bool grid = width >= 900;
    const int pane = grid ? width - galleryWidthFor(width) - 14 : width;
    const int n = static_cast<int>(tavrixGuitarModelById(settings_.model).positions.size());
    const int perRow = pane >= 640 ? (n <= 5 ? n : 4) : pane >= 420 ? 3 : 2;
    return QStringLiteral("%1/%2/%3/%4").arg(grid).arg(perRow).arg(pane >= 520).arg(width >= 500);
}

// The one way a control changes the settings. The body is rebuilt before the callback, so the
// owner is called when the picker already shows the new state. It runs even if the value came out
// the same; the callback may be empty.
void TavrixGuitarPicker::set(const std::function<void()>& change) {
    change();
    rebuild();
    if (changed_) changed_();
}

void TavrixGuitarPicker::selectModel(int id) { set([&] { tavrixGuitarSelectModel(settings_, id); }); }
void TavrixGuitarPicker::setPosition(int position) { set([&] { settings_.position = position; }); }
void TavrixGuitarPicker::setVolume(double value) { set([&] { settings_.volume = tavrixGuitarSnapKnob(value); }); }
void TavrixGuitarPicker::setTone(double value) { set([&] { settings_.tone = tavrixGuitarSnapKnob(value); }); }
void TavrixGuitarPicker::setPiezoFx(bool on) { set([&] { settings_.piezoFx = on; }); }

// Success needs no code here: the photo's signal rebuilds the body. A cancelled dialog changes
// nothing. The photo is not part of the settings, so changed_ is not called.
void TavrixGuitarPicker::pickPhoto() {
    try {
        TavrixMyGuitarPhoto::instance().pick();
    } catch (const std::exception& e) {
        // The exception text was made with toStdString(), which is UTF-8, so it has to be read
        // back as such to keep its accents.
        lastMessage_ = QStringLiteral("Não foi possível usar a imagem: ") + QString::fromUtf8(e.what());
        if (auto* notice = findChild<TavrixNotice*>(QStringLiteral("guitarPickerMessage"))) notice->showFor(lastMessage_);
    }
}

void TavrixGuitarPicker::resetPhoto() { TavrixMyGuitarPhoto::instance().reset(); }

// Replaces the whole body with one made from the current settings and width. No control is updated
// in place, so values captured by the handlers below, such as a knob's value, stay right until the
// next rebuild.
void TavrixGuitarPicker::rebuild() {
    // The old body goes on the next turn: a control of it may be the sender of this change.
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    const int width = std::max(1, this->width());
    // Takes the real width, as resizeEvent() does, so the two keys can be compared.
    builtKey_ = layoutKey(this->width());
    grid_ = this->width() >= 900;
    // Cleared because the old host is about to be deleted; only the grid branch sets it again, and
    // resizeEvent() relies on null meaning no grid.
    galleryHost_ = nullptr;
    auto* body = new QWidget(this);
    body_ = body;
    auto* outer = grid_ ? static_cast<QBoxLayout*>(new QHBoxLayout(body)) : static_cast<QBoxLayout*>(new QVBoxLayout(body));
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(14);

    const auto& models = tavrixGuitarModels();
    // Gallery.
    const int galleryWidth = grid_ ? galleryWidthFor(this->width()) : width;
    auto* galleryHost = new QWidget(body);
    if (grid_) {
        auto* g = new QGridLayout(galleryHost);
        g->setContentsMargins(0, 0, 0, 0);
        g->setSpacing(8);
        for (size_t i = 0; i < models.size(); ++i) {
            auto* card = new GalleryCard(models[i].id, models[i].id == settings_.model, settings_.position, galleryHost);
            card->setMinimumHeight(120);
            const int id = models[i].id;
            connect(card, &QAbstractButton::clicked, this, [this, id] { selectModel(id); });
            // Two columns filled row by row: index 3 lands in row 1, column 1.
            g->addWidget(card, static_cast<int>(i) / 2, static_cast<int>(i) % 2);
        }
        galleryHost->setFixedWidth(galleryWidth);
        galleryHost_ = galleryHost;
        outer->addWidget(galleryHost, 0, Qt::AlignTop);
    } else {
        auto* strip = new QScrollArea(body);
        strip->setFrameShape(QFrame::NoFrame);
        strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip->setWidgetResizable(true);
        auto* row = new QHBoxLayout(galleryHost);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        const int cardHeight = this->width() >= 500 ? 150 : 132;
        for (const auto& m : models) {
            auto* card = new GalleryCard(m.id, m.id == settings_.model, settings_.position, galleryHost);
            card->setFixedSize(190, cardHeight);
            const int id = m.id;
            connect(card, &QAbstractButton::clicked, this, [this, id] { selectModel(id); });
            row->addWidget(card);
        }
        strip->setWidget(galleryHost);
        // Vertical scrolling is off, so the strip has to be taller than its cards or they would be
        // cut.
        strip->setFixedHeight(cardHeight + 18);
        outer->addWidget(strip);
    }

    // Detail pane.
    const int paneWidth = grid_ ? width - galleryWidth - 14 : width;
    auto* pane = new QWidget(body);
    auto* detail = new QVBoxLayout(pane);
    detail->setContentsMargins(0, 0, 0, 0);
    detail->setSpacing(10);
    const TavrixGuitarModel& model = tavrixGuitarModelById(settings_.model);
    const int n = static_cast<int>(model.positions.size());
    // The upper limit is at least 1, because std::clamp() needs it not to fall below the lower one
    // when a model has no positions.
    const int p = std::clamp(settings_.position, 1, std::max(n, 1));
    auto* name = new QLabel(model.name, pane);
    name->setObjectName(QStringLiteral("guitarPickerModelName"));
    TavrixTheme::setTextRole(name, TavrixTextRole::headlineMedium);
    detail->addWidget(name);
    auto* subtitle = new QLabel(tavrixGuitarLookOf(model.id).subtitle, pane);
    subtitle->setStyleSheet(QStringLiteral("color: #8A93A6;"));
    detail->addWidget(subtitle);
    auto* art = new TavrixGuitarArt(pane);
    art->setObjectName(QStringLiteral("guitarPickerArt"));
    art->present(model.id, model.id == 0 ? std::nullopt : std::optional<int>(p));
    art->setMinimumHeight(std::clamp(paneWidth / 4, 90, 200));
    detail->addWidget(art);

    if (model.id == 0) {
        detail->addWidget(tavrixSheetLabel(
            pane, QStringLiteral("O som da sua guitarra, sem nenhuma emulação. Use a chave, o volume e o tone dela mesma."),
            TavrixTextRole::bodyMedium));
        detail->addWidget(sectionTitle(pane, QStringLiteral("FOTO DA SUA GUITARRA")));
        auto* buttons = new QHBoxLayout;
        const bool hasPhoto = TavrixMyGuitarPhoto::instance().file().has_value();
        auto* choose = new QPushButton(hasPhoto ? QStringLiteral("TROCAR FOTO") : QStringLiteral("ESCOLHER FOTO NO APARELHO"), pane);
        choose->setObjectName(QStringLiteral("guitarPhotoPick"));
        connect(choose, &QPushButton::clicked, this, [this] { pickPhoto(); });
        buttons->addWidget(choose);
        if (hasPhoto) {
            auto* reset = new QPushButton(QStringLiteral("USAR FOTO PADRÃO"), pane);
            reset->setObjectName(QStringLiteral("guitarPhotoReset"));
            connect(reset, &QPushButton::clicked, this, [this] { resetPhoto(); });
            buttons->addWidget(reset);
        }
        buttons->addStretch(1);
        detail->addLayout(buttons);
        detail->addWidget(tavrixSheetLabel(
            pane,
            QStringLiteral("A foto fica guardada em Documentos\\TAVRIX Guitar\\Minha guitarra e continua lá se você "
                           "reinstalar ou atualizar."),
            TavrixTextRole::bodyMedium));
        perRow_ = 0;
        knobsSide_ = false;
    } else {
        detail->addWidget(sectionTitle(pane, QStringLiteral("CHAVE DE CAPTADORES")));
        // Up to five positions fit in one row of a wide pane; more are split into rows of four, so
        // that seven become 4 + 3.
        perRow_ = paneWidth >= 640 ? (n <= 5 ? n : 4) : paneWidth >= 420 ? 3 : 2;
        auto* positions = new QGridLayout;
        positions->setSpacing(8);
        for (int i = 0; i < n; ++i) {
            auto* b = new QPushButton(model.positions[static_cast<size_t>(i)].label, pane);
            b->setObjectName(QStringLiteral("guitarPosition%1").arg(i + 1));
            const bool on = settings_.position == i + 1;
            b->setProperty("highlighted", on);
            b->setStyleSheet(on ? QStringLiteral("QPushButton { background: rgba(224,178,82,0.22); border: 1.5px solid #E0B252;"
                                                 " color: #E0B252; border-radius: 10px; padding: 8px; }")
                                : QStringLiteral("QPushButton { background: #161B24; border: 1px solid #2A3140;"
                                                 " color: white; border-radius: 10px; padding: 8px; }"));
            // Buttons are counted from 0 and switch positions from 1. `i` is captured by value
            // because the loop is over when the click comes.
            connect(b, &QPushButton::clicked, this, [this, i] { setPosition(i + 1); });
            positions->addWidget(b, i / perRow_, i % perRow_);
        }
        detail->addLayout(positions);
        auto* description = tavrixSheetLabel(pane, n > 0 ? model.positions[static_cast<size_t>(p - 1)].description : QString(),
                                             TavrixTextRole::bodyMedium);
        description->setObjectName(QStringLiteral("guitarPositionDescription"));
        description->setStyleSheet(QStringLiteral("background: #161B24; border-radius: 10px; padding: 10px;"));
        detail->addWidget(description);
        // The piezo switch is offered for this model alone; its text says what the current state
        // does, and the rebuild after a change swaps it.
        if (model.id == 5) {
            detail->addWidget(sectionTitle(pane, QStringLiteral("PIEZO COM EFEITOS")));
            auto* piezo = new QCheckBox(settings_.piezoFx
                                            ? QStringLiteral("SIM: o piezo passa pela EQ, chorus, delay e reverb do preset (nunca por drive ou amp).")
                                            : QStringLiteral("NÃO: o piezo sai seco, direto, como ligado na mesa."),
                                        pane);
            piezo->setObjectName(QStringLiteral("guitarPiezoSwitch"));
            // Set before the signal is connected. The other way round, building the box would
            // report a change, and that would rebuild the body again without end.
            piezo->setChecked(settings_.piezoFx);
            connect(piezo, &QCheckBox::toggled, this, [this](bool on) { setPiezoFx(on); });
            detail->addWidget(piezo);
        }
        knobsSide_ = paneWidth >= 520;
        auto* knobs = knobsSide_ ? static_cast<QBoxLayout*>(new QHBoxLayout) : static_cast<QBoxLayout*>(new QVBoxLayout);
        knobs->setSpacing(14);
        // Builds one knob with label, value, slider and two buttons; `setter` is the picker method
        // that stores it. The inner handlers capture by value, as the arguments are gone once this
        // lambda returns.
        auto knob = [&](const QString& label, double value, void (TavrixGuitarPicker::*setter)(double)) {
            auto* box = new QWidget(pane);
            box->setObjectName(QStringLiteral("guitarKnob") + label);
            auto* v = new QVBoxLayout(box);
            v->setContentsMargins(0, 0, 0, 0);
            auto* top = new QHBoxLayout;
            top->addWidget(sectionTitle(box, label));
            auto* shown = new QLabel(QString::number(value, 'f', 1), box);
            shown->setObjectName(QStringLiteral("guitarKnobValue"));
            top->addWidget(shown, 0, Qt::AlignRight);
            v->addLayout(top);
            auto* row = new QHBoxLayout;
            auto* minus = new QPushButton(QStringLiteral("\u2212"), box);
            minus->setObjectName(QStringLiteral("guitarKnobMinus"));
            minus->setFixedSize(36, 32);
            auto* slider = new QSlider(Qt::Horizontal, box);
            // QSlider handles whole numbers, so one step stands for 0.5: 7.5 is slider value 15,
            // and the handlers divide by 2 to get back.
            slider->setRange(0, 20);
            slider->setValue(static_cast<int>(std::lround(value * 2)));
            slider->setAccessibleName(QString::number(value, 'f', 1));
            auto* plus = new QPushButton(QStringLiteral("+"), box);
            plus->setObjectName(QStringLiteral("guitarKnobPlus"));
            plus->setFixedSize(36, 32);
            row->addWidget(minus);
            row->addWidget(slider, 1);
            row->addWidget(plus);
            v->addLayout(row);
            connect(minus, &QPushButton::clicked, this, [this, value, setter] { (this->*setter)(value - 0.5); });
            connect(plus, &QPushButton::clicked, this, [this, value, setter] { (this->*setter)(value + 0.5); });
            // A drag is stored once, on release. Storing each move would rebuild the body and take
            // the slider away from under the mouse.
            connect(slider, &QSlider::sliderReleased, this, [this, slider, setter] { (this->*setter)(slider->value() / 2.0); });
            connect(slider, &QSlider::actionTriggered, this, [this, slider, setter](int action) {
                if (action == QAbstractSlider::SliderMove) return;  // dragging: stored on release
                // Qt emits actionTriggered before value() takes over the new position, so keyboard
                // steps and clicks on the groove are read on the next turn of the event loop; read
                // at once, value() would be one step behind.
                QMetaObject::invokeMethod(this, [this, slider, setter] { (this->*setter)(slider->value() / 2.0); }, Qt::QueuedConnection);
            });
            knobs->addWidget(box, 1);
        };
        knob(QStringLiteral("VOLUME"), settings_.volume, &TavrixGuitarPicker::setVolume);
        knob(QStringLiteral("TONE"), settings_.tone, &TavrixGuitarPicker::setTone);
        detail->addLayout(knobs);
        detail->addWidget(tavrixSheetLabel(
            pane,
            QStringLiteral("Guitarras de estilo próprio TAVRIX. Emulação por resposta de frequência e nível: muda o timbre de "
                           "verdade, mas não a física das cordas."),
            TavrixTextRole::bodyMedium));
    }
    detail->addStretch(1);
    outer->addWidget(pane, 1);
    // Index 1 lies right below the header and pushes the notice down, so the message stays under
    // the body. The old body, hidden already, leaves the layout when it is deleted. The cast
    // relies on the column made in the constructor.
    static_cast<QVBoxLayout*>(layout())->insertWidget(1, body, 1);
    // A child added to a parent that is already visible stays hidden until it is shown.
    body->show();
}

QDialog* showTavrixGuitarPicker(QWidget* screen, TavrixGuitarSettings& settings, std::function<void()> changed) {
    auto* picker = new TavrixGuitarPicker(settings, std::move(changed));
    QWidget* window = screen ? screen->window() : nullptr;
    // Gives the picker a width near the window's before the sheet opens, so its breakpoints are
    // judged on a realistic size. Without a screen this step is skipped.
    if (window) picker->resize(window->width() - 24, picker->height());
    QDialog* sheet = openTavrixSheet(screen, picker, 0.92, {});
    // The picker knows nothing of the dialog around it; its close button just emits
    // closeRequested, and this connection turns that into closing the sheet.
    QObject::connect(picker, &TavrixGuitarPicker::closeRequested, sheet, &QDialog::close);
    return sheet;
}

}  // namespace tavrix
