; The installer of the window for Windows (makensis, Debian's nsis): the packed folder
; (scripts/windows-package.sh) into Program Files, a Start menu entry, and an
; uninstaller that takes away all it put there. Defines: VERSION, DIST, OUT.
Target amd64-unicode  ; a 64-bit installer: it runs where the program does (and under Wine64)
!include "MUI2.nsh"
Name "Olvo"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES64\Olvo"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1036 "ProductName" "Olvo"
VIAddVersionKey /LANG=1036 "FileDescription" "Calc directory size recursively"
VIAddVersionKey /LANG=1036 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "ProductVersion" "1.0.0.0"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

Section "Olvo"
  SetOutPath "$INSTDIR"
  File /r "${DIST}\*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Olvo.lnk" "$INSTDIR\olvo.exe"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Olvo" "DisplayName" "Olvo"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Olvo" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Olvo" "UninstallString" '"$INSTDIR\Uninstall.exe"'
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Olvo.lnk"
  RMDir /r "$INSTDIR"
  DeleteRegKey HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Olvo"
SectionEnd
