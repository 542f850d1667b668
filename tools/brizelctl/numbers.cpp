// Numbers as users type them: "0x1F" or "31". A leading zero is decimal, not
// octal, because register values are read off data sheets in hex or decimal.
#include <cstdio>
#include <cstdlib>

#include "brizelctl.h"

namespace {

bool digits_of(const char *s, int base)
{
    if (!*s)
        return false;
    for (const char *p = s; *p; p++) {
        bool digit = *p >= '0' && *p <= '9';
        bool hexdigit = (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F');
        if (!digit && !(base == 16 && hexdigit))
            return false;
    }
    return true;
}

} // namespace

// A sign or more than 32 bits still make a number: one out of every range,
// which the messages then name as such.
number_kind parse_number(const std::string &text, uint32_t *out)
{
    const char *s = text.c_str();
    bool negative = *s == '-';
    if (negative)
        s++;
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    if (!digits_of(s, base))
        return number_kind::not_a_number;
    char *end = nullptr;
    unsigned long long v = strtoull(s, &end, base); // saturates on overflow
    if (negative && v != 0)
        return number_kind::out_of_range;
    if (v > 0xFFFFFFFFull)
        return number_kind::out_of_range;
    *out = (uint32_t)v;
    return number_kind::ok;
}

bool parse_u32(const std::string &text, uint32_t *out)
{
    return parse_number(text, out) == number_kind::ok;
}

std::string hex(uint32_t value, int digits)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%0*X", digits, (unsigned)value);
    return buf;
}

std::string range_text(uint32_t min, uint32_t max, number_base base)
{
    if (base == number_base::dec)
        return std::to_string(min) + ".." + std::to_string(max);
    return (min == 0 ? std::string("0") : hex(min, 1)) + ".." + hex(max, 1);
}

std::string out_of_range(const std::string &text, const std::string &range)
{
    return "'" + text + "' is out of range: takes " + range;
}

std::string not_a_number(const std::string &text)
{
    return "'" + text + "' is not a number (decimal, or hex with 0x)";
}

std::string check_number(const std::string &text, uint32_t min, uint32_t max, number_base base,
                         uint32_t *out)
{
    uint32_t v = 0;
    switch (parse_number(text, &v)) {
    case number_kind::not_a_number: return not_a_number(text);
    case number_kind::out_of_range: return out_of_range(text, range_text(min, max, base));
    case number_kind::ok: break;
    }
    if (v < min || v > max)
        return out_of_range(text, range_text(min, max, base));
    if (out)
        *out = v;
    return "";
}
