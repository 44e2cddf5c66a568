#pragma once

// The work budget of one playing, and the one way the metafile device reaches Qt's
// painter. Internal to the metafile engine.

#include "metafile_cost.h"
#include "metafile_limits.h"

#include <QBrush>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRawFont>
#include <QString>
#include <QTransform>

#include <cstdint>
#include <optional>
#include <vector>

// Work charged against MetafileLimits::WorkBudget. Work that does not fit spends the
// whole budget, and the playing stops.
class TWorkBudget {
public:
    // Charges `work` when it fits; otherwise refuses it and returns false.
    bool Spend(int64_t work);
    // Whether `work` would fit, refusing it when not: checked before preparing work that
    // is then paid for where it is done.
    bool Afford(int64_t work);
    // Spends the budget: playing stops.
    void Refuse(int64_t work = 0);
    bool Exhausted() const { return work_ >= MetafileLimits::WorkBudget; }
    int64_t Charged() const { return work_; }
    int64_t Room() const { return MetafileLimits::WorkBudget - work_; }
    bool Tick() { return !Exhausted(); }

private:
    int64_t work_ = 0;
};

// Qt's painter behind calls that are paid for: each takes the work the cost model assigned
// to exactly that call, and when the budget cannot pay, changes nothing (no clip set, no
// pixel drawn) and returns false, after which the budget is spent and playing stops. The
// painter's state that one call sets (transform, mode, composition) is set by that call.
class TPaintCanvas {
public:
    // The painter's state is saved here and restored at the end; null paints nothing.
    TPaintCanvas(QPainter *painter, TWorkBudget &budget);
    ~TPaintCanvas();
    TPaintCanvas(const TPaintCanvas &) = delete;
    TPaintCanvas &operator=(const TPaintCanvas &) = delete;

    bool Painting() const { return painter_ != nullptr; }
    TWorkBudget &Budget() { return budget_; }
    const TWorkBudget &Budget() const { return budget_; }
    // The caller's transform and clip, which the playing works within.
    const QTransform &Base() const { return base_; }
    const std::optional<QPainterPath> &CallerClip() const { return callerClip_; }

    // The clip within the caller's: `clip` or else the rectangle `whole`, then `extra`
    // when given (target coordinates). Every drawing under it then costs `factor` times
    // its price (MetafileCost::UnderClip), and one-pixel lines what `walk` says on top.
    bool SetClip(int64_t cost, bool antialiased, const std::optional<QPainterPath> &clip,
                 const QRectF &whole, const QPainterPath *extra, double factor = 1,
                 MetafileCost::TClipWalk walk = {});
    // Without a `mode` of its own a fill takes the mix (SetMix), as strokes do.
    bool Fill(int64_t cost, bool antialiased, const QPainterPath &path, const QBrush &brush,
              std::optional<QPainter::CompositionMode> mode = std::nullopt);
    bool FillRect(int64_t cost, bool antialiased, const QRectF &rect, const QColor &color);
    // A stroke in pieces: each is stroked with its pen, or, when `filled`, is the outline
    // already made and is filled with the pen's colour.
    struct TStrokePiece {
        QPainterPath path;
        QPen pen;
        bool filled = false;
    };
    bool Stroke(int64_t cost, bool antialiased, const std::vector<TStrokePiece> &pieces);
    // How pens and brushes combine with what lies beneath (GDI's mix mode), for the
    // Fill calls without a mode of their own and the Stroke calls that follow; a setting,
    // not a painter call: it costs nothing.
    void SetMix(QPainter::CompositionMode mode) { mix_ = mode; }

    // `visible` of `image`, through `transform` (image pixels to target).
    bool DrawImage(int64_t cost, const QTransform &transform, const QRectF &visible,
                   const QImage &image, QPainter::CompositionMode mode, bool smooth,
                   double opacity = 1);
    // Texts at their origins, through `transform` (text space to target).
    struct TTextPiece {
        QPointF origin;
        QString text;
    };
    bool DrawText(int64_t cost, const QTransform &transform, const QFont &font, const QColor &color,
                  const std::vector<TTextPiece> &pieces);
    // Glyphs of `font` by their indices, each at its origin, through `transform`.
    bool DrawGlyphs(int64_t cost, const QTransform &transform, const QRawFont &font,
                    const QColor &color, const QList<quint32> &glyphs,
                    const QList<QPointF> &origins);

    // Told of every paid call before it reaches the painter and when it is done, and of
    // every refusal, on this thread: how a test checks what reaches the painter against what was
    // paid.
    class TWatch {
    public:
        virtual ~TWatch() = default;
        virtual void Begin(int64_t cost) = 0;
        virtual void End() = 0;
        // Work the budget refused, painter call or not.
        virtual void Refused(int64_t) {}
    };
    static void Watch(TWatch *watch);

private:
    // The device's rectangle in target coordinates, `otherwise` where that has none.
    QRectF DeviceInTarget(const QRectF &otherwise) const;
    // Pays for one call; false when refused.
    bool Pay(int64_t cost);
    // Pays for one drawing under the clip in force, `walk` of it as it stands.
    bool PayDrawing(int64_t cost, int64_t walk = 0);
    void Done();

    QPainter *painter_;
    TWorkBudget &budget_;
    QTransform base_;
    std::optional<QPainterPath> callerClip_;
    double clipFactor_ = 1;
    MetafileCost::TClipWalk clipWalk_;
    QPainter::CompositionMode mix_ = QPainter::CompositionMode_SourceOver;
};
