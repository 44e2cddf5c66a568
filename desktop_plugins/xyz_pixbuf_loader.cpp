// GdkPixbuf's loader module for XYZ files, so GTK programs and GNOME's previews read them
// with the program's codec. GdkPixbuf pushes the file in pieces; they are gathered (never
// beyond the longest file the header's picture can have: a piece that would pass it is
// refused before it is copied) and decoded when the file ends.
// The codec's exceptions stop at this C boundary as a GError with the program's message.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "exception.h"
#include "xyz_file.h"
#include "xyz_image.h"
#include "zlib_streams.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace {

constexpr qsizetype HeaderBytes = 8;

struct TLoadContext {
    GdkPixbufModuleSizeFunc sizeFunc = nullptr;
    GdkPixbufModulePreparedFunc preparedFunc = nullptr;
    GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
    gpointer userData = nullptr;
    QByteArray bytes;
    int64_t limit = -1;    // known once the header is in
    bool sizeOnly = false; // the host asked for the size alone
    // The first failure: GdkPixbuf still stops the load after a failed piece, and then
    // hears the same failure instead of a second decoding.
    std::exception_ptr failure;
};

// GdkPixbuf's nearest error code for a failure, and the program's text for it.
void SetError(GError **error, const std::exception_ptr &failure)
{
    int code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    try {
        std::rethrow_exception(failure);
    } catch (const EOutOfMemory &) {
        code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    } catch (const EImageTooLarge &) {
        code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    } catch (const std::bad_alloc &) {
        code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    } catch (...) {
    }
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, XyzFile::Message(failure).constData());
}

// An opaque RGB pixbuf of the indexed picture.
GdkPixbuf *ToPixbuf(const QImage &indexed)
{
    const int width = indexed.width();
    const int height = indexed.height();
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!pixbuf)
        throw ENoRoomForImage(width, height);
    const QList<QRgb> table = indexed.colorTable();
    guchar palette[256][3] = {};
    for (qsizetype i = 0; i < std::min<qsizetype>(table.size(), 256); ++i) {
        palette[i][0] = guchar(qRed(table[i]));
        palette[i][1] = guchar(qGreen(table[i]));
        palette[i][2] = guchar(qBlue(table[i]));
    }
    guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y) {
        const uchar *source = indexed.constScanLine(y);
        guchar *row = pixels + qsizetype(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guchar *colour = palette[source[x]];
            row[3 * x] = colour[0];
            row[3 * x + 1] = colour[1];
            row[3 * x + 2] = colour[2];
        }
    }
    return pixbuf;
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError **error)
{
    try {
        auto *context = new TLoadContext;
        context->sizeFunc = sizeFunc;
        context->preparedFunc = preparedFunc;
        context->updatedFunc = updatedFunc;
        context->userData = userData;
        return context;
    } catch (...) {
        SetError(error, std::current_exception());
        return nullptr;
    }
}

gboolean LoadIncrement(gpointer data, const guchar *buffer, guint size, GError **error)
{
    auto *context = static_cast<TLoadContext *>(data);
    if (context->sizeOnly)
        return TRUE;
    if (context->failure) {
        SetError(error, context->failure);
        return FALSE;
    }
    try {
        const char *piece = reinterpret_cast<const char *>(buffer);
        qsizetype count = qsizetype(size);
        if (context->limit < 0) {
            // Only as much of the piece as completes the header: the header alone tells a
            // foreign or oversized file, and the size the host may want before anything
            // else.
            const qsizetype head = std::min(count, HeaderBytes - context->bytes.size());
            context->bytes.append(piece, head);
            piece += head;
            count -= head;
            if (context->bytes.size() < HeaderBytes)
                return TRUE;
            const QSize picture = XyzFile::CheckHeader(context->bytes);
            context->limit = XyzFile::MaxFileBytes(picture);
            int width = picture.width();
            int height = picture.height();
            if (width > 0 && height > 0 && context->sizeFunc) {
                context->sizeFunc(&width, &height, context->userData);
                if (width == 0 || height == 0) {
                    context->sizeOnly = true;
                    context->bytes = QByteArray();
                    return TRUE;
                }
            }
        }
        // Refused before it is copied: a host may hand over a whole file at once.
        if (count > context->limit - context->bytes.size())
            throw EXYZFileSizeError();
        context->bytes.append(piece, count);
        return TRUE;
    } catch (...) {
        context->failure = std::current_exception();
        context->bytes = QByteArray();
        SetError(error, context->failure);
        return FALSE;
    }
}

gboolean StopLoad(gpointer data, GError **error)
{
    std::unique_ptr<TLoadContext> context(static_cast<TLoadContext *>(data));
    if (context->sizeOnly)
        return TRUE;
    if (context->failure) {
        SetError(error, context->failure);
        return FALSE;
    }
    try {
        const QImage indexed = XyzFile::Decode(std::exchange(context->bytes, QByteArray()));
        GdkPixbuf *pixbuf = ToPixbuf(indexed);
        if (context->preparedFunc)
            context->preparedFunc(pixbuf, nullptr, context->userData);
        if (context->updatedFunc)
            context->updatedFunc(pixbuf, 0, 0, indexed.width(), indexed.height(),
                                 context->userData);
        g_object_unref(pixbuf);
        return TRUE;
    } catch (...) {
        SetError(error, std::current_exception());
        return FALSE;
    }
}

} // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module)
{
    module->begin_load = BeginLoad;
    module->stop_load = StopLoad;
    module->load_increment = LoadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info)
{
    static GdkPixbufModulePattern signature[] = {
        {const_cast<gchar *>("XYZ1"), const_cast<gchar *>("    "), 100},
        {nullptr, nullptr, 0},
    };
    static const gchar *mimeTypes[] = {"image/x-quillane-xyz", nullptr};
    static const gchar *extensions[] = {"xyz", nullptr};
    info->name = const_cast<gchar *>("xyz");
    info->signature = signature;
    info->description = const_cast<gchar *>("XYZ (256-colour Maker image)");
    info->mime_types = const_cast<gchar **>(mimeTypes);
    info->extensions = const_cast<gchar **>(extensions);
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar *>("GPL");
}

} // extern "C"
