/* The system description file: one command per line, '#' starts a comment.
 * The first bad line fails the whole load and leaves the system empty. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/sim_state.h"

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
    memset(&d, 0, sizeof d);
    if (!id_pair(tok[1], &d.vendor, &d.device) || !id_pair(tok[2], &d.sub_vendor, &d.sub_device))
        return "bad IDs";
    sim_guard lk(S->sync);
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
    return "unknown board";
}

static const char *cmd_simple(sim_state *S, char **tok, int n)
{
    unsigned long a, b, c;
    if (strcmp(tok[0], "version") == 0) {
        unsigned x, y, z;
        char extra;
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
        return sim_periodic_start((int)a, (uint32_t)b, (int)c) < 0 ? "no such device" : nullptr;
    }
    return "unknown command";
}

static const char *run_line(sim_state *S, char *line)
{
    char *tok[MAX_TOKENS];
    int n = split(line, tok);
    if (n == 0)
        return nullptr;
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

int sim_file_load(const char *path)
{
    sim_reset_all();
    FILE *f = path ? fopen(path, "r") : nullptr;
    if (!f) {
        fprintf(stderr, "plxsim: cannot open system file %s\n", path ? path : "(null)");
        return -1;
    }
    sim_state *S = sim_get();
    char line[MAX_LINE];
    int lineno = 0;
    const char *error = nullptr;
    while (!error && fgets(line, sizeof line, f)) {
        lineno++;
        size_t len = strlen(line);
        bool whole = (len > 0 && line[len - 1] == '\n') || feof(f);
        line[strcspn(line, "\r\n")] = '\0';
        char text[MAX_LINE];
        memcpy(text, line, sizeof text);
        char *comment = strchr(line, '#');
        if (comment)
            *comment = '\0';
        error = whole ? run_line(S, line) : "line too long";
        if (error)
            fprintf(stderr, "plxsim: %s:%d: %s: %s\n", path, lineno, error, text);
    }
    fclose(f);
    if (error) {
        sim_reset_all();
        return -1;
    }
    return 0;
}
