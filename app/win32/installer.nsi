; Velorn's Windows installer. One 32-bit installer for every Windows from 7 on:
; it puts the 64-bit exes on 64-bit Windows and the 32-bit ones elsewhere.
; Per machine (Program Files, HKLM) by default for an administrator; per user
; ($LOCALAPPDATA\Programs, HKCU, no administrator rights needed) when chosen on
; its page, with /CurrentUser, or for a user who is no administrator.
; /S installs and uninstalls silently; /AllUsers and /CurrentUser choose the mode,
; /D=folder (last) the folder.
;
; makensis -DVERSION=x.y.z -DOUTFILE=... -DSTAGE64=dir [-DSTAGE32=dir] -DICON=velorn.ico
;          [-DWIZARD=picture.bmp] [-DSIGN=sign-win.sh] [-DWITH_SCAN]
; STAGE64 and STAGE32 hold the exes and README.txt of each architecture; without
; STAGE32 the installer refuses a 32-bit Windows.
Unicode true
Target x86-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!ifdef SIGN
  ; sign-win.sh signs when a certificate is given and says so otherwise.
  !finalize '"${SIGN}" "%1"' = 0
  !uninstfinalize '"${SIGN}" "%1"' = 0
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velorn"
!define COPYRIGHT "Copyright (C) 2026 The Velorn developers"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "Velorn"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
; An uninstaller started without /CurrentUser (from its folder, say) finds the
; mode by where the entry is.
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!include "MultiUser.nsh"
!include "MUI2.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "Velorn"
Caption "Velorn ${VERSION} Setup"
UninstallCaption "Velorn ${VERSION} Uninstall"
OutFile "${OUTFILE}"
BrandingText "Velorn ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Velorn"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Velorn ${VERSION} setup"
VIAddVersionKey "CompanyName" "Velorn"
VIAddVersionKey "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!ifdef WIZARD
  !define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD}"
  !define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WIZARD}"
!endif
!define MUI_WELCOMEPAGE_TITLE "Welcome to Velorn ${VERSION} Setup"
!define MUI_WELCOMEPAGE_TEXT "Velorn finds measuring instruments on serial ports: it probes COM1 to COM100 at the usual rates with *IDN? and lists which port at which speed answers with which identification.$\r$\n$\r$\nThis installs the window velorn.exe and the command line scanner velorn-scan.exe.$\r$\n$\r$\n$_CLICK"
!define MUI_FINISHPAGE_RUN "$INSTDIR\velorn.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Run Velorn"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The uninstall entry is in the registry view of the system's own programs:
; the 64-bit one on 64-bit Windows, not WOW6432Node.
!macro VELORN_REGISTRY_VIEW
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
!macroend

!macro VELORN_FILES stage
  SetOutPath "$INSTDIR"
  File "${stage}\velorn.exe"
  !ifdef WITH_SCAN
    File "${stage}\velorn-scan.exe"
  !endif
  File "${stage}\README.txt"
!macroend

; The exes of each architecture in a hidden section of their own: .onInit keeps
; the one this Windows runs, so that the directory page tells the space it takes.
Section "-64-bit exes" SecExes64
  !insertmacro VELORN_FILES "${STAGE64}"
SectionEnd
!ifdef STAGE32
Section "-32-bit exes" SecExes32
  !insertmacro VELORN_FILES "${STAGE32}"
SectionEnd
!endif

Section "-Velorn"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Velorn.lnk" "$INSTDIR\velorn.exe"

  ; SHCTX: HKLM per machine, HKCU per user (the mode MultiUser set). The
  ; uninstaller is told the mode, so that it cleans where this wrote.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "Velorn"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "Velorn"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velorn.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function .onInit
!ifndef STAGE32
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "This installer holds the 64-bit Velorn only; this Windows is 32-bit. The 32-bit Velorn comes in velorn-${VERSION}-win32.zip." /SD IDOK
    Abort
  ${EndIf}
!else
  ${If} ${RunningX64}
    SectionSetFlags ${SecExes32} 0
  ${Else}
    SectionSetFlags ${SecExes64} 0
  ${EndIf}
!endif
  !insertmacro VELORN_REGISTRY_VIEW
  ; A folder given with /D= wins over the mode's default.
  StrCpy $0 $INSTDIR
  !insertmacro MULTIUSER_INIT
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro VELORN_REGISTRY_VIEW
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Velorn.lnk"
  Delete "$INSTDIR\velorn.exe"
  Delete "$INSTDIR\velorn-scan.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; A per-user install may have made its parent, Programs, for itself.
  ${If} $MultiUser.InstallMode == "CurrentUser"
    RMDir "$LOCALAPPDATA\Programs"
  ${EndIf}
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
