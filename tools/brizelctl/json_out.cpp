// The members that every JSON object of the tool begins with, and the object
// of a failure.
#include <cstdio>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "json.h"
#include "os/os_bus.h"
#include "os/os_sys.h"

void json_begin(json *j, session *s, const std::string &command)
{
    json_object(j);
    json_int(j, "schema", JSON_SCHEMA);
    if (command.empty())
        json_null(j, "command");
    else
        json_string(j, "command", command);
    json_string(j, "tool_version", BRIZEL_QOR_VERSION_STRING);
    std::string version = s ? session_library_version(s) : "";
    if (version.empty())
        json_null(j, "library_version");
    else
        json_string(j, "library_version", version);
}

void json_print(json *j)
{
    json_end_object(j);
    printf("%s\n", j->text.c_str());
    fflush(stdout);
}

void platform_json(json *j)
{
    json_object(j, "platform");
    json_string(j, "plx", os_bus_bind() ? "simulated" : "kit");
    char path[1024];
    if (os_sys_plx_file(path, sizeof path) > 0)
        json_string(j, "plx_library", path);
    else
        json_null(j, "plx_library");
    json_int(j, "bits", (long long)(8 * sizeof(void *)));
    json_end_object(j);
}

void json_error(json *j, size_t mark, int exit_code)
{
    json_object(j, "error");
    json_int(j, "exit_code", exit_code);
    std::vector<std::string> said = said_since(mark);
    std::string first = said.empty() ? "" : said.front();
    const std::string prefix = "brizelctl: ";
    if (first.rfind(prefix, 0) == 0)
        first = first.substr(prefix.size());
    json_string(j, "message", first);
    json_strings(j, "messages", said);
    int status = 0;
    if (said_status_since(mark, &status)) {
        json_int(j, "status", status);
        json_string(j, "status_name", status_text(status));
    }
    json_end_object(j);
}

void json_failure(session *s, const std::string &command, size_t mark, int exit_code)
{
    json j;
    json_begin(&j, s, command);
    json_error(&j, mark, exit_code);
    json_print(&j);
}
