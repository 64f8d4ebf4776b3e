// Wirebar's entry.  The start-up order and the command-line modes are built
// in src/app; this file only hands over to them.
#include "app/entry.h"

int main(int argc, char** argv) { return run_wirebar(argc, argv); }
