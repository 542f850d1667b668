/* The system description file: one command per line, '#' starts a comment.
 * The first bad line fails the whole load and leaves the system empty. */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "sim/sim_state.h"

enum { MAX_LINE = 512 };

// Atomic because it is read and written without the simulator's lock. It starts at 0, so the
// status is success before any load.
static std::atomic<int> g_last_load{0};

/* A line as read, NUL bytes and all, without its end (LF, or CR LF): at most
 * MAX_LINE - 1 bytes, or it is cut one byte past that. */
struct file_line {
    char bytes[MAX_LINE + 1];
    size_t length;
    bool whole;
};

/* The next line of the file; false at its end. */
static bool read_line(FILE *f, file_line *l)
{
    int c = getc(f);
    if (c == EOF)
        return false;
    l->length = 0;
    while (c != EOF && c != '\n' && l->length < MAX_LINE) {
        l->bytes[l->length++] = (char)c;
        c = getc(f);
    }
    bool ended = c == EOF || c == '\n';
    if (ended && l->length > 0 && l->bytes[l->length - 1] == '\r')
        l->length--;
    l->whole = ended && l->length < MAX_LINE;
    l->bytes[l->length] = '\0';
    return true;
}

/* A file saved by a Windows editor may start with a byte-order mark. */
static void skip_bom(char **line, size_t *len, const char **error)
{
    if (*len >= 3 && memcmp(*line, "\xEF\xBB\xBF", 3) == 0) {
        *line += 3;
        *len -= 3;
        return;
    }
    const char *l = *line;
    if (*len >= 2 && (memcmp(l, "\xFF\xFE", 2) == 0 || memcmp(l, "\xFE\xFF", 2) == 0))
        *error = "the file is UTF-16; save it as UTF-8 or ASCII";
}

/* Names the line and shows it, each byte that does not print as itself as
 * \xNN: a binary file must not reach the terminal raw. */
static void report(const char *path, int lineno, const char *why, const char *text, size_t len)
{
    char shown[4 * MAX_LINE + 1];
    size_t k = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)text[i];
        if ((c >= 0x20 && c < 0x7F) || c == '\t')
            shown[k++] = (char)c;
        else
            k += (size_t)snprintf(shown + k, sizeof shown - k, "\\x%02X", c);
    }
    shown[k] = '\0';
    fprintf(stderr, "plxsim: %s:%d: %s: %s\n", path, lineno, why, shown);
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
    file_line l;
    sim_reason r;
    int lineno = 0, commands = 0;
    const char *error = nullptr;
    while (!error && read_line(f, &l)) {
        lineno++;
        char *line = l.bytes;
        size_t len = l.length;
        if (lineno == 1)
            skip_bom(&line, &len, &error);
        char text[MAX_LINE + 1];
        memcpy(text, line, len);
        const char *nul = (const char *)memchr(line, '\0', len);
        if (!error && nul) {
            snprintf(r.text, sizeof r.text,
                     "the line has a NUL byte at column %d (a system file is text)",
                     (int)(nul - line) + 1);
            error = r.text;
        }
        if (!error && !l.whole)
            error = "line too long";
        if (!error) {
            bool command = false;
            error = sim_file_line(S, line, &command, &r);
            commands += command ? 1 : 0;
        }
        if (error)
            report(path, lineno, error, text, len);
    }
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
    if (std::filesystem::is_directory(path, ec))
        return load_failed(path, "is a directory, not a file");
    errno = 0;
    // Binary on every platform: as text, a Windows C library ends the file at a Ctrl-Z.
    FILE *f = fopen(path, "rb");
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
