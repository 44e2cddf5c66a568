#pragma once

#include "metafile_canvas.h"
#include "record_reader.h"

#include <QByteArray>
#include <QRect>

class QPainter;

// Placeable Windows metafiles: the 22-byte placeable header (key 9AC6CDD7, checksum),
// the metafile header, and playing the records.
//
// The picture's own size is the placeable bounding box at ScreenDpi pixels per inch,
// rounded; its physical size is the box over its units per inch. The records' window maps onto the
// whole picture; a metafile that never sets its window is taken to draw in the bounding box's
// units. Limits and failures as for enhanced metafiles: at most MaxRecords records and MaxSide
// pixels a side; Check raises ERecordMalformed, Play skips bad records.
class TWmfPlayer {
public:
    static constexpr uint32_t MaxRecords = 1u << 20;
    static constexpr int MaxSide = 32767;
    static constexpr int ScreenDpi = 96;

    struct THeader {
        QRect box; // left, top, right, bottom in metafile units (right and bottom as stored)
        int unitsPerInch = 0;
        QSizeF inches; // the box's extent
        uint64_t recordsStart = 0;
        uint32_t objects = 0;
        int width = 0;
        int height = 0;
    };

    static bool Recognise(const QByteArray &data);
    // Without `ownSize` the caller sizes the picture: the own size is not checked
    // against MaxSide (Play scales from it, so width and height still hold it).
    static THeader ReadHeader(const QByteArray &data, bool ownSize = true);
    // Returns whether the records combine with what lies beneath (see
    // TMetafileDevice::ReadsDestination).
    static bool Check(const QByteArray &data, const THeader &header);
    // Returns the work charged (see TMetafileDevice::WorkCharged).
    static int64_t Play(const QByteArray &data, const THeader &header, QPainter &painter,
                        const QRectF &target, TWorkBudget::TStop *stop = nullptr);
};
