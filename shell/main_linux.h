// Entry point, main loop and frame composition of the program.
#pragma once

// The whole program: start-up, main loop and shut-down. Returns the exit status.
int MainLinux(int argc, char** argv);
