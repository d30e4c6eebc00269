// Pivrel: "<process id>|<program>" waits for the process to end, then starts
// the program from Pivrel's folder.
#include "tools/restarter/Pivrel.h"

int main(int argc, char** argv) { return pivrel::Run(argc, argv); }
