#pragma once

#include "platform.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>

// A seekable byte stream, the common ground of files, memory and the zlib adapters.
// Read and Write return how many bytes were transferred; short counts are not errors.
// ReadBuffer and WriteBuffer demand the whole count and raise EReadError / EWriteError.
class TStream {
public:
    enum class SeekOrigin { Beginning, Current, End };

    virtual ~TStream() = default;
    virtual int64_t Read(void *buffer, int64_t count) = 0;
    virtual int64_t Write(const void *buffer, int64_t count) = 0;
    // Returns the new position; seeking before the start clamps to 0.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, SeekOrigin::Current); }
    void SetPosition(int64_t position) { Seek(position, SeekOrigin::Beginning); }
    virtual int64_t Size();
    // The whole content, when the stream keeps it in memory: an implicitly shared copy
    // that stays valid whatever later happens to the stream. Null for other streams.
    // Lets a reader take large blocks in place instead of copying them.
    virtual QByteArray SharedBytes() const { return {}; }

    void ReadBuffer(void *buffer, int64_t count);
    // `count` runs of `each` bytes, one after another, into the places `parts` names, as
    // ReadBuffer for each would; short runs are read together and copied out, and a file
    // reads long ones in a few system calls.
    virtual void ReadScattered(uint8_t *const *parts, int count, int64_t each);
    void WriteBuffer(const void *buffer, int64_t count);
};

// A file opened for reading (shared for reading) or created for writing.
// Opening raises EFOpenError "Datei %s kann nicht geöffnet werden. %s"; Read raises
// EReadError when the system reports an error, so a failing disk never reads as a
// short (and so malformed) file.
class TFileStream : public TStream {
public:
    enum class Mode { OpenRead, Create };
    TFileStream(const QString &fileName, Mode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream &) = delete;
    TFileStream &operator=(const TFileStream &) = delete;

    int64_t Read(void *buffer, int64_t count) override;
    void ReadScattered(uint8_t *const *parts, int count, int64_t each) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override;

private:
    Platform::FileHandle file_;
};

// A growable stream in memory; reads past the end yield fewer bytes.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(QByteArray data) : data_(std::move(data)) {}

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override { return data_.size(); }
    QByteArray SharedBytes() const override { return data_; }

    const QByteArray &Data() const { return data_; }

private:
    QByteArray data_;
    int64_t position_ = 0;
};
