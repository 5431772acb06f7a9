; ZETO's Windows installer: German wizard or silent (/S), for all users or the
; current user only, with an uninstaller that keeps the user's settings unless
; asked. Built by scripts/package.sh, which passes:
;   VERSION       3.7.0      (the setup file's name, the wizard's caption)
;   VERSION_FULL  3.7.0.102  (the file version of ZETO.exe)
;   VERSION_MAJOR, VERSION_MINOR  3 and 7
;   WEB_HOST, SUPPORT_MAIL, DOWNLOAD_PATH  the maker's addresses (src/support/maker.h)
;   PROGRAM_DIR   the folder holding the release ZETO.exe and ZETO-Dienst.exe
;   HELP_DIR      the help pages as the build filled them in (version in the footers)
;   RES_DIR       src/res (the icon)
;   POLICY_DIR    the group policy templates (ZETO.admx, de-DE/ZETO.adml, en-US/ZETO.adml)
;   OUT_FILE      the setup file to write
;   SIGN_COMMAND  (only with a certificate) signs the file named after it in place
;
; Command line of the setup file, besides NSIS' own /S and /D=folder:
;   /AllUsers or /CurrentUser   install mode (default: as before, else all users
;                               when the account may, else the current user)
;   /Desktop                    also a desktop shortcut
;   /Autostart                  also the autostart entry
;   /NoService                  without the service ZETO-Dienst (all users only;
;                               there it is part of the installation by default)
;   /PolicyDefinitions          also the group policy templates into
;                               %WINDIR%\PolicyDefinitions (all users only)
;   /TimeServer=host[:port] /Intervall=hours /ProxyName=name /ProxyPort=port
;                               the service's settings (otherwise those it had);
;                               checked before anything changes, as ZETO-Dienst.exe
;                               /einrichten checks them
; Exit codes besides NSIS' own (0 done, 1 cancelled): 2 nothing changed (a bad
; setting on the command line, or a folder whose rules could not be set);
; 3 the service could not be set up, ZETO is installed without it;
; 4 nothing changed: ZETO is installed from the MSI package (installer/zeto.wxs),
; whose upgrades and removal are the Windows Installer's.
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
; What the service's /einrichten takes as a time server or proxy name.
!define MAX_NAME_LENGTH 512
; The service's proxy port when none is set.
!define DEFAULT_PROXY_PORT 8080
; Rules of a folder outside the programs folder, as the programs folder has
; them: administrators and the system change, users read and run. Protected,
; so nothing inherited from the drive's root lets users replace the service's
; program.
!define PROTECTED_FOLDER_SDDL "D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
!define EXIT_NOTHING_INSTALLED 2
!define EXIT_NO_SERVICE 3
!define EXIT_INSTALLED_AS_MSI 4
; The MSI package writes InstalledBy=MSI here while it is installed.
!define MSI_MARKER_KEY "Software\MERVAN Software\ZETO"
; The group policy templates, relative to POLICY_DIR and to $WINDIR\PolicyDefinitions.
!define POLICY_FOLDER "$WINDIR\PolicyDefinitions"
; In the uninstall entry: 1 when this installation put the templates there.
!define POLICY_VALUE "PolicyDefinitions"

; ------------------------------------------------------------------ texts

!define TEXT_BAD_TIME_SERVER "Ungültiger Zeitdienst. Erlaubt sind Rechner, Rechner:Port oder https://…, \
  höchstens ${MAX_NAME_LENGTH} Zeichen, ohne Anführungszeichen und Steuerzeichen."
!define TEXT_BAD_PROXY_NAME "Ungültiger Proxy-Server: höchstens ${MAX_NAME_LENGTH} Zeichen, \
  ohne Anführungszeichen und Steuerzeichen."
!define TEXT_BAD_INTERVAL "Bitte geben Sie für den Abstand 1 bis 168 Stunden an."
!define TEXT_BAD_PROXY_PORT "Bitte geben Sie als Port des Proxy-Servers 1 bis 65535 an."
; $0: the error code.
!define TEXT_SERVICE_FAILED "Der ZETO-Dienst konnte nicht eingerichtet werden (Fehler $0).$\r$\n\
  ZETO ist ohne den Dienst installiert: Die Uhr stellt es dann nur mit Administratorrechten."
!define TEXT_INSTALLED_AS_MSI "ZETO ist bereits als Windows-Installer-Paket (MSI) installiert, etwa durch eine \
  Softwareverteilung.$\r$\nBitte aktualisieren Sie es ebenfalls mit dem MSI-Paket, oder entfernen Sie es zuerst über \
  „Apps“ bzw. „Programme und Features“."
!define TEXT_FOLDER_NOT_PROTECTED "Die Zugriffsrechte des Ordners $INSTDIR konnten nicht gesetzt werden \
  (Fehler $0).$\r$\nBitte wählen Sie einen anderen Ordner."

Name "${PRODUCT}"
OutFile "${OUT_FILE}"

; The uninstaller is written at build time and packed as it is, so it is
; signed here, before packing; the setup file once it is written. A failed
; signature fails the build.
!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
  !finalize '${SIGN_COMMAND} "%1"' = 0
!endif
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
; Each choice of mode sets the mode's folder; a folder named with /D= goes first.
!define MULTIUSER_INSTALLMODE_FUNCTION InstallModeChosen

!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include nsDialogs.nsh

Var CommandLineInstDir

Function InstallModeChosen
  ${If} $CommandLineInstDir != ""
    StrCpy $INSTDIR $CommandLineInstDir
  ${EndIf}
FunctionEnd

; ------------------------------------------------------------------ wizard

!define MUI_ICON "${RES_DIR}/zeto.ico"
!define MUI_UNICON "${RES_DIR}/zeto.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "welcome.bmp"  ; drawn by make_images.py
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "welcome.bmp"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "ZETO jetzt starten"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgramAsUser

!insertmacro MUI_PAGE_WELCOME
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!define MUI_PAGE_CUSTOMFUNCTION_PRE ComponentsPre
!define MUI_PAGE_CUSTOMFUNCTION_SHOW ComponentsShow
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

; ------------------------------------------------------------------ the finish page

; "ZETO jetzt starten": the setup runs with administrator rights, the program
; must not (it would set the clock itself and hide the service's work, and its
; settings would be an administrator's). Explorer, the logged-on user's shell,
; starts it as that user: a second explorer.exe hands the file to the running
; shell and ends.
Function StartProgramAsUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\ZETO.exe"'
FunctionEnd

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

; ------------------------------------------------------------------ the installation folder

; For all users, a folder outside the programs folder gets the programs
; folder's kind of rules before any file goes in (files inherit them, and
; SetNamedSecurityInfo hands them down to those of an earlier installation):
; the service runs ZETO-Dienst.exe from here with the right to set the clock.
Function ProtectFolder
  ${If} $MultiUser.InstallMode != "AllUsers"
    Return
  ${EndIf}
  Push $PROGRAMFILES
  Push $INSTDIR
  Call IsInFolder
  Pop $0
  ${If} $0 == 1
    Return
  ${EndIf}
  Push $PROGRAMFILES64
  Push $INSTDIR
  Call IsInFolder
  Pop $0
  ${If} $0 == 1
    Return
  ${EndIf}
  DetailPrint "Zugriffsrechte für $INSTDIR"
  ; SDDL_REVISION_1; the descriptor is LocalFree'd.
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${PROTECTED_FOLDER_SDDL}", \
    i 1, *p .r1, p 0) i .r0'
  ${If} $0 = 0
    System::Call 'kernel32::GetLastError() i .r0'
  ${Else}
    System::Call 'advapi32::GetSecurityDescriptorDacl(p r1, *i .r2, *p .r3, *i .r4) i .r0'
    ; SE_FILE_OBJECT; DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION.
    System::Call 'advapi32::SetNamedSecurityInfoW(w "$INSTDIR", i 1, i 0x80000004, p 0, p 0, p r3, p 0) i .r0'
    System::Call 'kernel32::LocalFree(p r1)'
  ${EndIf}
  ${If} $0 <> 0
    MessageBox MB_OK|MB_ICONSTOP "${TEXT_FOLDER_NOT_PROTECTED}" /SD IDOK
    SetErrorLevel ${EXIT_NOTHING_INSTALLED}
    Abort
  ${EndIf}
FunctionEnd

; Pops a path and a folder; pushes 1 when the path is that folder or lies in
; it, else 0 (letters of either case alike).
Function IsInFolder
  Exch $0  ; path
  Exch
  Exch $1  ; folder
  Push $2
  StrCpy $0 "$0\"
  StrCpy $1 "$1\"
  StrLen $2 $1
  StrCpy $2 $0 $2
  ${If} $1 != "\"
  ${AndIf} $2 == $1
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; ------------------------------------------------------------------ components

Section "ZETO" SecProgram
  SectionIn RO
  Call CloseRunningProgram
  SetOutPath "$INSTDIR"
  Call ProtectFolder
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

; Stops and removes the service an earlier installation set up here, with
; its program file (a running service holds it).
Function RemoveService
  ${If} ${FileExists} "$INSTDIR\${SERVICE_EXE}"
    nsExec::ExecToLog '"$INSTDIR\${SERVICE_EXE}" /uninstall'
    Pop $0
    Delete "$INSTDIR\${SERVICE_EXE}"
  ${EndIf}
FunctionEnd

Section "ZETO-Dienst" SecService
  ${If} $MultiUser.InstallMode != "AllUsers"
    Return
  ${EndIf}
  Call RemoveService
  SetOutPath "$INSTDIR"
  File "${PROGRAM_DIR}/${SERVICE_EXE}"
  ; The settings were checked in .onInit or on the service page.
  nsExec::ExecToLog '"$INSTDIR\${SERVICE_EXE}" /einrichten "TimeServer=$ServiceTimeServer" "Intervall=$ServiceInterval" "ProxyName=$ServiceProxyName" "ProxyPort=$ServiceProxyPort"'
  Pop $0
  ${If} $0 == 0
    nsExec::ExecToLog '"$INSTDIR\${SERVICE_EXE}" /install'
    Pop $0
  ${EndIf}
  ${If} $0 != 0
    ; Stops here, so the message cannot pass unseen. What the service got so far
    ; goes, the program stays, with its entry in the list of programs.
    DetailPrint "${TEXT_SERVICE_FAILED}"
    MessageBox MB_OK|MB_ICONSTOP "${TEXT_SERVICE_FAILED}" /SD IDOK
    Call RemoveService
    Call WriteUninstallEntry
    SetErrorLevel ${EXIT_NO_SERVICE}
    Abort
  ${EndIf}
SectionEnd

; Without the service on an upgrade: the one set up before goes, so no older
; program keeps setting the clock.
Section "-Ohne Dienst"
  ${If} $MultiUser.InstallMode == "AllUsers"
  ${AndIfNot} ${SectionIsSelected} ${SecService}
    Call RemoveService
  ${EndIf}
SectionEnd

; The group policy templates, for the local group policies of this computer
; (a domain's central store takes them from ZETO-Richtlinien beside the setup
; file). Only for all users: the Windows folder is the machine's. The uninstall
; entry notes them, so the uninstaller removes only what this setup put there
; and an upgrade renews them.
Section /o "Gruppenrichtlinien-Vorlagen" SecPolicy
  ${If} $MultiUser.InstallMode != "AllUsers"
    Return
  ${EndIf}
  SetOutPath "${POLICY_FOLDER}"
  File "${POLICY_DIR}/ZETO.admx"
  SetOutPath "${POLICY_FOLDER}\de-DE"
  File "${POLICY_DIR}/de-DE/ZETO.adml"
  SetOutPath "${POLICY_FOLDER}\en-US"
  File "${POLICY_DIR}/en-US/ZETO.adml"
  SetOutPath "$INSTDIR"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "${POLICY_VALUE}" 1
SectionEnd

; Moves a control of the components page by TOP pixels and makes it HEIGHT
; pixels taller (registers, negative to go up or shrink).
!macro MOVE_COMPONENTS_CONTROL CONTROL TOP HEIGHT
  System::Call "*(i, i, i, i) p .r9"
  System::Call "user32::GetWindowRect(p ${CONTROL}, p r9)"
  System::Call "user32::MapWindowPoints(p 0, p $mui.ComponentsPage, p r9, i 2)"
  System::Call "*$9(i .r4, i .r5, i .r6, i .r7)"
  System::Free $9
  IntOp $6 $6 - $4
  IntOp $7 $7 - $5
  IntOp $5 $5 + ${TOP}
  IntOp $7 $7 + ${HEIGHT}
  ; SWP_NOZORDER | SWP_NOACTIVATE
  System::Call "user32::SetWindowPos(p ${CONTROL}, p 0, i r4, i r5, i r6, i r7, i 0x14)"
!macroend

; The description box under the list holds two lines, the service's
; description needs three: the list, which has room to spare, gives one
; line's height to it.
Function ComponentsShow
  ; A line: 8 dialog units in this page's pixels.
  System::Call "*(i 0, i 0, i 0, i 8) p .r9"
  System::Call "user32::MapDialogRect(p $mui.ComponentsPage, p r9)"
  System::Call "*$9(i, i, i, i .r8)"
  System::Free $9
  IntOp $3 0 - $8
  !insertmacro MOVE_COMPONENTS_CONTROL $mui.ComponentsPage.Components 0 $3
  !insertmacro MOVE_COMPONENTS_CONTROL $mui.ComponentsPage.DescriptionTitle $3 $8
  !insertmacro MOVE_COMPONENTS_CONTROL $mui.ComponentsPage.DescriptionText $3 $8
FunctionEnd

Function ComponentsPre
  ; Offered to all users only, and there ticked unless the command line said no.
  ${If} $MultiUser.InstallMode != "AllUsers"
    !insertmacro UnselectSection ${SecService}
    !insertmacro SetSectionFlag ${SecService} ${SF_RO}
    !insertmacro UnselectSection ${SecPolicy}
    !insertmacro SetSectionFlag ${SecPolicy} ${SF_RO}
  ${Else}
    !insertmacro ClearSectionFlag ${SecService} ${SF_RO}
    !insertmacro ClearSectionFlag ${SecPolicy} ${SF_RO}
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
  ; Each box under its own label, the port's beside the name's.
  ${NSD_CreateLabel} 0 64u 75% 12u "Proxy-Server (leer: keiner):"
  Pop $0
  ${NSD_CreateLabel} 78% 64u 22% 12u "Port:"
  Pop $0
  ${NSD_CreateText} 0 77u 75% 12u "$ServiceProxyName"
  Pop $ServicePageProxyName
  ; Empty, the service uses its default port; the box shows it.
  ${If} $ServiceProxyPort == ""
    StrCpy $ServiceProxyPort "${DEFAULT_PROXY_PORT}"
  ${EndIf}
  ${NSD_CreateNumber} 78% 77u 22% 12u "$ServiceProxyPort"
  Pop $ServicePageProxyPort
  ${NSD_CreateLabel} 0 96u 100% 22u "Nur Administratoren können diese Einstellungen ändern: mit \
    „ZETO-Dienst.exe /einrichten“, auch für eine Anmeldung am Proxy-Server (siehe Hilfe, Seite ZETO-Dienst)."
  Pop $0
  ${NSD_CreateLabel} 0 120u 100% 20u "Solange der ZETO-Dienst eingerichtet ist, stellt der Windows-Zeitdienst die Uhr \
    nicht (außer in einer Domäne); wird der Dienst entfernt, erhält er seine Einstellung zurück."
  Pop $0
  nsDialogs::Show
FunctionEnd

Function ServicePageLeave
  ${NSD_GetText} $ServicePageTimeServer $ServiceTimeServer
  ${NSD_GetText} $ServicePageInterval $ServiceInterval
  ${NSD_GetText} $ServicePageProxyName $ServiceProxyName
  ${NSD_GetText} $ServicePageProxyPort $ServiceProxyPort
  ; The interval is needed here, unlike on the command line (empty: the service's default).
  ${If} $ServiceInterval == ""
    StrCpy $ServiceInterval "x"
  ${EndIf}
  Call CheckServiceSettings
  Pop $0
  ${If} $0 != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$0"
    Abort
  ${EndIf}
FunctionEnd

; ------------------------------------------------------------------ checks of the service's settings

; The service's /einrichten takes the same. The settings go to it on a command
; line, each in quotes: a quote in one would end it and start another setting,
; and so would a backslash at its end, which escapes the closing quote.

; Pops a text; pushes 1 when it is a name the service takes (at most
; MAX_NAME_LENGTH characters, no quote, no control character, no backslash at
; the end), else 0.
Function IsPlainName
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrLen $1 $0
  ${If} $1 > ${MAX_NAME_LENGTH}
    StrCpy $0 0
  ${Else}
    ; The characters it must not hold: the quote, U+0001 to U+001F and U+007F.
    StrCpy $2 '"'
    ${For} $3 1 31
      IntFmt $4 "%c" $3
      StrCpy $2 "$2$4"
    ${Next}
    IntFmt $4 "%c" 127
    StrCpy $2 "$2$4"
    ; The length of the text's start that holds none of them.
    System::Call 'shlwapi::StrCSpnW(w r0, w r2) i .r2'
    StrCpy $3 $0 1 -1
    ${If} $2 = $1
    ${AndIf} $3 != "\"
      StrCpy $0 1
    ${Else}
      StrCpy $0 0
    ${EndIf}
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Pops a text and the highest number allowed; pushes the number without
; leading zeros when the text is a whole number from 1 to that (at most six
; digits, as the service reads it), else "".
Function WholeNumber
  Exch $0  ; text
  Exch
  Exch $1  ; highest
  Push $2
  Push $3
  StrLen $2 $0
  System::Call 'shlwapi::StrSpnW(w r0, w "0123456789") i .r3'
  ${If} $2 < 1
  ${OrIf} $2 > 6
  ${OrIf} $3 <> $2
    StrCpy $0 ""
  ${Else}
    ; NSIS would read a leading zero as octal.
    ${Do}
      StrCpy $2 $0 1
      ${If} $2 != "0"
        ${ExitDo}
      ${EndIf}
      StrCpy $0 $0 "" 1
    ${Loop}
    ${If} $0 == ""
    ${OrIf} $0 > $1
      StrCpy $0 ""
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Checks the service's settings in their variables and writes the numbers
; without leading zeros; pushes "" or what is wrong.
Function CheckServiceSettings
  Push $ServiceTimeServer
  Call IsPlainName
  Pop $0
  ${If} $0 <> 1
    Push "${TEXT_BAD_TIME_SERVER}"
    Return
  ${EndIf}
  Push $ServiceProxyName
  Call IsPlainName
  Pop $0
  ${If} $0 <> 1
    Push "${TEXT_BAD_PROXY_NAME}"
    Return
  ${EndIf}
  ; Empty: the setting goes, the service takes its default.
  ${If} $ServiceInterval != ""
    Push 168
    Push $ServiceInterval
    Call WholeNumber
    Pop $ServiceInterval
    ${If} $ServiceInterval == ""
      Push "${TEXT_BAD_INTERVAL}"
      Return
    ${EndIf}
  ${EndIf}
  ${If} $ServiceProxyPort != ""
    Push 65535
    Push $ServiceProxyPort
    Call WholeNumber
    Pop $ServiceProxyPort
    ${If} $ServiceProxyPort == ""
      Push "${TEXT_BAD_PROXY_PORT}"
      Return
    ${EndIf}
  ${EndIf}
  Push ""
FunctionEnd

; The entry in the list of installed programs, last so its size counts every component.
Section "-Abschluss"
  Call WriteUninstallEntry
SectionEnd

Function WriteUninstallEntry
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION_FULL}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ZETO.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "VersionMajor" ${VERSION_MAJOR}
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "VersionMinor" ${VERSION_MINOR}
  ; The support details: the maker's addresses as the program has them.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Comments" "${SHORTCUT_COMMENT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "URLInfoAbout" "http://${WEB_HOST}/"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "URLUpdateInfo" "http://${WEB_HOST}${DOWNLOAD_PATH}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "HelpLink" "mailto:${SUPPORT_MAIL}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Contact" "${SUPPORT_MAIL}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Readme" "$INSTDIR\hilfe\index.htm"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$0"
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "Das Programm, seine Hilfe und ein Eintrag im Startmenü."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "Eine Verknüpfung zu ZETO auf dem Desktop."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAutostart} \
    "ZETO startet bei Ihrer Anmeldung und stellt die Uhr (wie „Autostart“ in den Optionen)."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecService} \
    "Ein Windows-Dienst stellt die Uhr beim Start von Windows und in festen Abständen, für alle Benutzer – auch ohne Administratorrechte."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPolicy} \
    "Die Vorlagen ZETO.admx und ZETO.adml in %WINDIR%\PolicyDefinitions, für die lokalen Gruppenrichtlinien (nur für alle Benutzer)."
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
  ; Installed from the MSI package: two installations of one program would
  ; replace each other's files and service. Nothing changes.
  ReadRegStr $R1 HKLM "${MSI_MARKER_KEY}" "InstalledBy"
  ${If} $R1 == "MSI"
    MessageBox MB_OK|MB_ICONSTOP "${TEXT_INSTALLED_AS_MSI}" /SD IDOK
    SetErrorLevel ${EXIT_INSTALLED_AS_MSI}
    Quit
  ${EndIf}
  StrCpy $CommandLineInstDir $INSTDIR  ; /D=, before the install mode sets its own folder
  !insertmacro MULTIUSER_INIT
  ${GetParameters} $R0
  !insertmacro SELECT_ON_OPTION "/Desktop" ${SecDesktop}
  !insertmacro SELECT_ON_OPTION "/Autostart" ${SecAutostart}
  ; The templates: all users only; an upgrade renews those installed before.
  ${If} $MultiUser.InstallMode == "AllUsers"
    !insertmacro SELECT_ON_OPTION "/PolicyDefinitions" ${SecPolicy}
    ReadRegDWORD $R1 HKLM "${UNINSTALL_KEY}" "${POLICY_VALUE}"
    ${If} $R1 = 1
      !insertmacro SelectSection ${SecPolicy}
    ${EndIf}
  ${EndIf}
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
  ; A bad setting changes nothing: the setup ends before it begins.
  Call CheckServiceSettings
  Pop $R1
  ${If} $R1 != ""
    MessageBox MB_OK|MB_ICONSTOP "$R1" /SD IDOK
    SetErrorLevel ${EXIT_NOTHING_INSTALLED}
    Quit
  ${EndIf}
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
  ; The group policy templates only when this installation put them there.
  ReadRegDWORD $0 SHCTX "${UNINSTALL_KEY}" "${POLICY_VALUE}"
  ${If} $0 = 1
    Delete "${POLICY_FOLDER}\ZETO.admx"
    Delete "${POLICY_FOLDER}\de-DE\ZETO.adml"
    Delete "${POLICY_FOLDER}\en-US\ZETO.adml"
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
