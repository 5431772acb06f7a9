; ZETO's Windows installer: German wizard or silent (/S), for all users or the
; current user only, with an uninstaller that keeps the user's settings unless
; asked. Built by scripts/package.sh, which passes:
;   VERSION       3.7.0      (the setup file's name, the wizard's caption)
;   VERSION_FULL  3.7.0.102  (the file version of ZETO.exe)
;   PROGRAM_DIR   the folder holding the release ZETO.exe
;   HELP_DIR      the help pages
;   RES_DIR       src/res (the icon)
;   OUT_FILE      the setup file to write
;
; Command line of the setup file, besides NSIS' own /S and /D=folder:
;   /AllUsers or /CurrentUser   install mode (default: as before, else all users
;                               when the account may, else the current user)
;   /Desktop                    also a desktop shortcut
;   /Autostart                  also the autostart entry
;   /NoService                  without the service ZETO-Dienst (all users only;
;                               there it is part of the installation by default)
;   /TimeServer=host[:port] /Intervall=hours /ProxyName=name /ProxyPort=port
;                               the service's settings (otherwise those it had)
; Of the uninstaller, besides /S:
;   /RemoveSettings             also the user's settings and log
;
; Components are sections; each has its uninstall section and its line in the
; descriptions. A new component goes between the program and the final
; "-Abschluss" section, which sums the size for the list of programs.

Unicode true
ManifestDPIAware true
ManifestSupportedOS all
SetCompressor /SOLID lzma

!define PRODUCT "ZETO"
!define PUBLISHER "MERVAN Software"
!define MAIN_WINDOW_CLASS "ZetoMainWindow"
!define INFO_DIALOG_CLASS "ZetoInfoDialog"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZETO"
!define SETTINGS_KEY "Software\MERVAN Software\ZETO"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "ZETO"
!define SERVICE_EXE "ZETO-Dienst.exe"
!define SERVICE_SETTINGS_KEY "Software\MERVAN Software\ZETO\Dienst"
; Where the program puts its log when its own folder refuses it.
!define USER_LOG_FOLDER "MERVAN Software\ZETO"
!define SHORTCUT_COMMENT "Windows-Uhr per HTTP übers Web korrigieren"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
BrandingText "${PUBLISHER}"

; ------------------------------------------------------------------ install modes

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
; An upgrade finds the earlier folder and mode in the uninstall entry.
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INIT_TEXT_ADMINREQUIRED "Für diese Installation sind Administratorrechte nötig."
!define MULTIUSER_INIT_TEXT_POWERREQUIRED "Für diese Installation sind Administratorrechte nötig."
!define MULTIUSER_INIT_TEXT_ALLUSERSNOTPOSSIBLE \
  "Ihr Benutzerkonto hat nicht die nötigen Rechte, um ZETO für alle Benutzer dieses Computers zu installieren."

!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include nsDialogs.nsh

; ------------------------------------------------------------------ wizard

!define MUI_ICON "${RES_DIR}/zeto.ico"
!define MUI_UNICON "${RES_DIR}/zeto.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "welcome.bmp"  ; drawn by make_images.py
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "welcome.bmp"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\ZETO.exe"
!define MUI_FINISHPAGE_RUN_TEXT "ZETO jetzt starten"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!define MUI_PAGE_CUSTOMFUNCTION_PRE ComponentsPre
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
Page custom ServicePage ServicePageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "German"

; ------------------------------------------------------------------ version resource of the setup file

VIProductVersion "${VERSION_FULL}"
VIFileVersion "${VERSION_FULL}"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_GERMAN} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileDescription" "Installation von ZETO ${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileVersion" "${VERSION_FULL}"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductVersion" "${VERSION_FULL}"
VIAddVersionKey /LANG=${LANG_GERMAN} "LegalCopyright" "© ${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_GERMAN} "OriginalFilename" "ZETO-Setup-${VERSION}.exe"

; ------------------------------------------------------------------ a running ZETO

; Asks a running ZETO to end as taskkill without /f does, with a posted
; WM_CLOSE: a close that is not the user's ends the program in order (tray
; icon removed, position stored; during a transfer it asks first). Returns once its process is gone, so its
; files can be replaced; aborts when it does not end.
!macro CLOSE_RUNNING_PROGRAM UN
Function ${UN}CloseRunningProgram
  retry:
  FindWindow $0 "${MAIN_WINDOW_CLASS}" ""
  ${If} $0 = 0
    Return
  ${EndIf}
  DetailPrint "ZETO wird beendet ..."
  System::Call "user32::GetWindowThreadProcessId(p r0, *i .r1)"
  ; SYNCHRONIZE, to wait for the end of the process.
  System::Call "kernel32::OpenProcess(i 0x00100000, i 0, i r1) p.r2"
  ; An open information dialog would keep the program running after its main window.
  FindWindow $4 "${INFO_DIALOG_CLASS}" ""
  ${If} $4 <> 0
    System::Call "user32::PostMessageW(p r4, i ${WM_CLOSE}, p 0, p 0)"
  ${EndIf}
  System::Call "user32::PostMessageW(p r0, i ${WM_CLOSE}, p 0, p 0)"
  ; Long enough for the user to answer the program's question during a transfer.
  ${If} $2 != 0
    System::Call "kernel32::WaitForSingleObject(p r2, i 60000) i.r3"
    System::Call "kernel32::CloseHandle(p r2)"
  ${Else}
    StrCpy $3 1
  ${EndIf}
  ${If} $3 = 0
    Goto retry  ; ended; another instance (of another build) may be left
  ${EndIf}
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "ZETO läuft noch und kann nicht ersetzt oder entfernt werden.$\r$\nBitte beenden Sie ZETO mit „Ende“ und klicken Sie dann auf „Wiederholen“." \
    /SD IDCANCEL IDRETRY retry
  Abort "ZETO läuft noch."
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_PROGRAM ""
!insertmacro CLOSE_RUNNING_PROGRAM "un."

; ------------------------------------------------------------------ components

Section "ZETO" SecProgram
  SectionIn RO
  Call CloseRunningProgram
  SetOutPath "$INSTDIR"
  File "${PROGRAM_DIR}/ZETO.exe"
  SetOutPath "$INSTDIR\hilfe"
  File /r "${HELP_DIR}/*.*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\ZETO.lnk" "$INSTDIR\ZETO.exe" "" "$INSTDIR\ZETO.exe" 0 \
    SW_SHOWNORMAL "" "${SHORTCUT_COMMENT}"
SectionEnd

Section /o "Verknüpfung auf dem Desktop" SecDesktop
  CreateShortcut "$DESKTOP\ZETO.lnk" "$INSTDIR\ZETO.exe" "" "$INSTDIR\ZETO.exe" 0 \
    SW_SHOWNORMAL "" "${SHORTCUT_COMMENT}"
SectionEnd

; The same per-user entry the options dialog's "Autostart" writes, so the
; dialog shows it ticked and can clear it.
Section /o "Autostart" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\ZETO.exe" /AUTOSTART'
SectionEnd

; ------------------------------------------------------------------ the service

; Only for all users: the service is the machine's. Its settings come from
; the service page or the command line, else they stay as they were.
Var ServiceTimeServer
Var ServiceInterval
Var ServiceProxyName
Var ServiceProxyPort

Section "ZETO-Dienst" SecService
  ${If} $MultiUser.InstallMode != "AllUsers"
    Return
  ${EndIf}
  ; A running service holds its program file: stop and remove it first.
  ${If} ${FileExists} "$INSTDIR\${SERVICE_EXE}"
    nsExec::ExecToLog '"$INSTDIR\${SERVICE_EXE}" /uninstall'
    Pop $0
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "${PROGRAM_DIR}/${SERVICE_EXE}"
  nsExec::ExecToLog '"$INSTDIR\${SERVICE_EXE}" /einrichten "TimeServer=$ServiceTimeServer" \
    "Intervall=$ServiceInterval" "ProxyName=$ServiceProxyName" "ProxyPort=$ServiceProxyPort"'
  Pop $0
  nsExec::ExecToLog '"$INSTDIR\${SERVICE_EXE}" /install'
  Pop $0
  ${If} $0 != 0
    DetailPrint "Der ZETO-Dienst konnte nicht eingerichtet werden (Fehler $0)."
  ${EndIf}
SectionEnd

Function ComponentsPre
  ; Offered to all users only, and there ticked unless the command line said no.
  ${If} $MultiUser.InstallMode != "AllUsers"
    !insertmacro UnselectSection ${SecService}
    !insertmacro SetSectionFlag ${SecService} ${SF_RO}
  ${Else}
    !insertmacro ClearSectionFlag ${SecService} ${SF_RO}
  ${EndIf}
FunctionEnd

Var ServicePageTimeServer
Var ServicePageInterval
Var ServicePageProxyName
Var ServicePageProxyPort

Function ServicePage
  ${IfNot} ${SectionIsSelected} ${SecService}
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "ZETO-Dienst" "Wo der Dienst die Uhrzeit erfragt und wie oft."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 12u "Zeitdienst (Rechner oder Rechner:Port; leer: der eingebaute):"
  Pop $0
  ${NSD_CreateText} 0 13u 100% 12u "$ServiceTimeServer"
  Pop $ServicePageTimeServer
  ${NSD_CreateLabel} 0 32u 100% 12u "Abgleich alle ... Stunden (1 bis 168):"
  Pop $0
  ${NSD_CreateNumber} 0 45u 40u 12u "$ServiceInterval"
  Pop $ServicePageInterval
  ${NSD_CreateLabel} 0 64u 100% 12u "Proxy-Server (leer: keiner) und sein Port:"
  Pop $0
  ${NSD_CreateText} 0 77u 75% 12u "$ServiceProxyName"
  Pop $ServicePageProxyName
  ${NSD_CreateNumber} 78% 77u 22% 12u "$ServiceProxyPort"
  Pop $ServicePageProxyPort
  ${NSD_CreateLabel} 0 96u 100% 36u "Nur Administratoren können diese Einstellungen ändern: mit \
    „ZETO-Dienst.exe /einrichten“, auch für eine Anmeldung am Proxy-Server (siehe Hilfe, Seite ZETO-Dienst)."
  Pop $0
  nsDialogs::Show
FunctionEnd

Function ServicePageLeave
  ${NSD_GetText} $ServicePageTimeServer $ServiceTimeServer
  ${NSD_GetText} $ServicePageInterval $ServiceInterval
  ${NSD_GetText} $ServicePageProxyName $ServiceProxyName
  ${NSD_GetText} $ServicePageProxyPort $ServiceProxyPort
  ${If} $ServiceInterval < 1
  ${OrIf} $ServiceInterval > 168
    MessageBox MB_OK|MB_ICONEXCLAMATION "Bitte geben Sie für den Abstand 1 bis 168 Stunden an."
    Abort
  ${EndIf}
  ${If} $ServiceProxyPort != ""
  ${AndIf} $ServiceProxyPort < 1
  ${OrIf} $ServiceProxyPort > 65535
    MessageBox MB_OK|MB_ICONEXCLAMATION "Bitte geben Sie als Port des Proxy-Servers 1 bis 65535 an."
    Abort
  ${EndIf}
FunctionEnd

; The entry in the list of installed programs, last so its size counts every component.
Section "-Abschluss"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION_FULL}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ZETO.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /$MultiUser.InstallMode /S'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "URLInfoAbout" "http://www.mervan-software.de/"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "Das Programm, seine Hilfe und ein Eintrag im Startmenü."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "Eine Verknüpfung zu ZETO auf dem Desktop."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAutostart} \
    "ZETO startet bei Ihrer Anmeldung und stellt die Uhr (wie „Autostart“ in den Optionen)."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecService} \
    "Ein Windows-Dienst stellt die Uhr beim Start von Windows und in festen Abständen, für alle Benutzer – auch ohne Administratorrechte."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; A component chosen on the command line ($R0; silent installs).
!macro SELECT_ON_OPTION NAME SECTION
  ClearErrors
  ${GetOptions} $R0 "${NAME}" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SECTION}
  ${EndIf}
!macroend

; A service setting from the command line ($R0), if it names one.
!macro SERVICE_OPTION NAME VARIABLE
  ClearErrors
  ${GetOptions} $R0 "${NAME}" $R1
  ${IfNot} ${Errors}
    StrCpy ${VARIABLE} $R1
  ${EndIf}
!macroend

Function .onInit
  !insertmacro MULTIUSER_INIT
  ${GetParameters} $R0
  !insertmacro SELECT_ON_OPTION "/Desktop" ${SecDesktop}
  !insertmacro SELECT_ON_OPTION "/Autostart" ${SecAutostart}
  ; An upgrade keeps the choice made before (and points the entry at the new program).
  ReadRegStr $R1 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $R1 != ""
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
  ; The service: all users only; its settings as they are, unless given here.
  ClearErrors
  ${GetOptions} $R0 "/NoService" $R1
  ${IfNot} ${Errors}
  ${OrIf} $MultiUser.InstallMode != "AllUsers"
    !insertmacro UnselectSection ${SecService}
  ${EndIf}
  ReadRegStr $ServiceTimeServer HKLM "${SERVICE_SETTINGS_KEY}" "TimeServer"
  ReadRegStr $ServiceInterval HKLM "${SERVICE_SETTINGS_KEY}" "Intervall"
  ReadRegStr $ServiceProxyName HKLM "${SERVICE_SETTINGS_KEY}" "ProxyName"
  ReadRegStr $ServiceProxyPort HKLM "${SERVICE_SETTINGS_KEY}" "ProxyPort"
  ${If} $ServiceInterval == ""
    StrCpy $ServiceInterval "24"
  ${EndIf}
  !insertmacro SERVICE_OPTION "/TimeServer=" $ServiceTimeServer
  !insertmacro SERVICE_OPTION "/Intervall=" $ServiceInterval
  !insertmacro SERVICE_OPTION "/ProxyName=" $ServiceProxyName
  !insertmacro SERVICE_OPTION "/ProxyPort=" $ServiceProxyPort
FunctionEnd

; ------------------------------------------------------------------ uninstall

Section "un.ZETO" UnSecProgram
  SectionIn RO
  Call un.CloseRunningProgram
  ${If} ${FileExists} "$INSTDIR\${SERVICE_EXE}"
    nsExec::ExecToLog '"$INSTDIR\${SERVICE_EXE}" /uninstall'
    Pop $0
    Delete "$INSTDIR\${SERVICE_EXE}"
  ${EndIf}
  Delete "$INSTDIR\ZETO.exe"
  RMDir /r "$INSTDIR\hilfe"
  Delete "$SMPROGRAMS\ZETO.lnk"
  Delete "$DESKTOP\ZETO.lnk"
  ; The Run entry only when it starts this installation's program.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${UnStrStr} $1 $0 "$INSTDIR\ZETO.exe"  ; StrFunc's, declared by MultiUser.nsh
  ${If} $1 != ""
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"  ; stays while it holds a log the user keeps
SectionEnd

Section /o "un.Einstellungen und Protokoll" UnSecSettings
  DeleteRegKey HKCU "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKCU "Software\${PUBLISHER}"
  Delete "$INSTDIR\Application.log"
  RMDir "$INSTDIR"
  ; The log's place in the user's own folder, whatever the install mode.
  Push $0
  StrCpy $0 $MultiUser.InstallMode
  SetShellVarContext current
  Delete "$LOCALAPPDATA\${USER_LOG_FOLDER}\Application.log"
  RMDir "$LOCALAPPDATA\${USER_LOG_FOLDER}"
  RMDir "$LOCALAPPDATA\${PUBLISHER}"
  ${If} $0 == "AllUsers"
    SetShellVarContext all
    ; The service's settings and log.
    DeleteRegKey HKLM "${SERVICE_SETTINGS_KEY}"
    Delete "$APPDATA\${USER_LOG_FOLDER}\Application.log"
    RMDir "$APPDATA\${USER_LOG_FOLDER}"
    RMDir "$APPDATA\${PUBLISHER}"
  ${EndIf}
  Pop $0
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecProgram} "Das Programm, seine Hilfe, die Verknüpfungen und der Autostart."
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecSettings} \
    "Auch Ihre Einstellungen (Proxy, Anmeldung, Fensterposition) und das Protokoll löschen."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
  ${un.GetParameters} $R0
  ClearErrors
  ${un.GetOptions} $R0 "/RemoveSettings" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecSettings}
  ${EndIf}
FunctionEnd
