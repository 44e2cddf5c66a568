#include "maker_profiles.h"

namespace stage {

QSize ClientSize(MakerProfile profile)
{
    switch (profile) {
    case MakerProfile::Rm2k:
        return QSize(337, 320);
    case MakerProfile::Xp:
        return QSize(657, 560);
    case MakerProfile::Vx:
        return QSize(563, 498);
    }
    return QSize(657, 560);
}

} // namespace stage
