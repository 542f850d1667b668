/* One log line through the library's os_printf against its floor: the
 * local time, one fprintf of the same stamped line and its flush (the log
 * flushes every call), and the log semaphore's own calls, interleaved round
 * by round.
 * Usage: brizel_log_ratio [--rounds N] [--dir DIR] */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_floor.h"
#include "bench/ratio_stats.h"
#include "os/os_log.h"
#include "os/os_time.h"

namespace {

// floor_lines spells out this same line with a time stamp in front. Both must change together, or
// the two sides format different text.
const char kFormat[] = "%s: board %d: event wait ended with status 0x%X.\n";

// The file and the lock go unused here; they are parameters so that per_line_ns can time both
// sides through one function type.
void lib_lines(FILE *, floor_log_lock *, int n)
{
    for (int i = 0; i < n; i++)
        os_printf(kFormat, "brizel", i & 7, 2u);
}

void floor_lines(FILE *f, floor_log_lock *l, int n)
{
    for (int i = 0; i < n; i++) {
        // The lock is held over the clock reading, the print and the flush, so its calls enclose
        // the whole line.
        floor_log_lock_take(l);
        int h, m, s, ms;
        floor_local_time(&h, &m, &s, &ms);
        fprintf(f, "%2d:%02d:%02d.%03d: %s: board %d: event wait ended with status 0x%X.\n", h, m,
                s, ms, "brizel", i & 7, 2u);
        fflush(f);
        floor_log_lock_give(l);
    }
}

double per_line_ns(void (*fn)(FILE *, floor_log_lock *, int), FILE *f, floor_log_lock *l, int n)
{
    int64_t t0 = floor_now_ns();
    fn(f, l, n);
    return (double)(floor_now_ns() - t0) / n;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 101;
    std::string dir = getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else {
            fprintf(stderr, "usage: %s [--rounds N] [--dir DIR]\n", argv[0]);
            return 2;
        }
    }
    std::string lib_path = dir + "/brizel_log_ratio_library.txt";
    std::string floor_path = dir + "/brizel_log_ratio_floor.txt";
    // The floor's file is opened for appending, so what an earlier run left behind would otherwise
    // stay in front of the new lines.
    remove(lib_path.c_str());
    remove(floor_path.c_str());
    // Set before os_log_start, so that the log it opens is the one in the chosen directory.
    floor_setenv("BRIZEL_QOR_LOG_FILE", lib_path.c_str());
    os_time_start();
    if (os_log_start() != 0) {
        fprintf(stderr, "os_log_start failed\n");
        return 1;
    }
    FILE *f = fopen(floor_path.c_str(), "a+");
    floor_log_lock *lock = floor_log_lock_create();
    // The library's file is asked for separately, as a zero from os_log_start is not taken to mean
    // that a file is open.
    if (!f || !os_log_file()) {
        fprintf(stderr, "log files not opened in %s\n", dir.c_str());
        return 1;
    }
    const int batch = 2000;
    // One untimed batch of each side, so that first-use costs such as buffer allocation stay out
    // of round 0.
    lib_lines(f, lock, batch);
    floor_lines(f, lock, batch);
    std::vector<double> lib, flo, ratio;
    for (int round = 0; round < rounds; round++) {
        double a, b;
        // Odd rounds time the library first and even rounds the floor, so that neither side gains
        // from its place in the round.
        if (round % 2) {
            a = per_line_ns(lib_lines, f, lock, batch);
            b = per_line_ns(floor_lines, f, lock, batch);
        } else {
            b = per_line_ns(floor_lines, f, lock, batch);
            a = per_line_ns(lib_lines, f, lock, batch);
        }
        lib.push_back(a);
        flo.push_back(b);
        ratio.push_back(a / b);
    }
    // The log is stopped and the floor's file closed before the removal, because Windows does not
    // delete a file that the C library still holds open.
    os_log_stop();
    fclose(f);
    remove(lib_path.c_str());
    remove(floor_path.c_str());
    printf("%s\n", floor_platform());
    printf("one log line vs stamp + fprintf + fflush (+ log semaphore), %d rounds of %d lines\n",
           rounds, batch);
    ratio_print("library os_printf", lib, "ns");
    ratio_print("floor", flo, "ns");
    printf("  ratio of medians %.2fx; median of round ratios %.2fx (p10 %.2f .. p90 %.2f)\n",
           ratio_quantile(lib, 0.5) / ratio_quantile(flo, 0.5), ratio_quantile(ratio, 0.5),
           ratio_quantile(ratio, 0.1), ratio_quantile(ratio, 0.9));
    return 0;
}
