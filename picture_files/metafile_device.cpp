/*
 * Turns the drawing, state and object calls of metafile playing into QPainter work or, with a null
 * painter, merely tracks the state. Coordinates arrive in logical units, and LogicalToTarget maps
 * them through the world transform and the map mode into target coordinates, which the painter
 * reads under base_. Shapes go from Paint to PaintTarget, or gather in path_ while a path is open
 * and are used by the later fill, stroke or clip call. Painting code calls ApplyClip before it
 * draws and adds its estimated cost to work_. What records select lives in state_, which SaveDC
 * and RestoreDC copy whole; the object table and the open path lie outside it.
 */
#include "metafile_device.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRegion>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace {

// Clip and region paths beyond this many elements are replaced by their bounding box:
// Qt's boolean path operations grow quadratically.
constexpr int MaxClipElements = 1024;
// Rectangles of one region that are taken into account.
constexpr qsizetype MaxRegionRects = 16384;
// Rectangles of one region merged into its outline; more are drawn or clipped without merging.
constexpr qsizetype MaxMergedRects = 256;
// Characters of one text record that are drawn.
constexpr qsizetype MaxTextChars = 2048;
// Text whose characters would be larger than this many pixels is not drawn.
constexpr double MaxFontPixels = 1024;
// Pens wider than this many pixels cover any picture the tool shows anyway.
constexpr double MaxPenPixels = 16384;

// Tests the six affine entries. Overflowing or NaN record values are stopped here before they
// reach Qt's geometry.
bool Finite(const QTransform &t)
{
    return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m21()) &&
           std::isfinite(t.m22()) && std::isfinite(t.dx()) && std::isfinite(t.dy());
}

// The square root of the area factor, a mean of both axes: scaling by 2 and 8 gives 4. Mirroring
// does not matter because the determinant's sign is dropped.
double Scale(const QTransform &t)
{
    return std::sqrt(std::abs(t.determinant()));
}

double Length(QPointF v)
{
    return std::hypot(v.x(), v.y());
}

// The box encloses the path, so a replaced clip lets more through, not less. A path of 1024
// elements is still returned as it is; one of 1025 becomes a rectangle.
QPainterPath Bounded(const QPainterPath &path)
{
    if (path.elementCount() <= MaxClipElements)
        return path;
    QPainterPath box;
    box.addRect(path.boundingRect());
    return box;
}

// Angle in degrees of a point on an ellipse, in Qt's convention (counterclockwise with y down).
double EllipseAngle(const QRectF &box, QPointF point)
{
    // Dividing by the radii makes any point on a ray from the centre give the angle where that ray
    // crosses the ellipse, so the point need not lie on it. In a box of 100 by 50 the point (50,
    // 0) gives atan2(1, 0), which is 90 degrees. The box must have a width and a height; ArcPath
    // sees to that.
    const QPointF c = box.center();
    const double rx = box.width() / 2, ry = box.height() / 2;
    return std::atan2(-(point.y() - c.y()) / ry, (point.x() - c.x()) / rx) * 180.0 / M_PI;
}

// The pixels of `within` that a shape of these bounds may touch.
double Area(const QRectF &bounds, const QRectF &within)
{
    const QRectF touched = bounds.intersected(within);
    const double area = touched.width() * touched.height();
    // A shape whose bounds are not even finite may touch everything.
    return std::isfinite(area) ? std::max(area, 0.0) : within.width() * within.height();
}

} // namespace

// Reads up to `length` bytes or the first zero byte, whichever comes first. Byte 0x85, for
// example, takes entry 5 of the table, 0x2026, while 0xE9 is outside the table's range and passes
// through as it is.
QString AnsiText(const uint8_t *bytes, size_t length)
{
    // Code points of 0x80..0x9F in code page 1252; the rest is Latin-1.
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString text;
    text.reserve(qsizetype(length));
    for (size_t i = 0; i < length && bytes[i] != 0; ++i) {
        const uint8_t c = bytes[i];
        text += QChar(c >= 0x80 && c < 0xA0 ? high[c - 0x80] : char16_t(c));
    }
    return text;
}

// Decodes text in the encoding that a Windows font charset number implies. Numbers not listed, and
// codecs that this Qt build cannot provide, fall back to AnsiText.
QString CharsetText(const uint8_t *bytes, size_t length, int charset)
{
    const char *codec = nullptr;
    switch (charset) {
    case 128: codec = "Shift_JIS"; break;
    case 129: codec = "windows-949"; break;
    case 134: codec = "GBK"; break;
    case 136: codec = "Big5"; break;
    case 161: codec = "windows-1253"; break;
    case 162: codec = "windows-1254"; break;
    case 163: codec = "windows-1258"; break;
    case 177: codec = "windows-1255"; break;
    case 178: codec = "windows-1256"; break;
    case 186: codec = "windows-1257"; break;
    case 204: codec = "windows-1251"; break;
    case 222: codec = "windows-874"; break;
    case 238: codec = "windows-1250"; break;
    default: break;
    }
    // Fixed-length text fields may be padded, so the text is cut at its first zero byte before
    // decoding. Without this the decoder would turn the padding into characters.
    const size_t end = size_t(std::find(bytes, bytes + length, uint8_t(0)) - bytes);
    if (codec) {
        QStringDecoder decoder(codec);
        if (decoder.isValid())
            return decoder.decode(QByteArrayView(reinterpret_cast<const char *>(bytes), qsizetype(end)));
    }
    return AnsiText(bytes, end);
}

// Red is in the lowest byte: 0x0080FF gives red 0xFF, green 0x80 and blue 0. The top byte is
// ignored.
QColor ColorRef(uint32_t value)
{
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

TMetafileDevice::TMetafileDevice(QPainter *painter, const QRectF &target, Mapping mapping)
    : painter_(painter), target_(target), mapping_(mapping)
{
    // Without a painter the device still follows state, objects, paths and clips, but draws
    // nothing. With one, the save here is paired with the restore in the destructor, so the
    // painter must outlive the device.
    if (painter_) {
        painter_->save();
        // Both are read before anything changes the painter. The clip path comes back in the
        // coordinates of this transform, so ApplyClip has to set base_ again before it puts the
        // caller's clip back.
        base_ = painter_->transform();
        if (painter_->hasClipping())
            callerClip_ = painter_->clipPath();
        painter_->setRenderHint(QPainter::Antialiasing);
        painter_->setRenderHint(QPainter::TextAntialiasing);
        painter_->setRenderHint(QPainter::SmoothPixmapTransform);
    }
}

TMetafileDevice::~TMetafileDevice()
{
    if (painter_)
        painter_->restore();
}

// Sets how device pixels land in the target. The two densities serve the metric map modes; in the
// Placeable mapping PageToTarget uses none of these values.
void TMetafileDevice::SetDeviceToTarget(const QTransform &deviceToTarget, double pixelsPerMmX,
                                        double pixelsPerMmY)
{
    deviceToTarget_ = deviceToTarget;
    pixelsPerMmX_ = pixelsPerMmX;
    pixelsPerMmY_ = pixelsPerMmY;
}

// ---- Mapping ---------------------------------------------------------------------------

QTransform TMetafileDevice::PageToTarget() const
{
    // A zero extent counts as 1, which keeps the divisions below defined. Qt applies the factors
    // of a product from left to right, so the window origin is taken off first, then the scale is
    // applied, then the shift to the target. For a window from 100 that is 200 wide and a target
    // from 10 that is 400 wide, x = 150 becomes 50 * 2 + 10 = 110.
    const TDcState &s = state_;
    const double wx = s.windowExt.width() != 0 ? s.windowExt.width() : 1;
    const double wy = s.windowExt.height() != 0 ? s.windowExt.height() : 1;
    if (mapping_ == Mapping::Placeable) {
        // The records' window spans the whole picture, whatever the map mode says.
        return QTransform::fromTranslate(-s.windowOrg.x(), -s.windowOrg.y()) *
               QTransform::fromScale((target_.width()) / wx, (target_.height()) / wy) *
               QTransform::fromTranslate(target_.left(), target_.top());
    }
    double sx = 1, sy = 1;
    // The metric modes have y pointing up, hence the minus sign. At 4 pixels per millimetre mode 3
    // gives 0.04 pixels per unit, so 100 units cover 4 pixels.
    auto metric = [&](double mmPerUnit) {
        sx = pixelsPerMmX_ * mmPerUnit;
        sy = -pixelsPerMmY_ * mmPerUnit;
    };
    switch (s.mapMode) {
    case 2: metric(0.1); break;            // MM_LOMETRIC
    case 3: metric(0.01); break;           // MM_HIMETRIC
    case 4: metric(0.254); break;          // MM_LOENGLISH
    case 5: metric(0.0254); break;         // MM_HIENGLISH
    case 6: metric(25.4 / 1440); break;    // MM_TWIPS
    case 7:                                // MM_ISOTROPIC
    case 8: {                              // MM_ANISOTROPIC
        sx = s.viewportExt.width() / wx;
        sy = s.viewportExt.height() / wy;
        // The isotropic mode uses the smaller of the two scales on both axes, so the shape keeps
        // its proportions and fits, and each axis keeps its own direction. Scales of 3 and -2
        // become 2 and -2.
        if (s.mapMode == 7) {
            const double m = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
        break;
    }
    default: break; // MM_TEXT
    }
    return QTransform::fromTranslate(-s.windowOrg.x(), -s.windowOrg.y()) *
           QTransform::fromScale(sx, sy) *
           QTransform::fromTranslate(s.viewportOrg.x(), s.viewportOrg.y()) * deviceToTarget_;
}

// Built anew at each call because records may change the mapping between shapes. If the product
// overflows, everything collapses to one point instead of handing NaN or infinite coordinates to
// Qt.
QTransform TMetafileDevice::LogicalToTarget() const
{
    const QTransform t = state_.world * PageToTarget();
    return Finite(t) ? t : QTransform::fromScale(0, 0);
}

// Target pixels per device pixel, for sizes that are given in device pixels and not in logical
// units: the dot of SetPixel and the default text height.
double TMetafileDevice::DeviceScale() const
{
    return Scale(deviceToTarget_);
}

// A mode outside 1 to 8 leaves the earlier one in force.
void TMetafileDevice::SetMapMode(int mode)
{
    if (mode >= 1 && mode <= 8)
        state_.mapMode = mode;
}

void TMetafileDevice::SetWindowOrg(QPointF origin)
{
    state_.windowOrg = origin;
}

// An extent that is zero on either axis is refused as a whole, and the earlier one stays.
// ScaleWindowExt relies on this when a numerator of zero makes its product zero.
void TMetafileDevice::SetWindowExt(QSizeF extent)
{
    if (extent.width() != 0 && extent.height() != 0)
        state_.windowExt = extent;
}

void TMetafileDevice::SetViewportOrg(QPointF origin)
{
    state_.viewportOrg = origin;
}

void TMetafileDevice::SetViewportExt(QSizeF extent)
{
    if (extent.width() != 0 && extent.height() != 0)
        state_.viewportExt = extent;
}

// Both axes change together or not at all. A width of 200 scaled by 3 over 2 becomes 300.
void TMetafileDevice::ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom)
{
    if (xDenom != 0 && yDenom != 0)
        SetWindowExt(QSizeF(state_.windowExt.width() * xNum / xDenom,
                            state_.windowExt.height() * yNum / yDenom));
}

void TMetafileDevice::ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom)
{
    if (xDenom != 0 && yDenom != 0)
        SetViewportExt(QSizeF(state_.viewportExt.width() * xNum / xDenom,
                              state_.viewportExt.height() * yNum / yDenom));
}

void TMetafileDevice::SetWorldTransform(const QTransform &transform)
{
    if (Finite(transform))
        state_.world = transform;
}

// The order of the factors matters: mode 2 applies the new transform before the present one, mode
// 3 after it. The products go through SetWorldTransform, so one that overflows leaves the old
// world in place.
void TMetafileDevice::ModifyWorldTransform(const QTransform &transform, uint32_t mode)
{
    switch (mode) {
    case 1: state_.world = QTransform(); break;                      // MWT_IDENTITY
    case 2: SetWorldTransform(transform * state_.world); break;     // MWT_LEFTMULTIPLY
    case 3: SetWorldTransform(state_.world * transform); break;     // MWT_RIGHTMULTIPLY
    case 4: SetWorldTransform(transform); break;                    // MWT_SET
    default: break;
    }
}

// ---- Objects -----------------------------------------------------------------------------

void TMetafileDevice::SetTableSize(uint32_t slots)
{
    // Starts an empty table. No slot counts as used yet, so fresh_ is 0 and nothing is listed as
    // free; AddObject hands the slots out in rising order from there.
    objects_.assign(std::min(slots, MaxObjects), TGdiObject{});
    freed_ = {};
    fresh_ = 0;
}

// Puts an object into a slot that the record names, replacing what was there. An index at or
// beyond MaxObjects is ignored. With fresh_ at 0, storing at index 3 lists slots 0, 1 and 2 as
// free and moves fresh_ to 4.
void TMetafileDevice::StoreObject(uint32_t index, TGdiObject object)
{
    if (index >= MaxObjects)
        return;
    if (index >= objects_.size())
        objects_.resize(index + 1);
    // The never-used slots skipped over become ordinary free ones: at most MaxObjects
    // pushes over the whole playing.
    for (; fresh_ < index; ++fresh_)
        freed_.push(fresh_);
    fresh_ = std::max(fresh_, index + 1);
    objects_[index] = std::move(object);
}

// Puts an object into a slot of the table's choosing: a freed one if there is one, otherwise the
// first that was never used. Later records refer to objects by slot number, so a change in this
// choice would make them select the wrong object.
void TMetafileDevice::AddObject(TGdiObject object)
{
    // Entries whose slot was filled again since it was freed are stale.
    while (!freed_.empty() && !std::holds_alternative<std::monostate>(objects_[freed_.top()]))
        freed_.pop();
    uint32_t index;
    if (!freed_.empty()) {
        index = freed_.top();
        freed_.pop();
    } else {
        // A full table drops the object, and the records go on.
        if (fresh_ >= MaxObjects)
            return;
        index = fresh_++;
    }
    if (index >= objects_.size())
        objects_.resize(index + 1);
    objects_[index] = std::move(object);
}

// Null for an index outside the table; an empty slot gives a pointer to a monostate. The pointer
// leads into the table itself, so use it before the table next changes.
const TGdiObject *TMetafileDevice::Object(uint32_t index) const
{
    return index < objects_.size() ? &objects_[index] : nullptr;
}

// The object is copied into the state. Deleting or replacing its slot afterwards therefore does
// not change what is selected, and RestoreDC brings back the object itself, not its number. Empty
// slots and bad indices select nothing.
void TMetafileDevice::SelectObject(uint32_t index)
{
    const TGdiObject *object = Object(index);
    if (!object)
        return;
    if (const auto *pen = std::get_if<TGdiPen>(object))
        state_.pen = *pen;
    else if (const auto *brush = std::get_if<TGdiBrush>(object))
        state_.brush = *brush;
    else if (const auto *font = std::get_if<TGdiFont>(object))
        state_.font = *font;
}

// Each choice starts from a fresh object, so that no hatch, pattern or width of the previous
// selection lingers. Numbers not listed keep the current selection.
void TMetafileDevice::SelectStockObject(uint32_t stock)
{
    auto brush = [&](QColor color) {
        state_.brush = TGdiBrush{};
        state_.brush.color = color;
    };
    switch (stock) {
    case 0: case 18: brush(Qt::white); break;
    case 1: brush(QColor(0xC0, 0xC0, 0xC0)); break;
    case 2: brush(QColor(0x80, 0x80, 0x80)); break;
    case 3: brush(QColor(0x40, 0x40, 0x40)); break;
    case 4: brush(Qt::black); break;
    case 5: state_.brush = TGdiBrush{}; state_.brush.kind = TGdiBrush::Kind::Null; break;
    case 6: state_.pen = TGdiPen{}; state_.pen.color = Qt::white; break;
    case 7: case 19: state_.pen = TGdiPen{}; break;
    case 8: state_.pen = TGdiPen{}; state_.pen.visible = false; break;
    case 10: case 11: case 12: case 13: case 14: case 16: case 17: state_.font = TGdiFont{}; break;
    default: break;
    }
}

// Returns early on an empty slot, so that deleting twice does not list the slot as free twice. A
// slot that is deleted, stored to directly and deleted again can still be listed twice; AddObject
// drops the entry that has gone stale.
void TMetafileDevice::DeleteObject(uint32_t index)
{
    if (index >= objects_.size() || std::holds_alternative<std::monostate>(objects_[index]))
        return;
    objects_[index] = std::monostate{};
    freed_.push(index);
}

void TMetafileDevice::SaveDC()
{
    // The state's paths, images and texts are shared, not copied; MaxSaveLevels bounds the stack.
    if (saved_.size() < size_t(MaxSaveLevels))
        saved_.push_back(state_);
}

// A negative level counts back from the newest saved state, a positive one counts from the oldest,
// starting at 1. With three states saved, -1 restores the third and leaves two, while 1 restores
// the first and leaves none. Zero and levels beyond the stack change nothing.
void TMetafileDevice::RestoreDC(int level)
{
    size_t keep;
    if (level < 0) {
        // Widened before negating, because the most negative int has no positive counterpart in 32
        // bits.
        const size_t back = size_t(-int64_t(level));
        if (back > saved_.size())
            return;
        keep = saved_.size() - back;
    } else {
        if (level == 0 || size_t(level) > saved_.size())
            return;
        keep = size_t(level) - 1;
    }
    state_ = saved_[keep];
    saved_.resize(keep);
}

// ---- Painting ------------------------------------------------------------------------------

QPen TMetafileDevice::TargetPen() const
{
    const TGdiPen &p = state_.pen;
    if (!p.visible || p.style == 5 || state_.rop2 == 11) // PS_NULL, R2_NOP
        return QPen(Qt::NoPen);
    double width = 1;
    if (!p.cosmetic && p.width > 0)
        width = p.width * Scale(LogicalToTarget());
    width = std::clamp(width, 1.0, MaxPenPixels);
    QPen pen(p.color, width, Qt::SolidLine, p.cap, p.join);
    pen.setMiterLimit(std::clamp(state_.miterLimit, 1.0, 100.0));
    QList<qreal> dashes;
    // Qt measures dashes in pen widths. A one-pixel pen with the pattern 3, 1 would have gaps of a
    // single pixel, so thin pens use longer figures: 18 and 6 pixels for style 1. A pen of width
    // 10 gets dashes of 30 pixels and gaps of 10.
    const bool thin = width <= 1.5;
    switch (p.style) {
    case 1: dashes = thin ? QList<qreal>{18, 6} : QList<qreal>{3, 1}; break;
    case 2: case 8: dashes = thin ? QList<qreal>{3, 3} : QList<qreal>{1, 1}; break;
    case 3: dashes = thin ? QList<qreal>{9, 6, 3, 6} : QList<qreal>{3, 1, 1, 1}; break;
    case 4: dashes = thin ? QList<qreal>{9, 3, 3, 3, 3, 3} : QList<qreal>{3, 1, 1, 1, 1, 1}; break;
    default: break;
    }
    if (!dashes.isEmpty()) {
        // Round and square caps lengthen each dash at both ends, which would eat into the small
        // gaps of a thin pen.
        if (thin)
            pen.setCapStyle(Qt::FlatCap);
        pen.setDashPattern(dashes);
    }
    return pen;
}

// Charges the pixels of the target that the bounds touch. A shape wholly outside adds nothing
// here; ApplyClip charges its fixed cost.
void TMetafileDevice::ChargeArea(const QRectF &targetBounds)
{
    work_ += int64_t(Area(targetBounds, target_));
}

// Sets the whole clip afresh and leaves the painter in target coordinates, so callers with another
// transform must set it afterwards. `extra` is a further clip for this one operation, in target
// coordinates.
void TMetafileDevice::ApplyClip(const QPainterPath *extra)
{
    // Every painting operation comes through here once: its own cost, and a clip path's,
    // which the painter rasterises anew each time.
    work_ += OperationPixels;
    if (state_.clip)
        work_ += int64_t(Area(state_.clip->controlPointRect(), target_));

    // Clips are in target coordinates, which are the caller's painter coordinates; the
    // caller's own clip stays in force beneath ours.
    painter_->setTransform(base_);
    if (callerClip_)
        painter_->setClipPath(*callerClip_);
    // When the caller's clip has just been put back, ours must narrow it. Otherwise ours has to
    // replace the clip left over from the previous operation, which would narrow the picture more
    // with every shape.
    const Qt::ClipOperation operation = callerClip_ ? Qt::IntersectClip : Qt::ReplaceClip;
    if (state_.clip)
        painter_->setClipPath(*state_.clip, operation);
    else
        painter_->setClipRect(target_, operation);
    if (extra)
        painter_->setClipPath(*extra, Qt::IntersectClip);
}

// Paints with the given brush and neither clips nor charges: ApplyClip and ChargeArea are the
// caller's part, and so is cutting away far coordinates.
void TMetafileDevice::FillTarget(const QPainterPath &target, const TGdiBrush &brush)
{
    switch (brush.kind) {
    case TGdiBrush::Kind::Null:
        return;
    case TGdiBrush::Kind::Solid:
        painter_->fillPath(target, brush.color);
        return;
    case TGdiBrush::Kind::Hatched: {
        static const Qt::BrushStyle styles[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::BDiagPattern,
                                                Qt::FDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        // The hatch lines leave the space between them untouched, so in opaque mode the background
        // colour goes down first. A hatch number outside 0 to 5 is drawn as horizontal lines.
        if (state_.bkOpaque)
            painter_->fillPath(target, state_.bkColor);
        const int hatch = (brush.hatch >= 0 && brush.hatch < 6) ? brush.hatch : 0;
        painter_->fillPath(target, QBrush(brush.color, styles[hatch]));
        return;
    }
    case TGdiBrush::Kind::Pattern:
        if (brush.pattern.isNull()) {
            painter_->fillPath(target, brush.color);
        } else if (brush.monochrome) {
            // Clear bits take the text colour, set bits the background colour.
            QImage pattern = brush.pattern.convertToFormat(QImage::Format_RGB32);
            // The recolouring happens at each fill because the text and background colours may
            // have changed since the brush was selected. It works on a copy; the brush keeps its
            // black and white pattern for the next fill.
            for (int y = 0; y < pattern.height(); ++y) {
                auto *line = reinterpret_cast<QRgb *>(pattern.scanLine(y));
                for (int x = 0; x < pattern.width(); ++x)
                    line[x] = qGray(line[x]) < 128 ? state_.textColor.rgb() : state_.bkColor.rgb();
            }
            painter_->fillPath(target, QBrush(pattern));
        } else {
            painter_->fillPath(target, QBrush(brush.pattern));
        }
        return;
    }
}

// The target widened on each side by its longer side plus 8. For a target of 100 by 50 the margin
// is 108, giving an area of 316 by 266.
QRectF TMetafileDevice::Reach() const
{
    const double margin = std::max(target_.width(), target_.height()) + 8;
    return target_.adjusted(-margin, -margin, margin, margin);
}

QPainterPath TMetafileDevice::Tame(const QPainterPath &target) const
{
    // Qt's scan converter walks every row of a shape, clipped or not: a coordinate of 2^28
    // costs seconds. What lies beyond the target is cut away first.
    const QRectF reach = Reach();
    // The control points enclose the curves, so this test is cheap and cannot pass a path that
    // strays outside. Most of the boolean work is thus avoided for shapes near the picture.
    if (reach.contains(target.controlPointRect()))
        return target;
    QPainterPath box;
    box.addRect(reach);
    // The cut yields closed areas with new edges along the border of the reach. That suits fills,
    // but stroking the result would draw those edges, which is why PaintTarget turns a far stroke
    // into an outline first.
    QPainterPath cut = target.intersected(box);
    cut.setFillRule(target.fillRule());
    return cut;
}

// Takes a path that is already in target coordinates; mapping it again would misplace it. The fill
// comes first so that the outline lies on top of it.
void TMetafileDevice::PaintTarget(const QPainterPath &target, bool fill, bool stroke)
{
    if (!painter_)
        return;
    ApplyClip();
    painter_->setTransform(base_);
    // Widened by the full pen width on each side, so that the charge covers the line and not just
    // the path beneath it.
    const double reach = stroke ? TargetPen().widthF() : 0;
    ChargeArea(target.controlPointRect().adjusted(-reach, -reach, reach, reach));
    if (fill)
        FillTarget(Tame(target), state_.brush);
    if (stroke) {
        const QPen pen = TargetPen();
        if (pen.style() == Qt::NoPen)
            return;
        const double w = pen.widthF();
        if (Reach().contains(target.controlPointRect().adjusted(-w, -w, w, w))) {
            painter_->strokePath(target, pen);
        } else {
            // Dashing a path that runs far beyond the picture would cut it into millions
            // of dashes before anything is clipped; such strokes are drawn solid.
            QPen solid = pen;
            solid.setStyle(Qt::SolidLine);
            QPainterPathStroker stroker(solid);
            QPainterPath outline = stroker.createStroke(target);
            // With the winding rule the places where a stroke crosses itself stay filled; the
            // odd-even rule would punch holes there.
            outline.setFillRule(Qt::WindingFill);
            painter_->fillPath(Tame(outline), pen.color());
        }
    }
}

// Entry for shapes in logical units. While a path is open the shape is added to it in target
// coordinates, so later changes to the mapping do not move it. The fill and stroke flags then
// count for nothing, since the call that ends up using the path decides.
void TMetafileDevice::Paint(const QPainterPath &logical, bool fill, bool stroke)
{
    QPainterPath target = LogicalToTarget().map(logical);
    target.setFillRule(state_.fillRule);
    if (pathOpen_) {
        path_.addPath(target);
        pathHasPoint_ = true;
        return;
    }
    PaintTarget(target, fill, stroke);
}

// The current point is kept in logical units and follows later changes to the mapping, whereas the
// path holds target coordinates, fixed at the time of the call.
void TMetafileDevice::MoveTo(QPointF point)
{
    state_.current = point;
    if (pathOpen_) {
        path_.moveTo(LogicalToTarget().map(point));
        pathHasPoint_ = true;
    }
}

void TMetafileDevice::LineTo(QPointF point)
{
    PolylineTo(QPolygonF{point});
}

// Draws from its own first point and leaves the current point where it is, unlike PolylineTo.
void TMetafileDevice::Polyline(const QPolygonF &points)
{
    if (points.size() < 2)
        return;
    QPainterPath path;
    path.addPolygon(points);
    Paint(path, false, true);
}

void TMetafileDevice::PolylineTo(const QPolygonF &points)
{
    if (points.isEmpty())
        return;
    const QTransform t = LogicalToTarget();
    if (pathOpen_) {
        // An empty Qt path starts at (0, 0), so the first line of a new path would run from that
        // corner without this move. Once the path has a point, lines continue from its end.
        if (!pathHasPoint_)
            path_.moveTo(t.map(state_.current));
        for (const QPointF &p : points)
            path_.lineTo(t.map(p));
        pathHasPoint_ = true;
    } else {
        QPolygonF line;
        line << state_.current << points;
        QPainterPath path;
        path.addPolygon(line);
        PaintTarget(t.map(path), false, true);
    }
    // Set last, because both branches above may still need the old current point.
    state_.current = points.last();
}

void TMetafileDevice::PolyBezier(const QPolygonF &points)
{
    if (points.size() < 4)
        return;
    QPainterPath path(points[0]);
    // The first point is the start and each curve takes three more. Eight points give two curves,
    // and the eighth is left over and ignored. The current point does not move.
    for (qsizetype i = 1; i + 2 < points.size(); i += 3)
        path.cubicTo(points[i], points[i + 1], points[i + 2]);
    Paint(path, false, true);
}

void TMetafileDevice::PolyBezierTo(const QPolygonF &points)
{
    if (points.size() < 3)
        return;
    QPainterPath path(state_.current);
    qsizetype i = 0;
    for (; i + 2 < points.size(); i += 3)
        path.cubicTo(points[i], points[i + 1], points[i + 2]);
    // The end of the last whole curve. Seven points give two curves and leave i at 6, so points[5]
    // becomes current and the seventh is ignored. At least three points are present here, so i is
    // 3 or more.
    state_.current = points[i - 1];
    StrokeFromCurrent(path);
}

// Strokes a path that begins at the old current point, or joins it to the open path. The start is
// read from the path itself because callers have moved state_.current on by the time they call.
void TMetafileDevice::StrokeFromCurrent(const QPainterPath &logical)
{
    const QTransform t = LogicalToTarget();
    if (pathOpen_) {
        if (!pathHasPoint_)
            path_.moveTo(t.map(logical.elementAt(0)));
        // Connecting draws on from the end of the open path without a new subpath, so a figure
        // made of lines, curves and arcs stays one figure when it is closed or filled.
        path_.connectPath(t.map(logical));
        pathHasPoint_ = true;
    } else {
        PaintTarget(t.map(logical), false, true);
    }
}

// All polygons go into one path, so the fill rule works across them and an inner polygon can cut a
// hole in an outer one. Painting them one by one would fill the holes.
void TMetafileDevice::PolyPolygon(const QList<QPolygonF> &polygons)
{
    QPainterPath path;
    for (const QPolygonF &polygon : polygons) {
        if (polygon.size() < 2)
            continue;
        path.addPolygon(polygon);
        path.closeSubpath();
    }
    if (!path.isEmpty())
        Paint(path, true, true);
}

// One path for all the lines means one operation and one charge. Lines with fewer than two points
// are left out.
void TMetafileDevice::PolyPolyline(const QList<QPolygonF> &polylines)
{
    QPainterPath path;
    for (const QPolygonF &polyline : polylines)
        if (polyline.size() >= 2)
            path.addPolygon(polyline);
    if (!path.isEmpty())
        Paint(path, false, true);
}

// Corners may come in either order, hence the normalising. The box is mapped as a path, so it
// turns and shears with the world transform.
void TMetafileDevice::Rectangle(const QRectF &box)
{
    QPainterPath path;
    path.addRect(box.normalized());
    Paint(path, true, true);
}

void TMetafileDevice::RoundRect(const QRectF &box, QSizeF corner)
{
    QPainterPath path;
    // The corner is the full size of the rounding ellipse, while Qt wants radii: a corner of 20 by
    // 10 gives 10 and 5. Its sign is dropped, as mirrored coordinates may make it negative.
    path.addRoundedRect(box.normalized(), std::abs(corner.width()) / 2, std::abs(corner.height()) / 2);
    Paint(path, true, true);
}

void TMetafileDevice::Ellipse(const QRectF &box)
{
    QPainterPath path;
    path.addEllipse(box.normalized());
    Paint(path, true, true);
}

// Builds the arc in logical units. A box without width or height gives an empty path, which Arc
// takes as nothing to draw; it would otherwise divide by zero in EllipseAngle.
QPainterPath TMetafileDevice::ArcPath(ArcKind kind, const QRectF &rawBox, QPointF start, QPointF end) const
{
    const QRectF box = rawBox.normalized();
    QPainterPath path;
    if (box.width() <= 0 || box.height() <= 0)
        return path;
    const double a0 = EllipseAngle(box, start);
    double sweep = EllipseAngle(box, end) - a0;
    // Brings the sweep into the wanted direction: below zero for clockwise, above zero for
    // counterclockwise. From 90 to 0 degrees the difference is -90, which stays for clockwise arcs
    // and becomes 270 otherwise. Equal start and end points give the full ellipse.
    if (state_.clockwiseArcs) {
        if (sweep >= 0)
            sweep -= 360;
    } else if (sweep <= 0) {
        sweep += 360;
    }
    if (kind == ArcKind::Pie) {
        path.moveTo(box.center());
        path.arcTo(box, a0, sweep);
        path.closeSubpath();
        return path;
    }
    path.arcMoveTo(box, a0);
    path.arcTo(box, a0, sweep);
    if (kind == ArcKind::Chord)
        path.closeSubpath();
    return path;
}

void TMetafileDevice::Arc(ArcKind kind, const QRectF &box, QPointF start, QPointF end)
{
    QPainterPath path = ArcPath(kind, box, start, end);
    if (path.isEmpty())
        return;
    switch (kind) {
    case ArcKind::Arc:
        Paint(path, false, true);
        break;
    case ArcKind::ArcTo: {
        // The line from the current point to the start of the arc needs the old position, so it is
        // built before the current point moves to the end of the arc.
        QPainterPath joined(state_.current);
        joined.connectPath(path);
        state_.current = path.currentPosition();
        StrokeFromCurrent(joined);
        break;
    }
    case ArcKind::Chord:
    case ArcKind::Pie:
        Paint(path, true, true);
        break;
    }
}

// Draws a line from the current point to the start of the arc, then the arc, and leaves the
// current point at its end. Positive sweeps run counterclockwise, as in Qt's arcTo.
void TMetafileDevice::AngleArc(QPointF centre, double radius, double startDegrees, double sweepDegrees)
{
    if (!std::isfinite(startDegrees) || !std::isfinite(sweepDegrees) || radius <= 0)
        return;
    // Ten turns either way at most, so that a huge sweep from a record does not reach Qt.
    sweepDegrees = std::clamp(sweepDegrees, -3600.0, 3600.0);
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath arc;
    arc.arcMoveTo(box, startDegrees);
    arc.arcTo(box, startDegrees, sweepDegrees);
    QPainterPath joined(state_.current);
    joined.connectPath(arc);
    state_.current = arc.currentPosition();
    StrokeFromCurrent(joined);
}

// Draws at once, even while a path is open. The dot is as large as one device pixel but at least
// one target pixel, so it does not fade away in a reduced picture.
void TMetafileDevice::SetPixel(QPointF point, const QColor &color)
{
    if (!painter_)
        return;
    const QTransform t = LogicalToTarget();
    const QPointF at = t.map(point);
    const double size = std::max(1.0, DeviceScale());
    ApplyClip();
    painter_->setTransform(base_);
    painter_->fillRect(QRectF(at, QSizeF(size, size)), color);
}

// ---- Paths ---------------------------------------------------------------------------------

void TMetafileDevice::BeginPath()
{
    pathOpen_ = true;
    path_ = QPainterPath();
    pathHasPoint_ = false;
}

// Closes the collecting but keeps path_, because the fill, stroke and clip calls that follow take
// their shape from it.
void TMetafileDevice::EndPath()
{
    pathOpen_ = false;
}

void TMetafileDevice::CloseFigure()
{
    if (pathOpen_)
        path_.closeSubpath();
}

void TMetafileDevice::AbortPath()
{
    pathOpen_ = false;
    path_ = QPainterPath();
    pathHasPoint_ = false;
}

// Takes a copy before AbortPath clears the path, so each path is used once. It goes to PaintTarget
// directly because it is already in target coordinates. The fill rule is the one in force now, not
// the one set when the shapes were added.
void TMetafileDevice::FillPath()
{
    QPainterPath path = path_;
    AbortPath();
    path.setFillRule(state_.fillRule);
    PaintTarget(path, true, false);
}

void TMetafileDevice::StrokePath()
{
    const QPainterPath path = path_;
    AbortPath();
    PaintTarget(path, false, true);
}

void TMetafileDevice::StrokeAndFillPath()
{
    QPainterPath path = path_;
    AbortPath();
    path.setFillRule(state_.fillRule);
    PaintTarget(path, true, true);
}

// Consumes the path like the fill and stroke calls, and turns it into clip area instead of paint.
void TMetafileDevice::SelectClipPath(int mode)
{
    QPainterPath path = path_;
    AbortPath();
    path.setFillRule(state_.fillRule);
    CombineClip(path, mode);
}

// Replaces the path by the outline that the current pen would draw along it. With an invisible pen
// or an empty path nothing changes.
void TMetafileDevice::WidenPath()
{
    const QPen pen = TargetPen();
    if (pen.style() == Qt::NoPen || path_.isEmpty())
        return;
    QPainterPathStroker stroker(pen);
    path_ = Bounded(stroker.createStroke(path_));
    path_.setFillRule(Qt::WindingFill);
}

// Mapped point by point because moves, lines and curves are mixed. The lowest bit of a type asks
// for the figure to be closed after that point; the rest says what the point is. Type 3 is thus a
// line (2) followed by closing (1).
void TMetafileDevice::PolyDraw(const QPolygonF &points, const QList<uint8_t> &types)
{
    const QTransform t = LogicalToTarget();
    QPainterPath path(t.map(state_.current));
    for (qsizetype i = 0; i < points.size() && i < types.size(); ++i) {
        switch (types[i] & ~1) {
        case 6: path.moveTo(t.map(points[i])); break;
        case 2: path.lineTo(t.map(points[i])); break;
        case 4:
            // A curve takes this point and the next two. After the step i stands on the curve's
            // end point, so the test for closing below reads that point's type. A curve with too
            // few points left is skipped.
            if (i + 2 < points.size()) {
                path.cubicTo(t.map(points[i]), t.map(points[i + 1]), t.map(points[i + 2]));
                i += 2;
            }
            break;
        default: break;
        }
        if (types[i] & 1)
            path.closeSubpath();
    }
    if (!points.isEmpty())
        state_.current = points.last();
    if (pathOpen_) {
        path_.addPath(path);
        pathHasPoint_ = true;
    } else {
        PaintTarget(path, false, true);
    }
}

// Paints at once, even while a path is open. The clip is set a single time for all shapes, so each
// shape adds its own operation cost, and the loop stops partway when the budget runs out.
void TMetafileDevice::GradientFill(const QList<TVertex> &vertices, const QList<QList<uint32_t>> &shapes, uint32_t mode)
{
    if (!painter_)
        return;
    const QTransform t = LogicalToTarget();
    ApplyClip();
    painter_->setTransform(base_);
    for (const QList<uint32_t> &shape : shapes) {
        if (Exhausted())
            return;
        // One index beyond the vertices drops that shape, and the others are still drawn.
        bool inside = true;
        for (uint32_t index : shape)
            inside = inside && index < uint32_t(vertices.size());
        if (!inside)
            continue;
        if (mode == 2 && shape.size() == 3) {
            QPolygonF triangle;
            int r = 0, g = 0, b = 0;
            for (uint32_t index : shape) {
                triangle << t.map(vertices[index].point);
                r += vertices[index].color.red();
                g += vertices[index].color.green();
                b += vertices[index].color.blue();
            }
            QPainterPath path;
            path.addPolygon(triangle);
            path.closeSubpath();
            ChargeArea(path.controlPointRect());
            work_ += OperationPixels;
            // A triangle gets one flat colour, the mean of its corners: red values of 255, 0 and 0
            // give 85.
            painter_->fillPath(Tame(path), QColor(r / 3, g / 3, b / 3));
        } else if (mode < 2 && shape.size() == 2) {
            const TVertex &a = vertices[shape[0]], &b = vertices[shape[1]];
            QPainterPath box;
            box.addRect(QRectF(a.point, b.point).normalized());
            // The end of the colour axis differs from its start in one coordinate, so the colour
            // runs straight across or straight down. For (10, 10) and (110, 60) mode 0 ends at
            // (110, 10). The box is normalised but the axis is not, so the first colour stays at
            // the first vertex even when that is on the right.
            const QPointF end = mode == 0 ? QPointF(b.point.x(), a.point.y()) : QPointF(a.point.x(), b.point.y());
            QLinearGradient gradient(t.map(a.point), t.map(end));
            gradient.setColorAt(0, a.color);
            gradient.setColorAt(1, b.color);
            const QPainterPath mapped = t.map(box);
            ChargeArea(mapped.controlPointRect());
            work_ += OperationPixels;
            painter_->fillPath(Tame(mapped), gradient);
        }
    }
}

// ---- Clipping ------------------------------------------------------------------------------

void TMetafileDevice::CombineClip(const QPainterPath &rawArea, int mode)
{
    QPainterPath base;
    base.addRect(target_);
    const QPainterPath area = Bounded(rawArea);
    QPainterPath result;
    if (!state_.clip) {
        switch (mode) {
        case 4: result = base.subtracted(area); break; // RGN_DIFF
        case 1: case 2: case 3: case 5: result = base.intersected(area); break;
        default: return;
        }
    } else {
        const QPainterPath &current = *state_.clip;
        // Modes 1 and 4 can only shrink the present clip. Modes 2 and 3 may add area, so their
        // result is cut to the target.
        switch (mode) {
        case 1: result = current.intersected(area); break;
        case 2: result = current.united(area).intersected(base); break;
        case 3: result = current.subtracted(area).united(area.subtracted(current)).intersected(base); break;
        case 4: result = current.subtracted(area); break;
        case 5: result = base.intersected(area); break;
        default: return;
        }
    }
    // An empty result is still a clip, one that lets nothing through. That differs from having no
    // clip, which means the whole target.
    state_.clip = Bounded(result);
}

// The rectangle is mapped as a path, so under a rotated world it clips to the rotated shape and
// not to its bounding box.
void TMetafileDevice::IntersectClipRect(const QRectF &logical)
{
    QPainterPath path;
    path.addRect(logical.normalized());
    CombineClip(LogicalToTarget().map(path), 1);
}

void TMetafileDevice::ExcludeClipRect(const QRectF &logical)
{
    QPainterPath path;
    path.addRect(logical.normalized());
    CombineClip(LogicalToTarget().map(path), 4);
}

void TMetafileDevice::OffsetClip(QPointF logicalOffset)
{
    if (!state_.clip)
        return;
    const QTransform t = LogicalToTarget();
    // The difference of two mapped points leaves out the mapping's own shift, so only scale and
    // rotation act on the offset. At scale 2 an offset of 10 moves the clip by 20.
    const QPointF shift = t.map(logicalOffset) - t.map(QPointF(0, 0));
    state_.clip->translate(shift);
}

void TMetafileDevice::ResetClip()
{
    state_.clip.reset();
}

// Turns region rectangles into a path in target coordinates. The world transform plays no part;
// the Placeable mapping uses the window. With `outline` the caller needs a shape without inner
// edges, for clipping or framing, and accepts a bounding box when there are too many rectangles.
// Without it the path serves filling alone.
QPainterPath TMetafileDevice::RegionPath(const QList<QRectF> &rects, bool outline) const
{
    // Regions are unions of rectangles in device pixels. The mapped rectangles are cut to
    // a margin around the target first, so that the integer region never meets coordinates
    // beyond its range.
    const QTransform t = mapping_ == Mapping::Placeable ? PageToTarget() : deviceToTarget_;
    const QRectF reach = target_.adjusted(-2, -2, 2, 2);
    QList<QRect> cut;
    // Rectangles beyond MaxRegionRects are ignored, and those outside the margin are dropped
    // before they are counted for merging. Rounding outwards to whole pixels keeps neighbours from
    // leaving gaps between them.
    for (qsizetype i = 0; i < rects.size() && i < MaxRegionRects; ++i) {
        const QRectF mapped = t.mapRect(rects[i].normalized()).intersected(reach);
        if (!mapped.isEmpty())
            cut << mapped.toAlignedRect();
    }
    QPainterPath path;
    if (cut.size() <= MaxMergedRects) {
        // Each union costs time in the rectangles merged so far: MaxMergedRects bounds it.
        QRegion region;
        for (const QRect &rect : cut)
            region += rect;
        path.addRegion(region);
        return Bounded(path);
    }
    if (outline) {
        // More than any clip keeps apart (see Bounded): their bounding box.
        QRect box;
        for (const QRect &rect : cut)
            box |= rect;
        path.addRect(box);
        return path;
    }
    // Filled with the winding rule, overlapping rectangles paint their union once.
    path.setFillRule(Qt::WindingFill);
    for (const QRect &rect : cut)
        path.addRect(rect);
    return path;
}

void TMetafileDevice::SelectClipRegion(const QList<QRectF> &deviceRects, int mode)
{
    // An empty list with mode 5 takes the clip away; with the other modes it does nothing. A list
    // whose rectangles all miss the target is another case: copying that leaves a clip that lets
    // nothing through.
    if (deviceRects.isEmpty()) {
        if (mode == 5)
            ResetClip();
        return;
    }
    CombineClip(RegionPath(deviceRects, true), mode);
}

void TMetafileDevice::FillRegion(const QList<QRectF> &deviceRects, const TGdiBrush &brush)
{
    if (!painter_ || deviceRects.isEmpty())
        return;
    ApplyClip();
    painter_->setTransform(base_);
    // Needs no Tame, because RegionPath has already cut the rectangles to just around the target.
    // The brush is the one passed in, not the selected one.
    const QPainterPath region = RegionPath(deviceRects, false);
    ChargeArea(region.controlPointRect());
    FillTarget(region, brush);
}

void TMetafileDevice::FrameRegion(const QList<QRectF> &deviceRects, const TGdiBrush &brush, QSizeF logicalSize)
{
    if (!painter_ || deviceRects.isEmpty() || brush.kind == TGdiBrush::Kind::Null)
        return;
    ApplyClip();
    painter_->setTransform(base_);
    const QTransform t = LogicalToTarget();
    // Measured as the length of the mapped horizontal vector, so rotation and mirroring do not
    // affect it. It is at least one pixel, so a frame stays visible in a reduced picture.
    const double width = std::clamp(Length(t.map(QPointF(logicalSize.width(), 0)) - t.map(QPointF(0, 0))),
                                    1.0, MaxPenPixels);
    const QPainterPath region = RegionPath(deviceRects, true);
    ChargeArea(region.controlPointRect().adjusted(-width, -width, width, width));
    painter_->strokePath(region, QPen(brush.color, width));
}

// ---- Text ----------------------------------------------------------------------------------

void TMetafileDevice::TextOut(QPointF reference, const QString &text, const std::optional<QRectF> &opaqueRect,
                              const std::optional<QRectF> &clipRect, const QList<double> &dx)
{
    // With this flag the text starts at the current point and the record's own reference is
    // ignored.
    const bool updateCp = state_.textAlign & 1; // TA_UPDATECP
    if (updateCp)
        reference = state_.current;
    const QTransform t = LogicalToTarget();
    // Comes before the test for empty text, because a record without characters may still fill its
    // rectangle.
    if (painter_ && opaqueRect) {
        QPainterPath box;
        box.addRect(opaqueRect->normalized());
        ApplyClip();
        painter_->setTransform(base_);
        painter_->fillPath(Tame(t.map(box)), state_.bkColor);
    }
    if (text.isEmpty())
        return;
    // The rectangle has been filled by now, so the second call goes without it. The shortened text
    // passes this test, so there is one repeat at most.
    if (text.size() > MaxTextChars)
        return TextOut(reference, text.left(MaxTextChars), std::nullopt, clipRect, dx.mid(0, MaxTextChars));

    const QPointF origin = t.map(QPointF(0, 0));
    // Target pixels per logical unit along each axis, measured as lengths so that they hold under
    // rotation too.
    const double sx = Length(t.map(QPointF(1, 0)) - origin);
    const double sy = Length(t.map(QPointF(0, 1)) - origin);
    const TGdiFont &lf = state_.font;
    // A height of zero means a default of 16 device pixels. The test below is written with a
    // negation so that a NaN size is turned away as well, and a zero sx must not reach the
    // division by sx further down.
    double pixels = lf.height == 0 ? 16 * DeviceScale() : std::abs(double(lf.height)) * sy;
    if (!(pixels >= 0.5) || pixels > MaxFontPixels || sx <= 0)
        return;

    QFont font(lf.face.isEmpty() ? QStringLiteral("Arial") : lf.face);
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    // If a font set to 20 pixels has a cell of 25, then 20 * 20 / 25 = 16 is the size whose cell
    // comes to about 20. The result is kept between 1 and MaxFontPixels.
    if (lf.height > 0) {
        // A positive height is the cell (ascent plus descent), not the character size.
        const double cell = QFontMetricsF(font).height();
        if (cell > 0)
            font.setPixelSize(int(std::clamp(std::lround(pixels * pixels / cell), 1L, long(MaxFontPixels))));
    }
    font.setWeight(QFont::Weight(std::clamp(lf.weight == 0 ? 400 : lf.weight, 100, 900)));
    font.setItalic(lf.italic);
    font.setUnderline(lf.underline);
    font.setStrikeOut(lf.strikeout);
    const QFontMetricsF metrics(font);

    QList<double> advances; // target pixels along the baseline
    double width = 0;
    // The record's spacing counts only if it has a value for each character; otherwise the font's
    // own advances apply.
    const bool useDx = dx.size() >= text.size();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const double advance = useDx ? dx[i] * sx : metrics.horizontalAdvance(text[i]);
        advances << advance;
        width += advance;
    }
    // The width of the whole string can differ from the sum of its characters because of kerning
    // and shaping, and the string is drawn in one piece in this case.
    if (!useDx)
        width = metrics.horizontalAdvance(text);

    double x = 0, y = 0;
    // Centring is both bits together, so the masked value is compared as a whole: 6 is centre and
    // 2 alone is right. The vertical choice below works the same way with 24 and 8.
    switch (state_.textAlign & 6) {
    case 6: x = -width / 2; break; // TA_CENTER
    case 2: x = -width; break;     // TA_RIGHT
    default: break;
    }
    switch (state_.textAlign & 24) {
    case 24: break;                         // TA_BASELINE
    case 8: y = -metrics.descent(); break;  // TA_BOTTOM
    default: y = metrics.ascent(); break;   // TA_TOP
    }
    // Dividing by sx turns target pixels back into logical units. This stands before the painter
    // test so that a run without a painter follows the current point too.
    if (updateCp)
        state_.current = QPointF(reference.x() + (state_.textAlign & 2 ? -1 : 1) * width / sx, reference.y());
    if (!painter_)
        return;

    if (clipRect) {
        QPainterPath box;
        box.addRect(clipRect->normalized());
        const QPainterPath area = t.map(box);
        ApplyClip(&area);
    } else {
        ApplyClip();
    }
    const QPointF at = t.map(reference);
    // Text is drawn in its own frame, with the origin at the reference point and x along the
    // baseline. The font size is already in target pixels, so no scale belongs here. Escapement is
    // in tenths of a degree counterclockwise while Qt turns clockwise, hence the minus sign: 900
    // makes text run upwards.
    QTransform local = QTransform::fromTranslate(at.x(), at.y());
    local.rotate(-lf.escapement / 10.0);
    // A rectangle given by the record has already been filled as background, so the box behind the
    // text is drawn only when there is none.
    if (state_.bkOpaque && !opaqueRect) {
        QPainterPath box;
        box.addRect(QRectF(x, y - metrics.ascent(), width, metrics.height()));
        painter_->setTransform(base_);
        painter_->fillPath(Tame(local.map(box)), state_.bkColor);
    }
    ChargeArea(local.mapRect(QRectF(x, y - metrics.ascent(), width, metrics.height())));
    work_ += OperationPixels / 8 * text.size(); // each glyph is shaped and drawn on its own
    painter_->setTransform(local * base_);
    painter_->setFont(font);
    painter_->setPen(state_.textColor);
    if (useDx) {
        // Advances may throw characters anywhere; those far from the picture are left out.
        const QRectF near = Reach().adjusted(-2 * pixels, -2 * pixels, 2 * pixels, 2 * pixels);
        for (qsizetype i = 0; i < text.size(); ++i) {
            // x moves on for characters left out as well, so those that return to the picture
            // stand in their right places.
            if (near.contains(local.map(QPointF(x, y))))
                painter_->drawText(QPointF(x, y), QString(text[i]));
            x += advances[i];
        }
    } else {
        painter_->drawText(QPointF(x, y), text);
    }
    painter_->setTransform(base_);
}

// ---- Bitmaps -------------------------------------------------------------------------------

QRectF TMetafileDevice::VisibleSource(const QTransform &sourceToTarget, const QRectF &source) const
{
    // Only the source pixels that land near the target, whole, for the same reason as Tame.
    const QRectF wanted = sourceToTarget.inverted().mapRect(Reach());
    const QRectF aligned(QPointF(std::floor(wanted.left()) - 1, std::floor(wanted.top()) - 1),
                         QPointF(std::ceil(wanted.right()) + 1, std::ceil(wanted.bottom()) + 1));
    return source.intersected(aligned);
}

void TMetafileDevice::DrawBitmap(const QRectF &destination, const QImage &image, const QRectF &rawSource, uint32_t rop)
{
    // Recorded before the painter test, so a run without a painter can still report whether the
    // records depend on what lies beneath.
    switch (rop) {
    case 0x00550009: case 0x005A0049: case 0x008800C6: case 0x00EE0086: case 0x00660046:
    case 0x00440328: case 0x001100A6: case 0x00BB0226:
        readsDestination_ = true;
        break;
    default:
        break;
    }
    if (!painter_)
        return;
    const QTransform t = LogicalToTarget();
    QPainterPath box;
    box.addRect(destination.normalized());
    const QPainterPath area = t.map(box);

    ChargeArea(area.controlPointRect());
    // Puts the composition mode back after filling, because the other painting methods count on
    // plain painting and do not set it.
    auto fill = [&](const QBrush &brush, QPainter::CompositionMode mode) {
        ApplyClip();
        painter_->setTransform(base_);
        painter_->setCompositionMode(mode);
        painter_->fillPath(Tame(area), brush);
        painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
    };
    // Operations that use no source come first, so they work with a null image too.
    switch (rop) {
    case 0x00000042: fill(Qt::black, QPainter::CompositionMode_SourceOver); return; // BLACKNESS
    case 0x00FF0062: fill(Qt::white, QPainter::CompositionMode_SourceOver); return; // WHITENESS
    case 0x00AA0029: return;                                                          // destination kept
    case 0x00550009: fill(Qt::white, QPainter::RasterOp_NotDestination); return; // DSTINVERT
    case 0x00F00021: // PATCOPY
        if (painter_) {
            ApplyClip();
            painter_->setTransform(base_);
            FillTarget(Tame(area), state_.brush);
        }
        return;
    case 0x005A0049: fill(state_.brush.color, QPainter::RasterOp_SourceXorDestination); return; // PATINVERT
    default: break;
    }
    if (image.isNull())
        return;
    // Cut to the pixels that exist. The placement below still uses the uncut source, so a source
    // that reaches past the image keeps its scale and position and simply leaves the missing part
    // unpainted.
    const QRectF source = rawSource.normalized().intersected(QRectF(image.rect()));
    if (source.isEmpty() || rawSource.width() == 0 || rawSource.height() == 0)
        return;

    // A shared copy that separates itself if its pixels are inverted, so the caller's image stays
    // as it was.
    QImage picture = image;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (rop) {
    case 0x00330008: picture.invertPixels(); break;                                   // NOTSRCCOPY
    case 0x008800C6: mode = QPainter::RasterOp_SourceAndDestination; break; // SRCAND
    case 0x00EE0086: mode = QPainter::RasterOp_SourceOrDestination; break;  // SRCPAINT
    case 0x00660046: mode = QPainter::RasterOp_SourceXorDestination; break; // SRCINVERT
    case 0x00440328: mode = QPainter::RasterOp_SourceAndNotDestination; break; // SRCERASE
    case 0x001100A6: mode = QPainter::RasterOp_NotSourceAndNotDestination; break; // NOTSRCERASE
    case 0x00BB0226: mode = QPainter::RasterOp_NotSourceOrDestination; break; // MERGEPAINT
    default: break; // SRCCOPY and the rest: a plain copy
    }
    // Maps source pixels to the destination. Negative widths or heights are kept and mirror the
    // picture: a source 10 wide and a destination -20 wide give a factor of -2, so x = 5 lands at
    // -10.
    const QTransform place = QTransform::fromTranslate(-rawSource.x(), -rawSource.y()) *
                             QTransform::fromScale(destination.width() / rawSource.width(),
                                                   destination.height() / rawSource.height()) *
                             QTransform::fromTranslate(destination.x(), destination.y());
    const QTransform full = place * t;
    // A destination without width or height cannot be inverted and has nothing to show.
    if (!Finite(full) || !full.isInvertible())
        return;
    const QRectF visible = VisibleSource(full, source);
    if (visible.isEmpty())
        return;
    ApplyClip();
    painter_->setTransform(full * base_);
    painter_->setCompositionMode(mode);
    // Enlarged bitmaps keep their pixels sharp, as the Maker's pixel art needs; reduced
    // ones are smoothed.
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, Scale(full) < 1);
    // Source and target rectangles are the same because the painter's transform does the scaling.
    // Drawing a part of the image therefore does not shift it.
    painter_->drawImage(visible, picture, visible);
    painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter_->setTransform(base_);
}

// Places the picture as DrawBitmap does, mirroring included, but blends it by the image's own
// alpha together with the constant one. A null image or a source without extent draws nothing.
void TMetafileDevice::AlphaBlend(const QRectF &destination, const QImage &image, const QRectF &rawSource, int constantAlpha)
{
    if (!painter_ || image.isNull() || rawSource.width() == 0 || rawSource.height() == 0)
        return;
    const QRectF source = rawSource.normalized().intersected(QRectF(image.rect()));
    if (source.isEmpty())
        return;
    const QTransform full = QTransform::fromTranslate(-rawSource.x(), -rawSource.y()) *
                            QTransform::fromScale(destination.width() / rawSource.width(),
                                                  destination.height() / rawSource.height()) *
                            QTransform::fromTranslate(destination.x(), destination.y()) * LogicalToTarget();
    if (!Finite(full) || !full.isInvertible())
        return;
    const QRectF visible = VisibleSource(full, source);
    if (visible.isEmpty())
        return;
    ApplyClip();
    ChargeArea(full.mapRect(visible));
    painter_->setTransform(full * base_);
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, Scale(full) < 1);
    // 255 leaves the image as it is and 128 gives about half. The opacity goes back to 1 after
    // drawing, since it would otherwise fade everything that follows.
    painter_->setOpacity(std::clamp(constantAlpha, 0, 255) / 255.0);
    painter_->drawImage(visible, image, visible);
    painter_->setOpacity(1);
    painter_->setTransform(base_);
}
