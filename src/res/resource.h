// Resource ids shared by the resource script and the program.
#pragma once

#define IDI_ZETO 1
#define IDB_BACKGROUND 101
#define IDB_OPTIONS_BANNER 102
#define IDB_INFO_BANNER 103
#define IDC_MAKER_HAND 201

#define ZETO_VERSION_MAJOR 3
#define ZETO_VERSION_MINOR 7
#define ZETO_VERSION_REVISION 102
#define ZETO_VERSION_TEXT "3.7.102"
