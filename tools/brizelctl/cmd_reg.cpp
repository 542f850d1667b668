// reg read|write|modify: one register IOCTL on a register definition.
#include <cstdio>

#include "brizel_qor.h"
#include "brizelctl.h"

static std::string describe(const command &c)
{
    uint32_t space = BRIZEL_REG_DEF_SPACE(c.def), size = BRIZEL_REG_DEF_SIZE(c.def);
    std::string where = space == BRIZEL_SPACE_PCI_CFG ? "configuration space"
                        : space == BRIZEL_SPACE_ALT   ? "alternate space"
                                                      : "BAR" + std::to_string(space);
    char buf[160];
    snprintf(buf, sizeof buf, "%s (%s: %s, offset 0x%02X, %u byte%s)", c.reg_label.c_str(),
             hex(c.def, 8).c_str(), where.c_str(), (unsigned)BRIZEL_REG_DEF_OFFSET(c.def),
             (unsigned)size, size == 1 ? "" : "s");
    return buf;
}

int run_reg(session *s, const command &c)
{
    reg_req r = {c.def, c.value, c.mask};
    int digits = 2 * (int)BRIZEL_REG_DEF_SIZE(c.def);
    switch (c.action) {
    case reg_action::read: {
        int rc = board_ioctl(s, BRIZEL_IOCTL_REG_READ, &r, c.words);
        if (rc != EXIT_OK)
            return rc;
        if (s->g.quiet)
            printf("%s\n", hex(r.value, digits).c_str());
        else
            printf("%s = %s (%u)\n", describe(c).c_str(), hex(r.value, digits).c_str(),
                   (unsigned)r.value);
        return EXIT_OK;
    }
    case reg_action::write: {
        int rc = board_ioctl(s, BRIZEL_IOCTL_REG_WRITE, &r, c.words);
        if (rc == EXIT_OK && !s->g.quiet)
            printf("%s <- %s\n", describe(c).c_str(), hex(c.value, digits).c_str());
        return rc;
    }
    case reg_action::modify: {
        int rc = board_ioctl(s, BRIZEL_IOCTL_REG_MODIFY, &r, c.words);
        if (rc == EXIT_OK && !s->g.quiet)
            printf("%s <- %s under mask %s\n", describe(c).c_str(), hex(c.value, digits).c_str(),
                   hex(c.mask, digits).c_str());
        return rc;
    }
    }
    return EXIT_USAGE;
}
