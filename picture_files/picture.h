#pragma once

#include "graphic.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The registry of file formats: (extension, description, kind) in order. Created with
// the platform's four kinds (wmf, emf, ico, bmp) on first use; the other kinds are
// added at start-up (see formats.h).
class TFileFormatsList {
public:
    struct Entry {
        QString extension; // lower case, no dot
        QString description;
        const TGraphicClass *graphicClass;
    };

    static TFileFormatsList &Instance();

    void Add(const QString &extension, const QString &description, const TGraphicClass &cls);
    void Remove(const TGraphicClass &cls);
    // The kind for an extension (any case), searched from the last entry back; null if none.
    const TGraphicClass *FindExt(const QString &extension) const;
    const std::vector<Entry> &Entries() const { return entries_; }

private:
    TFileFormatsList();
    std::vector<Entry> entries_;
};

// Holds at most one image and loads it from a file, the kind chosen by extension.
class TPicture {
public:
    static void RegisterFileFormat(const QString &extension, const QString &description,
                                   const TGraphicClass &cls);
    static void UnregisterGraphicClass(const TGraphicClass &cls);

    // The extension of a file name: after the last "." that follows the last "\", "/"
    // and ":", as written; empty when there is none.
    static QString FileExtension(const QString &fileName);

    // Loads the file into a new image of the kind its extension names. On success the
    // new image replaces the held one and OnChange runs; on failure the held image stays
    // and the exception passes on.
    void LoadFromFile(const QString &fileName, const TLoadOptions &options = {});
    // Takes an image already read; OnChange runs.
    void Assign(std::unique_ptr<TGraphic> graphic);

    TGraphic *Graphic() const { return graphic_.get(); }
    int Width() const;
    int Height() const;

    // Run after the held image has changed (the image control applies its settings).
    std::function<void()> OnChange;

private:
    std::unique_ptr<TGraphic> graphic_;
};
