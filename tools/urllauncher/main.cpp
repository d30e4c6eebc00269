// Haskorn: the "vostry" URL launcher. "REG" (or nothing) registers, "reg"
// registers unless registered; any other line is a URL for the host.
#include "tools/urllauncher/Haskorn.h"

int main(int argc, char** argv) { return haskorn::Run(argc, argv); }
