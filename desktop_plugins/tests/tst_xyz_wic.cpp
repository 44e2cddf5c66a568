// The WIC decoder DLL as Windows programs reach it, run under Wine: loaded by path and
// driven through its class factory, then registered and created through COM, and found
// (or not) by the system's own WIC imaging factory. Every file gives the pixels and
// palette the program's codec gives, or fails with an HRESULT and the program's message;
// the registry is left as it was found.
#include "exception.h"
#include "xyz_file.h"
#include "xyz_test_pictures.h"
#include "xyz_wic_ids.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <oleauto.h>
#include <shlwapi.h>
#include <wincodec.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace XyzTestPictures;

// An owned COM reference.
template <typename T>
class TCom {
public:
    // Holds one reference or null, so a default-made object can be handed to a call straight away
    // through Out().
    TCom() = default;
    // Takes over the reference the caller already owns and adds none, which suits a pointer fresh
    // from `new` or from a creating call. A pointer that something else goes on owning needs its
    // own AddRef, as `outer` gets in classFactory; without it the same reference would be released
    // twice.
    explicit TCom(T *object) : object_(object) {}
    ~TCom() { Reset(); }
    TCom(const TCom &) = delete;
    TCom &operator=(const TCom &) = delete;
    // The source is left null, so its destructor releases nothing and the reference count stays
    // right. This is what lets MemoryStream and NewDecoder return a TCom by value. There is no
    // move assignment: a held reference is replaced through Out().
    TCom(TCom &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

    T *operator->() const { return object_; }
    T *Get() const { return object_; }
    // For COM's out parameters. The call overwrites the pointer without looking at what it held,
    // so the old reference is released first; that makes one TCom usable for several calls in a
    // row. Since Reset also sets null, a null afterwards shows that the call delivered nothing.
    T **Out()
    {
        Reset();
        return &object_;
    }
    void **OutVoid() { return reinterpret_cast<void **>(Out()); }
    // The pointer goes back to null after Release, so a second Reset, or the destructor after an
    // explicit one, does nothing.
    void Reset()
    {
        if (object_)
            object_->Release();
        object_ = nullptr;
    }

private:
    T *object_ = nullptr;
};

QByteArray Hex(HRESULT result)
{
    // A failing HRESULT is a negative signed 32-bit number. Taken as unsigned it prints in the
    // form the Windows headers use: E_FAIL gives 0x80004005.
    return "0x" + QByteArray::number(uint32_t(result), 16);
}

// Evaluates the call once and passes on any success code, S_FALSE included; where exactly S_OK is
// meant the tests use QCOMPARE. On failure QVERIFY2 returns from the enclosing function, so the
// macro fits functions returning void alone, and inside a helper such as CheckFrame it leaves that
// helper, not the test that called it.
#define CHECK_HR(expression)                                                                       \
    do {                                                                                           \
        const HRESULT result_ = (expression);                                                      \
        QVERIFY2(SUCCEEDED(result_), (#expression ": " + Hex(result_)).constData());               \
    } while (false)

// An XYZ file whose palette is 0x40s and whose first `rows` rows are index 1, deflated a
// megabyte at a time: fewer rows than the height cut the data short (the hostile-file
// suite's XYZ bombs).
QByteArray Bomb(int width, int height, int rows)
{
    // Zeroed, so that zlib finds null allocator pointers and uses its own allocation.
    z_stream z{};
    deflateInit(&z, 9);
    // The header goes out as it is; the palette and the rows follow it as one deflated stream.
    QByteArray out = Header(width, height);
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    // Deflates one piece of input and appends whatever comes out. An output buffer filled to the
    // last byte (avail_out == 0) may mean that zlib has more waiting, so the loop calls again
    // until some room is left; by then the input is used up too. The same loop drains the stream's
    // end under Z_FINISH.
    const auto feed = [&](const QByteArray &in, int flush) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        z.avail_in = uInt(in.size());
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer.data());
            z.avail_out = uInt(buffer.size());
            deflate(&z, flush);
            out.append(buffer.constData(), buffer.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0);
    };
    // The palette is 256 entries of three bytes, 768 in all, and stands before the pixels in the
    // deflated data.
    feed(QByteArray(768, '\x40'), Z_NO_FLUSH);
    // As many whole rows as fit in 1 MiB, so that a huge picture is never held at once. Width 8192
    // gives 128 rows, and 8192 rows go in 64 blocks; width 65535 gives 16. The inner max keeps a
    // width of 0 from dividing by zero, the outer one keeps the step of the loop below at least 1.
    const int perBlock = std::max(1, (1 << 20) / std::max(1, width));
    const QByteArray block = QByteArray(width, '\x01').repeated(perBlock);
    // The last block is cut to the rows still due. With `rows` 0 the loop does not run and the
    // data holds the palette alone.
    for (int done = 0; done < rows; done += perBlock)
        feed(rows - done >= perBlock ? block : block.left(qsizetype(rows - done) * width),
             Z_NO_FLUSH);
    // The stream is ended properly even when rows are missing, so such a file inflates without a
    // zlib error and then proves too short for its header. That is a different case from a file
    // whose last bytes are cut off.
    feed(QByteArray(), Z_FINISH);
    deflateEnd(&z);
    return out;
}

// What the program makes of the file: its picture, or its message.
struct TProgram {
    QImage picture;
    // Empty when the file decoded; decodesAsTheProgram_data takes its expected result from that.
    QByteArray message;
};

TProgram ProgramReads(const QByteArray &bytes)
{
    // Decode reports failure by throwing. The message is taken inside the handler, where
    // current_exception() still has the exception to give.
    try {
        return {XyzFile::Decode(bytes), {}};
    } catch (...) {
        return {{}, XyzFile::Message(std::current_exception())};
    }
}

// A stream for the cases a memory stream cannot make: reads that fail from `failAt` on, a
// length it does not have (`claimed`), `endless` zero bytes after its own. Counts the
// bytes it hands over.
class TTestStream final : public IStream {
public:
    // An `endless` of 0 adds nothing and a negative `failAt` turns failing off. `claimed` affects
    // what Stat and a seek from the end report, not what Read delivers.
    TTestStream(QByteArray bytes, int64_t endless, int64_t failAt, uint64_t claimed)
        : bytes_(std::move(bytes)), endless_(endless), failAt_(failAt), claimed_(claimed)
    {}
    // Adds up the bytes of every Read, so bytes read again after a seek back count again.
    // streamsThatFailOrNeverEnd compares the sum with an exact limit.
    std::atomic<int64_t> given{0};

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
            *object = static_cast<IStream *>(this);
            // The pointer handed out carries a reference of its own, which the caller releases.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the object, and references_ with it, may be gone by
        // the time it is returned. As the last Release deletes the object, it has to be made with
        // `new`.
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Read(void *into, ULONG count, ULONG *read) override
    {
        // What counts is where a read starts, not where it ends. With failAt 8, a read of 8 bytes
        // from 0 succeeds and the next one fails, while a read that starts at 7 may run past the
        // mark.
        if (failAt_ >= 0 && position_ >= failAt_)
            return STG_E_READFAULT;
        const int64_t size = bytes_.size() + endless_;
        // Seek allows a position past the end, where size - position_ is negative; the lower bound
        // of 0 turns that into an empty read. At position 120 of 100 bytes, n is 0 rather than
        // -20.
        const int64_t n = std::clamp<int64_t>(size - position_, 0, count);
        auto *bytes = static_cast<char *>(into);
        for (int64_t i = 0; i < n; ++i)
            bytes[i] = position_ + i < bytes_.size() ? bytes_[qsizetype(position_ + i)] : '\0';
        position_ += n;
        given += n;
        if (read)
            *read = ULONG(n);
        // A short read is still a success code, as IStream has it, so a caller learns of the end
        // from the count or from S_FALSE and not from a failure.
        return n < count ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void *, ULONG, ULONG *) override
    {
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                   ULARGE_INTEGER *newPosition) override
    {
        // A seek from the end starts at the claimed length, in agreement with Stat, so a reader
        // that measures the stream by seeking is told the same untrue length as one that asks for
        // it.
        const int64_t base = origin == STREAM_SEEK_SET   ? 0
                             : origin == STREAM_SEEK_CUR ? position_
                                                         : int64_t(claimed_);
        if (base + move.QuadPart < 0)
            return STG_E_INVALIDFUNCTION;
        position_ = base + move.QuadPart;
        if (newPosition)
            newPosition->QuadPart = uint64_t(position_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG *stat, DWORD) override
    {
        *stat = {};
        stat->type = STGTY_STREAM;
        // The claimed length, whatever Read can really deliver. The name stays null from the
        // zeroing above, so a caller has no string to free, whichever flag it passed.
        stat->cbSize.QuadPart = claimed_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *,
                                     ULARGE_INTEGER *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream **) override { return E_NOTIMPL; }

private:
    // Starts at 1, the reference of whoever calls `new`; a TCom made from the pointer takes that
    // one over.
    std::atomic<ULONG> references_{1};
    QByteArray bytes_;
    int64_t endless_;
    int64_t failAt_;
    uint64_t claimed_;
    int64_t position_ = 0;
};

TCom<IStream> MemoryStream(const QByteArray &bytes)
{
    // The stream copies the bytes, so callers may pass a temporary such as Picture(9, 5). It comes
    // with one reference, which the TCom takes over.
    return TCom<IStream>(
        SHCreateMemStream(reinterpret_cast<const BYTE *>(bytes.constData()), UINT(bytes.size())));
}

// Keys and values under the user's classes.
QString ClassesPath(const QString &path)
{
    return QStringLiteral("Software\\Classes\\") + path;
}

bool KeyExists(const QString &path, HKEY root = HKEY_CURRENT_USER)
{
    // HKEY_CLASSES_ROOT shows the classes at its top, so the path is used as it is; under the
    // other roots they lie below Software\Classes.
    const QString full = root == HKEY_CLASSES_ROOT ? path : ClassesPath(path);
    HKEY key = nullptr;
    // A key that cannot be opened for whatever reason counts as absent.
    if (RegOpenKeyExW(root, reinterpret_cast<LPCWSTR>(full.utf16()), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Copies a key of the user's classes, with all it holds, to the machine's.
LSTATUS CopyToMachine(const QString &path)
{
    const QString full = ClassesPath(path);
    HKEY from = nullptr, to = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(full.utf16()), 0,
                                   KEY_READ, &from);
    if (status != ERROR_SUCCESS)
        return status;
    // The same path serves under both roots, so the copy lands where the machine's own classes
    // are. Writing there needs the rights to change HKEY_LOCAL_MACHINE; without them the status
    // goes back to the caller.
    status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(full.utf16()), 0,
                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &to, nullptr);
    if (status == ERROR_SUCCESS) {
        // With no subkey named, the values and the whole tree below `from` go into `to`, so
        // subkeys such as InprocServer32 and Patterns come along.
        status = RegCopyTreeW(from, nullptr, to);
        RegCloseKey(to);
    }
    RegCloseKey(from);
    return status;
}

void RemoveFromMachine(const QString &path)
{
    // Deletes the key itself as well as what is below it. The result is dropped, since this is
    // also used to clean up after a copy that may not have been completed. The temporary QString
    // lives until the call has returned; a pointer from utf16() stored for later would dangle.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(ClassesPath(path).utf16()));
}

std::optional<QString> StringValue(const QString &path, const wchar_t *name)
{
    wchar_t value[1024] = {};
    // One character is held back, so the zeroed buffer ends in a terminator whatever is read. A
    // null `name` reads the key's default value. A missing value, one of another type or one that
    // does not fit gives nullopt.
    DWORD size = sizeof(value) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(ClassesPath(path).utf16()), name,
                     RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return QString::fromWCharArray(value);
}

std::optional<QByteArray> RawValue(const QString &path, const wchar_t *name)
{
    BYTE value[256] = {};
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(ClassesPath(path).utf16()), name,
                     RRF_RT_ANY, nullptr, value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // Cut to the size the registry reports and not at a zero byte: the Length value compared later
    // is the four bytes 4, 0, 0, 0.
    return QByteArray(reinterpret_cast<const char *>(value), int(size));
}

QString Text(const GUID &guid)
{
    // A GUID in braces takes 38 characters and a terminator, so 40 are enough.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return QString::fromWCharArray(text);
}

const QString DecoderKey = QStringLiteral("CLSID\\") + Text(XyzWic::DecoderClsid);
// WIC lists its decoders from the Instance key of this category, while COM creates them from
// DecoderKey. Both registrations are needed for the imaging factory to find and load the class.
const QString InstanceKey = QStringLiteral("CLSID\\") + Text(CATID_WICBitmapDecoders) +
                            QStringLiteral("\\Instance\\") + Text(XyzWic::DecoderClsid);
const QString ThumbnailKey =
    QStringLiteral(".xyz\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}");
// What an installer puts on .xyz (its ProgID), which registering must leave alone.
const QString InstallerProgId = QStringLiteral("Quillane.XYZ.test");

using TEntryPoint = HRESULT(STDAPICALLTYPE *)();
using TGetClassObject = HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, void **);

} // namespace

// Qt Test runs the slots in the order they are declared, and the last three form a chain:
// registeredDecoderIsCreatedThroughCom writes the registration, wicFactoryFindsTheDecoder needs it
// in place, and unregisterRemovesWhatItAdded takes it away and checks what is left. The slots
// before them take their decoders from the DLL's class factory and need no registration. Keep this
// order when adding a slot; one that needs the registry entries belongs between the first and the
// last of the three.
class TXyzWicTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void dllExportsTheComEntryPointsAlone();
    void classFactory();
    void decodesAsTheProgram_data();
    void decodesAsTheProgram();
    void streamsThatFailOrNeverEnd();
    void decoderAnswersBeforeAndAfter();
    void copyPixelsChecksItsArguments();
    void framesReadFromManyThreads();
    void registeredDecoderIsCreatedThroughCom();
    void wicFactoryFindsTheDecoder();
    void unregisterRemovesWhatItAdded();

private:
    // A decoder straight from the DLL's class factory.
    TCom<IWICBitmapDecoder> NewDecoder();
    // The picture the decoder gives, through every frame method that tells of it.
    void CheckFrame(IWICBitmapDecoder *decoder, const QImage &expected, bool viaBgra);
    void Unregister();

    // The entry points below point into this module, so they are good until FreeLibrary in
    // cleanupTestCase.
    HMODULE dll_ = nullptr;
    QString dllPath_;
    TGetClassObject getClassObject_ = nullptr;
    TEntryPoint canUnloadNow_ = nullptr, registerServer_ = nullptr, unregisterServer_ = nullptr;
    TCom<IWICImagingFactory> factory_;
    // Set once the test has put its own ProgID on .xyz, which Unregister then has to clear away.
    bool madeExtensionKey_ = false;
    // Wine does not merge the user's classes into HKEY_CLASSES_ROOT: the test copies the
    // decoder's registration to the machine's to reach COM and WIC through it.
    bool copiedToMachine_ = false;
    // The default value of .xyz as it was before registering, or the ProgID the test put there. It
    // is compared after registering and again after unregistering.
    std::optional<QString> progIdBefore_;
};

void TXyzWicTest::initTestCase()
{
    // In the multithreaded apartment, so the threads of framesReadFromManyThreads, which do not
    // initialize COM themselves, count as members of it.
    CHECK_HR(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    const QString path =
        QDir::toNativeSeparators(QFileInfo(QStringLiteral(QUILLANE_WIC_DLL)).absoluteFilePath());
    dll_ = LoadLibraryW(reinterpret_cast<LPCWSTR>(path.utf16()));
    QVERIFY2(dll_, qPrintable(path));
    // The path is asked back from the loaded module, because registering is checked against it:
    // InprocServer32 must name the DLL just as Windows knows it.
    wchar_t loaded[MAX_PATH] = {};
    GetModuleFileNameW(dll_, loaded, MAX_PATH);
    dllPath_ = QString::fromWCharArray(loaded);
    // The step through void * keeps GCC from warning about a cast between unrelated function
    // types.
    getClassObject_ = reinterpret_cast<TGetClassObject>(
        reinterpret_cast<void *>(GetProcAddress(dll_, "DllGetClassObject")));
    canUnloadNow_ = reinterpret_cast<TEntryPoint>(
        reinterpret_cast<void *>(GetProcAddress(dll_, "DllCanUnloadNow")));
    registerServer_ = reinterpret_cast<TEntryPoint>(
        reinterpret_cast<void *>(GetProcAddress(dll_, "DllRegisterServer")));
    unregisterServer_ = reinterpret_cast<TEntryPoint>(
        reinterpret_cast<void *>(GetProcAddress(dll_, "DllUnregisterServer")));
    QVERIFY(getClassObject_ && canUnloadNow_ && registerServer_ && unregisterServer_);
    CHECK_HR(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, factory_.OutVoid()));
    // Another run's registration, cut short, would hide what this one does.
    QVERIFY2(!KeyExists(DecoderKey), "the decoder is registered already (a run cut short, or "
                                     "another test's): DllUnregisterServer removes it");
}

void TXyzWicTest::cleanupTestCase()
{
    // The order matters: unregistering calls into the DLL and so comes before FreeLibrary, and the
    // factory is a COM object that must be released before CoUninitialize. Qt Test runs this after
    // a failed initTestCase too, hence the tests for null.
    Unregister();
    factory_.Reset();
    if (dll_)
        FreeLibrary(dll_);
    CoUninitialize();
}

void TXyzWicTest::Unregister()
{
    // Each flag is cleared once its step is undone, so this can follow
    // unregisterRemovesWhatItAdded, which has done part of the work already. It also cleans up
    // when a test failed between registering and unregistering.
    if (copiedToMachine_) {
        RemoveFromMachine(DecoderKey);
        RemoveFromMachine(InstanceKey);
        copiedToMachine_ = false;
    }
    if (unregisterServer_)
        unregisterServer_();
    if (madeExtensionKey_) {
        RegDeleteTreeW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(ClassesPath(".xyz").utf16()));
        madeExtensionKey_ = false;
    }
}

// Only the four COM entry points leave the DLL, and it needs no DLL beyond Windows' own
// (the libraries it is built from, Qt's and GCC's runtime, are inside).
void TXyzWicTest::dllExportsTheComEntryPointsAlone()
{
    // A module handle is the address the image is mapped at. The tables in a mapped image are
    // given as offsets from that address, so adding `base` finds them without going through the
    // sections.
    const auto *base = reinterpret_cast<const BYTE *>(dll_);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &exportsEntry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto *exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + exportsEntry.VirtualAddress);
    const auto *names = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    QStringList exported;
    // AddressOfNames leads to an array of offsets, each to a zero-terminated name.
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        exported << QString::fromLatin1(reinterpret_cast<const char *>(base + names[i]));
    exported.sort();
    // Static Qt Core marks its (empty) start-up hook dllexport in its own object, which the
    // linker honours whatever the .def file lists. A DLL's exports are only reached through
    // GetProcAddress on it, so unlike an ELF module's they can clash with nothing.
    exported.removeOne("qt_startup_hook");
    QCOMPARE(exported, (QStringList{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                    "DllUnregisterServer"}));

    const IMAGE_DATA_DIRECTORY &importsEntry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The import table carries no count; a descriptor with a zero Name ends it.
    for (const auto *import =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + importsEntry.VirtualAddress);
         import->Name; ++import) {
        const QString name =
            QString::fromLatin1(reinterpret_cast<const char *>(base + import->Name)).toLower();
        // DLL names ignore case, hence the lower case above. The prefixes catch names such as
        // libstdc++-6.dll and Qt6Core.dll.
        QVERIFY2(!name.startsWith("lib") && !name.startsWith("qt") && !name.contains("mingw"),
                 qPrintable(name));
    }
}

TCom<IWICBitmapDecoder> TXyzWicTest::NewDecoder()
{
    // Failure shows as a null TCom, since CHECK_HR cannot be used in a function that returns a
    // value; decodesAsTheProgram checks for it.
    TCom<IClassFactory> factory;
    TCom<IWICBitmapDecoder> decoder;
    if (SUCCEEDED(getClassObject_(XyzWic::DecoderClsid, IID_IClassFactory, factory.OutVoid())))
        factory->CreateInstance(nullptr, IID_IWICBitmapDecoder, decoder.OutVoid());
    return decoder;
}

void TXyzWicTest::classFactory()
{
    TCom<IClassFactory> factory;
    // A real class, but not one this DLL makes, so the answer has to come from comparing the
    // CLSID.
    QCOMPARE(getClassObject_(CLSID_WICImagingFactory, IID_IClassFactory, factory.OutVoid()),
             CLASS_E_CLASSNOTAVAILABLE);
    CHECK_HR(getClassObject_(XyzWic::DecoderClsid, IID_IClassFactory, factory.OutVoid()));
    // Any object will do as the outer one, so the factory itself is passed. The TCom adds no
    // reference of its own, so the AddRef that follows pays for the Release it will make.
    TCom<IUnknown> outer(factory.Get());
    factory->AddRef();
    TCom<IUnknown> object;
    QCOMPARE(factory->CreateInstance(outer.Get(), IID_IUnknown, object.OutVoid()),
             CLASS_E_NOAGGREGATION);
    // The class exists but its decoder is no frame. This must fail with the interface error and
    // leave the pointer null, which the next check covers for both refused calls.
    QCOMPARE(factory->CreateInstance(nullptr, IID_IWICBitmapFrameDecode, object.OutVoid()),
             E_NOINTERFACE);
    QCOMPARE(object.Get(), nullptr);

    TCom<IWICBitmapDecoder> decoder;
    CHECK_HR(factory->CreateInstance(nullptr, IID_IWICBitmapDecoder, decoder.OutVoid()));
    TCom<ISupportErrorInfo> errors;
    CHECK_HR(decoder->QueryInterface(IID_ISupportErrorInfo, errors.OutVoid()));
    QCOMPARE(errors->InterfaceSupportsErrorInfo(IID_IWICBitmapDecoder), S_OK);
    // This is a second reference to the decoder, so it has to go first: otherwise resetting
    // `decoder` would not destroy the object and the DLL would still count it.
    errors.Reset();
    // A live object or a lock keeps the DLL loaded.
    QCOMPARE(canUnloadNow_(), S_FALSE);
    decoder.Reset();
    // The factory is still held here, twice over, and the DLL is expected to say it may go: a
    // reference to the factory does not count, LockServer does. The count is the whole DLL's, so a
    // decoder leaked by an earlier slot would fail this check as well.
    QCOMPARE(canUnloadNow_(), S_OK);
    CHECK_HR(factory->LockServer(TRUE));
    QCOMPARE(canUnloadNow_(), S_FALSE);
    CHECK_HR(factory->LockServer(FALSE));
    QCOMPARE(canUnloadNow_(), S_OK);
}

void TXyzWicTest::CheckFrame(IWICBitmapDecoder *decoder, const QImage &expected, bool viaBgra)
{
    UINT frames = 0;
    CHECK_HR(decoder->GetFrameCount(&frames));
    QCOMPARE(frames, 1u);
    TCom<IWICBitmapFrameDecode> frame;
    CHECK_HR(decoder->GetFrame(0, frame.Out()));
    UINT width = 0, height = 0;
    CHECK_HR(frame->GetSize(&width, &height));
    QCOMPARE(QSize(int(width), int(height)), expected.size());
    WICPixelFormatGUID format{};
    CHECK_HR(frame->GetPixelFormat(&format));
    QVERIFY(format == GUID_WICPixelFormat8bppIndexed);
    double dpiX = 0, dpiY = 0;
    CHECK_HR(frame->GetResolution(&dpiX, &dpiY));
    QCOMPARE(dpiX, 96.0);

    // The palette, from the frame and from the decoder alike.
    QList<QRgb> colours;
    // The null entry stands for the decoder, which has a CopyPalette of its own but is no
    // IWICBitmapSource and so cannot be in the list itself.
    for (IWICBitmapSource *source :
         {static_cast<IWICBitmapSource *>(frame.Get()), static_cast<IWICBitmapSource *>(nullptr)}) {
        TCom<IWICPalette> palette;
        CHECK_HR(factory_->CreatePalette(palette.Out()));
        CHECK_HR(source ? source->CopyPalette(palette.Get()) : decoder->CopyPalette(palette.Get()));
        std::vector<WICColor> entries(256);
        UINT count = 0;
        CHECK_HR(palette->GetColors(256, entries.data(), &count));
        // WICColor and QRgb both hold 0xAARRGGBB, so the entries are copied as they are and the
        // comparison covers alpha too. `count` trims the 256 slots to those filled.
        colours = QList<QRgb>(entries.begin(), entries.begin() + count);
        QCOMPARE(colours, expected.colorTable());
    }

    // QImage pads its lines to a multiple of four bytes, so the stride differs from the width: 37
    // pixels take 40 bytes. Passing bytesPerLine() makes the frame write rows where QImage expects
    // them.
    QImage pixels(expected.size(), QImage::Format_Indexed8);
    pixels.setColorTable(colours);
    CHECK_HR(frame->CopyPixels(nullptr, UINT(pixels.bytesPerLine()), UINT(pixels.sizeInBytes()),
                               pixels.bits()));
    QVERIFY(pixels == expected);

    // What a thumbnail or a viewer asks for: WIC's own converter to 32-bit BGRA.
    if (viaBgra) {
        TCom<IWICBitmapSource> converted;
        CHECK_HR(
            WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.Get(), converted.Out()));
        // On a little-endian machine ARGB32 lies in memory as B, G, R, A, the byte order of
        // 32bppBGRA, so the converter can write straight into the image.
        QImage bgra(expected.size(), QImage::Format_ARGB32);
        CHECK_HR(converted->CopyPixels(nullptr, UINT(bgra.bytesPerLine()), UINT(bgra.sizeInBytes()),
                                       bgra.bits()));
        QVERIFY(bgra == expected.convertToFormat(QImage::Format_ARGB32));
    }

    TCom<IWICBitmapSource> thumbnail;
    QCOMPARE(frame->GetThumbnail(thumbnail.Out()), WINCODEC_ERR_CODECNOTHUMBNAIL);
    TCom<IWICMetadataQueryReader> metadata;
    QCOMPARE(frame->GetMetadataQueryReader(metadata.Out()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    // Starts at a wrong value, so the 0 checked below has to come from the call.
    UINT contexts = 7;
    CHECK_HR(frame->GetColorContexts(0, nullptr, &contexts));
    QCOMPARE(contexts, 0u);
}

void TXyzWicTest::decodesAsTheProgram_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<HRESULT>("result"); // S_OK: when the program reads it

    // The seed corpora of the codec and of the desktop modules, whatever each holds.
    for (const QString &folder : {QStringLiteral("/picture_files/fuzz/corpus/xyz"),
                                  QStringLiteral("/desktop_plugins/fuzz/corpus")}) {
        const QDir dir(QStringLiteral(QUILLANE_SOURCE_DIR) + folder);
        const QStringList names = dir.entryList({"*.xyz"}, QDir::Files, QDir::Name);
        // An empty or misplaced corpus fails here instead of quietly testing nothing.
        QVERIFY2(!names.isEmpty(), qPrintable(dir.path()));
        for (const QString &name : names) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            // E_FAIL stands for "some failure" here: decodesAsTheProgram compares the exact
            // HRESULT for the other codes alone, as a corpus file may be refused for any reason.
            const HRESULT expected = ProgramReads(bytes).message.isEmpty() ? S_OK : E_FAIL;
            // The folder path starts with a slash, so section 1 is its first name, picture_files
            // or desktop_plugins. It tells apart files of the same name in the two corpora.
            QTest::addRow("%s", qPrintable(folder.section('/', 1, 1) + "/" + name))
                << bytes << expected;
        }
    }
    const QByteArray picture = Picture(37, 21);
    QTest::newRow("odd width") << picture << S_OK;
    QTest::newRow("1031 x 1017") << Picture(1031, 1017) << S_OK;
    // BADIMAGE is for files whose header is accepted and whose data is not; BADHEADER, in the rows
    // below, for those already refused by their header.
    QTest::newRow("truncated") << picture.left(picture.size() - 9) << WINCODEC_ERR_BADIMAGE;
    QTest::newRow("no pixels") << Picture(0, 5) << WINCODEC_ERR_BADHEADER;
    // The length is given because the literal holds zero bytes, at the first of which it would
    // otherwise end.
    QTest::newRow("not XYZ") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\0", 12)
                             << WINCODEC_ERR_BADHEADER;
    QTest::newRow("empty") << QByteArray() << WINCODEC_ERR_BADHEADER;
    QTest::newRow("corrupt stream")
        << Header(4, 4) + QByteArray(40, '\x55') << WINCODEC_ERR_BADIMAGE;
    // The hostile-file suite's XYZ cases, within reach of a test under Wine.
    QTest::newRow("65535 x 65535 over a short stream")
        << Bomb(65535, 65535, 16) << WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    // The limit is 8192 x 8192, or 67,108,864 pixels; this header asks for 8,192 more. No rows are
    // needed, as the size alone must refuse it.
    QTest::newRow("one row past the pixel limit")
        << Bomb(8192, 8193, 0) << WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    QTest::newRow("bomb at the pixel limit") << Bomb(8192, 8192, 8192) << S_OK;
    // Half the rows, in a deflate stream that ends properly: the size is allowed, and the missing
    // data is found on inflating.
    QTest::newRow("at the pixel limit, data cut short")
        << Bomb(8192, 8192, 4096) << WINCODEC_ERR_BADIMAGE;
    QTest::newRow("a pixel, then 2 MiB more")
        << Picture(1, 1) + QByteArray(2 << 20, 'z') << WINCODEC_ERR_BADIMAGE;
}

void TXyzWicTest::decodesAsTheProgram()
{
    QFETCH(QByteArray, file);
    QFETCH(HRESULT, result);
    const TProgram program = ProgramReads(file);
    TCom<IWICBitmapDecoder> decoder = NewDecoder();
    QVERIFY(decoder.Get());
    TCom<IStream> stream = MemoryStream(file);
    // Clears this thread's error object, so that one left by an earlier row cannot pass for the
    // answer to this one.
    SetErrorInfo(0, nullptr);
    const HRESULT initialized = decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand);
    if (result == S_OK) {
        QCOMPARE(Hex(initialized), Hex(S_OK));
        // The size is the file's, not the picture's: the bomb at the pixel limit holds 64 MiB of
        // pixels but deflates to far less than 1 MiB, so it goes through the BGRA conversion as
        // well.
        CheckFrame(decoder.Get(), program.picture, file.size() < (1 << 20));
        return;
    }
    QVERIFY2(FAILED(initialized), Hex(initialized).constData());
    if (result != E_FAIL)
        QCOMPARE(Hex(initialized), Hex(result));
    // The program's words for it, where a host looks for them.
    TCom<IErrorInfo> info;
    // GetErrorInfo answers S_FALSE, a success code, when no error object is set, so it has to be
    // compared with S_OK.
    QCOMPARE(GetErrorInfo(0, info.Out()), S_OK);
    BSTR description = nullptr;
    CHECK_HR(info->GetDescription(&description));
    // Copied into Qt's string before the BSTR, which belongs to the caller, is freed.
    const QByteArray message = QString::fromWCharArray(description).toUtf8();
    SysFreeString(description);
    // Where the program itself gives no message for a file the decoder must refuse, the header
    // message is expected.
    QCOMPARE(message, program.message.isEmpty()
                          ? QByteArray("Invalid XYZ file: defective file header.")
                          : program.message);
    UINT frames = 0;
    // A failed Initialize leaves the decoder as good as new: it answers as one that was never
    // given a stream.
    QCOMPARE(decoder->GetFrameCount(&frames), WINCODEC_ERR_NOTINITIALIZED);
}

// A stream that fails is a read error; one that never ends is read one byte past the
// longest file its header allows, whatever length it claims.
void TXyzWicTest::streamsThatFailOrNeverEnd()
{
    const QByteArray picture = Picture(50, 40);
    // Failing at the first byte, right after the 8-byte header, and further on, so that errors in
    // reading the header and in reading the data are both covered.
    for (const int64_t failAt : {int64_t(0), int64_t(8), int64_t(300)}) {
        // The plain pointer is kept for `given`, which IStream does not have; `owner` holds the
        // reference that keeps it valid.
        auto *stream = new TTestStream(picture, 0, failAt, uint64_t(picture.size()));
        TCom<IStream> owner(stream);
        TCom<IWICBitmapDecoder> decoder = NewDecoder();
        QCOMPARE(Hex(decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand)),
                 Hex(WINCODEC_ERR_STREAMREAD));
    }
    const int64_t limit = XyzFile::MaxFileBytes(QSize(50, 40));
    // One claim is shorter than what the stream delivers, the other (2^62) far longer than its 1
    // GiB of zeros. The same count for both shows that the header, not the claim, sets the limit.
    // The one byte more is what tells a file that is too long from one of exactly the greatest
    // length.
    for (const uint64_t claimed : {uint64_t(picture.size()), uint64_t(1) << 62}) {
        auto *stream = new TTestStream(picture, int64_t(1) << 30, -1, claimed);
        TCom<IStream> owner(stream);
        TCom<IWICBitmapDecoder> decoder = NewDecoder();
        QCOMPARE(Hex(decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand)),
                 Hex(WINCODEC_ERR_BADIMAGE));
        QCOMPARE(stream->given.load(), limit + 1);
    }
}

void TXyzWicTest::decoderAnswersBeforeAndAfter()
{
    TCom<IWICBitmapDecoder> decoder = NewDecoder();
    GUID container{};
    CHECK_HR(decoder->GetContainerFormat(&container));
    QVERIFY(container == XyzWic::ContainerFormat);
    UINT frames = 0;
    QCOMPARE(decoder->GetFrameCount(&frames), WINCODEC_ERR_NOTINITIALIZED);
    TCom<IWICBitmapFrameDecode> frame;
    QCOMPARE(decoder->GetFrame(0, frame.Out()), WINCODEC_ERR_NOTINITIALIZED);

    // The header at the stream's start decides, and the stream is left where it was.
    const QByteArray picture = Picture(6, 3);
    // A capability of 0 means "not mine" and is no failure, so the call still succeeds. The header
    // of 65535 x 65535 has the right signature and is declined for its size, the last one for its
    // width of 0.
    const QList<std::pair<QByteArray, DWORD>> capabilities = {
        {picture, WICBitmapDecoderCapabilityCanDecodeAllImages},
        {Header(65535, 65535), 0},
        {QByteArray("GIF89a\0\0\0\0", 10), 0},
        {Picture(0, 2), 0}};
    for (const auto &[bytes, expected] : capabilities) {
        TCom<IStream> stream = MemoryStream(bytes);
        LARGE_INTEGER at{};
        // A start in the middle tests both halves of the rule: the decoder has to go to 0 to see
        // the signature and then come back to 3.
        at.QuadPart = 3;
        CHECK_HR(stream->Seek(at, STREAM_SEEK_SET, nullptr));
        // Neither expected value, so an answer that was not written shows.
        DWORD capability = 99;
        CHECK_HR(decoder->QueryCapability(stream.Get(), &capability));
        QCOMPARE(capability, expected);
        ULARGE_INTEGER position{};
        CHECK_HR(stream->Seek({}, STREAM_SEEK_CUR, &position));
        QCOMPARE(position.QuadPart, ULONGLONG(3));
    }

    // Read from the start, wherever the stream was left.
    TCom<IStream> stream = MemoryStream(picture);
    LARGE_INTEGER past{};
    // Just past the signature, so a decoder that read from where the stream stands would not
    // recognize the file.
    past.QuadPart = 4;
    CHECK_HR(stream->Seek(past, STREAM_SEEK_SET, nullptr));
    CHECK_HR(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnLoad));
    // A decoder takes one stream in its life; a second Initialize is refused even with the same
    // one.
    QCOMPARE(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnLoad),
             WINCODEC_ERR_WRONGSTATE);
    QCOMPARE(decoder->GetFrame(1, frame.Out()), WINCODEC_ERR_FRAMEMISSING);
    QCOMPARE(frame.Get(), nullptr);
    TCom<IWICBitmapSource> source;
    QCOMPARE(decoder->GetPreview(source.Out()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    QCOMPARE(decoder->GetThumbnail(source.Out()), WINCODEC_ERR_CODECNOTHUMBNAIL);
    TCom<IWICMetadataQueryReader> metadata;
    QCOMPARE(decoder->GetMetadataQueryReader(metadata.Out()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    QCOMPARE(decoder->GetFrameCount(nullptr), E_INVALIDARG);
    // The decoder is initialized by now, yet the null stream is what gets reported: the argument
    // is checked before the state.
    QCOMPARE(decoder->Initialize(nullptr, WICDecodeMetadataCacheOnLoad), E_INVALIDARG);
}

// The rectangle, stride and buffer checks themselves are tested with the portable part;
// here, that they reach the host.
void TXyzWicTest::copyPixelsChecksItsArguments()
{
    TCom<IWICBitmapDecoder> decoder = NewDecoder();
    TCom<IStream> stream = MemoryStream(Picture(9, 5));
    CHECK_HR(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand));
    TCom<IWICBitmapFrameDecode> frame;
    CHECK_HR(decoder->GetFrame(0, frame.Out()));
    // Filled with a value that should not be among the pixels copied, so bytes left alone can be
    // told from bytes written.
    QByteArray buffer(64, '\xee');
    auto *bytes = reinterpret_cast<BYTE *>(buffer.data());
    const WICRect inner{2, 1, 3, 2};
    // The last row needs no padding after it, so 7 bytes are enough: one stride of 4 and then 3
    // pixels. A check that asked for 2 x 4 = 8 would refuse this wrongly.
    CHECK_HR(frame->CopyPixels(&inner, 4, 7, bytes));
    const QImage expected = IndexedPicture(9, 5);
    QByteArray rows;
    for (int y = 1; y <= 2; ++y) {
        for (int x = 2; x <= 4; ++x)
            rows.append(char(expected.pixelIndex(x, y)));
        rows.append('\xee'); // the stride's padding, untouched
    }
    // Eight bytes are compared though the frame was told of seven: the last must still be 0xee,
    // which shows that nothing is written past the given size.
    QCOMPARE(buffer.left(8), rows);
    // Columns 7 to 9 of a picture whose last column is 8.
    const WICRect outside{7, 0, 3, 1};
    QCOMPARE(frame->CopyPixels(&outside, 3, 3, bytes), E_INVALIDARG);
    // A whole row takes 9 bytes, so a stride of 8 would make rows overlap, however large the
    // buffer.
    QCOMPARE(frame->CopyPixels(nullptr, 8, 64, bytes), E_INVALIDARG);
    // Five rows of 9 need 45 bytes; 44 is one too few. The call after it has the right size and
    // fails for its null buffer alone.
    QCOMPARE(frame->CopyPixels(nullptr, 9, 44, bytes), WINCODEC_ERR_INSUFFICIENTBUFFER);
    QCOMPARE(frame->CopyPixels(nullptr, 9, 45, nullptr), E_INVALIDARG);
}

// Free-threaded, as registered: frames of one decoder read at once from several threads.
void TXyzWicTest::framesReadFromManyThreads()
{
    const QImage expected = IndexedPicture(300, 200);
    TCom<IWICBitmapDecoder> decoder = NewDecoder();
    TCom<IStream> stream = MemoryStream(XyzFile::Encode(expected));
    CHECK_HR(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand));
    // The threads count failures, and the one comparison is made on the main thread after they
    // have been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                IWICBitmapFrameDecode *frame = nullptr;
                QImage pixels(300, 200, QImage::Format_Indexed8);
                pixels.setColorTable(expected.colorTable());
                // The order of the tests matters: a failed GetFrame ends the condition before the
                // null frame is used, and the pixels are compared only when they were copied.
                if (FAILED(decoder->GetFrame(0, &frame)) ||
                    FAILED(frame->CopyPixels(nullptr, UINT(pixels.bytesPerLine()),
                                             UINT(pixels.sizeInBytes()), pixels.bits())) ||
                    pixels != expected)
                    ++wrong;
                if (frame)
                    frame->Release();
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
}

void TXyzWicTest::registeredDecoderIsCreatedThroughCom()
{
    // As the installer leaves .xyz: its ProgID, which registering keeps.
    progIdBefore_ = StringValue(".xyz", nullptr);
    // Without a ProgID of its own, .xyz is given one here, so that the check after registering has
    // a value that could have been overwritten.
    if (!progIdBefore_) {
        HKEY key = nullptr;
        QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER,
                                 reinterpret_cast<LPCWSTR>(ClassesPath(".xyz").utf16()), 0, nullptr,
                                 0, KEY_WRITE, nullptr, &key, nullptr),
                 LSTATUS(ERROR_SUCCESS));
        madeExtensionKey_ = true;
        // The size is in bytes and includes the terminator: 17 characters make (17 + 1) * 2 = 36.
        RegSetValueExW(key, nullptr, 0, REG_SZ,
                       reinterpret_cast<const BYTE *>(InstallerProgId.utf16()),
                       DWORD((InstallerProgId.size() + 1) * 2));
        RegCloseKey(key);
        progIdBefore_ = InstallerProgId;
    }

    CHECK_HR(registerServer_());
    QCOMPARE(StringValue(DecoderKey + "\\InprocServer32", nullptr), dllPath_);
    QCOMPARE(StringValue(DecoderKey + "\\InprocServer32", L"ThreadingModel"), QString("Both"));
    QCOMPARE(StringValue(DecoderKey, L"ContainerFormat"), Text(XyzWic::ContainerFormat));
    QCOMPARE(StringValue(DecoderKey, L"Vendor"), Text(XyzWic::Vendor));
    QCOMPARE(StringValue(DecoderKey, L"FileExtensions"), QString(".xyz"));
    QCOMPARE(StringValue(DecoderKey, L"MimeTypes"), QString("image/x-quillane-xyz"));
    QVERIFY(KeyExists(DecoderKey + "\\Formats\\" + Text(GUID_WICPixelFormat8bppIndexed)));
    QCOMPARE(RawValue(DecoderKey + "\\Patterns\\0", L"Pattern"), QByteArray("XYZ1"));
    QCOMPARE(RawValue(DecoderKey + "\\Patterns\\0", L"Mask"), QByteArray(4, '\xff'));
    // The raw bytes of a little-endian DWORD of 4, the length of both pattern and mask. The mask
    // of 0xff bytes has every bit of the signature compared.
    QCOMPARE(RawValue(DecoderKey + "\\Patterns\\0", L"Length"), QByteArray("\4\0\0\0", 4));
    QCOMPARE(StringValue(InstanceKey, L"CLSID"), Text(XyzWic::DecoderClsid));
    QCOMPARE(StringValue(InstanceKey, L"FriendlyName"), QString("Quillane XYZ Decoder"));
    QCOMPARE(StringValue(ThumbnailKey, nullptr), QString("{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}"));
    QCOMPARE(StringValue(".xyz", L"PerceivedType"), QString("image"));
    QCOMPARE(StringValue(".xyz", nullptr), progIdBefore_);

    // Windows merges the user's classes into HKEY_CLASSES_ROOT, where COM and WIC look.
    // Wine 8 does not (its HKEY_CLASSES_ROOT is the machine's classes alone), so there
    // the same keys are copied to the machine's classes to go on.
    if (!KeyExists(DecoderKey, HKEY_CLASSES_ROOT)) {
        qInfo("HKEY_CLASSES_ROOT does not show the user's classes (Wine): the registration "
              "is copied to HKEY_LOCAL_MACHINE\\Software\\Classes for COM and WIC");
        // Set before the copying, so that a copy that fails half-way is still removed by
        // Unregister.
        copiedToMachine_ = true;
        QCOMPARE(CopyToMachine(DecoderKey), LSTATUS(ERROR_SUCCESS));
        QCOMPARE(CopyToMachine(InstanceKey), LSTATUS(ERROR_SUCCESS));
        QVERIFY(KeyExists(DecoderKey, HKEY_CLASSES_ROOT));
    }

    // COM finds the class by the registry alone.
    TCom<IWICBitmapDecoder> decoder;
    CHECK_HR(CoCreateInstance(XyzWic::DecoderClsid, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICBitmapDecoder, decoder.OutVoid()));
    const QImage expected = IndexedPicture(33, 17);
    TCom<IStream> stream = MemoryStream(XyzFile::Encode(expected));
    CHECK_HR(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand));
    CheckFrame(decoder.Get(), expected, true);

    // WIC's description of the decoder comes from the same registration.
    TCom<IWICBitmapDecoderInfo> info;
    CHECK_HR(decoder->GetDecoderInfo(info.Out()));
    wchar_t name[64] = {};
    UINT length = 0;
    CHECK_HR(info->GetFriendlyName(64, name, &length));
    QCOMPARE(QString::fromWCharArray(name), QString("Quillane XYZ Decoder"));
    GUID container{};
    CHECK_HR(info->GetContainerFormat(&container));
    QVERIFY(container == XyzWic::ContainerFormat);
}

// The system's imaging factory picks the registered decoder for an XYZ file by its
// signature, from a file and from a stream, as Explorer's thumbnails and WIC programs do.
void TXyzWicTest::wicFactoryFindsTheDecoder()
{
    // Relies on the registration made by the slot before; run alone, this test stops here.
    QVERIFY(KeyExists(DecoderKey, HKEY_CLASSES_ROOT));
    QTemporaryDir dir;
    const QString path = dir.filePath("picture.xyz");
    const QImage expected = IndexedPicture(40, 24);
    const QByteArray bytes = XyzFile::Encode(expected);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const QString native = QDir::toNativeSeparators(path);

    for (const bool fromFile : {true, false}) {
        TCom<IWICBitmapDecoder> decoder;
        TCom<IStream> stream = MemoryStream(bytes);
        CHECK_HR(fromFile ? factory_->CreateDecoderFromFilename(
                                reinterpret_cast<LPCWSTR>(native.utf16()), nullptr, GENERIC_READ,
                                WICDecodeMetadataCacheOnDemand, decoder.Out())
                          : factory_->CreateDecoderFromStream(stream.Get(), nullptr,
                                                              WICDecodeMetadataCacheOnDemand,
                                                              decoder.Out()));
        GUID container{};
        CHECK_HR(decoder->GetContainerFormat(&container));
        QVERIFY(container == XyzWic::ContainerFormat);
        CheckFrame(decoder.Get(), expected, true);
    }
    // A refused file fails there too, with the decoder's HRESULT.
    TCom<IWICBitmapDecoder> decoder;
    // The signature is whole, so the factory still chooses this decoder, and the error comes from
    // its Initialize on the shortened data.
    TCom<IStream> stream = MemoryStream(bytes.left(bytes.size() - 5));
    QCOMPARE(Hex(factory_->CreateDecoderFromStream(stream.Get(), nullptr,
                                                   WICDecodeMetadataCacheOnDemand, decoder.Out())),
             Hex(WINCODEC_ERR_BADIMAGE));
}

void TXyzWicTest::unregisterRemovesWhatItAdded()
{
    // The machine's copies are the test's own, so the test removes them. Left in place they would
    // let CoCreateInstance below succeed after the DLL had unregistered.
    if (copiedToMachine_) {
        RemoveFromMachine(DecoderKey);
        RemoveFromMachine(InstanceKey);
        copiedToMachine_ = false;
    }
    CHECK_HR(unregisterServer_());
    QVERIFY(!KeyExists(DecoderKey));
    QVERIFY(!KeyExists(InstanceKey));
    QVERIFY(!KeyExists(ThumbnailKey));
    // The values registering added under .xyz are gone, while the ProgID beside them has to
    // survive; the next line checks that.
    QVERIFY(!StringValue(".xyz", L"PerceivedType"));
    QCOMPARE(StringValue(".xyz", nullptr), progIdBefore_);
    TCom<IWICBitmapDecoder> decoder;
    QCOMPARE(CoCreateInstance(XyzWic::DecoderClsid, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICBitmapDecoder, decoder.OutVoid()),
             REGDB_E_CLASSNOTREG);
    // Twice is no failure.
    CHECK_HR(unregisterServer_());
}

// QImage works without a QGuiApplication, so the test runs with a core application and needs no
// display.
QTEST_GUILESS_MAIN(TXyzWicTest)
#include "tst_xyz_wic.moc"
