/*
 * Chooses an image class by file extension and loads pictures through that choice. FileExtension
 * cuts the extension from the name, FindExt turns it into a class, and that class creates the
 * image which reads the stream before Assign puts it in place. The registry is one list shared by
 * the whole process, so a class must be registered before a file with its extension is loaded.
 */
#include "picture.h"

#include "bitmap.h"
#include "exception.h"
#include "icon.h"
#include "messages.h"
#include "metafile.h"
#include "stream.h"

TFileFormatsList &TFileFormatsList::Instance()
{
    static TFileFormatsList list;
    return list;
}

TFileFormatsList::TFileFormatsList()
{
    Add(QStringLiteral("wmf"), QStringLiteral("Metadateien"), TMetafile::Class);
    Add(QStringLiteral("emf"), QStringLiteral("Erweiterte Metadateien"), TMetafile::Class);
    Add(QStringLiteral("ico"), QStringLiteral("Symbole"), TIcon::Class);
    Add(QStringLiteral("bmp"), QStringLiteral("Bitmaps"), TBitmap::Class);
}

void TFileFormatsList::Add(const QString &extension, const QString &description,
                           const TGraphicClass &cls)
{
    // Keeps the address of cls, so the class object must outlive its entry. An extension already
    // present is not replaced.
    entries_.push_back({extension.toLower(), description, &cls});
}

void TFileFormatsList::Remove(const TGraphicClass &cls)
{
    // One call can drop several entries, since the same class may stand under more than one
    // extension, as TMetafile does.
    std::erase_if(entries_, [&](const Entry &e) { return e.graphicClass->InheritsFrom(cls); });
}

const TGraphicClass *TFileFormatsList::FindExt(const QString &extension) const
{
    const QString lower = extension.toLower();
    // Going backwards lets a later "bmp" entry win over the built-in one, which takes effect again
    // once the later entry is removed.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->extension == lower)
            return it->graphicClass;
    return nullptr;
}

void TPicture::RegisterFileFormat(const QString &extension, const QString &description,
                                  const TGraphicClass &cls)
{
    TFileFormatsList::Instance().Add(extension, description, cls);
}

void TPicture::UnregisterGraphicClass(const TGraphicClass &cls)
{
    TFileFormatsList::Instance().Remove(cls);
}

QString TPicture::FileExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const qsizetype separator =
        std::max({fileName.lastIndexOf(QLatin1Char('\\')), fileName.lastIndexOf(QLatin1Char('/')),
                  fileName.lastIndexOf(QLatin1Char(':'))});
    // A dot before the last separator belongs to a folder: in "C:\a.b\file" the dot is at 4 and
    // the separator at 6, so the result is empty.
    if (dot < 0 || dot < separator)
        return QString();
    return fileName.mid(dot + 1);
}

void TPicture::LoadFromFile(const QString &fileName, const TLoadOptions &options)
{
    const QString extension = FileExtension(fileName);
    const TGraphicClass *cls = TFileFormatsList::Instance().FindExt(extension);
    if (!cls)
        throw EUnsupportedExtension(extension);

    std::unique_ptr<TGraphic> graphic = cls->create();
    graphic->SetLoadOptions(options);
    {
        // The inner block ends the stream's life before Assign runs OnChange.
        TFileStream stream(fileName, TFileStream::Mode::OpenRead);
        graphic->LoadFromStream(stream);
    }
    Assign(std::move(graphic));
}

void TPicture::Assign(std::unique_ptr<TGraphic> graphic)
{
    // Destroys the held image, so pointers obtained earlier from Graphic() dangle from here on.
    graphic_ = std::move(graphic);
    if (OnChange)
        OnChange();
}

int TPicture::Width() const
{
    return graphic_ ? graphic_->Width() : 0;
}

int TPicture::Height() const
{
    return graphic_ ? graphic_->Height() : 0;
}
