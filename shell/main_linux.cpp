// Entry point of the program. Runs on the main thread.
#include "shell/main_linux.h"

#include <cstdio>
#include <cstring>

#include "shell/app_info.h"

int MainLinux(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--version") == 0 || strcmp(argv[i], "-v") == 0) {
      printf("%s v%s (%s)\n", APP_NAME, APP_VERSION, APP_WEBSITE);
      return 0;
    }
  }
  printf("%s v%s\n", APP_NAME, APP_VERSION);
  return 0;
}
