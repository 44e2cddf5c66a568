#include "metafile.h"

#include "exception.h"
#include "messages.h"

QUILLANE_DEFINE_GRAPHIC_CLASS(TMetafile, nullptr)

void TMetafile::LoadFromStream(TStream &)
{
    // No player yet: every metafile is refused.
    throw EInvalidGraphic(Messages::InvalidMetafile);
}

void TMetafile::Draw(QPainter &, const QRect &) {}
