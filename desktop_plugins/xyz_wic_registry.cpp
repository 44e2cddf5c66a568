/*
 * Writes and removes the decoder's registry entries for the current user. WriteAll opens one TKey
 * per registry key, chains the values onto it and reports the first key that failed; Register then
 * undoes a partial write through Unregister. Unregister deletes the decoder's own keys outright,
 * but touches the entries shared with other programs only when their value is the one written
 * here, and removes shared parent keys only once they are empty. The path helpers serve both
 * directions, so writing and removing always address the same keys.
 */
#include "xyz_wic_registry.h"

#include "xyz_wic_ids.h"

#include <objbase.h>
#include <shlobj.h>
#include <wincodec.h>

#include <initializer_list>
#include <vector>

namespace XyzWic {

namespace {

constexpr wchar_t Classes[] = L"Software\\Classes";
// IThumbnailProvider's handler key, and Windows' photo thumbnail provider (over WIC).
constexpr wchar_t ThumbnailHandler[] = L"{e357fccd-a995-4576-b01f-234630154e96}";
constexpr wchar_t PhotoThumbnailProvider[] = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";
// WriteAll stores this and the provider above, and Unregister compares against them: after a
// change here, values written earlier would no longer be recognised and would stay behind.
constexpr wchar_t PerceivedImage[] = L"image";

std::wstring Text(const GUID &guid)
{
    // A GUID in braces takes 38 characters and a terminator, so 40 are enough.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring DecoderKey()
{
    return L"CLSID\\" + Text(DecoderClsid);
}

std::wstring InstanceKey()
{
    return L"CLSID\\" + Text(CATID_WICBitmapDecoders) + L"\\Instance\\" + Text(DecoderClsid);
}

std::wstring ThumbnailKey()
{
    return std::wstring(Extension) + L"\\ShellEx\\" + ThumbnailHandler;
}

// One key under the user's classes, created on demand, closed when done.
class TKey {
public:
    explicit TKey(const std::wstring &path)
    {
        // Creates missing parent keys as well, and opens the key with its values intact if it
        // exists. A failure is not thrown but held in status_, where it turns the setters that
        // follow into no-ops.
        status_ =
            RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(Classes) + L"\\" + path).c_str(), 0,
                            nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key_, nullptr);
    }
    ~TKey()
    {
        if (status_ == ERROR_SUCCESS)
            RegCloseKey(key_);
    }
    // A copy would close the same handle a second time.
    TKey(const TKey &) = delete;
    TKey &operator=(const TKey &) = delete;

    // Each setter keeps the first failure; Status() tells it.
    TKey &Set(const wchar_t *name, const std::wstring &value)
    {
        // The registry wants the size in bytes with the terminator counted: "image" is (5 + 1) * 2
        // = 12 bytes.
        return Put(name, REG_SZ, value.c_str(), DWORD((value.size() + 1) * sizeof(wchar_t)));
    }
    TKey &Set(const wchar_t *name, DWORD value) { return Put(name, REG_DWORD, &value, 4); }
    TKey &Set(const wchar_t *name, const std::vector<BYTE> &value)
    {
        return Put(name, REG_BINARY, value.data(), DWORD(value.size()));
    }
    LSTATUS Status() const { return status_; }

private:
    TKey &Put(const wchar_t *name, DWORD type, const void *data, DWORD size)
    {
        // After a failure nothing more is written, so a later success cannot hide the first error.
        // A null name sets the key's default value.
        if (status_ == ERROR_SUCCESS)
            status_ = RegSetValueExW(key_, name, 0, type, static_cast<const BYTE *>(data), size);
        return *this;
    }

    HKEY key_ = nullptr;
    LSTATUS status_ = ERROR_SUCCESS;
};

// A string value of a key under the user's classes, empty when there is none.
std::wstring ValueOf(const std::wstring &path, const wchar_t *name)
{
    wchar_t value[64] = {};
    // The last character is held back from the call, so the text ends in a zero whatever is
    // stored. A value too long for the buffer makes the call fail and reads as empty; it then
    // matches neither of the texts Unregister looks for and is left alone.
    DWORD size = sizeof(value) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, (std::wstring(Classes) + L"\\" + path).c_str(), name,
                     RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    return value;
}

bool Gone(LSTATUS status)
{
    // A key or value that is already absent counts as removed, which lets Unregister run twice or
    // after a partial write.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ||
           status == ERROR_PATH_NOT_FOUND;
}

// Deletes the key when it holds neither values nor subkeys.
LSTATUS DeleteIfEmpty(const std::wstring &path)
{
    const std::wstring full = std::wstring(Classes) + L"\\" + path;
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, full.c_str(), 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS)
        return status;
    DWORD subkeys = 0, values = 0;
    status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                              nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    // A key still in use gives ERROR_SUCCESS as well, so the result does not tell whether the key
    // was deleted.
    if (status != ERROR_SUCCESS || subkeys != 0 || values != 0)
        return status;
    return RegDeleteKeyW(HKEY_CURRENT_USER, full.c_str());
}

HRESULT ResultOf(LSTATUS status)
{
    return Gone(status) ? S_OK : HRESULT_FROM_WIN32(status);
}

LSTATUS WriteAll(const std::wstring &dllPath)
{
    const std::wstring decoder = DecoderKey();
    TKey classKey(decoder);
    classKey.Set(nullptr, std::wstring(FriendlyName))
        .Set(L"FriendlyName", std::wstring(FriendlyName))
        .Set(L"Author", std::wstring(L"Quillane"))
        .Set(L"Description", std::wstring(L"XYZ (256-colour Maker image)"))
        .Set(L"Vendor", Text(Vendor))
        .Set(L"ContainerFormat", Text(ContainerFormat))
        .Set(L"Version", std::wstring(QUILLANE_WIC_VERSION))
        .Set(L"SpecVersion", std::wstring(L"1.0.0.0"))
        .Set(L"MimeTypes", std::wstring(MimeType))
        .Set(L"FileExtensions", std::wstring(Extension))
        .Set(L"SupportAnimation", DWORD(0))
        .Set(L"SupportChromakey", DWORD(0))
        .Set(L"SupportLossless", DWORD(1))
        .Set(L"SupportMultiframe", DWORD(0));
    TKey server(decoder + L"\\InprocServer32");
    server.Set(nullptr, dllPath).Set(L"ThreadingModel", std::wstring(L"Both"));
    // This key carries no values: its name alone states the pixel format.
    TKey format(decoder + L"\\Formats\\" + Text(GUID_WICPixelFormat8bppIndexed));
    TKey pattern(decoder + L"\\Patterns\\0");
    // All four bytes at the start of the file must match, since each mask byte is 0xff and
    // compares every bit.
    pattern.Set(L"Position", DWORD(0))
        .Set(L"Length", DWORD(4))
        .Set(L"Pattern", std::vector<BYTE>{'X', 'Y', 'Z', '1'})
        .Set(L"Mask", std::vector<BYTE>{0xff, 0xff, 0xff, 0xff})
        .Set(L"EndOfStream", DWORD(0));
    // WIC finds decoders by listing this category, so the class key alone would not get the
    // decoder offered.
    TKey instance(InstanceKey());
    instance.Set(L"CLSID", Text(DecoderClsid)).Set(L"FriendlyName", std::wstring(FriendlyName));
    TKey extension(Extension);
    // Only this value is set; others already under the extension stay as they are.
    extension.Set(L"PerceivedType", std::wstring(PerceivedImage));
    TKey thumbnail(ThumbnailKey());
    thumbnail.Set(nullptr, std::wstring(PhotoThumbnailProvider));
    // A failed key does not stop the ones after it; the first failure in this order is the one
    // returned.
    for (const TKey *key :
         {&classKey, &server, &format, &pattern, &instance, &extension, &thumbnail})
        if (key->Status() != ERROR_SUCCESS)
            return key->Status();
    return ERROR_SUCCESS;
}

} // namespace

HRESULT Register(const std::wstring &dllPath)
{
    const LSTATUS status = WriteAll(dllPath);
    if (status != ERROR_SUCCESS) {
        // The result of the clean-up is dropped on purpose of the return below: the caller gets
        // the error that stopped the writing.
        Unregister();
        return HRESULT_FROM_WIN32(status);
    }
    // Explorer reads file associations and their handlers again.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return S_OK;
}

HRESULT Unregister()
{
    const std::wstring classes = std::wstring(Classes) + L"\\";
    // The whole tree has to go at once, because RegDeleteKeyW refuses a key that has subkeys.
    LSTATUS first = RegDeleteTreeW(HKEY_CURRENT_USER, (classes + DecoderKey()).c_str());
    // Holds on to the first real failure. If `first` is "not found" and the next status is "access
    // denied", the latter replaces it, and a later success does not.
    const auto keep = [&first](LSTATUS status) {
        if (Gone(first))
            first = status;
    };
    keep(RegDeleteKeyW(HKEY_CURRENT_USER, (classes + InstanceKey()).c_str()));
    const std::wstring category = L"CLSID\\" + Text(CATID_WICBitmapDecoders);
    // The child goes before its parent, which could not be empty otherwise. Other decoders may be
    // listed here, so a key that stays is no failure and the status is ignored.
    DeleteIfEmpty(category + L"\\Instance");
    DeleteIfEmpty(category);

    // Another program's thumbnail handler or file kind is not ours to remove.
    const std::wstring extension = Extension;
    bool changed = false;
    // The comparison is exact, letter case included; any other handler is kept.
    if (ValueOf(ThumbnailKey(), nullptr) == PhotoThumbnailProvider) {
        keep(RegDeleteKeyW(HKEY_CURRENT_USER, (classes + ThumbnailKey()).c_str()));
        DeleteIfEmpty(extension + L"\\ShellEx");
        changed = true;
    }
    if (ValueOf(extension, L"PerceivedType") == PerceivedImage) {
        keep(
            RegDeleteKeyValueW(HKEY_CURRENT_USER, (classes + extension).c_str(), L"PerceivedType"));
        changed = true;
    }
    // Comes last, when the subkeys and the value above are gone; a key that still holds anything
    // else survives.
    DeleteIfEmpty(extension);
    // Explorer is told only if an entry it reads for the extension was up for removal.
    if (changed)
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return ResultOf(first);
}

} // namespace XyzWic
