#pragma once

// Fonts for metafile text, paid from the playing's work budget. Internal to the metafile
// engine.

#include "metafile_canvas.h"

#include <QChar>
#include <QFont>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

// Finding a font is the costly part of text: Qt asks fontconfig for a face, and a font
// that may merge other faces into it asks again for every script it meets and opens each
// face of the answer to look for the script (some 5 ms a font and script on the machine
// measured, more the more faces are installed). So the typesetter makes every font with
// NoFontMerging, keeps it for the playing, and looks up a face for the characters the
// fonts lack itself, once a playing for each script, along a short chain of candidates.
//
// Each font made and each candidate face looked at is charged before it is made: a
// request the budget cannot pay gets no font, and the budget is then spent. At most
// MaxFonts distinct fonts are made in one playing; later requests get the nearest one
// made: the same face at the nearest size, or for the text's own face, any face when
// that one was never made.
class TTypesetter {
public:
    // What a font made costs: Qt's match of the request and the face opened at its size
    // (0.15 ms for an installed face at a new size or weight, 0.25 ms for a face name
    // that is not installed; with 302 faces installed 0.4 and 1.1 ms).
    static constexpr int64_t FontCost = 1'000'000;
    // A candidate face opened at a size to read its character map.
    static constexpr int64_t ProbeCost = FontCost;
    // A character looked up in the primary face's character map.
    static constexpr int64_t CharacterCost = 100;
    // Distinct fonts one playing makes, a quarter of the budget at most; faces for the
    // scripts a font lacks count among them. A document uses a few dozen.
    static constexpr int MaxFonts = 256;
    // Looking through the fonts made for the nearest, once the cap is reached.
    static constexpr int64_t NearestCost = 50 * MaxFonts;
    // Candidate faces looked at for one script.
    static constexpr int MaxCandidates = 4;

    explicit TTypesetter(TWorkBudget &budget) : budget_(budget) {}
    TTypesetter(const TTypesetter &) = delete;
    TTypesetter &operator=(const TTypesetter &) = delete;

    // A face as the file names it (empty for the default), its weight (100 to 900),
    // slant and size in pixels: the em height.
    struct TRequest {
        QString face;
        int weight = 400;
        bool italic = false;
        int pixels = 16;
    };
    // The font for `request`, owned by the typesetter for the playing; null when the
    // budget cannot pay for it.
    const QFont *Font(const TRequest &request);

    // A run of characters drawn in one face.
    struct TSpan {
        qsizetype begin = 0;
        qsizetype length = 0;
        const QFont *font = nullptr;
    };
    // `text` cut into runs by the face that draws them: `font`'s own, or where that lacks
    // a character, the face found for its script (a mark stays with the character it
    // marks). A character no face has stays with `font`, which shows its missing glyph.
    // Empty when the budget cannot pay for the lookups, or `font` is not one of ours.
    std::vector<TSpan> Spans(const QFont *font, const QString &text);

    // Layout, each call paid before it is made (nullopt, with the budget spent, when
    // refused): a font's vertical metrics, the width of a text in one of the fonts, the
    // raw font of glyph indices and their advances, the outline of a character or glyph,
    // the family Qt resolved a font to.
    struct TMetrics {
        double ascent = 0, descent = 0, height = 0;
    };
    std::optional<TMetrics> Metrics(const QFont &font);
    std::optional<double> Width(const QFont &font, const QString &text);
    std::optional<QRawFont> Raw(const QFont &font);
    std::optional<QList<QPointF>> Advances(const QRawFont &raw, const QList<quint32> &glyphs);
    // `glyphs` when given, else `font`'s outline of the character `c`; paid PerOutline.
    std::optional<QPainterPath> Outline(const QFont &font, const QRawFont *glyphs, char16_t c);
    QString Family(const QFont &font);
    // A character's advance or metrics looked up: Qt reads them from the face's tables.
    static constexpr int64_t MetricCost = 200;

    // Told of every font made and every script looked up, on this thread: how a test
    // counts what a playing asked of the font system.
    class TWatch {
    public:
        virtual ~TWatch() = default;
        virtual void FontMade(const QFont &) {}
        virtual void FallbackSought(QChar::Script) {}
        virtual void FaceProbed(const QString &) {}
    };
    static void Watch(TWatch *watch);

private:
    struct TFontKey {
        QString face; // case folded
        int weight = 400;
        bool italic = false;
        int pixels = 16;
        bool operator<(const TFontKey &other) const
        {
            return std::tie(face, weight, italic, pixels) <
                   std::tie(other.face, other.weight, other.italic, other.pixels);
        }
    };
    struct TEntry {
        TFontKey key;
        QFont font;
        QRawFont raw;                                // for its character map
        std::map<QString, const TEntry *> fallbacks; // by family, case folded; null: none
    };
    // The family of `script`'s chain that has `c`, or empty.
    QString Fallback(QChar::Script script, char32_t c);
    // That family's font in `entry`'s style and size, or null.
    const QFont *Fallback(TEntry &entry, QChar::Script script, char32_t c);
    // The font for `key` in `family`, made when the cap allows; past it the nearest one
    // made, of the same face unless `anyFace`. Null when the budget cannot pay.
    TEntry *Entry(const TFontKey &key, const QString &family, bool anyFace);
    TEntry *Nearest(const TFontKey &key, bool sameFace) const;

    TWorkBudget &budget_;
    std::map<TFontKey, std::unique_ptr<TEntry>> fonts_;
    std::map<const QFont *, TEntry *> byFont_;
    // The faces looked at for a script, in the order they are tried.
    struct TChain {
        QStringList candidates;
        qsizetype probed = 0;
        std::vector<std::pair<QString, QRawFont>> faces;
    };
    std::map<QChar::Script, TChain> scripts_;
};
