/*
 * Builds the platform-neutral helpers on calls that each platform supplies, such as ts_path_sep,
 * ts_make_temp_dir_os and ts_module_load. Temporary directories are recorded under a mutex as they
 * are made, and ts_remove_temp_dirs goes through that record. Log text is split by ts_lines, then
 * ts_log_body drops the header and strips the stamps. A ts_lib is filled by ts_lib_load_from and
 * cleared by ts_lib_unload.
 */
#include "tests/support/test_support.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

std::string ts_join(const std::string &dir, const std::string &name)
{
    // With '/' as separator, "/tmp" and "a" give "/tmp/a", and "/tmp/" gives the same without a
    // doubled separator; an empty dir leaves the name alone.
    if (dir.empty() || dir.back() == ts_path_sep())
        return dir + name;
    return dir + ts_path_sep() + name;
}

std::string ts_read_file(const std::string &path)
{
    std::string text;
    // Binary mode keeps "\r\n" as it stands on Windows; a file that cannot be opened reads as
    // empty text.
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

namespace {

// What is still in use stays.
void remove_tree(const std::string &dir)
{
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::mutex temp_dirs_mu;
// Callers hold temp_dirs_mu for as long as they use the returned reference.
std::vector<std::string> &temp_dirs()
{
    static std::vector<std::string> dirs;
    return dirs;
}

} // namespace

std::string ts_make_temp_dir()
{
    std::string dir = ts_make_temp_dir_os();
    if (!dir.empty()) {
        std::lock_guard<std::mutex> lk(temp_dirs_mu);
        temp_dirs().push_back(dir);
    }
    return dir;
}

std::string ts_work_dir(const std::string &name)
{
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec) / name;
    if (ec) return "";
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return ec ? "" : dir.string();
}

int ts_exit_program_end(int status)
{
    if (status == 0) {
        printf("exit program: every check held, ending the process\n");
        // Flushed here so that the line is out even when the program then ends without the C
        // runtime's own flush.
        fflush(stdout);
    }
    return status;
}

void ts_remove_temp_dirs()
{
    std::lock_guard<std::mutex> lk(temp_dirs_mu);
    for (const std::string &dir : temp_dirs())
        remove_tree(dir);
    temp_dirs().clear();
}

bool ts_file_exists(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    fclose(f);
    return true;
}

std::vector<std::string> ts_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\r\n\nb\n" gives "a", "" and "b": an inner empty line counts, while a final line end adds
    // none.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool ts_has_stamp(const std::string &l)
{
    // "%2d:%02d:%02d.%03d: " is 14 characters.
    if (l.size() < 14)
        return false;
    auto d = [&](size_t i) { return isdigit(static_cast<unsigned char>(l[i])) != 0; };
    // " 9:05:07.042: " passes: the hour may be padded with a space, the other fields need all
    // their digits.
    return (l[0] == ' ' || d(0)) && d(1) && l[2] == ':' && d(3) && d(4) && l[5] == ':' && d(6) &&
           d(7) && l[8] == '.' && d(9) && d(10) && d(11) && l[12] == ':' && l[13] == ' ';
}

std::vector<std::string> ts_log_after_header(const std::vector<std::string> &lines)
{
    // The index moves to the library's name, then to the first empty line after it, then past that
    // line. When either is absent it ends at the size, and the result is empty.
    size_t i = 0;
    while (i < lines.size() && lines[i] != "BRIZEL Driver Interface Library")
        ++i;
    while (i < lines.size() && !lines[i].empty())
        ++i;
    if (i < lines.size())
        ++i;
    return std::vector<std::string>(lines.begin() + static_cast<long>(i), lines.end());
}

std::vector<std::string> ts_log_body(const std::vector<std::string> &lines,
                                     std::vector<std::string> *unstamped)
{
    std::vector<std::string> body;
    for (const std::string &line : ts_log_after_header(lines)) {
        if (!ts_has_stamp(line) && unstamped)
            unstamped->push_back(line);
        body.push_back(ts_strip_stamp(line));
    }
    return body;
}

std::string ts_strip_stamp(const std::string &line)
{
    return ts_has_stamp(line) ? line.substr(14) : line;
}

template <typename F> static void resolve(const ts_lib *lib, const char *name, F *out)
{
    *out = reinterpret_cast<F>(ts_lib_symbol(lib, name));
}

bool ts_lib_load_from(ts_lib *lib, const std::string &path, std::string *why)
{
    *lib = ts_lib{};
    lib->handle = ts_module_load(path, why);
    if (!lib->handle)
        return false;
    resolve(lib, "brizel_qor_init", &lib->init);
    resolve(lib, "brizel_qor_open", &lib->open);
    resolve(lib, "brizel_qor_close", &lib->close);
    resolve(lib, "brizel_qor_ioctl", &lib->ioctl);
    resolve(lib, "brizel_qor_read", &lib->read);
    bool all = lib->init && lib->open && lib->close && lib->ioctl && lib->read;
    // The module stays loaded when an export is missing, and handle stays set, so ts_lib_unload
    // can still release it.
    if (!all && why)
        *why = "an export is missing";
    return all;
}

void ts_lib_unload(ts_lib *lib)
{
    // The reset below nulls the handle, so a second call releases nothing.
    if (lib->handle)
        ts_module_unref(lib->handle);
    *lib = ts_lib{};
}

void *ts_lib_symbol(const ts_lib *lib, const char *name)
{
    return lib->handle ? ts_module_symbol(lib->handle, name) : nullptr;
}
