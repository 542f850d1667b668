// The library picks its log file from the environment at init, and logs to
// the console when no file opens. The tool names a file of its own in a
// per-user directory unless the user chose one, so that no run leaves a log
// in the current directory or mixes log lines into its output; --log wins
// over the environment, as options do.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "brizelctl.h"

namespace fs = std::filesystem;

namespace {

const char *const LOG_FILE_VAR = "BRIZEL_QOR_LOG_FILE";
const char *const LOG_DIR_VAR = "BRIZEL_QOR_LOG_DIR";
const char *const OWN_PREFIX = "brizelctl_";
const char *const OWN_SUFFIX = ".log";
const char *const GENERATED_PREFIX = "brizel_qor_log_";
constexpr size_t KEEP_LOGS = 20; // the tool's own logs kept per directory, this run's included
// Runs in parallel each prune the same directory: a log written within this
// time may belong to a run still going, so it stays whatever its rank.
constexpr auto IN_USE_FOR = std::chrono::hours(1);

std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

bool has_affixes(const std::string &name, const std::string &prefix, const std::string &suffix)
{
    return name.size() >= prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> names_in(const std::string &dir, const char *prefix, const char *suffix)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (has_affixes(name, prefix, suffix))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool can_append(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "a");
    if (!f)
        return false;
    fclose(f);
    return true;
}

bool written_lately(const fs::path &path)
{
    std::error_code ec;
    fs::file_time_type written = fs::last_write_time(path, ec);
    return ec || fs::file_time_type::clock::now() - written < IN_USE_FOR;
}

// The names sort by time; the older ones beyond what is kept go, unless a
// run may still be writing them.
void prune(const std::string &dir)
{
    std::vector<std::string> old = names_in(dir, OWN_PREFIX, OWN_SUFFIX);
    for (size_t i = 0; i + KEEP_LOGS - 1 < old.size(); i++) {
        fs::path path = fs::path(dir) / old[i];
        if (written_lately(path))
            continue;
        std::error_code ec;
        fs::remove(path, ec); // another run may hold it open, or have removed it
    }
}

std::string own_name()
{
    char stamp[32] = "";
    time_t now = time(nullptr);
    if (const struct tm *t = localtime(&now))
        strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", t);
    return OWN_PREFIX + std::string(stamp) + "_" + std::to_string(sys_pid()) + OWN_SUFFIX;
}

// A file in the first per-user directory that takes one; "" when none does.
std::string own_log_file()
{
    for (const std::string &dir : sys_log_dirs()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        prune(dir);
        std::string path = (fs::path(dir) / own_name()).string();
        if (can_append(path))
            return path;
    }
    return "";
}

std::string absolute(const std::string &path)
{
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    return ec ? path : full.string();
}

uintmax_t size_of(const std::string &path)
{
    std::error_code ec;
    uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// Every place the library may write this run's log to, in its own order.
void watch_start(log_watch *w, const std::string &file)
{
    w->file = file;
    w->offset = size_of(file);
    std::string dir = env(LOG_DIR_VAR);
    if (!file.empty())
        w->dirs.push_back(fs::path(file).parent_path().string());
    if (!dir.empty())
        w->dirs.push_back(dir);
    std::error_code ec;
    w->dirs.push_back(fs::current_path(ec).string());
    for (const std::string &d : w->dirs)
        w->before.push_back(names_in(d, GENERATED_PREFIX, ".txt"));
}

} // namespace

int log_prepare(session *s, bool demo)
{
    std::string file = env(LOG_FILE_VAR), dir = env(LOG_DIR_VAR);
    std::string chosen;
    if (!s->g.log.empty()) {
        chosen = absolute(s->g.log);
        if (!can_append(chosen)) {
            say("brizelctl: --log %s: the file cannot be opened for appending\n",
                s->g.log.c_str());
            return EXIT_USAGE;
        }
        s->log_note = chosen;
    } else if (!file.empty() || !dir.empty()) {
        // The user's choice, as the library makes it.
        watch_start(&s->watch, file);
        if (demo)
            s->log_note = !file.empty() ? file
                                        : dir + " (a file named brizel_qor_log_DATE_TIME.txt)";
        return -1;
    } else {
        chosen = own_log_file();
        if (chosen.empty()) {
            // Rather nowhere than on the standard output among the tool's own.
            s->watch.nowhere = "no per-user directory for it can be written";
            sys_setenv(LOG_FILE_VAR, sys_null_device());
            return -1;
        }
        if (demo)
            s->log_note = chosen;
    }
    if (!sys_setenv(LOG_FILE_VAR, chosen)) {
        say("brizelctl: cannot set %s; the library chooses its log itself\n", LOG_FILE_VAR);
        s->log_note.clear();
        chosen.clear();
    }
    watch_start(&s->watch, chosen);
    return -1;
}

void log_note_print(const session &s, bool json)
{
    if (s.log_note.empty() || s.g.quiet)
        return;
    // Where the output is JSON, the line stays out of it.
    if (json)
        say("brizelctl: log: %s\n", s.log_note.c_str());
    else
        printf("log: %s\n", s.log_note.c_str());
}
