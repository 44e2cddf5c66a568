#include "jpeg_image.h"

#include "image_limits.h"
#include "image_memory.h"
#include "messages.h"
#include "stream.h"

#include <QPainter>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

QUILLANE_DEFINE_GRAPHIC_CLASS(TJPEGImage, nullptr)

namespace {

// Progressive files may repeat scans without end, each one a full pass over the
// coefficients; real encoders write at most a few dozen.
constexpr int MaxScans = 1000;
// And each scan costs time in the image's blocks: all scans together may visit this many
// blocks (about a second here), which still leaves the 10 scans of libjpeg's own
// progression for a colour picture at the pixel limit.
constexpr int64_t MaxScanBlocks = int64_t(1) << 25;
// libjpeg's working memory (coefficient buffers of progressive files among it): at most
// this, and never more than 4 bytes a pixel beyond a small allowance, so that it and the
// decoded image stay within 8 bytes a pixel. A file that needs more fails at its first
// drawing with the library's message.
constexpr long MaxLibraryMemory = 512L << 20;
constexpr long LibraryAllowance = 16L << 20;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    volatile int code = 0;
};

void errorExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    err->code = err->pub.msg_code;
    std::longjmp(err->jump, 1);
}

void ignoreMessage(j_common_ptr, int) {}
void ignoreOutput(j_common_ptr) {}

void limitScans(j_common_ptr cinfo)
{
    auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
    const int allowed = d->client_data ? *static_cast<const int *>(d->client_data) : MaxScans;
    if (d->input_scan_number > allowed) {
        auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
        err->pub.msg_code = JERR_OUT_OF_MEMORY;
        errorExit(cinfo);
    }
}

// One decompressor with its error manager; everything the jump may skip lives here,
// outside the frame that calls setjmp.
struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    int allowedScans = MaxScans;

    Decompressor()
    {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = errorExit;
        err.pub.emit_message = ignoreMessage;
        err.pub.output_message = ignoreOutput;
        jpeg_create_decompress(&cinfo);
        cinfo.mem->max_memory_to_use = MaxLibraryMemory;
        progress.progress_monitor = limitScans;
        cinfo.progress = &progress;
        cinfo.client_data = &allowedScans;
    }
    // After the header: the scans and the memory this picture may take.
    void LimitWork()
    {
        int64_t blocks = 0;
        for (int i = 0; i < cinfo.num_components; ++i)
            blocks +=
                int64_t(cinfo.comp_info[i].width_in_blocks) * cinfo.comp_info[i].height_in_blocks;
        allowedScans =
            int(std::clamp<int64_t>(MaxScanBlocks / std::max<int64_t>(blocks, 1), 1, MaxScans));
        const int64_t pixels = int64_t(cinfo.image_width) * cinfo.image_height;
        cinfo.mem->max_memory_to_use =
            long(std::min<int64_t>(MaxLibraryMemory, 4 * pixels + LibraryAllowance));
    }
    // Only after setjmp: an empty source already raises.
    void Open(const QByteArray &data)
    {
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(data.constData()),
                     static_cast<unsigned long>(data.size()));
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

// libjpeg-turbo writes rows straight in Format_RGB32's byte order (0xffRRGGBB in native
// words), so the image it fills is the one drawn: no conversion pass after decoding.
constexpr J_COLOR_SPACE DrawingColourSpace =
    Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;

// Adobe writes CMYK inverted; others plain. Either way black is K at its darkest.
void cmykRowToRgb(const uint8_t *in, QRgb *out, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, in += 4) {
        int c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[x] = qRgb(c * k / 255, m * k / 255, y * k / 255);
    }
}

} // namespace

void TJPEGImage::LoadFromStream(TStream &stream)
{
    const int64_t size = stream.Size() - stream.Position();
    ImageLimits::CheckFileSize(size);
    QByteArray data(std::max<int64_t>(size, 0), Qt::Uninitialized);
    stream.ReadBuffer(data.data(), data.size());

    int width = 0, height = 0;
    {
        Decompressor d;
        if (setjmp(d.err.jump))
            throw EJPEG(d.err.code);
        d.Open(data);
        jpeg_read_header(&d.cinfo, TRUE);
        width = int(d.cinfo.image_width);
        height = int(d.cinfo.image_height);
    }
    ImageLimits::CheckDecodedSize(width, height);
    data_ = std::move(data);
    width_ = width;
    height_ = height;
    image_ = QImage();
    decoded_ = false;
}

void TJPEGImage::Decode()
{
    if (decoded_)
        return;
    decoded_ = true;
    const QByteArray data = std::move(data_);
    data_ = QByteArray();
    if (width_ == 0 || height_ == 0)
        return;

    QImage image = NewImage(width_, height_, QImage::Format_RGB32);
    if (image.isNull())
        throw EOutOfMemory();
    std::vector<uint8_t> cmykRow;
    volatile int rowsDone = 0;
    volatile int code = 0;
    {
        Decompressor d;
        if (setjmp(d.err.jump)) {
            code = d.err.code;
        } else {
            d.Open(data);
            jpeg_read_header(&d.cinfo, TRUE);
            d.LimitWork();
            const bool cmyk =
                d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
            d.cinfo.out_color_space = cmyk ? JCS_CMYK : DrawingColourSpace;
            d.cinfo.dct_method = JDCT_ISLOW;
            jpeg_start_decompress(&d.cinfo);
            if (int(d.cinfo.output_width) != width_ || int(d.cinfo.output_height) != height_) {
                d.err.pub.msg_code = JERR_IMAGE_TOO_BIG;
                errorExit(reinterpret_cast<j_common_ptr>(&d.cinfo));
            }
            if (cmyk)
                cmykRow.resize(size_t(width_) * 4);
            while (d.cinfo.output_scanline < d.cinfo.output_height) {
                const int row = int(d.cinfo.output_scanline);
                JSAMPROW target = cmyk ? cmykRow.data() : image.scanLine(row);
                if (jpeg_read_scanlines(&d.cinfo, &target, 1) != 1)
                    break;
                if (cmyk)
                    cmykRowToRgb(cmykRow.data(), reinterpret_cast<QRgb *>(image.scanLine(row)),
                                 width_, d.cinfo.saw_Adobe_marker);
                rowsDone = row + 1;
            }
            jpeg_finish_decompress(&d.cinfo);
        }
    }
    // The library leaves the padding byte at 0xff; rows the data never reached stay black.
    for (int y = rowsDone; y < height_; ++y)
        std::fill_n(reinterpret_cast<QRgb *>(image.scanLine(y)), width_, qRgb(0, 0, 0));
    image_ = std::move(image);
    if (code != 0)
        throw EJPEG(code);
}

void TJPEGImage::Draw(QPainter &painter, const QRect &rect)
{
    if (!decoded_) {
        try {
            Decode();
        } catch (...) {
            if (!image_.isNull() && !rect.isEmpty())
                painter.drawImage(rect, image_);
            throw;
        }
    }
    if (image_.isNull() || rect.isEmpty())
        return;
    painter.drawImage(rect, image_);
}

void TJPEGImage::SetWidth(int width)
{
    if (width != width_)
        throw EInvalidGraphicOperation();
}

void TJPEGImage::SetHeight(int height)
{
    if (height != height_)
        throw EInvalidGraphicOperation();
}
