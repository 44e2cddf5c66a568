#pragma once

#include <guiddef.h>

// The WIC decoder's identities, fixed for good: hosts and the registry know the decoder by
// them, and the installer registers and removes it by the same.
namespace XyzWic {

// The decoder's class: {27FF255A-8DC2-417E-9AEE-8607FF068629}.
inline constexpr GUID DecoderClsid = {
    0x27ff255a, 0x8dc2, 0x417e, {0x9a, 0xee, 0x86, 0x07, 0xff, 0x06, 0x86, 0x29}};
// The XYZ container format: {8C243156-5551-4AAA-B871-0EEBA7B10816}.
inline constexpr GUID ContainerFormat = {
    0x8c243156, 0x5551, 0x4aaa, {0xb8, 0x71, 0x0e, 0xeb, 0xa7, 0xb1, 0x08, 0x16}};
// Quillane as a codec vendor: {A5C5E191-FFEF-4A5B-93D7-C716C184B3D9}.
inline constexpr GUID Vendor = {
    0xa5c5e191, 0xffef, 0x4a5b, {0x93, 0xd7, 0xc7, 0x16, 0xc1, 0x84, 0xb3, 0xd9}};

inline constexpr wchar_t FriendlyName[] = L"Quillane XYZ Decoder";
// As the Linux file type names it (packaging/quillane-xyz.xml).
inline constexpr wchar_t MimeType[] = L"image/x-quillane-xyz";
inline constexpr wchar_t Extension[] = L".xyz";

} // namespace XyzWic
