// Numbers as users type them: "0x1F" or "31". A leading zero is decimal, not
// octal, because register values are read off data sheets in hex or decimal.
#include <cstdio>
#include <cstdlib>

#include "brizelctl.h"

bool parse_u32(const std::string &text, uint32_t *out)
{
    const char *s = text.c_str();
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    if (!*s)
        return false;
    for (const char *p = s; *p; p++) {
        bool digit = *p >= '0' && *p <= '9';
        bool hexdigit = (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F');
        if (!digit && !(base == 16 && hexdigit))
            return false;
    }
    char *end = nullptr;
    unsigned long long v = strtoull(s, &end, base);
    if (*end || v > 0xFFFFFFFFull)
        return false;
    *out = (uint32_t)v;
    return true;
}

std::string hex(uint32_t value, int digits)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%0*X", digits, (unsigned)value);
    return buf;
}
