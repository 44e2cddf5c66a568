/*
 * Holds the fixed wording that the exception classes bind to through QUILLANE_EXCEPTION.
 * Exception::Fill puts the constructor's arguments into %1 and %2, so a template's placeholders
 * must agree in number and order with what its throw sites pass. A template without placeholders
 * is used unchanged. FailureText later adds a final dot unless the text is empty or its last
 * character has a code of 46 or less, so the ending of each text here decides how the report
 * closes.
 */
#pragma once

#include <QString>

// Every text the picture readers and writers show, as whole templates.
namespace Messages {

// Loader and platform streams.
inline const QString UnsupportedExtension = QStringLiteral(
    "El archivo seleccionado no es compatible, no existe, o bien, es una carpeta. (.%1)");
// The second argument ends the text, so its last character decides whether FailureText adds a dot:
// "Permission denied" gets one.
inline const QString CannotOpenFile = QStringLiteral("Datei %1 kann nicht geöffnet werden. %2");
inline const QString StreamReadError = QStringLiteral("Stream-Lesefehler");
inline const QString StreamWriteError = QStringLiteral("Stream-Schreibfehler");
// Shared by EOutOfMemory and FailureText's std::bad_alloc branch, so both failures read alike.
inline const QString OutOfMemory = QStringLiteral("Zu wenig Arbeitsspeicher");
// CheckDecodedSize passes width, then height. ENoRoomForImage uses this template too, so it needs
// the same two arguments although its base EOutOfMemory takes none.
inline const QString ImageTooLarge =
    QStringLiteral("La imagen es demasiado grande para cargarla (%1 x %2 píxeles).");
// CheckFileSize passes the actual size first, then the limit, which appears as 50331648.
inline const QString FileTooLarge =
    QStringLiteral("El archivo es demasiado grande para cargarlo (%1 bytes; como máximo %2).");

// Platform image kinds.
inline const QString InvalidBitmap = QStringLiteral("Bitmap ist ungültig");
inline const QString InvalidIcon = QStringLiteral("Ungültiges Symbol");
inline const QString InvalidMetafile = QStringLiteral("Metadatei ist ungültig");
// An integer argument is converted by Exception::Argument: 53 gives "JPEG-Fehler #53", to which
// FailureText adds a dot.
inline const QString JpegError = QStringLiteral("JPEG-Fehler #%1");
// Bound to EInvalidGraphicOperation and takes no arguments.
inline const QString JpegSizeChange = QStringLiteral("Problema al cargar el archivo JPEG");

// zlib stream adapters.
inline const QString ZlibError = QStringLiteral("Fehler");

// XYZ codec.
inline const QString XYZHeader = QStringLiteral("Invalid XYZ file: defective file header");
inline const QString XYZPalette = QStringLiteral("Invalid XYZ file: defective color palette");
inline const QString XYZFileSize = QStringLiteral("Invalid XYZ file: defective file length");
inline const QString XYZWrite = QStringLiteral("Failed writing XYZ file to hard disk or memory");

// PNG kind.
inline const QString PNGInvalidHeader = QStringLiteral(
    "The file being readed is not a valid \"Portable Network Graphics\" image because it "
    "contains an invalid header. This file may be corruped, try obtaining it again.");
inline const QString PNGUnexpectedEnd =
    QStringLiteral("This \"Portable Network Graphics\" image is invalid because the decoder "
                   "found an unexpected end of the file.");
// The closing parenthesis has code 41, so FailureText adds no dot.
inline const QString PNGIHDRNotFirst =
    QStringLiteral("This \"Portable Network Graphics\" image is not supported or it might be "
                   "invalid.\n(IHDR chunk is not the first)");
inline const QString PNGInvalidIHDR =
    QStringLiteral("The \"Portable Network Graphics\" image could not be loaded because one of "
                   "its main piece of data (ihdr) might be corrupted");
inline const QString PNGSizeExceeded = QStringLiteral(
    "This \"Portable Network Graphics\" image is not supported because either it's width or "
    "height exceeds the maximum size, which is 65535 pixels length.");
inline const QString PNGUnknownCompression =
    QStringLiteral("This \"Portable Network Graphics\" image is encoded with an unknown "
                   "compression scheme which could not be decoded.");
inline const QString PNGUnknownInterlace =
    QStringLiteral("This \"Portable Network Graphics\" image uses an unknown interlace scheme "
                   "which could not be decoded.");
inline const QString PNGUnknownCritical =
    QStringLiteral("This \"Portable Network Graphics\" image contains an unknown critical part "
                   "which could not be decoded.");
inline const QString PNGInvalidCRC =
    QStringLiteral("This \"Portable Network Graphics\" image is not valid because it contains "
                   "invalid pieces of data (crc error)");
inline const QString PNGMissingParts = QStringLiteral(
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.");
// The description ends the text. If it is empty, the last character is a space (code 32) and no
// dot follows; "Fehler" would get one.
inline const QString PNGZlibError =
    QStringLiteral("Could not decompress the image because it contains invalid compressed "
                   "data.\n Description: %1");
inline const QString PNGInvalidPalette =
    QStringLiteral("The \"Portable Network Graphics\" image contains an invalid palette.");
inline const QString PNGNoImageData =
    QStringLiteral("This \"Portable Network Graphics\" image contains no data.");
// Ends in "(" with code 40, so FailureText leaves it as written.
inline const QString PNGOutOfMemory = QStringLiteral("El programa se ha quedado sin memoria :(");
inline const QString PNGNoSuchPaletteEntry = QStringLiteral("There is no such palette entry.");

} // namespace Messages
