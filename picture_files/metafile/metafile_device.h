#pragma once

#include "metafile_canvas.h"
#include "metafile_geometry.h"
#include "metafile_limits.h"
#include "metafile_typesetter.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPolygonF>
#include <QRawFont>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <variant>
#include <vector>

class QPainter;

// Text in the Windows ANSI code page (1252), as metafiles store 8-bit strings; stops at a NUL.
QString AnsiText(const uint8_t *bytes, size_t length);

// 8-bit text in the code page of a font's character set (Shift-JIS for 128, GBK for
// 134 and so on), code page 1252 for the others; stops at a NUL.
QString CharsetText(const uint8_t *bytes, size_t length, int charset);

// A COLORREF: 0x00BBGGRR; palette-relative forms keep their RGB part (see PaletteIndex).
QColor ColorRef(uint32_t value);

// The palette entry a COLORREF names, or -1 for an RGB colour. GDI takes any value with
// bit 24 set for PALETTEINDEX (0x01 in the high byte, but 0xFF too), the index in its low
// word; PALETTERGB (0x02) is the nearest palette colour, its RGB on a true-colour bitmap.
int PaletteIndex(uint32_t value);

// The logical palette GDI starts with (DEFAULT_PALETTE): its 20 static colours.
const QList<QRgb> &DefaultPalette();

// The graphics objects a metafile creates, selects and deletes.
struct TGdiPen {
    bool visible = true;
    QColor color = Qt::black;
    int paletteIndex = -1; // >= 0: the colour is that entry of the palette when selected
    double width = 0;      // logical units; 0 is one device pixel
    bool cosmetic = true;
    int style = 0; // PS_SOLID .. PS_INSIDEFRAME
    Qt::PenCapStyle cap = Qt::RoundCap;
    Qt::PenJoinStyle join = Qt::RoundJoin;
};

inline constexpr double DefaultMiterLimit = 10;

// A monochrome pattern in the colours it was last painted in: coloured once for each pair
// of text and background colours, shared by every copy of its brush.
struct TPatternTile {
    QImage image;
    QRgb text = 0, background = 0;
};

struct TGdiBrush {
    enum class Kind { Null, Solid, Hatched, Pattern };
    Kind kind = Kind::Solid;
    QColor color = Qt::white;
    int paletteIndex = -1; // >= 0: the colour is that entry of the palette when selected
    int hatch = 0;
    // At most MaxPatternSide on a side; a monochrome pattern is one bit a pixel, clear
    // bits painted in the text colour and set bits in the background colour.
    QImage pattern;
    bool monochrome = false;
    std::shared_ptr<TPatternTile> tile; // monochrome patterns only
};

struct TGdiFont {
    QString face;
    int height = 0; // logical units: negative is the character height, positive the cell height
    int width = 0;
    int escapement = 0; // tenths of a degree, counterclockwise
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    int charset = 0;
};

// Regions and the like: they take a slot in the object table but draw nothing.
struct TGdiOther {};

// A logical palette, shared with the device contexts it is selected into, so that
// entries set later show in them. At most MaxPaletteEntries; never grown.
struct TGdiPalette {
    std::shared_ptr<QList<QRgb>> entries;
};

using TGdiObject =
    std::variant<std::monostate, TGdiOther, TGdiPen, TGdiBrush, TGdiFont, TGdiPalette>;

// The state that SaveDC keeps and RestoreDC brings back.
struct TDcState {
    int mapMode = 1; // MM_TEXT
    QPointF windowOrg{0, 0};
    QSizeF windowExt{1, 1};
    QPointF viewportOrg{0, 0};
    QSizeF viewportExt{1, 1};
    QTransform world;
    TGdiPen pen;
    TGdiBrush brush;
    TGdiFont font;
    QColor textColor = Qt::black;
    QColor bkColor = Qt::white;
    bool bkOpaque = true;
    uint32_t textAlign = 0;
    Qt::FillRule fillRule = Qt::OddEvenFill;
    bool clockwiseArcs = false;
    int rop2 = 13;                        // R2_COPYPEN; set through SetRop2
    std::shared_ptr<QList<QRgb>> palette; // the selected palette; null: DEFAULT_PALETTE
    double miterLimit = DefaultMiterLimit;
    QPointF current{0, 0};
    std::optional<QPainterPath> clip; // in target coordinates
};

// A device context played onto a QPainter: the mapping from logical coordinates to the
// target rectangle, the object table, the save stack, the open path and every drawing
// primitive that the WMF and EMF players share.
//
// Coordinates given to the primitives are logical; regions are in device units. With a
// null painter nothing is painted, so a player can check a metafile by playing it.
// Limits: at most MaxSaveLevels saved states, at most MaxObjects table slots; requests
// beyond them are ignored. Every record costs time linear in its own size: the object
// table finds its lowest free slot through a heap, regions of many rectangles are not
// merged one by one.
//
// Work budget: every painting operation is charged what it costs Qt's painter by the
// model in metafile_cost.h (edges and the rows they cross, pens, glyphs, bitmaps scaled),
// plus OperationCost for itself and a clip's cost whenever a new clip is rasterised;
// decoded bitmaps are charged their pixels. An operation that would pass WorkBudget is
// not drawn: the budget is then spent, Exhausted() turns true and the players stop,
// keeping what has been drawn. A file of a few megabytes can hold hundreds of thousands
// of full-size shapes, or one polygon whose edges cross every row a thousand times.
//
// Drawing mode: shapes are antialiased while that costs at most AntialiasLimit, and
// drawn aliased, as the Windows drawing interface draws them, beyond. Costly strokes are
// drawn a piece at a time (MetafileCost::ForEachPiece), which keeps each piece's outline from
// crossing a row many times.
//
// Geometry: one shape takes at most MaxShapePoints points (a record with more is skipped
// before its points are read), an open path at most MaxPathElements elements (further
// figures are left out of it), and one playing at most MaxPlayedPoints points in all
// (then playing stops, as when the budget is spent). With them a shape, its path, the
// mapped copy and the painter's outline stay within some 40 MiB.
class TMetafileDevice {
public:
    static constexpr int MaxSaveLevels = MetafileLimits::MaxSaveLevels;
    static constexpr uint32_t MaxObjects = MetafileLimits::MaxObjects;
    static constexpr int64_t WorkBudget = MetafileLimits::WorkBudget;
    static constexpr int64_t OperationCost = MetafileLimits::OperationCost;
    static constexpr int64_t AntialiasLimit = MetafileLimits::AntialiasLimit;
    static constexpr int64_t DecodedPixelCost = MetafileLimits::DecodedPixelCost;
    static constexpr uint32_t MaxShapePoints = MetafileLimits::MaxShapePoints;
    static constexpr int MaxPathElements = MetafileLimits::MaxPathElements;
    static constexpr int64_t MaxPlayedPoints = MetafileLimits::MaxPlayedPoints;

    enum class Mapping {
        Enhanced,  // logical -> page (world) -> device (map mode) -> target (frame)
        Placeable, // logical -> target through the window alone
    };

    TMetafileDevice(QPainter *painter, const QRectF &target, Mapping mapping);
    ~TMetafileDevice();

    // Enhanced: how reference-device pixels reach the target, and the device's pixels per
    // millimetre for the metric map modes.
    void SetDeviceToTarget(const QTransform &deviceToTarget, double pixelsPerMmX,
                           double pixelsPerMmY);

    TDcState &State() { return state_; }
    // Whether a transfer so far combined its source with what lies beneath (AND, OR, XOR
    // and the like), or a mix mode that does was chosen, so that the picture cannot be
    // painted apart and laid over.
    bool ReadsDestination() const { return readsDestination_; }
    bool Painting() const { return canvas_.Painting(); }
    bool Exhausted() const { return budget_.Exhausted(); }
    // Looks at the playing's clock (TWorkBudget::Tick): false once playing must stop.
    // Every record ticks, and every loop whose trip count a file sets.
    bool Tick() { return budget_.Tick(); }
    // Why playing stopped early, if it did.
    TWorkBudget::TStop Stop() const { return budget_.Stop(); }
    // The work charged so far, at most WorkBudget.
    int64_t WorkCharged() const { return budget_.Charged(); }
    // Charges work done outside the painter (decoding a bitmap) when it fits the budget;
    // otherwise spends the budget and returns false.
    bool Charge(int64_t work) { return budget_.Spend(work); }
    // Whether a shape of `count` points may be built: false when checking (nothing is
    // drawn), past MaxShapePoints, or once the playing has used MaxPlayedPoints.
    bool AdmitPoints(uint64_t count);

    // How pens and brushes combine with what lies beneath: R2_BLACK 1 .. R2_WHITE 16.
    void SetRop2(int mode);

    // Palettes. A palette-index colour is looked up in the selected palette when a pen or
    // brush is selected, or a text, background or pixel colour set; an index past the
    // palette is black (DEFAULT_PALETTE's first entry), as in GDI.
    QColor Colour(uint32_t colorRef) const;
    const QList<QRgb> &Palette() const;
    void SelectPalette(uint32_t index);
    void SelectDefaultPalette() { state_.palette.reset(); }
    // The palette at slot `index`, or the selected one without an index (WMF), changed:
    // entries from `first` on, within the palette's size (later ones are ignored); or
    // shrunk to `size` (a palette grows with black entries, which an index past the
    // palette gives anyway).
    void SetPaletteEntries(std::optional<uint32_t> index, uint32_t first,
                           const QList<QRgb> &entries);
    void ResizePalette(std::optional<uint32_t> index, uint32_t size);

    // Mapping records.
    void SetMapMode(int mode);
    void SetWindowOrg(QPointF origin);
    void SetWindowExt(QSizeF extent);
    void SetViewportOrg(QPointF origin);
    void SetViewportExt(QSizeF extent);
    void ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
    void ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
    void SetWorldTransform(const QTransform &transform);
    void ModifyWorldTransform(const QTransform &transform, uint32_t mode);

    // Object table.
    void SetTableSize(uint32_t slots);
    void StoreObject(uint32_t index, TGdiObject object); // at a given slot (EMF)
    void AddObject(TGdiObject object);                   // at the lowest free slot (WMF)
    void SelectObject(uint32_t index);
    void SelectStockObject(uint32_t stock);
    void DeleteObject(uint32_t index);
    const TGdiObject *Object(uint32_t index) const;

    void SaveDC();
    void RestoreDC(int level);

    // Drawing; shapes go into the path while a path is open.
    void MoveTo(QPointF point);
    void LineTo(QPointF point);
    void Polyline(const QPolygonF &points);
    void PolylineTo(const QPolygonF &points);
    void PolyBezier(const QPolygonF &points);
    void PolyBezierTo(const QPolygonF &points);
    void PolyPolygon(const QList<QPolygonF> &polygons);
    void PolyPolyline(const QList<QPolygonF> &polylines);
    void Rectangle(const QRectF &box);
    void RoundRect(const QRectF &box, QSizeF corner);
    void Ellipse(const QRectF &box);
    enum class ArcKind { Arc, ArcTo, Chord, Pie };
    void Arc(ArcKind kind, const QRectF &box, QPointF start, QPointF end);
    void AngleArc(QPointF centre, double radius, double startDegrees, double sweepDegrees);
    void SetPixel(QPointF point, const QColor &color);

    void BeginPath();
    void EndPath();
    void CloseFigure();
    void AbortPath();
    void FillPath();
    void StrokePath();
    void StrokeAndFillPath();
    void SelectClipPath(int mode);
    void WidenPath(); // the open or closed path becomes the outline its pen would stroke

    // PT_MOVETO 6, PT_LINETO 2, PT_BEZIERTO 4, each optionally with PT_CLOSEFIGURE 1.
    void PolyDraw(const QPolygonF &points, const QList<uint8_t> &types);

    // Gradients between logical vertices: rectangles shaded left to right (mode 0) or top
    // to bottom (mode 1), triangles (mode 2) filled with their vertices' mean colour.
    struct TVertex {
        QPointF point;
        QColor color;
    };
    void GradientFill(const QList<TVertex> &vertices, const QList<QList<uint32_t>> &shapes,
                      uint32_t mode);

    // Clipping; combine modes as RGN_AND 1, RGN_OR 2, RGN_XOR 3, RGN_DIFF 4, RGN_COPY 5.
    void IntersectClipRect(const QRectF &logical);
    void ExcludeClipRect(const QRectF &logical);
    void OffsetClip(QPointF logicalOffset);
    void SelectClipRegion(const QList<QRectF> &deviceRects, int mode);
    void ResetClip();
    void FillRegion(const QList<QRectF> &deviceRects, const TGdiBrush &brush);
    void FrameRegion(const QList<QRectF> &deviceRects, const TGdiBrush &brush, QSizeF logicalSize);

    // Text at a logical reference point. `opaqueRect`/`clipRect` in logical units when
    // given; `dx` the logical advance of each character, or empty, and `dy` with
    // ETO_PDY how far up each moves the next. With `glyphIndices`
    // (ETO_GLYPH_INDEX) each code unit of `text` is a glyph of the font drawn, as GDI
    // takes it: where the face asked for is missing, of the one standing in for it.
    void TextOut(QPointF reference, const QString &text, const std::optional<QRectF> &opaqueRect,
                 const std::optional<QRectF> &clipRect, const QList<double> &dx,
                 bool glyphIndices = false, const QList<double> &dy = {});

    // A bitmap from `source` (pixels of `image`) into a logical rectangle with a ternary
    // raster operation; a null image with a pattern-only operation paints the brush.
    // The image is taken over, so that inverting it needs no copy.
    void DrawBitmap(const QRectF &destination, QImage image, const QRectF &source, uint32_t rop);
    void AlphaBlend(const QRectF &destination, QImage image, const QRectF &source,
                    int constantAlpha);

private:
    QTransform PageToTarget() const;
    QTransform LogicalToTarget() const;
    double DeviceScale() const;
    void Paint(const QPainterPath &logical, bool fill, bool stroke);
    void PaintTarget(const QPainterPath &target, bool fill, bool stroke);
    // The painter's composition for the mix mode; none for R2_NOP, which draws nothing.
    std::optional<QPainter::CompositionMode> Mix() const;
    // Charges `work` done outside the painter when it fits the budget; otherwise spends
    // the budget and returns false.
    bool Spend(int64_t work) { return budget_.Spend(work); }
    // What one fill of a shape costs, in the mode it is drawn in: antialiased while
    // that costs at most AntialiasLimit.
    struct TPrice {
        int64_t cost = 0;
        bool antialiased = true;
    };
    TPrice FillPrice(const QPainterPath &target) const;
    // Fills with the brush, antialiased while cheap, if the budget allows.
    void FillShape(const QPainterPath &target, const TGdiBrush &brush);
    void StrokeShape(const QPainterPath &target, const QPen &pen);
    // Text in three steps: the font the logical font becomes at the target's scale (none
    // when too small or too large to draw), where the characters go for the alignment,
    // and the drawing with its background.
    struct TTextRun {
        std::optional<QRawFont> glyphFont; // set when the text holds glyph indices
        // The runs of characters by the face that draws them, with their widths when drawn
        // without advances (characters).
        std::vector<TTypesetter::TSpan> spans;
        QList<double> spanWidths;
        QList<double> advances; // target pixels along the baseline
        QList<double> rises;    // target pixels up from it (ETO_PDY), or empty
        double width = 0;
        bool useDx = false;
        QPointF start; // the first character's origin from the reference point
        double ascent = 0;
        double height = 0;
        double angle = 0; // degrees the logical x axis turns on the target (world transform)
    };
    // The fonts are the typesetter's, made once a playing; null when the budget is spent.
    const QFont *ChooseFont(double scaleY);
    std::optional<TTextRun> LayOutText(const QFont *font, const QString &text,
                                       const QList<double> &dx, double scaleX, bool glyphIndices);
    // The work of drawing the glyphs of `text` in `font` (glyph indices of `glyphFont`
    // when given), past what is left of the budget when that cannot be paid.
    int64_t GlyphsCost(const QFont &font, const QString &text,
                       const std::optional<QRawFont> &glyphFont);
    void DrawTextRun(QPointF at, const QString &text, const QFont &font, const TTextRun &run,
                     bool background);
    // The work of drawing the `visible` source pixels of a bitmap through `sourceToTarget`.
    int64_t ImageCost(const QTransform &sourceToTarget, const QRectF &visible) const;
    // Frees a slot of the object table, giving back what its object kept; places an
    // object in it, charged to the bytes a playing may keep (false when refused).
    void Forget(TGdiObject &slot);
    bool Place(TGdiObject &slot, TGdiObject object);
    // Whether the open path may take `elements` more.
    bool PathRoom(int elements) const;
    // A figure in logical units that starts at the current position: it extends the open
    // path, or is stroked when no path is open.
    void StrokeFromCurrent(const QPainterPath &logical);
    QRectF Reach() const;
    QPainterPath Tame(const QPainterPath &target) const;
    QRectF VisibleSource(const QTransform &sourceToTarget, const QRectF &source) const;
    void FillTarget(const TPrice &price, const QPainterPath &target, const TGdiBrush &brush);
    QPen TargetPen() const;
    // The brush with a palette-index colour looked up in the selected palette.
    TGdiBrush Realised(TGdiBrush brush) const;
    std::shared_ptr<QList<QRgb>> PaletteAt(std::optional<uint32_t> index) const;
    // Sets the painter's clip for one operation and charges the operation; the clip is
    // rasterised again only when it changed. False, with nothing set, when unpaid.
    bool ApplyClip(const QPainterPath *extra = nullptr);
    void CombineClip(const QPainterPath &targetArea, int mode);
    // `outline`: the merged outline (for clipping and framing) rather than a shape to fill.
    QPainterPath RegionPath(const QList<QRectF> &deviceRects, bool outline) const;
    QPainterPath ArcPath(ArcKind kind, const QRectF &box, QPointF start, QPointF end) const;

    // Every painter call goes through the canvas, and every costly shape is built by the
    // geometry, both paid from the budget; the geometry is mutable so that const
    // helpers may cut shapes, paid for all the same.
    TWorkBudget budget_;
    TPaintCanvas canvas_;
    mutable TGeometry geometry_;
    // Every font goes through the typesetter, which takes its cost from the budget too.
    TTypesetter typesetter_{budget_};
    QRectF target_;
    Mapping mapping_;
    QTransform deviceToTarget_;
    double pixelsPerMmX_ = 96 / 25.4;
    double pixelsPerMmY_ = 96 / 25.4;
    TDcState state_;
    std::vector<TDcState> saved_;
    std::vector<TGdiObject> objects_;
    // Slots below fresh_ that were freed, lowest first; entries for slots that were
    // filled again since are dropped when they come up. Slots from fresh_ on were never
    // handed out. Each record pushes at most one entry, so the table costs O(log n) a record.
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> freed_;
    uint32_t fresh_ = 0;
    int64_t playedPoints_ = 0;
    bool clipApplied_ = false; // the painter holds state_.clip alone, as appliedClip_
    std::optional<QPainterPath> appliedClip_;
    bool pathOpen_ = false;
    QPainterPath path_; // target coordinates
    bool pathHasPoint_ = false;
    bool readsDestination_ = false;
};
