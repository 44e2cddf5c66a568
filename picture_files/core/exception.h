#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of every failure the system reports. The message is shown to the user as it
// stands (the error report appends the final "." by its own rule).
class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString &Message() const { return message_; }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// The text the error report shows for a message: a "." is appended unless the message
// is empty or ends in a character whose code is 46 (".") or less.
inline QString ReportText(const QString &message)
{
    if (message.isEmpty() || message.back().unicode() <= 46)
        return message;
    return message + QLatin1Char('.');
}

#define QUILLANE_DECLARE_EXCEPTION(Name, Base)                                                     \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
    };

// The platform-level failures the picture loader and the streams raise.
QUILLANE_DECLARE_EXCEPTION(EInvalidGraphic, Exception)
QUILLANE_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception)
QUILLANE_DECLARE_EXCEPTION(EStreamError, Exception)
QUILLANE_DECLARE_EXCEPTION(EFOpenError, EStreamError)
QUILLANE_DECLARE_EXCEPTION(EReadError, EStreamError)
QUILLANE_DECLARE_EXCEPTION(EWriteError, EStreamError)
QUILLANE_DECLARE_EXCEPTION(EOutOfMemory, Exception)
