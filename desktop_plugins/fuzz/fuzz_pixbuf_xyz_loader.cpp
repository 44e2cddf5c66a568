// The GdkPixbuf loader's table as GdkPixbufLoader drives it: the file pushed in pieces
// (their size taken from the input's length), then the load stopped whatever happened.
// A pixbuf, when one comes, must have the size the header announced.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" void fill_vtable(GdkPixbufModule *module);

namespace {

struct TSeen {
    int width = -1, height = -1;
    bool prepared = false;
};

void Size(gint *width, gint *height, gpointer data)
{
    auto *seen = static_cast<TSeen *>(data);
    seen->width = *width;
    seen->height = *height;
}

void Prepared(GdkPixbuf *pixbuf, GdkPixbufAnimation *, gpointer data)
{
    auto *seen = static_cast<TSeen *>(data);
    if (seen->prepared || gdk_pixbuf_get_width(pixbuf) != seen->width ||
        gdk_pixbuf_get_height(pixbuf) != seen->height)
        std::abort();
    seen->prepared = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static GdkPixbufModule module = [] {
        GdkPixbufModule m = {};
        fill_vtable(&m);
        return m;
    }();
    TSeen seen;
    GError *error = nullptr;
    gpointer context = module.begin_load(Size, Prepared, nullptr, &seen, &error);
    if (!context)
        std::abort();
    const size_t piece = 1 + size % 4099;
    bool ok = true;
    for (size_t at = 0; ok && at < size; at += piece)
        ok = module.load_increment(context, data + at, guint(std::min(piece, size - at)), &error);
    const bool stopped = module.stop_load(context, ok ? &error : nullptr);
    // A failure always carries its message; a success never leaves one.
    if ((ok && stopped) != (error == nullptr))
        std::abort();
    if (error)
        g_error_free(error);
    return 0;
}
