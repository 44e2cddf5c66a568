#pragma once

// Small metafiles written byte by byte, for the tests and the fuzzers' seeds.

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>

#include <cstdint>
#include <initializer_list>

class TBytes {
public:
    TBytes &u8(uint8_t v)
    {
        data_.append(char(v));
        return *this;
    }
    TBytes &u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    TBytes &i16(int16_t v) { return u16(uint16_t(v)); }
    TBytes &u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    TBytes &i32(int32_t v) { return u32(uint32_t(v)); }
    TBytes &bytes(const QByteArray &b)
    {
        data_.append(b);
        return *this;
    }
    TBytes &pad(int multiple)
    {
        while (data_.size() % multiple)
            u8(0);
        return *this;
    }
    const QByteArray &data() const { return data_; }
    qsizetype size() const { return data_.size(); }

private:
    QByteArray data_;
};

// A BITMAPINFOHEADER and 24-bit bits of a bottom-up DIB; `rows` lists the colours
// (0xRRGGBB) top row first.
struct TTestDib {
    QByteArray info;
    QByteArray bits;

    static TTestDib Make(const QList<QList<uint32_t>> &rows)
    {
        const int h = int(rows.size()), w = int(rows[0].size());
        TBytes info;
        info.u32(40).i32(w).i32(h).u16(1).u16(24).u32(0).u32(0).i32(0).i32(0).u32(0).u32(0);
        TBytes bits;
        for (int y = h - 1; y >= 0; --y) {
            for (uint32_t c : rows[y])
                bits.u8(c & 0xFF).u8((c >> 8) & 0xFF).u8((c >> 16) & 0xFF);
            bits.pad(4);
        }
        return {info.data(), bits.data()};
    }
};

// Enhanced metafile: records are appended, Finish() puts the header first and EOF last.
class TEmfBuilder {
public:
    // frame in 0.01 mm; the reference device has `pixelsPerMm` pixels per millimetre.
    explicit TEmfBuilder(QRect frame, int pixelsPerMm = 10)
        : frame_(frame), devicePixels_(1000 * pixelsPerMm, 1000 * pixelsPerMm),
          deviceMm_(1000, 1000)
    {}
    // A reference device as a real one states it (a printer's page in pixels and in mm).
    TEmfBuilder(QRect frame, QSize devicePixels, QSize deviceMillimetres)
        : frame_(frame), devicePixels_(devicePixels), deviceMm_(deviceMillimetres)
    {}

    TEmfBuilder &record(uint32_t type, const TBytes &params)
    {
        TBytes r;
        r.u32(type).u32(uint32_t(8 + params.size())).bytes(params.data());
        records_.append(r.data());
        ++count_;
        return *this;
    }
    TEmfBuilder &raw(const QByteArray &bytes)
    {
        records_.append(bytes);
        ++count_;
        return *this;
    }

    QByteArray Finish(bool withEof = true) const
    {
        QByteArray body = records_;
        if (withEof) {
            TBytes eof;
            eof.u32(14).u32(20).u32(0).u32(16).u32(20);
            body.append(eof.data());
        }
        TBytes h;
        h.u32(1).u32(88);
        h.i32(0).i32(0).i32(100).i32(100); // bounds
        h.i32(frame_.left()).i32(frame_.top()).i32(frame_.right()).i32(frame_.bottom());
        h.u32(0x464D4520).u32(0x10000).u32(uint32_t(88 + body.size())).u32(count_ + 2);
        h.u16(8).u16(0).u32(0).u32(0).u32(0);
        h.i32(devicePixels_.width()).i32(devicePixels_.height());
        h.i32(deviceMm_.width()).i32(deviceMm_.height());
        return h.data() + body;
    }

private:
    QRect frame_;
    QSize devicePixels_;
    QSize deviceMm_;
    QByteArray records_;
    uint32_t count_ = 0;
};

// Placeable Windows metafile.
class TWmfBuilder {
public:
    TWmfBuilder(QRect box, uint16_t unitsPerInch) : box_(box), inch_(unitsPerInch) {}

    // Parameters as 16-bit words, in the order the record stores them.
    TWmfBuilder &record(uint16_t function, const TBytes &params)
    {
        TBytes r;
        TBytes p = params;
        p.pad(2);
        r.u32(uint32_t(3 + p.size() / 2)).u16(function).bytes(p.data());
        records_.append(r.data());
        return *this;
    }
    TWmfBuilder &words(uint16_t function, std::initializer_list<int> values)
    {
        TBytes p;
        for (int v : values)
            p.i16(int16_t(v));
        return record(function, p);
    }
    TWmfBuilder &raw(const QByteArray &bytes)
    {
        records_.append(bytes);
        return *this;
    }

    QByteArray Finish(bool withEof = true, uint16_t objects = 8) const
    {
        QByteArray body = records_;
        if (withEof)
            body.append(QByteArray("\x03\x00\x00\x00\x00\x00", 6));
        TBytes p;
        p.u32(0x9AC6CDD7).u16(0).i16(int16_t(box_.left())).i16(int16_t(box_.top()));
        p.i16(int16_t(box_.right())).i16(int16_t(box_.bottom())).u16(inch_).u32(0);
        uint16_t checksum = 0;
        for (int i = 0; i < 10; ++i)
            checksum ^= uint16_t(uint8_t(p.data()[2 * i]) | (uint8_t(p.data()[2 * i + 1]) << 8));
        p.u16(checksum);
        p.u16(1)
            .u16(9)
            .u16(0x300)
            .u32(uint32_t((18 + body.size()) / 2))
            .u16(objects)
            .u32(64)
            .u16(0);
        return p.data() + body;
    }

private:
    QRect box_;
    uint16_t inch_;
    QByteArray records_;
};

// ---- Scenes shared by the tests and the fuzzers' seeds ------------------------------------

namespace MetafileScenes {

constexpr uint32_t Red = 0x0000FF, Blue = 0xFF0000, Green = 0x00FF00; // COLORREF order
constexpr uint32_t SrcCopy = 0x00CC0020;
inline const QList<QList<uint32_t>> Dib2x2 = {{0xFFFF00, 0x00FFFF}, {0xFF00FF, 0xFFFFFF}};

inline TBytes Wide(const QString &text, int chars)
{
    TBytes b;
    for (int i = 0; i < chars; ++i)
        b.u16(i < text.size() ? text[i].unicode() : 0);
    return b;
}

inline TBytes Rect(int l, int t, int r, int b)
{
    TBytes p;
    p.i32(l).i32(t).i32(r).i32(b);
    return p;
}

// In device pixels (MM_TEXT): a red rectangle (5,5)-(35,25), a blue ellipse (45,5)-(95,35),
// a green line 3 pixels wide along y = 40, "WW" 20 pixels high at (5,50) and a 2 x 2 bitmap
// stretched onto (60,50)-(90,76). Own size 100 x 80.
inline QByteArray EmfScene()
{
    TEmfBuilder emf(QRect(QPoint(0, 0), QPoint(1000, 800)));
    emf.record(39, TBytes().u32(1).u32(0).u32(Red).u32(0));
    emf.record(37, TBytes().u32(1));
    emf.record(37, TBytes().u32(0x80000008)); // NULL_PEN
    emf.record(43, Rect(5, 5, 35, 25));
    emf.record(39, TBytes().u32(2).u32(0).u32(Blue).u32(0));
    emf.record(37, TBytes().u32(2));
    emf.record(42, Rect(45, 5, 95, 35));
    emf.record(38, TBytes().u32(3).u32(0).i32(3).i32(0).u32(Green));
    emf.record(37, TBytes().u32(3));
    emf.record(27, TBytes().i32(5).i32(40));
    emf.record(54, TBytes().i32(95).i32(40));
    TBytes font;
    font.u32(4).i32(-20).i32(0).i32(0).i32(0).i32(700).u8(0).u8(0).u8(0).u8(0).u32(0);
    font.bytes(Wide("DejaVu Sans", 32).data());
    emf.record(82, font);
    emf.record(37, TBytes().u32(4));
    emf.record(24, TBytes().u32(0));
    emf.record(18, TBytes().u32(1)); // TRANSPARENT
    TBytes text;
    text.bytes(Rect(0, 0, 0, 0).data()).u32(1).u32(0).u32(0);
    text.i32(5).i32(50).u32(2).u32(76).u32(0).bytes(Rect(0, 0, 0, 0).data()).u32(0);
    text.bytes(Wide("WW", 2).data());
    emf.record(84, text);
    const TTestDib dib = TTestDib::Make(Dib2x2);
    TBytes blit;
    blit.bytes(Rect(60, 50, 90, 76).data()).i32(60).i32(50).i32(0).i32(0).i32(2).i32(2);
    blit.u32(80)
        .u32(40)
        .u32(120)
        .u32(uint32_t(dib.bits.size()))
        .u32(0)
        .u32(SrcCopy)
        .i32(30)
        .i32(26);
    blit.bytes(dib.info).bytes(dib.bits);
    emf.record(81, blit);
    return emf.Finish();
}

// The same scene as a placeable WMF in twips (15 to a pixel at 96 dpi).
inline QByteArray WmfScene()
{
    TWmfBuilder wmf(QRect(QPoint(0, 0), QPoint(1500, 1200)), 1440);
    wmf.words(0x020B, {0, 0});       // SETWINDOWORG y, x
    wmf.words(0x020C, {1200, 1500}); // SETWINDOWEXT y, x
    wmf.record(0x02FC, TBytes().u16(0).u32(Red).u16(0));
    wmf.words(0x012D, {0});
    wmf.record(0x02FA, TBytes().u16(5).i16(0).i16(0).u32(0)); // null pen, slot 1
    wmf.words(0x012D, {1});
    wmf.words(0x041B, {25 * 15, 35 * 15, 5 * 15, 5 * 15});
    wmf.record(0x02FC, TBytes().u16(0).u32(Blue).u16(0)); // slot 2
    wmf.words(0x012D, {2});
    wmf.words(0x0418, {35 * 15, 95 * 15, 5 * 15, 45 * 15});
    wmf.record(0x02FA, TBytes().u16(0).i16(45).i16(0).u32(Green)); // slot 3
    wmf.words(0x012D, {3});
    wmf.words(0x0214, {40 * 15, 5 * 15});
    wmf.words(0x0213, {40 * 15, 95 * 15});
    TBytes font;
    font.i16(-300).i16(0).i16(0).i16(0).i16(700).u8(0).u8(0).u8(0).u8(0).u32(0);
    font.bytes(QByteArray("DejaVu Sans").leftJustified(32, '\0'));
    wmf.record(0x02FB, font); // slot 4
    wmf.words(0x012D, {4});
    wmf.record(0x0209, TBytes().u32(0));
    wmf.words(0x0102, {1});
    wmf.record(0x0521, TBytes().u16(2).bytes("WW").i16(50 * 15).i16(5 * 15));
    const TTestDib dib = TTestDib::Make(Dib2x2);
    TBytes blit;
    blit.u32(SrcCopy).u16(0).i16(2).i16(2).i16(0).i16(0).i16(26 * 15).i16(30 * 15).i16(50 * 15).i16(
        60 * 15);
    blit.bytes(dib.info).bytes(dib.bits);
    wmf.record(0x0F43, blit);
    return wmf.Finish();
}

// A red rectangle over the whole picture, without outline: shows where playing stops.
inline QByteArray EmfCover()
{
    TEmfBuilder emf(QRect(QPoint(0, 0), QPoint(1000, 800)));
    emf.record(39, TBytes().u32(1).u32(0).u32(Red).u32(0));
    emf.record(37, TBytes().u32(1));
    emf.record(37, TBytes().u32(0x80000008));
    emf.record(43, Rect(-10, -10, 110, 90));
    return emf.Finish();
}

inline QByteArray WmfCover()
{
    TWmfBuilder wmf(QRect(QPoint(0, 0), QPoint(100, 80)), 96);
    wmf.record(0x02FC, TBytes().u16(0).u32(Red).u16(0));
    wmf.words(0x012D, {0});
    wmf.record(0x02FA, TBytes().u16(5).i16(0).i16(0).u32(0));
    wmf.words(0x012D, {1});
    wmf.words(0x041B, {90, 110, -10, -10});
    return wmf.Finish();
}

// A 200 x 200 picture exercising the state records; the test reads these points:
// (90,90) green and (110,110) empty: clipped rectangle; (140,90) white: brush restored;
// (45,15) green and (15,45) empty: pie from 0 to 90 degrees; (150,10) green and (110,30)
// empty: filled path (EMF) or poly-polygon hole at (130,20) (WMF); (0..40,130..170):
// blue cross hatch on yellow; (62,132) red: opaque text box; (125,145) green: pattern
// transfer; (165,165) green: world transform (EMF); (185,185) green: anisotropic map
// mode (EMF); (195,5) red: a set pixel; (166,35) red to (194,35) blue: a gradient (EMF);
// (80,185) yellow and (90,195) empty: a bitmap with white keyed out (EMF).
inline QByteArray EmfAllRecords()
{
    TEmfBuilder emf(QRect(QPoint(0, 0), QPoint(2000, 2000)));
    auto select = [&](uint32_t index) { emf.record(37, TBytes().u32(index)); };
    emf.record(33, TBytes());             // SAVEDC
    emf.record(30, Rect(0, 0, 100, 100)); // INTERSECTCLIPRECT
    emf.record(39, TBytes().u32(1).u32(0).u32(Green).u32(0));
    select(1);
    select(0x80000008);
    emf.record(43, Rect(80, 80, 120, 120));
    emf.record(34, TBytes().i32(-1)); // RESTOREDC
    emf.record(43, Rect(130, 80, 150, 100));
    select(1);
    select(0x80000008);
    emf.record(47, TBytes().bytes(Rect(0, 0, 60, 60).data()).i32(60).i32(30).i32(30).i32(0)); // PIE
    emf.record(59, TBytes()); // BEGINPATH
    emf.record(27, TBytes().i32(100).i32(0));
    emf.record(54, TBytes().i32(160).i32(0));
    emf.record(54, TBytes().i32(160).i32(40));
    emf.record(61, TBytes());                                // CLOSEFIGURE
    emf.record(60, TBytes());                                // ENDPATH
    emf.record(62, Rect(0, 0, 0, 0));                        // FILLPATH
    emf.record(39, TBytes().u32(2).u32(2).u32(Blue).u32(4)); // hatched, HS_CROSS
    select(2);
    emf.record(18, TBytes().u32(2));        // OPAQUE
    emf.record(25, TBytes().u32(0x00FFFF)); // yellow background
    emf.record(43, Rect(0, 130, 40, 170));
    emf.record(25, TBytes().u32(Red));
    TBytes text;
    text.bytes(Rect(0, 0, 0, 0).data()).u32(1).u32(0).u32(0);
    text.i32(60).i32(130).u32(0).u32(0).u32(2).bytes(Rect(60, 130, 100, 170).data()).u32(0);
    emf.record(84, text);
    select(1);
    TBytes blit;
    blit.bytes(Rect(0, 0, 0, 0).data()).i32(110).i32(130).i32(30).i32(30).u32(0x00F00021);
    blit.i32(0).i32(0).u32(0x3F800000).u32(0).u32(0).u32(0x3F800000).u32(0).u32(0); // identity
    blit.u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    emf.record(76, blit);
    emf.record(35, TBytes()
                       .u32(0x40000000)
                       .u32(0)
                       .u32(0)
                       .u32(0x40000000)
                       .u32(0x43160000)
                       .u32(0x43160000)); // 2x, +150
    emf.record(43, Rect(0, 0, 10, 10));
    emf.record(36, TBytes().u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(1)); // identity
    emf.record(17, TBytes().u32(8));                                           // MM_ANISOTROPIC
    emf.record(9, TBytes().i32(1000).i32(1000));
    emf.record(11, TBytes().i32(20).i32(20));
    emf.record(12, TBytes().i32(175).i32(175));
    emf.record(43, Rect(0, 0, 1000, 1000));
    emf.record(17, TBytes().u32(1));
    emf.record(12, TBytes().i32(0).i32(0));            // origins stay in MM_TEXT
    emf.record(15, TBytes().i32(195).i32(5).u32(Red)); // SETPIXELV
    // Drawn outside the points the test reads: the remaining shapes and objects.
    emf.record(38, TBytes().u32(3).u32(1).i32(1).i32(0).u32(0)); // dashed pen
    select(3);
    emf.record(45,
               TBytes().bytes(Rect(0, 60, 40, 100).data()).i32(40).i32(80).i32(0).i32(80)); // ARC
    emf.record(46,
               TBytes().bytes(Rect(0, 60, 40, 100).data()).i32(0).i32(80).i32(40).i32(80)); // CHORD
    emf.record(44, TBytes().bytes(Rect(40, 60, 70, 75).data()).i32(8).i32(8)); // ROUNDRECT
    emf.record(85, TBytes()
                       .bytes(Rect(0, 0, 0, 0).data())
                       .u32(4)
                       .i16(0)
                       .i16(110)
                       .i16(10)
                       .i16(100)
                       .i16(20)
                       .i16(120)
                       .i16(30)
                       .i16(110)); // POLYBEZIER16
    emf.record(91, TBytes()
                       .bytes(Rect(0, 0, 0, 0).data())
                       .u32(2)
                       .u32(6)
                       .u32(3)
                       .u32(3)
                       .i16(0)
                       .i16(0)
                       .i16(5)
                       .i16(0)
                       .i16(0)
                       .i16(5)
                       .i16(1)
                       .i16(1)
                       .i16(4)
                       .i16(1)
                       .i16(1)
                       .i16(4)); // POLYPOLYGON16
    emf.record(95, TBytes()
                       .u32(4)
                       .u32(0)
                       .u32(0)
                       .u32(0)
                       .u32(0)
                       .u32(0x10000 | 0x200 | 0x2000)
                       .u32(6)
                       .u32(0)
                       .u32(Blue)
                       .u32(0)
                       .u32(0)); // EXTCREATEPEN
    select(4);
    emf.record(87, TBytes()
                       .bytes(Rect(0, 0, 0, 0).data())
                       .u32(3)
                       .i16(170)
                       .i16(60)
                       .i16(190)
                       .i16(70)
                       .i16(170)
                       .i16(80));                                             // POLYLINE16
    emf.record(57, TBytes().u32(2));                                          // clockwise arcs
    emf.record(41, TBytes().i32(180).i32(110).u32(8).u32(0).u32(0x43340000)); // ANGLEARC
    TBytes region;
    region.u32(32).u32(1).u32(2).u32(32).bytes(Rect(0, 180, 20, 200).data());
    region.bytes(Rect(0, 180, 10, 190).data()).bytes(Rect(10, 190, 20, 200).data());
    emf.record(71, TBytes()
                       .bytes(Rect(0, 0, 0, 0).data())
                       .u32(uint32_t(region.size()))
                       .u32(1)
                       .bytes(region.data())); // FILLRGN
    emf.record(
        75, TBytes().u32(uint32_t(region.size())).u32(4).bytes(region.data())); // EXTSELECTCLIPRGN,
                                                                                // DIFF
    emf.record(75, TBytes().u32(0).u32(5)); // back to no clipping
    const TTestDib dib = TTestDib::Make(Dib2x2);
    emf.record(94, TBytes()
                       .u32(5)
                       .u32(0)
                       .u32(32)
                       .u32(40)
                       .u32(72)
                       .u32(uint32_t(dib.bits.size()))
                       .bytes(dib.info)
                       .bytes(dib.bits)); // CREATEDIBPATTERNBRUSHPT
    select(5);
    emf.record(43, Rect(25, 180, 45, 200));
    TBytes alpha;
    alpha.bytes(Rect(0, 0, 0, 0).data()).i32(50).i32(180).i32(20).i32(20).u32(0x00800000);
    alpha.i32(0).i32(0).u32(0x3F800000).u32(0).u32(0).u32(0x3F800000).u32(0).u32(0);
    alpha.u32(0).u32(0).u32(108).u32(40).u32(148).u32(uint32_t(dib.bits.size())).i32(2).i32(2);
    alpha.bytes(dib.info).bytes(dib.bits);
    emf.record(114, alpha); // ALPHABLEND, half
    emf.record(70, TBytes().u32(8).bytes(QByteArray("EMF+\x01\x40\x00\x00", 8))); // an EMF+ comment
    TBytes small;
    small.i32(60).i32(185).u32(2).u32(0x100 | 0x200).u32(1).u32(0).u32(0).bytes("Hi").pad(4);
    emf.record(108, small);             // SMALLTEXTOUT
    emf.record(12345, TBytes().u32(7)); // unknown
    TBytes gradient;                    // red to blue, left to right
    gradient.bytes(Rect(165, 20, 195, 50).data()).u32(2).u32(1).u32(0);
    gradient.i32(165).i32(20).u16(0xFF00).u16(0).u16(0).u16(0);
    gradient.i32(195).i32(50).u16(0).u16(0).u16(0xFF00).u16(0);
    gradient.u32(0).u32(1);
    emf.record(118, gradient); // GRADIENTFILL
    TBytes keyed;              // white keyed out
    keyed.bytes(Rect(0, 0, 0, 0).data()).i32(75).i32(180).i32(20).i32(20).u32(0xFFFFFF);
    keyed.i32(0).i32(0).u32(0x3F800000).u32(0).u32(0).u32(0x3F800000).u32(0).u32(0);
    keyed.u32(0).u32(0).u32(108).u32(40).u32(148).u32(uint32_t(dib.bits.size())).i32(2).i32(2);
    keyed.bytes(dib.info).bytes(dib.bits);
    emf.record(116, keyed); // TRANSPARENTBLT
    emf.record(92, TBytes()
                       .bytes(Rect(0, 0, 0, 0).data())
                       .u32(5)
                       .i16(60)
                       .i16(100)
                       .i16(75)
                       .i16(100)
                       .i16(60)
                       .i16(110)
                       .i16(70)
                       .i16(120)
                       .i16(75)
                       .i16(110)
                       .u8(6)
                       .u8(2)
                       .u8(4)
                       .u8(4)
                       .u8(4 | 1)
                       .pad(4));     // POLYDRAW16
    emf.record(58, TBytes().u32(4)); // SETMITERLIMIT
    emf.record(59, TBytes());
    emf.record(27, TBytes().i32(62).i32(140));
    emf.record(54, TBytes().i32(70).i32(150));
    emf.record(60, TBytes());
    emf.record(66, Rect(0, 0, 0, 0)); // WIDENPATH
    emf.record(64, Rect(0, 0, 0, 0)); // STROKEPATH
    return emf.Finish();
}

inline QByteArray WmfAllRecords()
{
    TWmfBuilder wmf(QRect(QPoint(0, 0), QPoint(200, 200)), 96);
    wmf.words(0x001E, {});                                 // SAVEDC
    wmf.words(0x0416, {100, 100, 0, 0});                   // INTERSECTCLIPRECT
    wmf.record(0x02FC, TBytes().u16(0).u32(Green).u16(0)); // slot 0
    wmf.words(0x012D, {0});
    wmf.record(0x02FA, TBytes().u16(5).i16(0).i16(0).u32(0)); // slot 1, null pen
    wmf.words(0x012D, {1});
    wmf.words(0x041B, {120, 120, 80, 80});
    wmf.words(0x0127, {-1}); // RESTOREDC
    wmf.words(0x041B, {100, 150, 80, 130});
    wmf.words(0x012D, {0});
    wmf.words(0x012D, {1});
    wmf.words(0x081A, {0, 30, 30, 60, 60, 60, 0, 0}); // PIE
    TBytes polys;
    polys.u16(2).u16(4).u16(4);
    polys.i16(100).i16(0).i16(160).i16(0).i16(160).i16(40).i16(100).i16(40);
    polys.i16(120).i16(10).i16(140).i16(10).i16(140).i16(30).i16(120).i16(30);
    wmf.record(0x0538, polys);
    wmf.record(0x02FC, TBytes().u16(2).u32(Blue).u16(4)); // slot 2, hatched
    wmf.words(0x012D, {2});
    wmf.words(0x0102, {2});
    wmf.record(0x0201, TBytes().u32(0x00FFFF));
    wmf.words(0x041B, {170, 40, 130, 0});
    wmf.record(0x0201, TBytes().u32(Red));
    wmf.record(0x0A32, TBytes().i16(130).i16(60).u16(0).u16(2).i16(60).i16(130).i16(100).i16(170));
    wmf.words(0x012D, {0});
    wmf.record(0x061D, TBytes().u32(0x00F00021).i16(30).i16(30).i16(130).i16(110)); // PATBLT
    wmf.record(0x041F, TBytes().u32(Red).i16(5).i16(195));                          // SETPIXEL
    // Drawn outside the points the test reads.
    wmf.record(0x02FA, TBytes().u16(2).i16(1).i16(0).u32(0)); // slot 3, dotted pen
    wmf.words(0x012D, {3});
    wmf.words(0x0817, {80, 0, 80, 40, 100, 40, 60, 0}); // ARC
    wmf.words(0x0830, {80, 40, 80, 0, 100, 40, 60, 0}); // CHORD
    wmf.words(0x061C, {8, 8, 75, 70, 60, 40});          // ROUNDRECT
    wmf.record(0x0325,
               TBytes().u16(3).i16(170).i16(60).i16(190).i16(70).i16(170).i16(80)); // POLYLINE
    const TTestDib dib = TTestDib::Make(Dib2x2);
    wmf.record(0x0142, TBytes().u16(5).u16(0).bytes(dib.info).bytes(
                           dib.bits)); // DIBCREATEPATTERNBRUSH, slot 4
    wmf.words(0x012D, {4});
    wmf.words(0x041B, {200, 45, 180, 25});
    wmf.record(0x0B41, TBytes()
                           .u32(0x00CC0020)
                           .i16(2)
                           .i16(2)
                           .i16(0)
                           .i16(0)
                           .i16(20)
                           .i16(20)
                           .i16(180)
                           .i16(50)
                           .bytes(dib.info)
                           .bytes(dib.bits)); // DIBSTRETCHBLT
    wmf.record(0x0940, TBytes()
                           .u32(0x008800C6)
                           .i16(0)
                           .i16(0)
                           .i16(2)
                           .i16(2)
                           .i16(180)
                           .i16(75)
                           .bytes(dib.info)
                           .bytes(dib.bits)); // DIBBITBLT, SRCAND
    TBytes font;
    font.i16(12).i16(0).i16(900).i16(0).i16(400).u8(1).u8(1).u8(0).u8(0).u32(0);
    font.bytes(QByteArray("Arial").leftJustified(32, '\0'));
    wmf.record(0x02FB, font); // slot 5, rotated, italic, underlined
    wmf.words(0x012D, {5});
    wmf.words(0x012E, {6 | 24}); // centred on the baseline
    wmf.record(0x0521, TBytes().u16(3).bytes("abc").pad(2).i16(190).i16(100));
    wmf.words(0x0410, {1, 1, 1, 1}); // SCALEWINDOWEXT
    wmf.words(0x020F, {0, 0});       // OFFSETWINDOWORG
    wmf.words(0x01F0, {4});          // DELETEOBJECT
    wmf.words(0x0626, {15, 0});      // an escape
    return wmf.Finish();
}

// EMR_STRETCHDIBITS of a 24-bit bitmap (`rows` top first, 0xRRGGBB) onto the device
// rectangle `to` with the raster operation `rop`.
inline TBytes EmfStretchDib(QRect to, const QList<QList<uint32_t>> &rows, uint32_t rop)
{
    const TTestDib dib = TTestDib::Make(rows);
    const int w = int(rows[0].size()), h = int(rows.size());
    TBytes p;
    p.bytes(Rect(to.left(), to.top(), to.right(), to.bottom()).data());
    p.i32(to.left()).i32(to.top()).i32(0).i32(0).i32(w).i32(h);
    p.u32(80).u32(40).u32(120).u32(uint32_t(dib.bits.size())).u32(0).u32(rop);
    p.i32(to.width()).i32(to.height());
    p.bytes(dib.info).bytes(dib.bits);
    return p;
}

// EMR_BITBLT without a source bitmap: an operation of the brush and the destination alone.
inline TBytes EmfPatternBlt(QRect to, uint32_t rop)
{
    TBytes p;
    p.bytes(Rect(to.left(), to.top(), to.right(), to.bottom()).data());
    p.i32(to.left()).i32(to.top()).i32(to.width()).i32(to.height()).u32(rop);
    p.i32(0).i32(0);
    p.u32(0x3F800000).u32(0).u32(0).u32(0x3F800000).u32(0).u32(0); // identity
    p.u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    return p;
}

// A sprite drawn the way programs without alpha draw one: its mask ANDed in (black where
// the sprite is), then its colours ORed (black around it). 100 x 80 pixels; on a white
// bitmap the left half of (10,10)-(90,70) is red and everything else white.
inline QByteArray EmfMaskedSprite()
{
    TEmfBuilder emf(QRect(QPoint(0, 0), QPoint(1000, 800)));
    const QRect sprite(10, 10, 80, 60);
    emf.record(81, EmfStretchDib(sprite, {{0x000000, 0xFFFFFF}}, 0x008800C6)); // SRCAND
    emf.record(81, EmfStretchDib(sprite, {{0xFF0000, 0x000000}}, 0x00EE0086)); // SRCPAINT
    return emf.Finish();
}

} // namespace MetafileScenes
