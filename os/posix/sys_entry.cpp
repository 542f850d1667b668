// The unload runs when the library leaves the process: at dlclose or exit.
#include "os/os_init.h"

__attribute__((destructor)) static void brizel_qor_unload(void) { os_init_unload(); }
