/* The commands of a system file, one line at a time. */
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/sim_state.h"

enum { MAX_TOKENS = 12 };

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

/* A number in a line: its name in the messages, how it is written, what it may hold. */
struct field {
    const char *name;
    int base; /* 10, 16 (0x optional), or 0: decimal, or hexadecimal after 0x */
    uint64_t lo, hi;
};

enum number_result { NUMBER_OK, NUMBER_BAD, NUMBER_OUT_OF_RANGE };

/* Parsed in 64 bits, as a long is 32 bits on Windows and strtoul clamps there. */
static number_result number(const char *s, const field &f, uint64_t *out)
{
    int base = f.base;
    if (base == 0) {
        bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        s += hex ? 2 : 0;
        base = hex ? 16 : 10;
    }
    if (!isxdigit((unsigned char)*s)) /* no sign, space or empty text */
        return NUMBER_BAD;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s, &end, base);
    if (*end)
        return NUMBER_BAD;
    if (errno == ERANGE || v < f.lo || v > f.hi)
        return NUMBER_OUT_OF_RANGE;
    *out = v;
    return NUMBER_OK;
}

static const char *out_of_range(const field &f, sim_reason *r)
{
    const char *form = f.base == 10 ? "%s is out of range (%llu..%llu)"
                       : f.base == 16 ? "%s is out of range (%llX..%llX)"
                                      : "%s is out of range (%llu..0x%llX)";
    snprintf(r->text, sizeof r->text, form, f.name, (unsigned long long)f.lo,
             (unsigned long long)f.hi);
    return r->text;
}

/* Reads words as the fields given, in order: nullptr, or why not (`usage`
 * for a word that is no number of its field). */
static const char *numbers(char *const *words, const field *fields, int count, const char *usage,
                           sim_reason *r, uint64_t *out)
{
    for (int i = 0; i < count; i++) {
        number_result res = number(words[i], fields[i], &out[i]);
        if (res != NUMBER_OK)
            return res == NUMBER_BAD ? usage : out_of_range(fields[i], r);
    }
    return nullptr;
}

/* Ends s at its first sep and returns what follows, or nullptr without one. */
static char *cut(char *s, char sep)
{
    char *p = strchr(s, sep);
    if (!p)
        return nullptr;
    *p = '\0';
    return p + 1;
}

static const field k_ids[4] = {
    {"VVVV", 16, 0, 0xFFFF}, {"DDDD", 16, 0, 0xFFFF},
    {"SSSS", 16, 0, 0xFFFF}, {"TTTT", 16, 0, 0xFFFF},
};
/* 0xFF is the find key's wildcard: no device sits there. */
static const field k_location[3] = {
    {"BUS", 16, 0, 0xFE}, {"SLOT", 16, 0, 0x1F}, {"FUNCTION", 16, 0, 7}};

/* "VVVV:DDDD", hexadecimal; ids are the pair's two fields of k_ids. */
static const char *id_pair(char *s, const field *ids, uint16_t *a, uint16_t *b, sim_reason *r)
{
    char *words[2] = {s, cut(s, ':')};
    uint64_t v[2];
    if (!words[1])
        return "bad IDs";
    const char *why = numbers(words, ids, 2, "bad IDs", r, v);
    if (why)
        return why;
    *a = (uint16_t)v[0];
    *b = (uint16_t)v[1];
    return nullptr;
}

/* "at=BB:SS.F", hexadecimal like lspci. */
static const char *location(char *s, plxsim_device_desc *d, sim_reason *r)
{
    char *slot = cut(s, ':');
    char *words[3] = {s, slot, slot ? cut(slot, '.') : nullptr};
    uint64_t v[3];
    if (!words[2])
        return "bad device option";
    const char *why = numbers(words, k_location, 3, "bad device option", r, v);
    if (why)
        return why;
    d->bus = (uint8_t)v[0];
    d->slot = (uint8_t)v[1];
    d->function = (uint8_t)v[2];
    return nullptr;
}

/* "barN=mem:SIZE@ADDR" or "barN=io:SIZE@ADDR": a size of 0 or a power of two,
 * ending at 4 GiB at most. Two BARs may overlap, as on boards that read alike. */
static const char *bar(char *s, plxsim_device_desc *d, sim_reason *r)
{
    const char *bad = "bad device option";
    char *kind = cut(s, '=');
    char *size = kind ? cut(kind, ':') : nullptr;
    char *words[2] = {size, size ? cut(size, '@') : nullptr};
    if (!words[1] || strncmp(s, "bar", 3) != 0 || s[3] < '0' || s[3] >= '0' + SIM_BAR_COUNT ||
        s[4] || (strcmp(kind, "mem") != 0 && strcmp(kind, "io") != 0))
        return bad;
    char names[2][16];
    snprintf(names[0], sizeof names[0], "%s SIZE", s);
    snprintf(names[1], sizeof names[1], "%s ADDRESS", s);
    const field fields[2] = {{names[0], 0, 0, 0xFFFFFFFFu}, {names[1], 0, 0, 0xFFFFFFFFu}};
    uint64_t v[2];
    const char *why = numbers(words, fields, 2, bad, r, v);
    if (why)
        return why;
    if (v[0] & (v[0] - 1)) {
        snprintf(r->text, sizeof r->text, "%s SIZE is neither 0 nor a power of two", s);
        return r->text;
    }
    if (v[1] + v[0] > 0x100000000ull) {
        snprintf(r->text, sizeof r->text, "%s runs past 4 GiB (ADDRESS + SIZE = 0x%llX)", s,
                 (unsigned long long)(v[1] + v[0]));
        return r->text;
    }
    d->bars[s[3] - '0'] = plxsim_bar{kind[0] == 'i', (uint32_t)v[0], (uint32_t)v[1]};
    return nullptr;
}

static const char *cmd_device(sim_state *S, char **tok, int n, sim_reason *r)
{
    if (n < 3)
        return "device needs VVVV:DDDD SSSS:TTTT";
    plxsim_device_desc d;
    memset(&d, 0, sizeof d);
    const char *why = id_pair(tok[1], &k_ids[0], &d.vendor, &d.device, r);
    if (!why)
        why = id_pair(tok[2], &k_ids[2], &d.sub_vendor, &d.sub_device, r);
    bool placed = false;
    for (int i = 3; i < n && !why; i++) {
        bool at = strncmp(tok[i], "at=", 3) == 0;
        why = at ? location(tok[i] + 3, &d, r) : bar(tok[i], &d, r);
        placed = placed || at;
    }
    if (why)
        return why;
    sim_guard lk(S->sync);
    if (!placed) {
        /* The n-th device's bus, or the next one free: never moved later, which
         * would shift the addresses the line gave. */
        d.bus = (uint8_t)sim_free_bus_locked(S, 1 + (unsigned)sim_device_count(S), 0, 0);
    } else {
        int other = sim_device_at_locked(S, d.bus, d.slot, d.function);
        if (other >= 0) {
            snprintf(r->text, sizeof r->text, "at=%02X:%02X.%X is taken by device %d", d.bus,
                     d.slot, d.function, other);
            return r->text;
        }
    }
    return sim_add_device_locked(S, &d) < 0 ? "device cannot be added" : nullptr;
}

static const char *add_preset(sim_state *S, int preset)
{
    sim_guard lk(S->sync);
    plxsim_device_desc d;
    sim_preset_desc(preset, sim_device_count(S), &d);
    return sim_add_device_locked(S, &d) < 0 ? "too many devices" : nullptr;
}

static const char *cmd_board(sim_state *S, const char *name)
{
    for (const preset_name &b : k_boards)
        if (strcmp(name, b.name) == 0)
            return add_preset(S, b.preset);
    return "unknown board (9056, 906e, bar0-io, bar1-io, bar2-io, bar2-size0, bar2-addr0)";
}

static const field k_version[3] = {
    {"MAJOR", 10, 0, 255}, {"MINOR", 10, 0, 255}, {"REVISION", 10, 0, 255}};
constexpr field k_device = {"DEVICE", 10, 0, SIM_MAX_DEVICES - 1};
static const field k_reg04[2] = {k_device, {"VALUE-HEX", 16, 0, 0xFFFFFFFFu}};
static const field k_periodic[3] = {
    k_device, {"CHANNELS-HEX", 16, 1, EVENT_CHANNELS}, {"PERIOD-MS", 10, 1, 3600000}};

static const char *cmd_version(sim_state *S, char **tok, int n, sim_reason *r)
{
    const char *usage = "version needs MAJOR.MINOR.REVISION";
    if (n != 2)
        return usage;
    char *minor = cut(tok[1], '.');
    char *revision = minor ? cut(minor, '.') : nullptr;
    char *words[3] = {tok[1], minor, revision};
    uint64_t v[3];
    if (!revision || strchr(revision, '.'))
        return usage;
    const char *why = numbers(words, k_version, 3, usage, r, v);
    if (why)
        return why;
    sim_guard lk(S->sync);
    for (int i = 0; i < 3; i++)
        S->version[i] = (uint8_t)v[i];
    return nullptr;
}

static const char *cmd_simple(sim_state *S, char **tok, int n, sim_reason *r)
{
    uint64_t v[3];
    const char *why;
    if (strcmp(tok[0], "version") == 0)
        return cmd_version(S, tok, n, r);
    if (strcmp(tok[0], "driver") == 0) {
        if (n != 2 || (strcmp(tok[1], "absent") != 0 && strcmp(tok[1], "present") != 0))
            return "driver needs absent or present";
        sim_guard lk(S->sync);
        S->driver_present = tok[1][0] == 'p';
        return nullptr;
    }
    if (strcmp(tok[0], "reg04") == 0) {
        const char *usage = "reg04 needs DEVICE VALUE-HEX";
        why = n == 3 ? numbers(tok + 1, k_reg04, 2, usage, r, v) : usage;
        if (why)
            return why;
        sim_board_guard lk(S, (int)v[0]);
        if (!lk.d)
            return "no such device";
        lk.d->reg[REG_04] = (uint32_t)v[1];
        return nullptr;
    }
    if (strcmp(tok[0], "periodic") == 0) {
        const char *usage = "periodic needs DEVICE CHANNELS-HEX PERIOD-MS";
        why = n == 4 ? numbers(tok + 1, k_periodic, 3, usage, r, v) : usage;
        if (why)
            return why;
        return sim_periodic_start((int)v[0], (uint32_t)v[1], (int)v[2]) < 0 ? "no such device"
                                                                            : nullptr;
    }
    if (strcmp(tok[0], "remove") == 0) {
        const char *usage = "remove needs DEVICE on-wait";
        why = n == 3 && strcmp(tok[2], "on-wait") == 0
                  ? numbers(tok + 1, &k_device, 1, usage, r, v)
                  : usage;
        if (why)
            return why;
        sim_guard lk(S->sync);
        sim_device *d = sim_dev_locked(S, (int)v[0]);
        if (!d)
            return "no such device";
        d->remove_on_wait.store(true);
        return nullptr;
    }
    return "unknown command (board, foreign, device, version, driver, reg04, periodic, remove)";
}

static const char *run_command(sim_state *S, char **tok, int n, sim_reason *r)
{
    if (n == MAX_TOKENS)
        return "too many words";
    if (strcmp(tok[0], "board") == 0)
        return n == 2 ? cmd_board(S, tok[1]) : "board needs a name";
    if (strcmp(tok[0], "foreign") == 0)
        return n == 1 ? add_preset(S, PLXSIM_FOREIGN) : "foreign takes nothing";
    if (strcmp(tok[0], "device") == 0)
        return cmd_device(S, tok, n, r);
    return cmd_simple(S, tok, n, r);
}

const char *sim_file_line(sim_state *S, char *line, bool *command, sim_reason *r)
{
    char *comment = strchr(line, '#');
    if (comment)
        *comment = '\0';
    char *tok[MAX_TOKENS];
    int n = split(line, tok);
    *command = n > 0;
    return n > 0 ? run_command(S, tok, n, r) : nullptr;
}
