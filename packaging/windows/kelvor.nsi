; Kelvor's installer for Windows: per user, no administrator rights. Built by
; scripts/windows.sh with makensis, which passes
;   VERSION  Kelvor's version (1.1.0), VERSION4 the same in four numbers,
;   PACKAGE  the folder of the zip (Kelvor.exe, kelvor-cli.exe, Qt, licences),
;   ICON     Kelvor's icon, OUTFILE the installer to write.
; It puts the package into %LOCALAPPDATA%\Programs\Kelvor, a shortcut into
; the user's Start menu and an entry into Programs and Features (the
; uninstall key under HKEY_CURRENT_USER). The uninstaller removes what the
; installer put there and leaves the journal of memories and the settings,
; and says where the journal is.
Unicode true
; A 64-bit installer, like the programs it installs (and wine64 runs it).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvor"
!define JOURNAL "$LOCALAPPDATA\OMRY\Kelvor\journal"

Name "Kelvor ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Kelvor"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Kelvor ${VERSION}"

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=1049 "ProductName" "Kelvor"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка Kelvor ${VERSION}"
VIAddVersionKey /LANG=1049 "CompanyName" "OMRY"
VIAddVersionKey /LANG=1049 "LegalCopyright" "© 2026-2027 Kelvor developers. Лицензия MIT."

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Kelvor.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Запустить Kelvor"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${PACKAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

; What the installer puts into $INSTDIR, listed for the uninstaller too.
!macro KELVOR_FILES
    File /r "${PACKAGE}/*.*"
!macroend

Section "Kelvor"
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    !insertmacro KELVOR_FILES
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortCut "$SMPROGRAMS\Kelvor.lnk" "$INSTDIR\Kelvor.exe" "" "$INSTDIR\Kelvor.exe" 0 \
        SW_SHOWNORMAL "" "Сервисная программа для памяти ККМ"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kelvor ${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Kelvor developers"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Kelvor.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; The uninstaller removes the installed folder's files by the installer's own
; list (never a folder the engineer pointed it at as a whole), the shortcut
; and the uninstall key. The journal and the settings stay: the journal holds
; copies of fiscal memories.
Section "Uninstall"
    SetShellVarContext current
    Delete "$SMPROGRAMS\Kelvor.lnk"
    !include "${FILELIST}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DetailPrint "Журнал копий памяти оставлен: ${JOURNAL}"
    MessageBox MB_OK|MB_ICONINFORMATION "Kelvor удалён.$\r$\n$\r$\nЖурнал копий памяти, считанных из ККМ, \
        оставлен в папке$\r$\n${JOURNAL}$\r$\n$\r$\nКогда копии больше не нужны, удалите папку$\r$\n\
        $LOCALAPPDATA\OMRY\Kelvor$\r$\n$\r$\nНастройки Kelvor остаются в разделе реестра$\r$\n\
        HKEY_CURRENT_USER\Software\OMRY\Utils\Kelvor." /SD IDOK
SectionEnd
