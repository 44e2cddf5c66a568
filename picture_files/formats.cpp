/*
 * Registers the additional graphic classes with TPicture under their file extensions and
 * descriptions, and unregisters them in reverse order.
 */
#include "formats.h"

#include "jpeg_image.h"
#include "picture.h"
#include "png_object.h"
#include "xyz_image.h"

void RegisterStartupFormats()
{
    TPicture::RegisterFileFormat(QStringLiteral("PNG"), QStringLiteral("Portable Network Graphics"),
                                 TPNGObject::Class);
    TPicture::RegisterFileFormat(QStringLiteral("jpeg"), QStringLiteral("JPEG-Grafikdatei"),
                                 TJPEGImage::Class);
    // Both JPEG extensions share one class, so four registrations are matched by three removals.
    TPicture::RegisterFileFormat(QStringLiteral("jpg"), QStringLiteral("JPEG-Grafikdatei"),
                                 TJPEGImage::Class);
    TPicture::RegisterFileFormat(QStringLiteral("XYZ"), QStringLiteral("XYZ image format"),
                                 TXYZImage::Class);
}

void UnregisterStartupFormats()
{
    TPicture::UnregisterGraphicClass(TXYZImage::Class);
    TPicture::UnregisterGraphicClass(TJPEGImage::Class);
    TPicture::UnregisterGraphicClass(TPNGObject::Class);
}
