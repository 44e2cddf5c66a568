// The Windows Imaging Component decoder for XYZ files: a COM server in a DLL, so that
// Explorer's thumbnails and programs that open pictures through WIC read XYZ with the
// program's codec. The objects are thin: reading, decoding and copying pixels are
// XyzWic's (xyz_wic_picture.h), which is built and fuzzed on Linux too.
//
// Pixels are GUID_WICPixelFormat8bppIndexed with the file's palette: the file's own
// indexes, one byte a pixel (a picture at the pixel limit costs 64 MiB, not 256 as
// 32-bit pixels would), and WIC's format converter turns them into BGRA for hosts that
// want it, as it does for GIF and 8-bit PNG.
//
// No exception crosses the COM boundary: every method that can fail catches at its edge.
// A failed Initialize also leaves the program's message as the thread's error
// information (SetErrorInfo), where a host may find it.
#include "xyz_wic_ids.h"
#include "xyz_wic_picture.h"
#include "xyz_wic_registry.h"

#include <windows.h>

#include <objidl.h>
#include <oleauto.h>
#include <wincodec.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <utility>

namespace {

static_assert(XyzWic::Result::InvalidArgument == E_INVALIDARG);
static_assert(XyzWic::Result::OutOfMemory == E_OUTOFMEMORY);
static_assert(XyzWic::Result::BadImage == WINCODEC_ERR_BADIMAGE);
static_assert(XyzWic::Result::BadHeader == WINCODEC_ERR_BADHEADER);
static_assert(XyzWic::Result::StreamRead == WINCODEC_ERR_STREAMREAD);
static_assert(XyzWic::Result::SizeOutOfRange == WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
static_assert(XyzWic::Result::InsufficientBuffer == WINCODEC_ERR_INSUFFICIENTBUFFER);

// Objects alive and locks held: the DLL may be unloaded when both are 0.
std::atomic<long> liveObjects{0};
std::atomic<long> serverLocks{0};

// Runs `body`, turning anything it throws into an HRESULT.
template <typename Body>
HRESULT Guarded(Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// IUnknown for one interface chain, counting the object among the DLL's live ones.
template <typename Interface>
class TComObject : public Interface {
public:
    TComObject() { ++liveObjects; }
    virtual ~TComObject() { --liveObjects; }
    TComObject(const TComObject &) = delete;
    TComObject &operator=(const TComObject &) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++references_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const long left = --references_;
        if (left == 0)
            delete this;
        return ULONG(left);
    }

protected:
    HRESULT Answer(void *self, void **object)
    {
        *object = self;
        AddRef();
        return S_OK;
    }

private:
    std::atomic<long> references_{1};
};

// The stream as XyzWic reads it.
XyzWic::TRead ReaderOf(IStream *stream)
{
    return [stream](char *into, int64_t count) -> int64_t {
        ULONG got = 0;
        const ULONG wanted = ULONG(std::min<int64_t>(count, std::numeric_limits<LONG>::max()));
        if (FAILED(stream->Read(into, wanted, &got)))
            return -1;
        return got;
    };
}

HRESULT CopyPaletteOf(const QImage &picture, IWICPalette *palette)
{
    if (!palette)
        return E_INVALIDARG;
    const QList<QRgb> table = picture.colorTable();
    // QRgb and WICColor are both 0xAARRGGBB.
    static_assert(sizeof(QRgb) == sizeof(WICColor));
    return palette->InitializeCustom(
        const_cast<WICColor *>(reinterpret_cast<const WICColor *>(table.constData())),
        UINT(table.size()));
}

// The file is the whole stream, as the registered signature's position (0) says: it is
// read from the start wherever the host left the stream (Wine's imaging factory leaves it
// past the signature it matched). False for a stream that cannot seek, which is then read
// from where it is.
bool Rewind(IStream *stream)
{
    LARGE_INTEGER start{};
    return SUCCEEDED(stream->Seek(start, STREAM_SEEK_SET, nullptr));
}

// Leaves `message` (UTF-8) as the calling thread's error information.
void SetErrorMessage(const QByteArray &message)
{
    ICreateErrorInfo *create = nullptr;
    if (message.isEmpty() || FAILED(CreateErrorInfo(&create)))
        return;
    const std::wstring text = QString::fromUtf8(message).toStdWString();
    create->SetGUID(IID_IWICBitmapDecoder);
    create->SetSource(const_cast<LPOLESTR>(XyzWic::FriendlyName));
    create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
    IErrorInfo *info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void **>(&info)))) {
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
}

// The one frame: the decoded picture, never changed, so it needs no lock.
class TXyzWicFrame final : public TComObject<IWICBitmapFrameDecode> {
public:
    explicit TXyzWicFrame(QImage picture) : picture_(std::move(picture)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (!object)
            return E_INVALIDARG;
        if (iid == IID_IUnknown || iid == IID_IWICBitmapSource || iid == IID_IWICBitmapFrameDecode)
            return Answer(static_cast<IWICBitmapFrameDecode *>(this), object);
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE GetSize(UINT *width, UINT *height) override
    {
        if (!width || !height)
            return E_INVALIDARG;
        *width = UINT(picture_.width());
        *height = UINT(picture_.height());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID *format) override
    {
        if (!format)
            return E_INVALIDARG;
        *format = GUID_WICPixelFormat8bppIndexed;
        return S_OK;
    }
    // The file says nothing of its resolution: WIC's usual 96 dots per inch.
    HRESULT STDMETHODCALLTYPE GetResolution(double *x, double *y) override
    {
        if (!x || !y)
            return E_INVALIDARG;
        *x = *y = 96.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette *palette) override
    {
        return Guarded([&] { return CopyPaletteOf(picture_, palette); });
    }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect *rect, UINT stride, UINT bufferSize,
                                         BYTE *buffer) override
    {
        XyzWic::TRect area;
        if (rect)
            area = {rect->X, rect->Y, rect->Width, rect->Height};
        return XyzWic::CopyPixels(picture_, rect ? &area : nullptr, stride, bufferSize, buffer);
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader **reader) override
    {
        if (!reader)
            return E_INVALIDARG;
        *reader = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    // No colour profile: the palette's colours are sRGB as the program shows them.
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext **,
                                               UINT *actualCount) override
    {
        if (!actualCount)
            return E_INVALIDARG;
        *actualCount = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource **thumbnail) override
    {
        if (!thumbnail)
            return E_INVALIDARG;
        *thumbnail = nullptr;
        return WINCODEC_ERR_CODECNOTHUMBNAIL;
    }

private:
    const QImage picture_;
};

// Free-threaded ("Both"): a host may call from several threads, so the state that
// Initialize sets is read and written under one lock.
class TXyzWicDecoder final : public TComObject<IWICBitmapDecoder>, public ISupportErrorInfo {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (!object)
            return E_INVALIDARG;
        if (iid == IID_IUnknown || iid == IID_IWICBitmapDecoder)
            return Answer(static_cast<IWICBitmapDecoder *>(this), object);
        if (iid == IID_ISupportErrorInfo)
            return Answer(static_cast<ISupportErrorInfo *>(this), object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return TComObject::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return TComObject::Release(); }

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override
    {
        return iid == IID_IWICBitmapDecoder ? S_OK : S_FALSE;
    }

    // The header alone decides; the stream is left where it was.
    HRESULT STDMETHODCALLTYPE QueryCapability(IStream *stream, DWORD *capability) override
    {
        if (!stream || !capability)
            return E_INVALIDARG;
        return Guarded([&]() -> HRESULT {
            *capability = 0;
            LARGE_INTEGER none{};
            ULARGE_INTEGER start{};
            if (FAILED(stream->Seek(none, STREAM_SEEK_CUR, &start)))
                return WINCODEC_ERR_STREAMREAD;
            Rewind(stream);
            const int32_t probed = XyzWic::Probe(ReaderOf(stream));
            LARGE_INTEGER back{};
            back.QuadPart = LONGLONG(start.QuadPart);
            stream->Seek(back, STREAM_SEEK_SET, nullptr);
            if (probed == XyzWic::Result::StreamRead)
                return probed;
            if (probed == XyzWic::Result::Ok)
                *capability = WICBitmapDecoderCapabilityCanDecodeAllImages;
            return S_OK;
        });
    }

    // Reads and decodes the whole file at once.
    HRESULT STDMETHODCALLTYPE Initialize(IStream *stream, WICDecodeOptions) override
    {
        if (!stream)
            return E_INVALIDARG;
        return Guarded([&]() -> HRESULT {
            const std::lock_guard lock(mutex_);
            if (!picture_.isNull())
                return WINCODEC_ERR_WRONGSTATE;
            // What the stream says it holds, to size the first block.
            int64_t remaining = -1;
            STATSTG stat{};
            if (Rewind(stream) && SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) &&
                stat.cbSize.QuadPart < uint64_t(INT64_MAX))
                remaining = int64_t(stat.cbSize.QuadPart);
            XyzWic::TLoaded loaded = XyzWic::Load(ReaderOf(stream), remaining);
            if (loaded.result != XyzWic::Result::Ok) {
                SetErrorMessage(loaded.message);
                return loaded.result;
            }
            picture_ = std::move(loaded.picture);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID *format) override
    {
        if (!format)
            return E_INVALIDARG;
        *format = XyzWic::ContainerFormat;
        return S_OK;
    }

    // What the registry says of this decoder, through WIC's own component information.
    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo **info) override
    {
        if (!info)
            return E_INVALIDARG;
        *info = nullptr;
        return Guarded([&]() -> HRESULT {
            IWICImagingFactory *factory = nullptr;
            HRESULT result =
                CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IWICImagingFactory, reinterpret_cast<void **>(&factory));
            if (FAILED(result))
                return result;
            IWICComponentInfo *component = nullptr;
            result = factory->CreateComponentInfo(XyzWic::DecoderClsid, &component);
            factory->Release();
            if (FAILED(result))
                return result;
            result = component->QueryInterface(IID_IWICBitmapDecoderInfo,
                                               reinterpret_cast<void **>(info));
            component->Release();
            return result;
        });
    }

    // One palette for the whole file, the frame's.
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette *palette) override
    {
        return Guarded([&]() -> HRESULT {
            const QImage picture = Picture();
            if (picture.isNull())
                return WINCODEC_ERR_NOTINITIALIZED;
            return CopyPaletteOf(picture, palette);
        });
    }

    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader **reader) override
    {
        if (!reader)
            return E_INVALIDARG;
        *reader = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource **preview) override
    {
        if (!preview)
            return E_INVALIDARG;
        *preview = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext **, UINT *) override
    {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource **thumbnail) override
    {
        if (!thumbnail)
            return E_INVALIDARG;
        *thumbnail = nullptr;
        return WINCODEC_ERR_CODECNOTHUMBNAIL;
    }

    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT *count) override
    {
        if (!count)
            return E_INVALIDARG;
        return Guarded([&]() -> HRESULT {
            if (Picture().isNull())
                return WINCODEC_ERR_NOTINITIALIZED;
            *count = 1;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode **frame) override
    {
        if (!frame)
            return E_INVALIDARG;
        *frame = nullptr;
        return Guarded([&]() -> HRESULT {
            QImage picture = Picture();
            if (picture.isNull())
                return WINCODEC_ERR_NOTINITIALIZED;
            if (index != 0)
                return WINCODEC_ERR_FRAMEMISSING;
            // Shares the pixels: QImage's reference count is atomic.
            *frame = new TXyzWicFrame(std::move(picture));
            return S_OK;
        });
    }

private:
    QImage Picture()
    {
        const std::lock_guard lock(mutex_);
        return picture_;
    }

    std::mutex mutex_;
    QImage picture_; // null until Initialize succeeds
};

class TClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (!object)
            return E_INVALIDARG;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // One static factory for the DLL's lifetime; holding it is what LockServer is for.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **object) override
    {
        if (!object)
            return E_INVALIDARG;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto *decoder = new (std::nothrow) TXyzWicDecoder;
        if (!decoder)
            return E_OUTOFMEMORY;
        const HRESULT result = decoder->QueryInterface(iid, object);
        decoder->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            ++serverLocks;
        else
            --serverLocks;
        return S_OK;
    }
};

TClassFactory classFactory;

// This DLL's own path, as the registry's InprocServer32 names it.
std::wstring ModulePath()
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModulePath), &module))
        return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), DWORD(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void **object)
{
    if (!object)
        return E_INVALIDARG;
    *object = nullptr;
    if (clsid != XyzWic::DecoderClsid)
        return CLASS_E_CLASSNOTAVAILABLE;
    return classFactory.QueryInterface(iid, object);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE;
}

HRESULT STDAPICALLTYPE DllRegisterServer()
{
    return Guarded([] {
        const std::wstring path = ModulePath();
        if (path.empty())
            return E_FAIL;
        return XyzWic::Register(path);
    });
}

HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    return Guarded([] { return XyzWic::Unregister(); });
}

} // extern "C"
