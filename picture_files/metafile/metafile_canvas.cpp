/*
 * Puts a metafile's drawing onto a QPainter and has each operation paid for before it is carried
 * out. TPaintCanvas works out a price, asks TWorkBudget to spend it and paints only if that
 * succeeds; the budget also limits the thread's CPU time and the bytes kept, and a refusal on one
 * count fills up the work count too. Shapes and clips come in the caller's coordinates, images and
 * text with a transform of their own. Strokes are drawn piece by piece between BeginStroke and
 * EndStroke. A watcher, one per thread, can follow the payments.
 */
#include "metafile_canvas.h"

#include "metafile_cost.h"

#include <QGlyphRun>

#include <algorithm>
#include <chrono>

namespace {

// Not owned: a watcher has to stay alive until it is replaced or cleared with Watch(nullptr).
thread_local TPaintCanvas::TWatch *watching = nullptr;

} // namespace

namespace {

// Read when a budget is made, so a change reaches only later budgets of the same thread; 0 or less
// means no override.
thread_local int64_t cpuOverride = 0;

int64_t SteadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TWorkBudget::TWorkBudget(int64_t cpuNanoseconds, int64_t keptBytes)
    : keptAllowance_(keptBytes), cpuAllowance_(cpuOverride > 0 ? cpuOverride : cpuNanoseconds),
      lastLook_(SteadyNanoseconds())
{}

void TWorkBudget::OverrideCpuAllowance(int64_t nanoseconds)
{
    cpuOverride = nanoseconds;
}

void TWorkBudget::Refuse(int64_t work, TStop why)
{
    // The first reason stays, whatever is refused later. Setting work_ to the full WorkBudget
    // closes the budget, since nothing lowers it again.
    if (stop_ == TStop::None)
        stop_ = why;
    work_ = MetafileLimits::WorkBudget;
    if (watching)
        watching->Refused(work);
}

bool TWorkBudget::Tick()
{
    if (watching)
        watching->Ticked();
    if (Exhausted())
        return false;
    // Reading the thread's CPU clock is a system call (2 us here); the steady clock is
    // read in user space, and only every 16th tick.
    if ((++ticks_ & 15) != 0)
        return true;
    const int64_t now = SteadyNanoseconds();
    if (now - lastLook_ < 1'000'000)
        return true;
    // The first look also fixes the starting point: 3 ms after the budget was made, with the CPU
    // clock at 50 ms, the start is put at 47 ms. Time spent waiting may count as work that way,
    // but no work goes uncounted.
    const int64_t cpu = ThreadCpuNanoseconds();
    // The CPU clock is first read here, not when the budget is made: a playing shorter
    // than a millisecond never reads it. Until then the thread used no more CPU than the
    // time that passed.
    if (cpuStart_ < 0)
        cpuStart_ = cpu - (now - lastLook_);
    lastLook_ = now;
    if (cpu - cpuStart_ <= cpuAllowance_)
        return true;
    Refuse(0, TStop::Clock);
    return false;
}

bool TWorkBudget::Keep(int64_t bytes)
{
    // Counted before the test, so a refused amount stays in kept_ until it is released.
    kept_ += std::max<int64_t>(bytes, 0);
    if (kept_ <= keptAllowance_)
        return true;
    Refuse(bytes, TStop::Memory);
    return false;
}

void TWorkBudget::Release(int64_t bytes)
{
    kept_ = std::max<int64_t>(kept_ - std::max<int64_t>(bytes, 0), 0);
}

// Spends nothing, but a refusal is final: it goes through Refuse and closes the budget, so a
// cheaper request does not get through afterwards.
bool TWorkBudget::Afford(int64_t work)
{
    if (work <= Room())
        return true;
    Refuse(work);
    return false;
}

bool TWorkBudget::Spend(int64_t work)
{
    if (!Afford(work) || !Tick())
        return false;
    work_ += std::max<int64_t>(work, 0);
    return true;
}

TPaintCanvas::TPaintCanvas(QPainter *painter, TWorkBudget &budget)
    : painter_(painter), budget_(budget)
{
    if (!painter_)
        return;
    painter_->save();
    // Noted before the canvas changes anything. clipPath gives the clip in the coordinates of this
    // transform, which is why SetClip goes back to base_ before using it.
    base_ = painter_->transform();
    if (painter_->hasClipping())
        callerClip_ = painter_->clipPath();
    painter_->setRenderHint(QPainter::Antialiasing);
    painter_->setRenderHint(QPainter::TextAntialiasing);
    painter_->setRenderHint(QPainter::SmoothPixmapTransform);
}

TPaintCanvas::~TPaintCanvas()
{
    if (painter_)
        painter_->restore();
}

void TPaintCanvas::Watch(TWatch *watch)
{
    watching = watch;
}

TPaintCanvas::TWatch *TPaintCanvas::Watching()
{
    return watching;
}

bool TPaintCanvas::Pay(int64_t cost)
{
    // Success guarantees a painter, which the drawing methods then use unchecked. It also opens an
    // entry with the watcher, which Done has to close.
    if (!painter_ || !budget_.Spend(cost))
        return false;
    if (watching)
        watching->Begin(cost);
    return true;
}

bool TPaintCanvas::PayDrawing(int64_t cost, int64_t walk)
{
    // The clip factor multiplies the drawing's cost but not the walk: cost 1000, factor 2.5 and
    // walk 300 give 2800. Sums from twice the budget upwards are cut to that, still more than the
    // whole budget, so that the conversion to int64_t cannot overflow.
    const double scaled =
        double(std::max<int64_t>(cost, 0)) * clipFactor_ + double(std::max<int64_t>(walk, 0));
    return Pay(scaled < double(MetafileLimits::WorkBudget) * 2 ? int64_t(scaled)
                                                               : 2 * MetafileLimits::WorkBudget);
}

void TPaintCanvas::Done()
{
    if (watching)
        watching->End();
}

bool TPaintCanvas::SetClip(int64_t cost, bool antialiased, const std::optional<QPainterPath> &clip,
                           const QRectF &whole, const QPainterPath *extra, double factor,
                           MetafileCost::TClipWalk walk)
{
    if (!Pay(cost))
        return false;
    // Applies to the drawings that follow; the clip's own price was paid without a factor.
    clipFactor_ = std::max(1.0, factor);
    clipWalk_ = std::move(walk);
    // Clips are in target coordinates, the caller's painter coordinates; the caller's own
    // clip stays in force beneath ours.
    painter_->setTransform(base_);
    // Each call starts again from the caller's clip, or replaces the old clip if there is none,
    // because intersecting with the previous clip could only make it smaller.
    if (callerClip_)
        painter_->setClipPath(*callerClip_);
    painter_->setRenderHint(QPainter::Antialiasing, antialiased);
    const Qt::ClipOperation operation = callerClip_ ? Qt::IntersectClip : Qt::ReplaceClip;
    if (clip)
        painter_->setClipPath(*clip, operation);
    else
        painter_->setClipRect(whole, operation);
    if (extra)
        painter_->setClipPath(*extra, Qt::IntersectClip);
    Done();
    return true;
}

QRectF TPaintCanvas::DeviceInTarget(const QRectF &otherwise) const
{
    const QPaintDevice *device = painter_->device();
    // A transform that flattens the plane, such as a scale of 0, has no inverse; the caller's
    // fallback is returned then.
    bool invertible = false;
    const QTransform toTarget = base_.inverted(&invertible);
    return invertible ? toTarget.mapRect(QRectF(0, 0, device->width(), device->height()))
                      : otherwise;
}

namespace {

bool IsRasterOp(QPainter::CompositionMode mode)
{
    // Qt lists the raster operations after the blending modes, so one comparison tells them apart.
    return mode >= QPainter::RasterOp_SourceOrDestination;
}

} // namespace

bool TPaintCanvas::Fill(int64_t cost, bool antialiased, const QPainterPath &path,
                        const QBrush &brush, std::optional<QPainter::CompositionMode> mode)
{
    // Brushes other than a solid colour fetch their pixels span by span, and raster
    // operations combine them one at a time: the pixels they reach on the device pay on
    // top of the shape's price.
    int64_t texture = 0;
    if (painter_ && ((brush.style() != Qt::SolidPattern && brush.style() != Qt::NoBrush) ||
                     IsRasterOp(mode.value_or(mix_)))) {
        // The rectangle of the control points encloses the whole path without flattening its
        // curves; it may be larger than the shape, never smaller.
        const QRectF within = DeviceInTarget(path.controlPointRect());
        if (brush.style() != Qt::SolidPattern)
            texture += MetafileCost::TextureCost(path, within);
        if (IsRasterOp(mode.value_or(mix_)))
            texture +=
                MetafileCost::RasterOpCost(MetafileLimits::Area(path.controlPointRect(), within));
    }
    if (!PayDrawing(cost + texture))
        return false;
    painter_->setTransform(base_);
    painter_->setRenderHint(QPainter::Antialiasing, antialiased);
    painter_->setCompositionMode(mode.value_or(mix_));
    painter_->fillPath(path, brush);
    // Back to the default, because FillRect, DrawText and DrawGlyphs set no mode of their own.
    painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
    Done();
    return true;
}

bool TPaintCanvas::FillRect(int64_t cost, bool antialiased, const QRectF &rect, const QColor &color)
{
    if (!PayDrawing(cost))
        return false;
    painter_->setTransform(base_);
    painter_->setRenderHint(QPainter::Antialiasing, antialiased);
    painter_->fillRect(rect, color);
    Done();
    return true;
}

bool TPaintCanvas::BeginStroke(int64_t cost, bool antialiased)
{
    if (!PayDrawing(cost))
        return false;
    // Set only once the price is paid, so after a refusal StrokePiece returns false and EndStroke
    // does nothing. The painter settings below serve all pieces, so no other drawing may come
    // before EndStroke.
    stroking_ = true;
    strokeAntialiased_ = antialiased;
    painter_->setTransform(base_);
    painter_->setRenderHint(QPainter::Antialiasing, antialiased);
    painter_->setCompositionMode(mix_);
    return true;
}

bool TPaintCanvas::StrokePiece(const TStrokePiece &piece)
{
    if (!stroking_ || budget_.Exhausted())
        return false;
    // What a piece costs through its own shape, for thin lines and raster operations, is spent
    // here without the clip factor and reported as an addition to the entry that BeginStroke
    // opened.
    int64_t more = 0;
    if (!piece.filled && piece.pen.widthF() <= MetafileLimits::CosmeticPenPixels)
        more = clipWalk_.CosmeticCost(piece.path, strokeAntialiased_);
    if (IsRasterOp(mix_))
        more += MetafileCost::RasterOpCost(
            MetafileCost::StrokePixels(piece.path, DeviceInTarget(QRectF()), piece.pen.widthF()),
            !piece.filled && piece.pen.widthF() <= MetafileLimits::CosmeticPenPixels
                ? MetafileCost::PerRasterOpLinePixel
                : MetafileCost::PerRasterOpPixel);
    if (more > 0) {
        if (!budget_.Spend(std::min(more, 2 * MetafileLimits::WorkBudget)))
            return false;
        if (watching)
            watching->More(more);
    }
    if (piece.filled)
        painter_->fillPath(piece.path, piece.pen.color());
    else
        painter_->strokePath(piece.path, piece.pen);
    return true;
}

// Needed even after a piece was refused, since the mix mode and the watcher's entry remain in
// force until this call.
void TPaintCanvas::EndStroke()
{
    if (!stroking_)
        return;
    stroking_ = false;
    painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
    Done();
}

bool TPaintCanvas::DrawImage(int64_t cost, const QTransform &transform, const QRectF &visible,
                             const QImage &image, QPainter::CompositionMode mode, bool smooth,
                             double opacity)
{
    const QRectF drawn = transform.mapRect(visible);
    const int64_t combined =
        painter_ && IsRasterOp(mode)
            ? MetafileCost::RasterOpCost(MetafileLimits::Area(drawn, DeviceInTarget(drawn)))
            : 0;
    if (!PayDrawing(cost + combined))
        return false;
    // Bitmap edges are smoothed as shape edges are.
    painter_->setRenderHint(QPainter::Antialiasing);
    // Qt applies the left factor first: image pixels go through `transform` into the caller's
    // coordinates, then through base_ to the device.
    painter_->setTransform(transform * base_);
    painter_->setCompositionMode(mode);
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter_->setOpacity(opacity);
    // Source and target are the same rectangle, so this call scales nothing itself; placing and
    // stretching are left to the transform.
    painter_->drawImage(visible, image, visible);
    painter_->setOpacity(1);
    painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter_->setTransform(base_);
    Done();
    return true;
}

bool TPaintCanvas::DrawText(int64_t cost, const QTransform &transform, const QFont &font,
                            const QColor &color, const std::vector<TTextPiece> &pieces)
{
    if (!PayDrawing(cost))
        return false;
    painter_->setTransform(transform * base_);
    painter_->setFont(font);
    painter_->setPen(color);
    for (const TTextPiece &piece : pieces)
        painter_->drawText(piece.origin, piece.text);
    painter_->setTransform(base_);
    Done();
    return true;
}

bool TPaintCanvas::DrawGlyphs(int64_t cost, const QTransform &transform, const QRawFont &font,
                              const QColor &color, const QList<quint32> &glyphs,
                              const QList<QPointF> &origins)
{
    if (!PayDrawing(cost))
        return false;
    painter_->setTransform(transform * base_);
    painter_->setPen(color);
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(glyphs);
    // Positions belong to the glyph indexes by order, and since the run is drawn at (0, 0) they
    // are used without a further offset.
    run.setPositions(origins);
    painter_->drawGlyphRun(QPointF(0, 0), run);
    painter_->setTransform(base_);
    Done();
    return true;
}
