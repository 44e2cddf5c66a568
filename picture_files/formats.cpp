#include "formats.h"

#include "picture.h"
#include "png_object.h"
#include "xyz_image.h"

void RegisterStartupFormats()
{
    TPicture::RegisterFileFormat(QStringLiteral("PNG"), QStringLiteral("Portable Network Graphics"),
                                 TPNGObject::Class);
    // JPEG ("jpeg", then "jpg") comes here, between PNG and XYZ.
    TPicture::RegisterFileFormat(QStringLiteral("XYZ"), QStringLiteral("ASCII XYZ image format"),
                                 TXYZImage::Class);
}

void UnregisterStartupFormats()
{
    TPicture::UnregisterGraphicClass(TXYZImage::Class);
    TPicture::UnregisterGraphicClass(TPNGObject::Class);
}
