// brizelctl --json: a writer of one JSON text, member by member. Strings are
// escaped and kept valid UTF-8: a byte that is not part of a UTF-8 sequence
// (a path in a Windows code page, say) is written as the code point of its value.
#ifndef BRIZELCTL_JSON_H
#define BRIZELCTL_JSON_H

#include <cstdint>
#include <string>
#include <vector>

struct json {
    std::string text;
    bool first = true; // no member yet in the innermost object or array
};

// key is null for an element of an array, and for the outermost object.
void json_object(json *j, const char *key = nullptr);
void json_array(json *j, const char *key = nullptr);
void json_end_object(json *j);
void json_end_array(json *j);
void json_string(json *j, const char *key, const std::string &value);
void json_int(json *j, const char *key, long long value);
void json_fixed(json *j, const char *key, double value, int decimals);
void json_bool(json *j, const char *key, bool value);
void json_null(json *j, const char *key);
void json_strings(json *j, const char *key, const std::vector<std::string> &values);
std::string json_quote(const std::string &value);

// The tool's objects, whose members docs/tool.md lists. Each begins with the
// same members: schema, command, tool_version, library_version.
struct session;
enum { JSON_SCHEMA = 1 };
void json_begin(json *j, session *s, const std::string &command);
void json_print(json *j); // ends the object and prints it on a line of its own
// "platform": the PLX library this process is bound to.
void platform_json(json *j);
// "information": the information text's lines "label: value", under their labels.
void information_json(json *j, const std::string &text);
// "error": the messages said since mark, the library status of the failed
// call when there was one, and the exit code.
void json_error(json *j, size_t mark, int exit_code);
// A failed command's object: the messages said since mark, the library status
// of the failed call when there was one, and the exit code.
void json_failure(session *s, const std::string &command, size_t mark, int exit_code);

#endif
