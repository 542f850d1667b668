// The small tmpfs that tests/support/with_tmpfs.sh mounts for a test
// program, for logs on a disk that is full or fills.
#ifndef BRIZEL_TEST_FULL_DISK_H
#define BRIZEL_TEST_FULL_DISK_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

// Its mount point; empty, with why in *skip, when the runner mounted none.
inline std::string fd_tmpfs(std::string *skip)
{
    const char *dir = getenv("BRIZEL_TEST_TMPFS");
    if (dir && *dir)
        return dir;
    const char *why = getenv("BRIZEL_TEST_TMPFS_SKIP");
    *skip = why && *why ? why
                        : "no tmpfs: run through ctest, whose runner (tests/support/with_tmpfs.sh) "
                          "mounts one as root";
    return "";
}

// Removes everything in dir, leaving dir.
inline void fd_empty(const std::string &dir)
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
        std::filesystem::remove_all(entry.path(), ec);
}

// Writes `bytes` bytes to a file, or until the disk is full when bytes is 0,
// in pages straight to the disk; mode "ab" appends. Returns the bytes
// written.
inline size_t fd_write_file(const std::string &path, size_t bytes, const char *mode = "wb")
{
    FILE *f = fopen(path.c_str(), mode);
    if (!f)
        return 0;
    setvbuf(f, nullptr, _IONBF, 0);
    const std::vector<char> page(4096, 'b');
    size_t total = 0;
    while (bytes == 0 || total < bytes) {
        size_t n = fwrite(page.data(), 1, page.size(), f);
        total += n;
        if (n != page.size())
            break;
    }
    fclose(f);
    return total;
}

// The library's notice of a log file that refuses lines; `then` is the
// notice's last sentence.
inline std::string fd_notice(const std::string &path, const std::string &then)
{
    return "brizel: Cannot write the log file " + path + ": " + strerror(ENOSPC) + ". " + then;
}

// The notice of a file that filled while the log ran. Natively its reason
// is no space; for a write that fell short Windows' runtime gives whatever
// error the system had last (under Wine a stale one, or EINVAL), so there
// only its shape is known.
inline bool fd_is_filling_notice(const std::string &line, const std::string &path,
                                 const std::string &then)
{
    if (ts_path_sep() == '/')
        return line == fd_notice(path, then);
    const std::string head = "brizel: Cannot write the log file " + path + ": ";
    const std::string tail = ". " + then;
    return line.size() > head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

inline const char *fd_header_refused() { return "Trying the next place for the log."; }
inline const char *fd_lines_refused() { return "Lines that do not reach it are printed here."; }

#endif
