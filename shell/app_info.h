// Identity of the program: name, version, identifiers and the number of core
// files a release ships with.
#pragma once

#define APP_NAME "Quindral Emulador"
#define APP_VERSION "0.981"
#define APP_ID "quindral-emu"
// The project's web address as printed by "--version". The update site, the
// catalog and the crash-report addresses are settings of their own owners.
#define APP_WEBSITE "https://quindral.example"
// How many core files a release ships in "cores/".
#define APP_CORE_FILES 43
