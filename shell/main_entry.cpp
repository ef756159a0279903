// Process entry: hands control to the shell's entry point.
#include "shell/main_linux.h"

int main(int argc, char** argv) { return MainLinux(argc, argv); }
