#pragma once

#include "messages.h"

#include <QByteArray>
#include <QString>

#include <concepts>
#include <exception>
#include <utility>

// Base of every failure the system reports. Each concrete class carries one fixed
// message template (messages.h) and is constructed with the template's arguments
// only, so a throw site never chooses the text. The message is the text before the
// report's final "." (see FailureText).
class Exception : public std::exception {
public:
    const QString &Message() const { return message_; }
    const char *what() const noexcept override { return utf8_.constData(); }

protected:
    // A message already filled in from its class's template.
    struct Filled {
        QString text;
    };
    explicit Exception(Filled message) : message_(std::move(message.text)), utf8_(message_.toUtf8())
    {}

    static QString Argument(const QString &value) { return value; }
    static QString Argument(std::integral auto value) { return QString::number(value); }
    // Every argument replaces the lowest remaining %n at once, so a file name that
    // contains "%2" stays as written.
    template <typename... Args>
    static Filled Fill(const QString &text, const Args &...args)
    {
        if constexpr (sizeof...(Args) == 0)
            return {text};
        else
            return {text.arg(Argument(args)...)};
    }

private:
    QString message_;
    QByteArray utf8_;
};

// The text the user reads for a failure caught at the edge of a command (the window's
// report, the converter's standard error): an Exception's message, "Zu wenig
// Arbeitsspeicher" when memory ran out, another standard exception's own text, nothing
// for anything else; then "." appended unless the text is empty or ends in a character
// whose code is 46 (".") or less. Empty for a null pointer.
QString FailureText(const std::exception_ptr &failure);

// A family of failures that is caught as one and thrown only as one of its members.
#define QUILLANE_EXCEPTION_KIND(Name, Base)                                                        \
    class Name : public Base {                                                                     \
    protected:                                                                                     \
        explicit Name(Filled message) : Base(std::move(message)) {}                                \
    };

// A failure with its fixed message template; constructed with the template's arguments
// (strings or integers, in the order of %1, %2, ...).
#define QUILLANE_EXCEPTION(Name, Base, Template)                                                   \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        template <typename... Args>                                                                \
        explicit Name(const Args &...args) : Base(Fill(Template, args...))                         \
        {}                                                                                         \
                                                                                                   \
    protected:                                                                                     \
        explicit Name(Filled message) : Base(std::move(message)) {}                                \
    };

// The platform-level failures the picture loader, the streams and every reader raise.
QUILLANE_EXCEPTION_KIND(EInvalidGraphic, Exception)
QUILLANE_EXCEPTION(EUnsupportedExtension, EInvalidGraphic, Messages::UnsupportedExtension)
QUILLANE_EXCEPTION(EInvalidBitmap, EInvalidGraphic, Messages::InvalidBitmap)
QUILLANE_EXCEPTION(EInvalidIcon, EInvalidGraphic, Messages::InvalidIcon)
QUILLANE_EXCEPTION(EInvalidMetafile, EInvalidGraphic, Messages::InvalidMetafile)
QUILLANE_EXCEPTION(EImageTooLarge, EInvalidGraphic, Messages::ImageTooLarge)
QUILLANE_EXCEPTION(EFileTooLarge, EInvalidGraphic, Messages::FileTooLarge)
QUILLANE_EXCEPTION(EInvalidGraphicOperation, Exception, Messages::JpegSizeChange)
QUILLANE_EXCEPTION_KIND(EStreamError, Exception)
QUILLANE_EXCEPTION(EFOpenError, EStreamError, Messages::CannotOpenFile)
QUILLANE_EXCEPTION(EReadError, EStreamError, Messages::StreamReadError)
QUILLANE_EXCEPTION(EWriteError, EStreamError, Messages::StreamWriteError)
QUILLANE_EXCEPTION(EOutOfMemory, Exception, Messages::OutOfMemory)
// Memory for a picture within the pixel limit could not be reserved.
QUILLANE_EXCEPTION(ENoRoomForImage, EOutOfMemory, Messages::ImageTooLarge)
