; The Windows installer, in Spanish: both programs, the read-mes and licences the zip
; carries, a Start-menu entry, the .xyz file type and, when built, the WIC decoder that
; gives Explorer its thumbnails. Per user, without administrator rights: everything goes
; under the user's profile and HKCU. makensis gets from CMake (CMakeLists.txt beside it):
;   VERSION, OUTFILE, ICON, FILES_NSH and UNFILES_NSH (the staging folder's files, listed
;   for installing and for removing), and WIC_DLL when the decoder is built.
; 64-bit like the programs, so it runs where they do and loads the 64-bit decoder itself.
Unicode true
Target amd64-unicode
ManifestSupportedOS all
RequestExecutionLevel user
SetCompressor /SOLID lzma
; No file times in the installer: the same files give the same bytes.
SetDateSave off

!include MUI2.nsh
!include LogicLib.nsh
!include WinVer.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillane"
!define CLASSES "Software\Classes"
!define PROGID "Quillane.XYZ"
!define MIME_TYPE "image/x-quillane-xyz"
; Where another program owned .xyz before: its ProgID, kept under ours and given back.
!define PREVIOUS_PROGID "Quillane.PreviousProgID"

Name "Quillane"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quillane"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Quillane ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\quillane.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=${LANG_SPANISH} "ProductName" "Quillane"
VIAddVersionKey /LANG=${LANG_SPANISH} "FileDescription" "Instalación de Quillane"
VIAddVersionKey /LANG=${LANG_SPANISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SPANISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SPANISH} "LegalCopyright" "GPL-3.0-or-later"

; The .xyz key's VALUE, set to DATA unless another program set it; the ProgID's key
; notes that it was added, so that the uninstaller removes only what this added.
!macro AddTypeValue VALUE DATA
    ClearErrors
    ReadRegStr $0 HKCU "${CLASSES}\.xyz" "${VALUE}"
    ${If} ${Errors}
        WriteRegStr HKCU "${CLASSES}\.xyz" "${VALUE}" "${DATA}"
        WriteRegDWORD HKCU "${CLASSES}\${PROGID}" "Quillane.Added ${VALUE}" 1
    ${EndIf}
!macroend
!macro RemoveTypeValue VALUE DATA
    ReadRegDWORD $0 HKCU "${CLASSES}\${PROGID}" "Quillane.Added ${VALUE}"
    ReadRegStr $1 HKCU "${CLASSES}\.xyz" "${VALUE}"
    ${If} $0 == 1
    ${AndIf} $1 == "${DATA}"
        DeleteRegValue HKCU "${CLASSES}\.xyz" "${VALUE}"
    ${EndIf}
!macroend

Function .onInit
    ; quillane.exe imports WinRT's core API set, which Windows 7 lacks.
    ${IfNot} ${AtLeastWin8}
        MessageBox MB_OK|MB_ICONSTOP "Quillane necesita Windows 8 o posterior y este equipo tiene una versión anterior de Windows. No se ha instalado nada." /SD IDOK
        SetErrorLevel 1150 ; ERROR_OLD_WIN_VERSION
        Quit
    ${EndIf}
FunctionEnd

Section
    SetOutPath "$INSTDIR"
    !include "${FILES_NSH}"
!ifdef WIC_DLL
    SetOutPath "$INSTDIR"
    File "${WIC_DLL}"
!endif
    WriteUninstaller "$INSTDIR\desinstalar.exe"

    ; The Start menu of Windows 8 and later shows entries, not folders: one entry.
    CreateShortcut "$SMPROGRAMS\Quillane.lnk" "$INSTDIR\quillane.exe" "" \
        "$INSTDIR\quillane.exe" 0 SW_SHOWNORMAL "" \
        "Coloca imágenes sobre el escenario de un juego 2D y lee sus coordenadas para el Maker"

    ; The .xyz file type, with the program's icon. No open verb: quillane.exe takes no
    ; arguments, so it could not open the file it were given. What .xyz held before is
    ; noted in the ProgID's key, for the uninstaller to give back.
    WriteRegStr HKCU "${CLASSES}\${PROGID}" "" "Imagen XYZ de 256 colores"
    WriteRegStr HKCU "${CLASSES}\${PROGID}\DefaultIcon" "" '"$INSTDIR\quillane.exe",0'
    ReadRegStr $0 HKCU "${CLASSES}\.xyz" ""
    ${If} $0 != ""
    ${AndIf} $0 != "${PROGID}"
        WriteRegStr HKCU "${CLASSES}\${PROGID}" "${PREVIOUS_PROGID}" $0
    ${EndIf}
    WriteRegStr HKCU "${CLASSES}\.xyz" "" "${PROGID}"
    !insertmacro AddTypeValue "Content Type" "${MIME_TYPE}"
    !insertmacro AddTypeValue "PerceivedType" "image"

!ifdef WIC_DLL
    ; The decoder registers itself under HKCU: its class, WIC's keys and Windows' photo
    ; thumbnail provider for .xyz, which then reads the files through it.
    ClearErrors
    RegDLL "$INSTDIR\quillane_wic.dll"
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONEXCLAMATION "No se ha podido registrar el decodificador de imágenes XYZ: el Explorador no mostrará sus miniaturas." /SD IDOK
    ${EndIf}
!endif

    ; Listed among the user's programs, with a way to remove it silently.
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Quillane"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Quillane"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\quillane.exe",0'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\desinstalar.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\desinstalar.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

    ; SHCNE_ASSOCCHANGED: Explorer reads the file type's icon again.
    System::Call "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"
SectionEnd

; Removes what the installer added, by name: files a user put in the folder stay, and
; so does the folder with them.
Section Uninstall
!ifdef WIC_DLL
    UnRegDLL "$INSTDIR\quillane_wic.dll"
    ; Explorer may still hold it, for thumbnails it showed: then it goes, with the folder,
    ; when Windows next starts.
    Delete /REBOOTOK "$INSTDIR\quillane_wic.dll"
!endif
    !include "${UNFILES_NSH}"
    Delete "$INSTDIR\desinstalar.exe"
    ${If} ${RebootFlag}
        RMDir /REBOOTOK "$INSTDIR"
    ${Else}
        RMDir "$INSTDIR"
    ${EndIf}

    Delete "$SMPROGRAMS\Quillane.lnk"

    ; The file type goes back to what it was before.
    ReadRegStr $0 HKCU "${CLASSES}\.xyz" ""
    ${If} $0 == "${PROGID}"
        ReadRegStr $1 HKCU "${CLASSES}\${PROGID}" "${PREVIOUS_PROGID}"
        ${If} $1 == ""
            DeleteRegValue HKCU "${CLASSES}\.xyz" ""
        ${Else}
            WriteRegStr HKCU "${CLASSES}\.xyz" "" $1
        ${EndIf}
    ${EndIf}
    !insertmacro RemoveTypeValue "Content Type" "${MIME_TYPE}"
    !insertmacro RemoveTypeValue "PerceivedType" "image"
    DeleteRegKey /ifempty HKCU "${CLASSES}\.xyz"
    DeleteRegKey HKCU "${CLASSES}\${PROGID}"
    System::Call "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"

    ; Last, so that the entry stays listed while anything else is left.
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
