#include "formats.h"

#include "picture.h"
#include "png_object.h"

void RegisterStartupFormats()
{
    TPicture::RegisterFileFormat(QStringLiteral("PNG"), QStringLiteral("Portable Network Graphics"),
                                 TPNGObject::Class);
}

void UnregisterStartupFormats()
{
    TPicture::UnregisterGraphicClass(TPNGObject::Class);
}
