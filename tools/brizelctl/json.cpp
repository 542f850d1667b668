// The JSON writer of brizelctl --json.
#include "json.h"

#include <cstdio>

namespace {

// The length of the UTF-8 sequence that starts at s[i], or 0 where none does.
size_t utf8_length(const std::string &s, size_t i)
{
    unsigned char c = (unsigned char)s[i];
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1Fu : n == 3 ? c & 0x0Fu : c & 0x07u;
    for (size_t k = 1; k < n; k++) {
        unsigned char t = (unsigned char)s[i + k];
        if ((t & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (t & 0x3Fu);
    }
    // Neither an overlong form, nor a surrogate, nor beyond Unicode.
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return n;
}

void member(json *j, const char *key)
{
    if (!j->first)
        j->text += ',';
    j->first = false;
    if (key)
        j->text += json_quote(key) + ":";
}

} // namespace

std::string json_quote(const std::string &value)
{
    std::string out = "\"";
    for (size_t i = 0; i < value.size();) {
        unsigned char c = (unsigned char)value[i];
        size_t n = utf8_length(value, i);
        char buf[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || n == 0) {
            snprintf(buf, sizeof buf, "\\u%04X", (unsigned)c);
            out += buf;
        } else {
            out.append(value, i, n);
            i += n;
            continue;
        }
        i++;
    }
    return out + "\"";
}

void json_object(json *j, const char *key)
{
    member(j, key);
    j->text += '{';
    j->first = true;
}

void json_array(json *j, const char *key)
{
    member(j, key);
    j->text += '[';
    j->first = true;
}

void json_end_object(json *j)
{
    j->text += '}';
    j->first = false;
}

void json_end_array(json *j)
{
    j->text += ']';
    j->first = false;
}

void json_string(json *j, const char *key, const std::string &value)
{
    member(j, key);
    j->text += json_quote(value);
}

void json_int(json *j, const char *key, long long value)
{
    member(j, key);
    j->text += std::to_string(value);
}

void json_fixed(json *j, const char *key, double value, int decimals)
{
    member(j, key);
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", decimals, value);
    j->text += buf;
}

void json_bool(json *j, const char *key, bool value)
{
    member(j, key);
    j->text += value ? "true" : "false";
}

void json_null(json *j, const char *key)
{
    member(j, key);
    j->text += "null";
}

void json_strings(json *j, const char *key, const std::vector<std::string> &values)
{
    json_array(j, key);
    for (const std::string &v : values)
        json_string(j, nullptr, v);
    json_end_array(j);
}
