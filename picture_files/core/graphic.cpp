/*
 * Walks parent links comparing record addresses; a kind inherits from itself.
 */
#include "graphic.h"

bool TGraphicClass::InheritsFrom(const TGraphicClass &other) const
{
    for (const TGraphicClass *c = this; c; c = c->parent)
        if (c == &other)
            return true;
    return false;
}
