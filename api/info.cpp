/*
 * Builds one text in a static buffer and serves it through a pseudo device whose handle is fixed
 * and whose open and close keep no state. info_init writes the text from the registry as it stands
 * at that moment, so boards registered later do not appear until it runs again. info_read and
 * info_log then work from the same buffer, with no lock of their own against a rebuild.
 */
#include "api/info.h"

#include <stdio.h>
#include <string.h>

#include "api/handle.h"
#include "driver/registry.h"
#include "os/os_init.h"
#include "os/os_log.h"
#include "os/os_sys.h"

static char info_text[INFO_TEXT_SIZE];

int32_t info_open(void)
{
    int32_t handle = 0;
    handle_encode(HANDLE_INFO_SLOT, &handle);
    return handle;
}

int32_t info_close(void) { return 0; }

int32_t info_ioctl(int32_t, void *) { return BRIZEL_E_NOT_SUPPORTED; }

int32_t info_read(void *buf, uint32_t len)
{
    if (!buf)
        return BRIZEL_E_FAULT;
    if (len == 0)
        return 0;
    uint32_t n = static_cast<uint32_t>(strlen(info_text));
    // Before the first build there is no text: an empty string is returned
    // (one NUL, count 1), never a copy of a negative length.
    if (n == 0) {
        static_cast<char *>(buf)[0] = '\0';
        return 1;
    }
    // The count includes the NUL, which takes the place of the last byte. For a text of 100
    // characters, a length of 16 returns 15 characters and count 16; a length of 1024 returns 99
    // and count 100.
    uint32_t count = n < len ? n : len;
    memcpy(buf, info_text, count - 1);
    static_cast<char *>(buf)[count - 1] = '\0';
    return static_cast<int32_t>(count);
}

int32_t info_append(int32_t status, const char *piece)
{
    if (status != 0)
        return status;
    size_t have = strlen(info_text);
    size_t add = strlen(piece);
    // One byte stays free for the NUL: 1000 + 23 fits, while 1000 + 24 is refused and leaves the
    // text as it was.
    if (have + add < INFO_TEXT_SIZE) {
        memcpy(info_text + have, piece, add + 1);
        return 0;
    }
    os_printf("Information device buffer overflow. At least %d bytes are needed.\n",
              static_cast<int>(have + add));
    return BRIZEL_E_OVERFLOW;
}

int32_t os_wow64_check(void) { return os_sys_is_wow64() == 1 ? 1 : 2; }

int32_t info_init(void)
{
    char count[16];
    info_text[0] = '\0';
    int32_t st = 0;
    st = info_append(st, "version: ");
    st = info_append(st, BRIZEL_LIB_VERSION);
    st = info_append(st, "\n");
    st = info_append(st, "32-bit support: ");
    st = info_append(st, os_wow64_check() == 1 ? "Yes" : "Yes (Native)");
    st = info_append(st, "\n");
    st = info_append(st, "boards: ");
    snprintf(count, sizeof count, "%d\n", zmr_registry_count);
    st = info_append(st, count);
    st = info_append(st, "models: ");
    const char *sep = "";
    for (int32_t slot = 0; slot < REGISTRY_SLOTS; ++slot) {
        if (!zmr_registry[slot])
            continue;
        st = info_append(st, sep);
        st = info_append(st, zmr_registry[slot]->name);
        sep = ",";
    }
    return info_append(st, "\n");
}

void info_log(void) { os_log_append("\n%s\n", info_text); }
