#pragma once

#include "metafile_canvas.h"
#include "record_reader.h"

#include <QByteArray>
#include <QRect>

class QPainter;

// Enhanced metafiles: recognition, the header, and playing the records.
//
// The picture's own size is its frame rectangle (hundredths of a millimetre) converted
// with the reference device's pixels per millimetre, rounded to whole pixels; its
// physical size is the frame's.
// Limits: at most MaxRecords records, MaxPoints points in one record, MaxSide pixels
// a side. Check raises ERecordMalformed for a file that breaks its framing or holds a
// record whose counts, offsets or sizes do not fit it; Play skips such records.
class TEmfPlayer {
public:
    static constexpr uint32_t MaxRecords = 1u << 20;
    static constexpr uint32_t MaxPoints = 1u << 20;
    static constexpr int MaxSide = 32767;

    struct THeader {
        QRect frame;        // 0.01 mm, inclusive coordinates as stored
        QSize device;       // reference device, pixels
        QSize millimetres;  // reference device, millimetres
        QSizeF inches;      // the frame's extent
        uint32_t bytes = 0; // the records' extent
        uint32_t handles = 0;
        int width = 0;
        int height = 0;
    };

    static bool Recognise(const QByteArray &data);
    // Without `ownSize` the caller sizes the picture: its own size is neither worked out
    // nor checked against MaxSide, and width and height are left 0 for the caller to set.
    static THeader ReadHeader(const QByteArray &data, bool ownSize = true);
    // Returns whether the records combine with what lies beneath (see
    // TMetafileDevice::ReadsDestination).
    static bool Check(const QByteArray &data, const THeader &header);
    // Plays into `target`, the rectangle that the frame maps onto; paints nothing outside it.
    // Returns the work charged (see TMetafileDevice::WorkCharged).
    static int64_t Play(const QByteArray &data, const THeader &header, QPainter &painter,
                        const QRectF &target, TWorkBudget::TStop *stop = nullptr);
};
