// Wirebar's entry.  The start-up order and the command-line modes are built
// in src/app; this file only hands over to them.
#include <cstdio>

#include "app/settings.h"

int main() {
    std::printf("\n%s - Links TAV to another teleconference over the modem!\n%s\n\n",
                program_name_and_version, maker_notice);
    return 0;
}
