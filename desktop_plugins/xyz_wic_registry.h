#pragma once

#include <windows.h>

#include <string>

// The decoder's registration, for the current user alone (under
// HKEY_CURRENT_USER\Software\Classes, which Windows merges into HKEY_CLASSES_ROOT for that
// user), so that it needs no administrator:
//   CLSID\{decoder}           the COM class (InprocServer32: `dllPath`, ThreadingModel
//                             Both) and WIC's description of the decoder: names, vendor,
//                             container format, MIME type, extension, pixel format
//                             (Formats) and the "XYZ1" signature (Patterns\0)
//   CLSID\{WIC decoders}\Instance\{decoder}   the decoder in WIC's decoder category
//   .xyz  PerceivedType "image", and ShellEx\{thumbnail handler} naming Windows' photo
//         thumbnail provider, which draws thumbnails through WIC
// The .xyz key's other values (its ProgID, description, icon) are the installer's and are
// left alone.
namespace XyzWic {

// Writes every entry above; on a failure removes what it wrote and returns the failure.
HRESULT Register(const std::wstring &dllPath);

// Removes exactly what Register writes: the decoder's keys, the .xyz entries while they
// still hold what Register put there, and the keys that are left empty by that (never
// HKCU\Software\Classes\CLSID itself). S_OK also when nothing was registered.
HRESULT Unregister();

} // namespace XyzWic
