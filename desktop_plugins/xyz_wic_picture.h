#pragma once

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <functional>

// What the Windows Imaging Component decoder does that needs no Windows: reading the file
// from the host's stream within the program's limits, decoding it with the program's
// codec, and copying a rectangle of pixels into the host's buffer. Built and fuzzed on
// Linux as well; the DLL only wraps these in COM objects. Results are HRESULTs, so each
// failure the host sees is decided (and tested) here; nothing here throws.
namespace XyzWic {

// The HRESULTs used, as winerror.h gives them (the DLL checks each against its macro).
namespace Result {
inline constexpr int32_t Ok = 0;
inline constexpr int32_t InvalidArgument = int32_t(0x80070057);    // E_INVALIDARG
inline constexpr int32_t OutOfMemory = int32_t(0x8007000E);        // E_OUTOFMEMORY
inline constexpr int32_t BadImage = int32_t(0x88982F60);           // WINCODEC_ERR_BADIMAGE
inline constexpr int32_t BadHeader = int32_t(0x88982F61);          // WINCODEC_ERR_BADHEADER
inline constexpr int32_t StreamRead = int32_t(0x88982F72);         // WINCODEC_ERR_STREAMREAD
inline constexpr int32_t SizeOutOfRange = int32_t(0x88982F51);     // ..._IMAGESIZEOUTOFRANGE
inline constexpr int32_t InsufficientBuffer = int32_t(0x88982F8C); // ..._INSUFFICIENTBUFFER
} // namespace Result

// One read from the host's stream: at most `count` bytes into `into`. Returns the bytes
// read, 0 at the end of the stream, or -1 when the stream failed.
using TRead = std::function<int64_t(char *into, int64_t count)>;

// The pieces the stream is read in (a copy through a block of this size).
inline constexpr int64_t ReadPiece = int64_t(64) << 10;

struct TLoaded {
    int32_t result = Result::Ok;
    // Format_Indexed8 with its 256 opaque colours, when `result` is Ok.
    QImage picture;
    // The program's text for a failure (its error report's), empty on success.
    QByteArray message;
};

// Reads one XYZ file from the stream's position to its end and decodes it as the program
// does. `remaining` is what the stream says is left (-1 when it does not say); it only
// sizes the first block, so a stream that lies costs no more than one that tells. Never
// asks for or holds more than XyzFile::MaxFileBytes of the header's picture plus one
// byte: the header is read and checked alone first. Failures: StreamRead (the stream
// failed, the program's read-error text), BadHeader (not "XYZ1", shorter than a header,
// or a picture without pixels), SizeOutOfRange (past the program's pixel limit),
// OutOfMemory, BadImage (anything else the codec refuses, and a file longer than the
// limit).
TLoaded Load(const TRead &read, int64_t remaining);

// The header alone, for QueryCapability: Ok when the program would try to decode the file
// (its header names a picture with pixels within the limit), otherwise what Load would
// fail with. Reads at most 8 bytes.
int32_t Probe(const TRead &read);

struct TRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Copies `rect` of the indexed picture (all of it when null), one byte a pixel, each row
// at `stride` bytes from the last, writing only each row's first rect->width bytes.
// InvalidArgument for a null buffer, a rectangle not inside the picture or a stride
// shorter than a row; InsufficientBuffer when the rows do not fit in `bufferSize` (the
// last row needs no stride's padding). An empty rectangle copies nothing.
int32_t CopyPixels(const QImage &picture, const TRect *rect, uint32_t stride, uint32_t bufferSize,
                   uint8_t *buffer);

} // namespace XyzWic
