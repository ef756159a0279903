// Command-line tools of the entry point that this version does not offer yet
// (update, core self-test and stress test, port tools) and the "--record"
// step of the main loop. Main thread.
// Minimal: each tool says it is not available and fails; recording never runs.
#include <cstdio>

#include "shell/main_private.h"

static int ToolNotAvailable(const char* name) {
  printf("[ERROR] [TOOLS] %s ainda nao esta disponivel nesta versao\n", name);
  return 1;
}

int MainToolUpdate(int, char**) { return ToolNotAvailable("--update"); }
int MainToolCoreSelfTest(int, char**) { return ToolNotAvailable("--core-selftest"); }
int MainToolCoreStress(int, char**) { return ToolNotAvailable("--core-stress"); }
int MainToolListPorts(int, char**) { return ToolNotAvailable("--list-ports"); }
int MainToolInstallPort(int, char**) { return ToolNotAvailable("--install-port"); }
int MainToolPreparePort(int, char**) { return ToolNotAvailable("--prepare-port"); }

bool MainRecordStep(MainRunState* state) {
  static bool s_told = false;
  if (state && !state->record_path.empty() && !s_told) {
    printf("[RECORD] gravacao ainda nao disponivel nesta versao: %s\n", state->record_path.c_str());
    s_told = true;
  }
  return false;
}
