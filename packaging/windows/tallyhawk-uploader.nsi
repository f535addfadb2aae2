; The per-user Windows installer: no administrator rights, the program under the user's own
; programs folder (which the program's self-update can write), a Start-menu shortcut and an entry
; in the user's list of installed programs. Built on Debian with makensis:
;   makensis -DEXE=tallyhawk-uploader.exe -DICON=tallyhawk-uploader.ico -DVERSION=0.3.13 \
;            -DLOADER=WebView2Loader.dll -DLOADER_LICENSE=LICENSE.txt -DNOTICES=packaging/NOTICES.txt \
;            -DOUTFILE=tallyhawk-uploader-0.3.13-setup.exe packaging/windows/tallyhawk-uploader.nsi
; LOADER is the WebView2 SDK's x64 WebView2Loader.dll, through which the main window makes its
; browser control, and LOADER_LICENSE the SDK's licence, which travels with it. NOTICES holds the
; program's terms and the notices of what is built into it: the first page shows it, and it is
; installed beside the program.
; /S installs silently (and then does not start the program); the uninstaller takes /S as well and
; then keeps the player's settings and log.

; A 64-bit installer for a 64-bit program: it runs where the program runs, Wine's wine64 included.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!ifndef EXE | ICON | VERSION | OUTFILE | LOADER | LOADER_LICENSE | NOTICES
  !error "give -DEXE, -DICON, -DVERSION, -DLOADER, -DLOADER_LICENSE, -DNOTICES and -DOUTFILE"
!endif

!define PRODUCT "Tallyhawk Uploader"
!define COMPANY "Tallyhawk"
!define PROGRAM "tallyhawk-uploader.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TallyhawkUploader"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define RUN_VALUE "TallyhawkUploader"
!define DATA_DIR "$APPDATA\TallyhawkUploader"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
; Without the version: the uninstaller is made once, and the program may have updated itself since.
BrandingText "${PRODUCT}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COMPANY}"
VIAddVersionKey /LANG=1033 "OriginalFilename" "tallyhawk-uploader-${VERSION}-setup.exe"

LicenseData "${NOTICES}"
Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A running copy ends through the program's own hand-over, the way a newer copy asks it to; the
; new build asks, so that an install over an older copy works whatever that copy understands.
!macro CloseRunningCopy program
  ExecWait '"${program}" --close-running' $0
!macroend

Section "Install"
  SetShellVarContext current
  InitPluginsDir
  File "/oname=$PLUGINSDIR\${PROGRAM}" "${EXE}"
  !insertmacro CloseRunningCopy "$PLUGINSDIR\${PROGRAM}"

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=${PROGRAM}" "${EXE}"
  ; The loader of this build's SDK, over any older one: the program's self-update replaces only
  ; the program, and every build uses no more of the loader than its first release had.
  File "/oname=WebView2Loader.dll" "${LOADER}"
  File "/oname=WebView2Loader-LICENSE.txt" "${LOADER_LICENSE}"
  File "/oname=NOTICES.txt" "${NOTICES}"
  ; What a self-update of an older install may have left beside the program.
  Delete "$INSTDIR\tallyhawk-uploader.exe.old"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${PROGRAM}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "https://tallyhawk.gg"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function .onInstSuccess
  ${IfNot} ${Silent}
    Exec '"$INSTDIR\${PROGRAM}"'
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    !insertmacro CloseRunningCopy "$INSTDIR\${PROGRAM}"
  ${EndIf}
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2Loader-LICENSE.txt"
  Delete "$INSTDIR\NOTICES.txt"
  Delete "$INSTDIR\tallyhawk-uploader.exe.old"
  Delete "$INSTDIR\tallyhawk-uploader.update-probe"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegValue HKCU "${APPROVED_KEY}" "${RUN_VALUE}"
  ; The program's folder goes last: the uninstaller runs from a copy of itself and returns at once,
  ; so the folder's going is how a script (or a player) sees that the program is gone.
  RMDir "$INSTDIR"

  ; The settings and the log are the player's: asked for, and kept by a silent uninstall.
  ${IfNot} ${Silent}
  ${AndIf} ${FileExists} "${DATA_DIR}\*.*"
    MessageBox MB_YESNO|MB_ICONQUESTION "Also remove your settings and log?$\r$\n${DATA_DIR}" /SD IDNO IDNO keep
    RMDir /r "${DATA_DIR}"
    keep:
  ${EndIf}
SectionEnd
