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
    TBytes &u8(uint8_t v) { data_.append(char(v)); return *this; }
    TBytes &u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    TBytes &i16(int16_t v) { return u16(uint16_t(v)); }
    TBytes &u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    TBytes &i32(int32_t v) { return u32(uint32_t(v)); }
    TBytes &bytes(const QByteArray &b) { data_.append(b); return *this; }
    TBytes &pad(int multiple) { while (data_.size() % multiple) u8(0); return *this; }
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
    explicit TEmfBuilder(QRect frame, int pixelsPerMm = 10) : frame_(frame), ppmm_(pixelsPerMm) {}

    TEmfBuilder &record(uint32_t type, const TBytes &params)
    {
        TBytes r;
        r.u32(type).u32(uint32_t(8 + params.size())).bytes(params.data());
        records_.append(r.data());
        ++count_;
        return *this;
    }
    TEmfBuilder &raw(const QByteArray &bytes) { records_.append(bytes); ++count_; return *this; }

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
        h.i32(1000 * ppmm_).i32(1000 * ppmm_).i32(1000).i32(1000);
        return h.data() + body;
    }

private:
    QRect frame_;
    int ppmm_;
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
    TWmfBuilder &raw(const QByteArray &bytes) { records_.append(bytes); return *this; }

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
        p.u16(1).u16(9).u16(0x300).u32(uint32_t((18 + body.size()) / 2)).u16(objects).u32(64).u16(0);
        return p.data() + body;
    }

private:
    QRect box_;
    uint16_t inch_;
    QByteArray records_;
};
