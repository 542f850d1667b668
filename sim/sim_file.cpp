/* The system description file: one command per line, '#' starts a comment.
 * The first bad line fails the whole load and leaves the system empty. */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "sim/sim_state.h"

// Turns a text file into simulator state, one command at a time. sim_file_load empties the system,
// load_lines cuts each line into words, and run_command hands them to a handler that returns
// nullptr on success or the error text to print. Handlers change the state at once, so lines take
// effect in order and a device must be added before a line refers to its index. The result of the
// last load is kept for plxsim_file_status.
enum { MAX_TOKENS = 12, MAX_LINE = 512 };

struct preset_name {
    const char *name;
    int preset;
};

static const preset_name k_boards[] = {
    {"9056", PLXSIM_BRIZEL_9056},           {"906e", PLXSIM_BRIZEL_906E},
    {"bar0-io", PLXSIM_BRIZEL_BAR0_IO},     {"bar1-io", PLXSIM_BRIZEL_BAR1_IO},
    {"bar2-io", PLXSIM_BRIZEL_BAR2_IO},     {"bar2-size0", PLXSIM_BRIZEL_BAR2_SIZE0},
    {"bar2-addr0", PLXSIM_BRIZEL_BAR2_ADDR0},
};

// Cuts the line in place and stores pointers into it, so the words live only as long as the line
// buffer. It stops at MAX_TOKENS words, and run_command treats that full count as too many, which
// leaves 11 usable words.
static int split(char *line, char **tok)
{
    int n = 0;
    for (char *p = line; *p && n < MAX_TOKENS;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            break;
        tok[n++] = p;
        while (*p && *p != ' ' && *p != '\t')
            p++;
        if (*p)
            *p++ = '\0';
    }
    return n;
}

static bool number(const char *s, int base, unsigned long max, unsigned long *out)
{
    char *end = nullptr;
    // strtoul would accept a minus sign and wrap the value, so it is refused here; an empty half
    // of an ID pair, as in "10B5:", fails too.
    if (!*s || *s == '-')
        return false;
    unsigned long v = strtoul(s, &end, base);
    if (*end || v > max)
        return false;
    *out = v;
    return true;
}

/* "VVVV:DDDD", hexadecimal. */
static bool id_pair(const char *s, uint16_t *a, uint16_t *b)
{
    char first[16];
    const char *colon = strchr(s, ':');
    unsigned long x, y;
    // One byte of first is kept for the terminator, so at most 15 characters may stand before the
    // colon.
    if (!colon || colon - s >= (long)sizeof first)
        return false;
    memcpy(first, s, (size_t)(colon - s));
    first[colon - s] = '\0';
    if (!number(first, 16, 0xFFFF, &x) || !number(colon + 1, 16, 0xFFFF, &y))
        return false;
    *a = (uint16_t)x;
    *b = (uint16_t)y;
    return true;
}

/* "at=BB:SS.F", hexadecimal like lspci. */
static bool location(const char *s, plxsim_device_desc *d)
{
    unsigned bus, slot, function;
    char extra;
    // The final %c must not match: a count of 3 means nothing follows the function number. Bus
    // 0xFF is refused because a device key uses it as the wildcard. "0a:1f.2" gives bus 10, slot
    // 31, function 2.
    if (sscanf(s, "%x:%x.%x%c", &bus, &slot, &function, &extra) != 3 || bus > 0xFE ||
        slot > 0x1F || function > 7)
        return false;
    d->bus = (uint8_t)bus;
    d->slot = (uint8_t)slot;
    d->function = (uint8_t)function;
    return true;
}

/* "barN=mem:SIZE@ADDR" or "barN=io:SIZE@ADDR". */
static bool bar(const char *s, plxsim_device_desc *d)
{
    char kind[8], size[24], addr[24];
    unsigned n;
    if (sscanf(s, "bar%u=%7[a-z]:%23[0-9a-fA-FxX]@%23[0-9a-fA-FxX]", &n, kind, size, addr) != 4 ||
        n >= SIM_BAR_COUNT)
        return false;
    unsigned long sz, phys;
    // Base 0 takes the base from the prefix: 0x1000 is 4096, while 010 is octal 8.
    if (!number(size, 0, 0xFFFFFFFFul, &sz) || !number(addr, 0, 0xFFFFFFFFul, &phys))
        return false;
    if (strcmp(kind, "mem") != 0 && strcmp(kind, "io") != 0)
        return false;
    d->bars[n] = plxsim_bar{kind[0] == 'i', (uint32_t)sz, (uint32_t)phys};
    return true;
}

static const char *cmd_device(sim_state *S, char **tok, int n)
{
    if (n < 3)
        return "device needs VVVV:DDDD SSSS:TTTT";
    plxsim_device_desc d;
    // Zeroed BARs have size 0, so a BAR the line does not name cannot be mapped.
    memset(&d, 0, sizeof d);
    if (!id_pair(tok[1], &d.vendor, &d.device) || !id_pair(tok[2], &d.sub_vendor, &d.sub_device))
        return "bad IDs";
    sim_guard lk(S->sync);
    // Default location: the first device gets bus 1, the third bus 3, unless at= replaces it. The
    // lock is held from here through the add, so the device count cannot change in between.
    d.bus = (uint8_t)(1 + S->devices.size());
    for (int i = 3; i < n; i++) {
        bool ok = strncmp(tok[i], "at=", 3) == 0 ? location(tok[i] + 3, &d) : bar(tok[i], &d);
        if (!ok)
            return "bad device option";
    }
    return sim_add_device_locked(S, &d) < 0 ? "device cannot be added" : nullptr;
}

static const char *add_preset(sim_state *S, int preset)
{
    sim_guard lk(S->sync);
    plxsim_device_desc d;
    sim_preset_desc(preset, (int)S->devices.size(), &d);
    return sim_add_device_locked(S, &d) < 0 ? "too many devices" : nullptr;
}

static const char *cmd_board(sim_state *S, const char *name)
{
    for (const preset_name &b : k_boards)
        if (strcmp(name, b.name) == 0)
            return add_preset(S, b.preset);
    return "unknown board (9056, 906e, bar0-io, bar1-io, bar2-io, bar2-size0, bar2-addr0)";
}

static const char *cmd_simple(sim_state *S, char **tok, int n)
{
    unsigned long a, b, c;
    if (strcmp(tok[0], "version") == 0) {
        unsigned x, y, z;
        char extra;
        // Each part must fit the byte it is stored in. "7.10.0" passes, while "7.10.0b" makes four
        // conversions and is refused.
        if (n != 2 || sscanf(tok[1], "%u.%u.%u%c", &x, &y, &z, &extra) != 3 || x > 255 ||
            y > 255 || z > 255)
            return "version needs MAJOR.MINOR.REVISION";
        sim_guard lk(S->sync);
        S->version[0] = (uint8_t)x;
        S->version[1] = (uint8_t)y;
        S->version[2] = (uint8_t)z;
        return nullptr;
    }
    if (strcmp(tok[0], "driver") == 0) {
        if (n != 2 || (strcmp(tok[1], "absent") != 0 && strcmp(tok[1], "present") != 0))
            return "driver needs absent or present";
        sim_guard lk(S->sync);
        S->driver_present = tok[1][0] == 'p';
        return nullptr;
    }
    if (strcmp(tok[0], "reg04") == 0) {
        if (n != 3 || !number(tok[1], 10, SIM_MAX_DEVICES, &a) ||
            !number(tok[2], 16, 0xFFFFFFFFul, &b))
            return "reg04 needs DEVICE VALUE-HEX";
        sim_guard lk(S->sync);
        // The parsing above only bounds the index; this lookup decides whether the device exists.
        sim_device *d = sim_dev_locked(S, (int)a);
        if (!d)
            return "no such device";
        d->reg[REG_04] = (uint32_t)b;
        return nullptr;
    }
    if (strcmp(tok[0], "periodic") == 0) {
        if (n != 4 || !number(tok[1], 10, SIM_MAX_DEVICES, &a) ||
            !number(tok[2], 16, EVENT_CHANNELS, &b) || !number(tok[3], 10, 3600000, &c) ||
            b == 0 || c == 0)
            return "periodic needs DEVICE CHANNELS-HEX PERIOD-MS";
        // Called without the lock: sim_periodic_start takes it itself, and may join an earlier
        // source whose thread needs it to finish. Zero channels or a zero period are refused above
        // because there they would only stop the device's source and return success.
        return sim_periodic_start((int)a, (uint32_t)b, (int)c) < 0 ? "no such device" : nullptr;
    }
    if (strcmp(tok[0], "remove") == 0) {
        if (n != 3 || !number(tok[1], 10, SIM_MAX_DEVICES, &a) || strcmp(tok[2], "on-wait") != 0)
            return "remove needs DEVICE on-wait";
        sim_guard lk(S->sync);
        sim_device *d = sim_dev_locked(S, (int)a);
        if (!d)
            return "no such device";
        d->remove_on_wait = true;
        return nullptr;
    }
    return "unknown command (board, foreign, device, version, driver, reg04, periodic, remove)";
}

static const char *run_command(sim_state *S, char **tok, int n)
{
    if (n == MAX_TOKENS)
        return "too many words";
    if (strcmp(tok[0], "board") == 0)
        return n == 2 ? cmd_board(S, tok[1]) : "board needs a name";
    if (strcmp(tok[0], "foreign") == 0)
        return n == 1 ? add_preset(S, PLXSIM_FOREIGN) : "foreign takes nothing";
    if (strcmp(tok[0], "device") == 0)
        return cmd_device(S, tok, n);
    return cmd_simple(S, tok, n);
}

// Atomic because it is read and written without the simulator's lock. It starts at 0, so the
// status is success before any load.
static std::atomic<int> g_last_load{0};

/* A file saved by a Windows editor may start with a byte-order mark. */
static char *skip_bom(char *line, const char **error)
{
    static const char utf8[] = "\xEF\xBB\xBF";
    if (strncmp(line, utf8, 3) == 0)
        return line + 3;
    // Only sets the error; load_lines then runs no command from this line.
    if (strncmp(line, "\xFF\xFE", 2) == 0 || strncmp(line, "\xFE\xFF", 2) == 0)
        *error = "the file is UTF-16; save it as UTF-8 or ASCII";
    return line;
}

static int load_failed(const char *path, const char *why)
{
    fprintf(stderr, "plxsim: system file %s: %s\n", path ? path : "(null)", why);
    sim_reset_all();
    return -1;
}

static int load_lines(const char *path, FILE *f)
{
    sim_state *S = sim_get();
    char buf[MAX_LINE];
    int lineno = 0, commands = 0;
    const char *error = nullptr;
    while (!error && fgets(buf, sizeof buf, f)) {
        lineno++;
        size_t len = strlen(buf);
        // fgets stores at most 511 characters, so a missing newline means a cut line, unless the
        // file ended there. This holds for comment lines as well.
        bool whole = (len > 0 && buf[len - 1] == '\n') || feof(f);
        buf[strcspn(buf, "\r\n")] = '\0';
        char *line = lineno == 1 ? skip_bom(buf, &error) : buf;
        char text[MAX_LINE];
        // Keeps the text for the error message, since cutting the comment and splitting write
        // terminators into the line.
        memcpy(text, line, strlen(line) + 1);
        char *comment = strchr(line, '#');
        if (comment)
            *comment = '\0';
        char *tok[MAX_TOKENS];
        int n = split(line, tok);
        if (!error && !whole)
            error = "line too long";
        if (!error && n > 0) {
            commands++;
            error = run_command(S, tok, n);
        }
        if (error)
            fprintf(stderr, "plxsim: %s:%d: %s: %s\n", path, lineno, error, text);
    }
    // Checked before the empty test, so that a failed read is not reported as a file without
    // commands. The failing line is the one after the last read, hence the + 1.
    if (!error && ferror(f)) {
        fprintf(stderr, "plxsim: %s:%d: cannot read the file: %s\n", path, lineno + 1,
                strerror(errno));
        error = "read";
    }
    if (!error && commands == 0) {
        fprintf(stderr, "plxsim: system file %s: no command in the file (a system without "
                        "devices is the line 'driver present')\n",
                path);
        error = "empty";
    }
    if (error) {
        sim_reset_all();
        return -1;
    }
    return 0;
}

static int load_path(const char *path)
{
    sim_reset_all();
    if (!path)
        return load_failed(path, "no path given");
    // fopen opens a directory on Linux, and refuses it on Windows as if access were denied.
    std::error_code ec;
    // This overload does not throw; a path that does not exist gives false and is left for fopen
    // to report.
    if (std::filesystem::is_directory(path, ec))
        return load_failed(path, "is a directory, not a file");
    // Cleared so that an old errno is not reported if fopen fails without setting it.
    errno = 0;
    FILE *f = fopen(path, "r");
    if (!f)
        return load_failed(path, errno ? strerror(errno) : "cannot be opened");
    int result = load_lines(path, f);
    fclose(f);
    return result;
}

int sim_file_load(const char *path)
{
    int result = load_path(path);
    g_last_load.store(result);
    return result;
}

int plxsim_file_status(void)
{
    sim_boot();
    return g_last_load.load();
}
