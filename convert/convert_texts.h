/*
 * Holds the wording of the converter's messages, apart from the code that decides when to show
 * them. Callers fill the numbered places with QString::arg, so the order of the arguments must
 * follow the numbers and not the position in the sentence. Command-line errors travel back in
 * TParsedCommandLine, failures are carried by the exceptions of convert_exceptions.h, and the main
 * program prints both on stderr. Messages are in Spanish, while the lines of --info are in
 * English. Apart from the usage, no text ends in a newline, because printing adds it.
 */
#pragma once

#include <QString>

// Every text the converter prints of its own, as whole templates. Failures of the
// picture readers keep the window's texts (picture_files/core/messages.h).
namespace ConvertTexts {

// Ends in its own newline and is written without the one that other messages get. The limits,
// defaults and names it gives are written out by hand, so a change in ParseCommandLine or in the
// defaults of TReduction has to be repeated here.
inline const QString Usage = QStringLiteral(
    "uso: quillane-convert [opciones] ENTRADA SALIDA\n"
    "     quillane-convert [opciones] --to png|xyz --out-dir CARPETA ENTRADA...\n"
    "     quillane-convert [--dpi N | --fit ANCHOxALTO] --info ENTRADA\n"
    "     quillane-convert --thumbnail TAMAÑO ENTRADA SALIDA.png\n"
    "     quillane-convert --help | --version\n"
    "\n"
    "La extensión de SALIDA (.png o .xyz) elige el formato; con --to, cada ENTRADA se\n"
    "escribe en CARPETA con su nombre y la nueva extensión, y una ENTRADA que es una\n"
    "carpeta da todas las imágenes que contiene, con sus subcarpetas.\n"
    "\n"
    "La entrada 0 de la paleta es la transparente del Maker. Una imagen opaca que recibe\n"
    "paleta nueva la deja libre (ningún píxel la usa: la transparencia del Maker no borra\n"
    "nada); una imagen con paleta propia y sin transparencia guarda su entrada 0.\n"
    "\n"
    "opciones:\n"
    "  --level none|fastest|default|maximum  compresión del XYZ (none por omisión)\n"
    "  --colors N    colores de un XYZ como máximo, de 2 a 256 (256 por omisión)\n"
    "  --dither      difusión de error al reducir colores\n"
    "  --exact       rechaza la imagen con más colores en vez de reducirlos (con --palette,\n"
    "                la que tiene un color que no está en la paleta)\n"
    "  --key COLOR   los píxeles de ese color (RRGGBB, #RRGGBB, o corner: el del píxel de\n"
    "                arriba a la izquierda) pasan a la entrada 0, transparentes\n"
    "  --palette ARCHIVO  la paleta de ARCHIVO tal cual (.pal de JASC, .gpl de GIMP, o una\n"
    "                imagen png, bmp o xyz con paleta); su entrada 0 es la transparente y\n"
    "                cada píxel visible toma la más cercana de las demás\n"
    "  --shared-palette  con --to: una sola paleta para todas las entradas\n"
    "  --save-palette ARCHIVO  guarda la paleta de la salida (.pal o .gpl)\n"
    "  --dpi N       dibuja los metarchivos (wmf, emf) a N puntos por pulgada de su tamaño\n"
    "                físico, en vez del tamaño que les da la ventana\n"
    "  --fit ANCHOxALTO  dibuja los metarchivos al mayor tamaño que cabe en ANCHO x ALTO\n"
    "                píxeles, con sus proporciones; las demás imágenes guardan su tamaño\n"
    "  --info        tipo, tamaño, colores y transparencia de ENTRADA\n"
    "  --thumbnail TAMAÑO  una miniatura PNG cuyo lado mayor mide TAMAÑO como máximo,\n"
    "                escrita en el mismo archivo SALIDA.png\n"
    "  --help        esta ayuda\n"
    "  --version     la versión del programa\n");
// The names in brackets are those ParseLevel accepts.
inline const QString UnknownLevel =
    QStringLiteral("nivel de compresión desconocido: %1 (none, fastest, default, maximum)");
// The range repeats the test on --colors; the lower end is 2 because entry 0 is kept for
// see-through pixels and one more is needed for visible ones.
inline const QString BadColours = QStringLiteral("número de colores no válido: %1 (de 2 a 256)");
inline const QString BadTarget = QStringLiteral("formato de salida desconocido: %1 (png, xyz)");
// Takes the option's name: "falta el valor de --level".
inline const QString MissingValue = QStringLiteral("falta el valor de %1");
inline const QString UnknownOption = QStringLiteral("opción desconocida: %1");
// Only for a single conversion, where the extension chooses the format; a batch has --to for that.
inline const QString UnknownOutput = QStringLiteral("la salida debe terminar en .png o .xyz: %1");
// Used from both sides: for --to without a folder, and for --out-dir when no mode option was
// given.
inline const QString BatchNeedsBoth = QStringLiteral("--to y --out-dir van juntos");
// The first place is for the option already read and the second for the one that clashes with it,
// as in "--info y --to no van juntos". Also serves --dpi against --fit, and --out-dir with a mode
// other than --to.
inline const QString ModesClash = QStringLiteral("%1 y %2 no van juntos");
inline const QString BadDpi =
    QStringLiteral("resolución no válida: %1 (puntos por pulgada, de 1 en adelante)");
inline const QString BadFit =
    QStringLiteral("tamaño no válido: %1 (ANCHOxALTO en píxeles, de 1 en adelante)");
inline const QString BadKey =
    QStringLiteral("color de clave no válido: %1 (RRGGBB, #RRGGBB o corner)");
inline const QString SharedNeedsBatch = QStringLiteral("--shared-palette va con --to y --out-dir");
// A palette file given with --palette is enough too, since every picture of the batch then uses
// it.
inline const QString SaveNeedsOnePalette =
    QStringLiteral("--save-palette en un lote necesita --shared-palette o --palette");
inline const QString UnknownPaletteOutput =
    QStringLiteral("la paleta debe terminar en .pal o .gpl: %1");
inline const QString BadThumbnailSize =
    QStringLiteral("tamaño de miniatura no válido: %1 (un número de 1 en adelante)");

// Takes the number of colours found, then the number allowed.
inline const QString TooManyColours =
    QStringLiteral("La imagen tiene %1 colores; se admiten como máximo %2");
// A notice and not a failure: a single conversion prints it on stderr and still ends with status
// 0. With 300 colours brought down to 256 it reads "300 colores reducidos a 256".
inline const QString Reduced = QStringLiteral("%1 colores reducidos a %2");
inline const QString ReductionFailed = QStringLiteral("No se pudieron reducir los colores (%1)");
inline const QString CannotWrite = QStringLiteral("No se puede escribir %1: %2");
inline const QString EmptyPicture = QStringLiteral("La imagen %1 está vacía");
// The limit is written into the text, so only the picture's width and height are passed; it must
// agree with XyzMaxSide in file_conversion.cpp.
inline const QString TooLargeForXyz = QStringLiteral(
    "La imagen mide %1 x %2 píxeles; un archivo XYZ admite como máximo 65535 x 65535");
// Thumbnails are made without a GUI application, and drawing a metafile's text needs one for its
// fonts.
inline const QString NoMetafileThumbnail =
    QStringLiteral("No se hacen miniaturas de metarchivos: su texto necesita las fuentes del "
                   "escritorio (%1)");
inline const QString CannotCreateFolder = QStringLiteral("No se puede crear la carpeta %1");
inline const QString SameOutput = QStringLiteral("%1 ya se escribe desde %2");
// Wraps a failure's own text with the input it belongs to. Both places must be filled by one call,
// arg(input, message): in chained calls a "%2" inside a file name would be taken for the second
// place.
inline const QString FileFailed = QStringLiteral("%1: %2");
inline const QString NoPictures = QStringLiteral("La carpeta %1 no tiene imágenes");
// Singular and plural are separate whole texts. Nothing is printed when no file was skipped, and
// skipped files do not change the exit status.
inline const QString SkippedOne = QStringLiteral("1 archivo omitido: no es una imagen");
inline const QString SkippedMany = QStringLiteral("%1 archivos omitidos: no son imágenes");

// Palettes given, made for a set, saved.
inline const QString NotInPalette =
    QStringLiteral("El píxel (%1, %2) tiene el color %3, que no está en la paleta");
inline const QString NoPalette = QStringLiteral("La imagen %1 no tiene paleta");
// The second place takes a reason; the Palette texts below are worded in lower case to continue
// this sentence.
inline const QString BadPalette = QStringLiteral("La paleta %1 no es válida: %2");
inline const QString PaletteNotJasc = QStringLiteral("no empieza por JASC-PAL y 0100");
inline const QString PaletteNotGimp = QStringLiteral("no empieza por GIMP Palette");
// The number the file declares comes first, then the number it has: "dice 16 colores y tiene 12".
inline const QString PaletteCountDisagrees = QStringLiteral("dice %1 colores y tiene %2");
inline const QString PaletteTooMany =
    QStringLiteral("tiene %1 colores; se admiten como máximo 256");
// Two is the least that ToGivenPalette can work with, since visible pixels may take entries from 1
// on only.
inline const QString PaletteTooFew =
    QStringLiteral("se necesitan al menos 2 colores (la entrada 0 y uno visible); tiene %1");
inline const QString PaletteBadLine =
    QStringLiteral("la línea %1 no es un color (tres números de 0 a 255)");
inline const QString PaletteBadCount = QStringLiteral("la línea 3 no es un número de colores");
inline const QString PaletteTooLarge = QStringLiteral("el archivo pasa de 1 MiB");

// --info, one "name: value" a line; the values are the user's words, never class names.
inline const QString InfoKind = QStringLiteral("kind: %1");
inline const QString InfoWidth = QStringLiteral("width: %1");
inline const QString InfoHeight = QStringLiteral("height: %1");
inline const QString InfoPaletteEntries = QStringLiteral("palette entries: %1");
inline const QString InfoColours = QStringLiteral("colours: %1");
inline const QString InfoTransparency = QStringLiteral("transparency: %1");
// The three words below are values for InfoTransparency, giving for example "transparency: keyed".
inline const QString TransparencyNone = QStringLiteral("none");
inline const QString TransparencyKeyed = QStringLiteral("keyed");
inline const QString TransparencyAlpha = QStringLiteral("alpha");

} // namespace ConvertTexts
