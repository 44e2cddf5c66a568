/*
 * Turns a metafile's font requests into Qt fonts and splits text into runs by the face that can
 * draw each character, charging the work to a shared budget. A request becomes a key, and one
 * entry per key holds both the font and the raw face whose character map is consulted. Text is cut
 * by looking characters up in that entry first, then in a per-script chain of candidate families,
 * whose chosen family goes back through the same font store. Callers therefore obtain a font here
 * before splitting text with it, and keep the typesetter alive while they use the returned
 * pointers.
 */
#include "metafile_typesetter.h"

#include "metafile_cost.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// One pointer per thread, so a watch hears only of typesetters working on the thread that
// installed it; null means nobody is told.
thread_local TTypesetter::TWatch *watching = nullptr;

// The writing system whose faces are candidates for a script's characters; Any for the
// scripts Qt's font database does not tell apart (symbols, punctuation).
QFontDatabase::WritingSystem WritingSystemOf(QChar::Script script)
{
    using W = QFontDatabase;
    // Several scripts may share a system, as Hiragana and Katakana do, yet each script still gets
    // a chain of its own because chains are keyed by script.
    switch (script) {
    case QChar::Script_Latin: return W::Latin;
    case QChar::Script_Greek: return W::Greek;
    case QChar::Script_Cyrillic: return W::Cyrillic;
    case QChar::Script_Armenian: return W::Armenian;
    case QChar::Script_Hebrew: return W::Hebrew;
    case QChar::Script_Arabic: return W::Arabic;
    case QChar::Script_Syriac: return W::Syriac;
    case QChar::Script_Thaana: return W::Thaana;
    case QChar::Script_Devanagari: return W::Devanagari;
    case QChar::Script_Bengali: return W::Bengali;
    case QChar::Script_Gurmukhi: return W::Gurmukhi;
    case QChar::Script_Gujarati: return W::Gujarati;
    case QChar::Script_Oriya: return W::Oriya;
    case QChar::Script_Tamil: return W::Tamil;
    case QChar::Script_Telugu: return W::Telugu;
    case QChar::Script_Kannada: return W::Kannada;
    case QChar::Script_Malayalam: return W::Malayalam;
    case QChar::Script_Sinhala: return W::Sinhala;
    case QChar::Script_Thai: return W::Thai;
    case QChar::Script_Lao: return W::Lao;
    case QChar::Script_Tibetan: return W::Tibetan;
    case QChar::Script_Myanmar: return W::Myanmar;
    case QChar::Script_Georgian: return W::Georgian;
    case QChar::Script_Khmer: return W::Khmer;
    case QChar::Script_Han: return W::SimplifiedChinese;
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana: return W::Japanese;
    case QChar::Script_Hangul: return W::Korean;
    case QChar::Script_Ogham: return W::Ogham;
    case QChar::Script_Runic: return W::Runic;
    case QChar::Script_Nko: return W::Nko;
    default: return W::Any;
    }
}

// Expects a positive pixel size and a valid weight: Font clamps both before they reach a key, and
// the candidate probe passes constants.
QFont Unmerged(const QString &family, int weight, bool italic, int pixels)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    font.setItalic(italic);
    // Qt would otherwise look through every fallback face for each script it meets.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

} // namespace

// The watch is not owned: pass null before it is destroyed, since later calls on this thread would
// still reach it.
void TTypesetter::Watch(TWatch *watch)
{
    watching = watch;
}

const QFont *TTypesetter::Font(const TRequest &request)
{
    const QString face = request.face.isEmpty() ? QStringLiteral("Arial") : request.face;
    // The folded name makes "Arial" and "ARIAL" one entry, while Qt is given the spelling of
    // whichever request came first. Weight and size are clamped before the lookup, so requests for
    // 3000 and 5000 pixels share the entry made at 1024.
    const TEntry *entry =
        Entry({face.toCaseFolded(), std::clamp(request.weight, 100, 900), request.italic,
               std::clamp(request.pixels, 1, int(MetafileLimits::MaxFontPixels))},
              face, true);
    return entry ? &entry->font : nullptr;
}

// Lookup comes before the cap and the charge, so a font already made costs nothing however often
// it is requested. Entries are never removed, which lets callers and the fallback maps hold plain
// pointers to them.
TTypesetter::TEntry *TTypesetter::Entry(const TFontKey &key, const QString &family, bool anyFace)
{
    if (const auto known = fonts_.find(key); known != fonts_.end())
        return known->second.get();
    // At the cap nothing new is stored under the key, so each repeat of such a request pays for
    // the search again.
    if (fonts_.size() >= size_t(MaxFonts))
        return budget_.Spend(NearestCost) ? Nearest(key, !anyFace) : nullptr;
    if (!budget_.Spend(FontCost))
        return nullptr;
    auto entry = std::make_unique<TEntry>();
    entry->key = key;
    entry->font = Unmerged(family, key.weight, key.italic, key.pixels);
    // Resolved here, once: every later use finds the face in the font itself.
    entry->raw = QRawFont::fromFont(entry->font);
    if (watching)
        watching->FontMade(entry->font);
    TEntry *made = entry.get();
    // The font's address serves as the key, and it stays fixed because the entry lives on the
    // heap: moving the unique_ptr into the map does not move the entry.
    byFont_.emplace(&made->font, made);
    fonts_.emplace(key, std::move(entry));
    return made;
}

// Weight and slant are not compared, so a bold request may get a regular font. Null when no entry
// qualifies.
TTypesetter::TEntry *TTypesetter::Nearest(const TFontKey &key, bool sameFace) const
{
    // The same face at the nearest size first.
    TEntry *nearest = nullptr;
    auto distance = [&](const TEntry &entry) {
        // The penalty of 1048576 exceeds any size difference, as sizes lie between 1 and 1024. For
        // a 20 pixel request, the same face at 30 scores 10 and beats another face at exactly 20.
        return std::abs(entry.key.pixels - key.pixels) + (entry.key.face == key.face ? 0 : 1 << 20);
    };
    for (const auto &[k, entry] : fonts_)
        if ((!sameFace || entry->key.face == key.face) &&
            (!nearest || distance(*entry) < distance(*nearest)))
            nearest = entry.get();
    return nearest;
}

QString TTypesetter::Fallback(QChar::Script script, char32_t c)
{
    // The chain is shared by all fonts of the playing, whatever their style, so its candidate list
    // is built once and its opened faces serve later characters of the script.
    auto [found, fresh] = scripts_.try_emplace(script);
    TChain &chain = found->second;
    if (fresh) {
        if (watching)
            watching->FallbackSought(script);
        // The faces that claim the script's writing system, and those named after it
        // (fonts that leave the claim out of their tables are named so), then the default
        // face, which covers most symbols; for symbols and the scripts Qt does not tell
        // apart, any face after it. Only names: no face is opened to make the list.
        const QFontDatabase::WritingSystem system = WritingSystemOf(script);
        if (system != QFontDatabase::Any) {
            chain.candidates = QFontDatabase::families(system);
            const QString name = QFontDatabase::writingSystemName(system);
            for (const QString &family : QFontDatabase::families())
                if (family.contains(name, Qt::CaseInsensitive) &&
                    !chain.candidates.contains(family, Qt::CaseInsensitive))
                    chain.candidates << family;
        }
        const QString general = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        if (!chain.candidates.contains(general, Qt::CaseInsensitive))
            chain.candidates << general;
        if (system == QFontDatabase::Any)
            for (const QString &family : QFontDatabase::families())
                if (!chain.candidates.contains(family, Qt::CaseInsensitive))
                    chain.candidates << family;
    }
    // Faces opened for earlier characters are asked first, without a new charge.
    for (const auto &[family, raw] : chain.faces)
        if (raw.supportsCharacter(uint(c)))
            return family;
    // The chain grows only while a character finds no face in it, by MaxCandidates faces
    // at most.
    while (chain.probed < MaxCandidates && chain.probed < chain.candidates.size()) {
        // The position advances before the face is judged, so invalid and duplicate faces use up
        // the chain's allowance too, and none is opened twice.
        const QString family = chain.candidates[chain.probed++];
        if (!budget_.Tick() || !budget_.Spend(ProbeCost))
            return {};
        if (watching)
            watching->FaceProbed(family);
        // Style and size are arbitrary here, as only the character map matters; the font that
        // draws is made later in the entry's own style.
        const QRawFont raw = QRawFont::fromFont(Unmerged(family, 400, false, 16));
        // Qt answers a name it cannot match with another face, so two candidates may resolve to
        // one family; keeping the second would add no characters.
        if (!raw.isValid() ||
            std::any_of(chain.faces.begin(), chain.faces.end(), [&](const auto &face) {
                return face.second.familyName() == raw.familyName();
            }))
            continue;
        chain.faces.emplace_back(family, raw);
        if (raw.supportsCharacter(uint(c)))
            return family;
    }
    return {};
}

const QFont *TTypesetter::Fallback(TEntry &entry, QChar::Script script, char32_t c)
{
    const QString family = Fallback(script, c);
    if (family.isEmpty() || !budget_.Tick())
        return nullptr;
    const QString folded = family.toCaseFolded();
    auto known = entry.fallbacks.find(folded);
    if (known == entry.fallbacks.end()) {
        TFontKey key = entry.key;
        key.face = folded;
        // Past the font cap this accepts only a font of the same family, since another face would
        // not be known to have the character.
        const TEntry *found = Entry(key, family, false);
        // Light and heavy styles often cover fewer scripts than the regular one.
        if (found && !found->raw.supportsCharacter(uint(c)) && key.weight != 400) {
            key.weight = 400;
            found = Entry(key, family, false);
        }
        // A null is remembered as well, so this entry does not ask for that family's font again.
        known = entry.fallbacks.emplace(folded, found).first;
    }
    const TEntry *fallback = known->second;
    // The stored font was chosen for the first character that needed the family, so each later
    // character is checked against it anew.
    return fallback && fallback->raw.supportsCharacter(uint(c)) ? &fallback->font : nullptr;
}

std::vector<TTypesetter::TSpan> TTypesetter::Spans(const QFont *font, const QString &text)
{
    std::vector<TSpan> spans;
    const auto found = byFont_.find(font);
    if (found == byFont_.end() || !budget_.Spend(CharacterCost * text.size()))
        return spans;
    TEntry &primary = *found->second;
    const QFont *previous = font;
    for (qsizetype i = 0; i < text.size();) {
        if (!budget_.Tick())
            return {};
        // Spans count UTF-16 units: a surrogate pair advances by two and is never split, while a
        // lone surrogate is looked up as a single unit.
        const qsizetype length =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        const char32_t c = length == 2 ? QChar::surrogateToUcs4(text[i], text[i + 1])
                                       : char32_t(text[i].unicode());
        const QFont *face = font;
        if (!primary.raw.supportsCharacter(uint(c))) {
            const QChar::Script script = QChar::script(c);
            // The previous character's face is tried first for marks and shared punctuation, so an
            // accent after a fallback letter stays in that letter's run. The primary font still
            // wins whenever it has the character.
            const QFont *marked = previous;
            if ((script == QChar::Script_Inherited || script == QChar::Script_Common) &&
                marked != font && byFont_.at(marked)->raw.supportsCharacter(uint(c))) {
                face = marked;
            } else if (const QFont *fallback = Fallback(primary, script, c)) {
                face = fallback;
            }
            // A null fallback may mean no face or no budget; this tells them apart, dropping all
            // spans rather than returning part of the text.
            if (budget_.Exhausted())
                return {};
        }
        // With two Latin letters followed by two the font lacks, both found in one fallback face,
        // the result is {0, 2, font} and {2, 2, fallback}.
        if (!spans.empty() && spans.back().font == face)
            spans.back().length += length;
        else
            spans.push_back({i, length, face});
        previous = face;
        i += length;
    }
    return spans;
}

std::optional<TTypesetter::TMetrics> TTypesetter::Metrics(const QFont &font)
{
    if (!budget_.Spend(MetricCost))
        return std::nullopt;
    const QFontMetricsF metrics(font);
    return TMetrics{metrics.ascent(), metrics.descent(), metrics.height()};
}

std::optional<double> TTypesetter::Width(const QFont &font, const QString &text)
{
    // The extra one makes empty text cost something: ten characters cost 2200 units, none cost
    // 200.
    if (!budget_.Spend(MetricCost * (text.size() + 1)))
        return std::nullopt;
    return QFontMetricsF(font).horizontalAdvance(text);
}

std::optional<QRawFont> TTypesetter::Raw(const QFont &font)
{
    if (!budget_.Spend(ProbeCost))
        return std::nullopt;
    return QRawFont::fromFont(font);
}

std::optional<QList<QPointF>> TTypesetter::Advances(const QRawFont &raw,
                                                    const QList<quint32> &glyphs)
{
    if (!budget_.Spend(MetricCost * (glyphs.size() + 1)))
        return std::nullopt;
    return raw.advancesForGlyphIndexes(glyphs);
}

std::optional<QPainterPath> TTypesetter::Outline(const QFont &font, const QRawFont *glyphs,
                                                 char16_t c)
{
    if (!budget_.Spend(MetafileCost::PerOutline))
        return std::nullopt;
    QPainterPath outline;
    // With a raw font, `c` is a glyph index; without one it is a UTF-16 character, laid out with
    // its baseline starting at the origin.
    if (glyphs)
        outline = glyphs->pathForGlyph(c);
    else
        outline.addText(QPointF(0, 0), font, QString(QChar(c)));
    return outline;
}

QString TTypesetter::Family(const QFont &font)
{
    budget_.Spend(MetricCost);
    // QFontInfo reports the family actually matched, which can differ from the one requested.
    return QFontInfo(font).family();
}
