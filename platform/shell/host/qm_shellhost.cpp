// qm_shellhost: the headless file manager as a program, driven through its standard input.
#include "platform/shell/host/shell_host.h"

int main(int argc, char** argv) { return win::shell::host::shell_host::run_program(argc, argv); }
