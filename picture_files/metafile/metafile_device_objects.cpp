/*
 * Keeps the numbered table of pens, brushes, fonts and palettes, the selections made from it and
 * the stack of saved states, all charged to budget_. Objects enter through StoreObject at a given
 * slot or AddObject at a free one, and both end in Place, which releases the old object's bytes
 * before charging the new one's. Selecting copies a pen, brush or font into state_, so deleting
 * the object later leaves the selection as it was, while a palette is shared and shows later
 * changes to its entries. SaveDC and RestoreDC copy state_ to and from the stack.
 */
#include "metafile_device.h"

#include "metafile_device_detail.h"

#include <algorithm>
#include <cmath>

using namespace DeviceDetail;

namespace {

// What an object keeps beyond its slot: a pattern's pixels, a palette's entries, a
// face name. Shared data counts once, where it was made.
int64_t ObjectBytes(const TGdiObject &object)
{
    int64_t bytes = int64_t(sizeof(TGdiObject));
    if (const auto *brush = std::get_if<TGdiBrush>(&object))
        bytes += brush->pattern.sizeInBytes();
    else if (const auto *palette = std::get_if<TGdiPalette>(&object))
        bytes += palette->entries ? palette->entries->size() * int64_t(sizeof(QRgb)) : 0;
    else if (const auto *font = std::get_if<TGdiFont>(&object))
        bytes += font->face.size() * 2;
    return bytes;
}

// Whether the object's data is held by its slot alone, so that freeing the slot frees it.
bool HeldAlone(const TGdiObject &object)
{
    // A pattern whose pixels a selected brush or a saved state still shares outlives its slot, so
    // its bytes must stay charged.
    if (const auto *brush = std::get_if<TGdiBrush>(&object))
        return brush->pattern.isNull() || brush->pattern.isDetached();
    if (const auto *palette = std::get_if<TGdiPalette>(&object))
        return !palette->entries || palette->entries.use_count() == 1;
    return true;
}

// What a saved state keeps beyond what it shares: its clip's elements.
int64_t StateBytes(const TDcState &state)
{
    return int64_t(sizeof(TDcState)) + (state.clip ? int64_t(state.clip->elementCount()) *
                                                         int64_t(sizeof(QPainterPath::Element) + 8)
                                                   : 0);
}

} // namespace

void TMetafileDevice::Forget(TGdiObject &slot)
{
    // An object still shared elsewhere keeps its charge, although its slot is emptied all the
    // same.
    if (!std::holds_alternative<std::monostate>(slot) && HeldAlone(slot))
        budget_.Release(ObjectBytes(slot));
    slot = std::monostate{};
}

bool TMetafileDevice::Place(TGdiObject &slot, TGdiObject object)
{
    // Freeing first lets a replacement use the bytes of what it replaces. If the budget then
    // refuses the new object, the slot stays empty and the old one is gone.
    Forget(slot);
    if (!budget_.Keep(ObjectBytes(object)))
        return false;
    slot = std::move(object);
    return true;
}

int PaletteIndex(uint32_t value)
{
    // The flag bit marks a palette index in the low 16 bits: 0x01000005 gives 5, while a plain
    // colour gives -1.
    return (value & 0x01000000) ? int(value & 0xFFFF) : -1;
}

const QList<QRgb> &DefaultPalette()
{
    static const QList<QRgb> palette = {
        qRgb(0, 0, 0),          qRgb(0x80, 0, 0),       qRgb(0, 0x80, 0),
        qRgb(0x80, 0x80, 0),    qRgb(0, 0, 0x80),       qRgb(0x80, 0, 0x80),
        qRgb(0, 0x80, 0x80),    qRgb(0xC0, 0xC0, 0xC0), qRgb(0xC0, 0xDC, 0xC0),
        qRgb(0xA6, 0xCA, 0xF0), qRgb(0xFF, 0xFB, 0xF0), qRgb(0xA0, 0xA0, 0xA4),
        qRgb(0x80, 0x80, 0x80), qRgb(0xFF, 0, 0),       qRgb(0, 0xFF, 0),
        qRgb(0xFF, 0xFF, 0),    qRgb(0, 0, 0xFF),       qRgb(0xFF, 0, 0xFF),
        qRgb(0, 0xFF, 0xFF),    qRgb(0xFF, 0xFF, 0xFF),
    };
    return palette;
}

const QList<QRgb> &TMetafileDevice::Palette() const
{
    return state_.palette ? *state_.palette : DefaultPalette();
}

QColor TMetafileDevice::Colour(uint32_t colorRef) const
{
    const int index = PaletteIndex(colorRef);
    if (index < 0)
        return ColorRef(colorRef);
    const QList<QRgb> &palette = Palette();
    // An index past the palette's end takes the default palette's first entry, black.
    return QColor(index < palette.size() ? palette[index] : DefaultPalette()[0]);
}

void TMetafileDevice::SelectPalette(uint32_t index)
{
    const TGdiObject *object = Object(index);
    // The entries are shared, not copied: SetPaletteEntries on the table's object also changes the
    // selected palette and the saved states that hold it.
    if (const auto *palette = object ? std::get_if<TGdiPalette>(object) : nullptr)
        state_.palette = palette->entries;
}

std::shared_ptr<QList<QRgb>> TMetafileDevice::PaletteAt(std::optional<uint32_t> index) const
{
    if (!index)
        return state_.palette; // DEFAULT_PALETTE, null here, cannot be changed
    const TGdiObject *object = Object(*index);
    const auto *palette = object ? std::get_if<TGdiPalette>(object) : nullptr;
    return palette ? palette->entries : nullptr;
}

void TMetafileDevice::SetPaletteEntries(std::optional<uint32_t> index, uint32_t first,
                                        const QList<QRgb> &entries)
{
    const std::shared_ptr<QList<QRgb>> palette = PaletteAt(index);
    if (!palette)
        return;
    // The sum is taken in 64 bits, so a `first` near the top of 32 bits cannot wrap round to entry
    // 0. Entries past the end are dropped: with 16 entries, four written from 14 change only 14
    // and 15.
    for (qsizetype i = 0; i < entries.size() && first + uint64_t(i) < uint64_t(palette->size());
         ++i)
        (*palette)[qsizetype(first + i)] = entries[i];
}

void TMetafileDevice::ResizePalette(std::optional<uint32_t> index, uint32_t size)
{
    const std::shared_ptr<QList<QRgb>> palette = PaletteAt(index);
    // Palettes only shrink here; growing one would add entries the budget was never charged for.
    if (palette && size < uint64_t(palette->size()))
        palette->resize(qsizetype(size));
}

TGdiBrush TMetafileDevice::Realised(TGdiBrush brush) const
{
    // Looks the index up in the palette selected at the time of the call; a brush without an index
    // keeps its own colour.
    if (brush.paletteIndex >= 0)
        brush.color = Colour(0x01000000u | uint32_t(brush.paletteIndex));
    return brush;
}

void TMetafileDevice::SetTableSize(uint32_t slots)
{
    // Empties the table and forgets which slots were used, so it belongs before the first object
    // is stored.
    objects_.assign(std::min(slots, MaxObjects), TGdiObject{});
    freed_ = {};
    fresh_ = 0;
}

void TMetafileDevice::StoreObject(uint32_t index, TGdiObject object)
{
    if (index >= MaxObjects)
        return;
    if (index >= objects_.size())
        objects_.resize(index + 1);
    // The never-used slots skipped over become ordinary free ones: at most MaxObjects
    // pushes over the whole playing.
    for (; fresh_ < index; ++fresh_)
        freed_.push(fresh_);
    // With fresh_ at 2, storing at 5 frees slots 2 to 4 and moves fresh_ to 6. Storing below
    // fresh_ leaves it alone, and any entry for that slot in freed_ goes stale until AddObject
    // drops it.
    fresh_ = std::max(fresh_, index + 1);
    Place(objects_[index], std::move(object));
}

void TMetafileDevice::AddObject(TGdiObject object)
{
    // Entries whose slot was filled again since it was freed are stale.
    while (!freed_.empty() && !std::holds_alternative<std::monostate>(objects_[freed_.top()]))
        freed_.pop();
    uint32_t index;
    if (!freed_.empty()) {
        index = freed_.top();
        freed_.pop();
    } else {
        // A full table drops the object without touching the others.
        if (fresh_ >= MaxObjects)
            return;
        index = fresh_++;
    }
    // Storing without a declared size, or past it, grows the table; fresh_ keeps the index below
    // MaxObjects.
    if (index >= objects_.size())
        objects_.resize(index + 1);
    Place(objects_[index], std::move(object));
}

const TGdiObject *TMetafileDevice::Object(uint32_t index) const
{
    // An empty slot gives a valid pointer to a monostate, which no get_if of the callers matches.
    // The pointer must not be kept across StoreObject or AddObject, which may move the table.
    return index < objects_.size() ? &objects_[index] : nullptr;
}

void TMetafileDevice::SelectObject(uint32_t index)
{
    const TGdiObject *object = Object(index);
    if (!object)
        return;
    // A palette-index colour takes the palette's entry at selection, as GDI realises it.
    if (const auto *pen = std::get_if<TGdiPen>(object)) {
        state_.pen = *pen;
        if (pen->paletteIndex >= 0)
            state_.pen.color = Colour(0x01000000u | uint32_t(pen->paletteIndex));
    } else if (const auto *brush = std::get_if<TGdiBrush>(object)) {
        state_.brush = Realised(*brush);
    } else if (const auto *font = std::get_if<TGdiFont>(object))
        state_.font = *font;
}

void TMetafileDevice::SelectStockObject(uint32_t stock)
{
    auto brush = [&](QColor color) {
        // Starting from a default brush clears any hatch, pattern or palette index of the brush
        // selected before.
        state_.brush = TGdiBrush{};
        state_.brush.color = color;
    };
    switch (stock) {
    case 0:
    case 18: brush(Qt::white); break;
    case 1: brush(QColor(0xC0, 0xC0, 0xC0)); break;
    case 2: brush(QColor(0x80, 0x80, 0x80)); break;
    case 3: brush(QColor(0x40, 0x40, 0x40)); break;
    case 4: brush(Qt::black); break;
    case 5:
        state_.brush = TGdiBrush{};
        state_.brush.kind = TGdiBrush::Kind::Null;
        break;
    case 6:
        state_.pen = TGdiPen{};
        state_.pen.color = Qt::white;
        break;
    case 7:
    case 19: state_.pen = TGdiPen{}; break;
    case 8:
        state_.pen = TGdiPen{};
        state_.pen.visible = false;
        break;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 16:
    case 17: state_.font = TGdiFont{}; break;
    default: break;
    }
}

void TMetafileDevice::DeleteObject(uint32_t index)
{
    // An empty slot is turned away, so deleting twice in a row does not list the slot twice as
    // free.
    if (index >= objects_.size() || std::holds_alternative<std::monostate>(objects_[index]))
        return;
    Forget(objects_[index]);
    freed_.push(index);
}

void TMetafileDevice::SaveDC()
{
    // The state's paths, images and texts are shared, not copied; MaxSaveLevels bounds the stack.
    if (saved_.size() < size_t(MaxSaveLevels) && budget_.Keep(StateBytes(state_)))
        saved_.push_back(state_);
}

void TMetafileDevice::RestoreDC(int level)
{
    size_t keep;
    if (level < 0) {
        // Negative levels count back from the top and positive ones from the bottom: with three
        // saved, -1 keeps two and restores the third, while 1 keeps none and restores the first.
        // Widening before the negation keeps the lowest int from overflowing.
        const size_t back = size_t(-int64_t(level));
        if (back > saved_.size())
            return;
        keep = saved_.size() - back;
    } else {
        if (level == 0 || size_t(level) > saved_.size())
            return;
        keep = size_t(level) - 1;
    }
    // The state is copied out before the stack is cut, as the resize below destroys it. Levels
    // saved after it go too, each giving back what SaveDC charged.
    state_ = saved_[keep];
    for (size_t i = keep; i < saved_.size(); ++i)
        budget_.Release(StateBytes(saved_[i]));
    saved_.resize(keep);
}
