#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>

// Reads and writes XYZ files for every Qt 6 program (KDE Plasma 6's previews) through the
// program's codec: known by the "xyz" format name or by the "XYZ1" signature. A failed
// read logs the program's own message under the "quillane.xyz" category.
class TXyzImageHandler : public QImageIOHandler {
public:
    bool canRead() const override;
    bool read(QImage *image) override;
    bool write(const QImage &image) override;
    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;

    static bool CanRead(QIODevice *device);
};

class TXyzImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "xyz.json")
public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override;
    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override;
};
