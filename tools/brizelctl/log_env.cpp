// The library picks its log file from the environment at init; the tool
// names one for its own run only where the user has not.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "brizelctl.h"

static const char *const LOG_FILE_VAR = "BRIZEL_QOR_LOG_FILE";
static const char *const LOG_DIR_VAR = "BRIZEL_QOR_LOG_DIR";
static const char *const DEMO_LOG = "brizel_qor_demo.log";

static std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

static bool set_env(const char *name, const std::string &value)
{
#ifdef _WIN32
    // The Windows runtime's call also updates the process environment, which the library reads.
    std::string entry = std::string(name) + "=" + value;
    return _putenv(entry.c_str()) == 0;
#else
    return setenv(name, value.c_str(), 1) == 0;
#endif
}

void log_prepare(session *s, bool demo)
{
    std::string file = env(LOG_FILE_VAR), dir = env(LOG_DIR_VAR);
    std::string wanted = !s->g.log.empty() ? s->g.log : demo ? DEMO_LOG : "";
    if (!file.empty() || !dir.empty()) {
        if (!s->g.log.empty())
            fprintf(stderr, "brizelctl: %s is set, so --log %s is not used\n",
                    !file.empty() ? LOG_FILE_VAR : LOG_DIR_VAR, s->g.log.c_str());
        if (!wanted.empty())
            s->log_note = !file.empty() ? file
                                        : dir + " (a file named brizel_qor_log_DATE_TIME.txt)";
        return;
    }
    if (wanted.empty())
        return;
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(wanted, ec);
    std::string full = ec ? wanted : path.string();
    if (!set_env(LOG_FILE_VAR, full)) {
        fprintf(stderr, "brizelctl: cannot set %s; the library chooses its log itself\n",
                LOG_FILE_VAR);
        return;
    }
    s->log_note = full;
}
