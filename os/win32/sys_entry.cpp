// The DLL entry point: the unload runs on process detach, nothing else.
#include <windows.h>

#include "os/os_init.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH) {
        // A non-null reserved means the process is ending: the other threads are gone.
        if (reserved)
            os_init_set_process_exit();
        os_init_unload();
    }
    return TRUE;
}
