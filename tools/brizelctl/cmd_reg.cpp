// reg read|write|modify: one register IOCTL on a register definition.
#include <cstdio>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "json.h"
#include "pci.h"

namespace {

// The BARs that the library maps, and the one of them it writes (the board's
// registers); BAR0 holds the bridge's.
bool bar_mapped(uint32_t bar) { return bar == 0 || bar == 2; }
bool bar_writable(uint32_t bar) { return bar == 2; }

std::string space_name(uint32_t space)
{
    return space == BRIZEL_SPACE_PCI_CFG ? "configuration space"
           : space == BRIZEL_SPACE_ALT   ? "alternate space"
                                         : "BAR" + std::to_string(space);
}

// Builds text of the form "label (definition: BAR2, offset 0x04, 1 byte)". snprintf cuts a label
// too long for the buffer, so the end of the text may be lost but the buffer is not overrun.
std::string describe(const command &c)
{
    uint32_t space = BRIZEL_REG_DEF_SPACE(c.def), size = BRIZEL_REG_DEF_SIZE(c.def);
    std::string where = space_name(space);
    char buf[160];
    snprintf(buf, sizeof buf, "%s (%s: %s, offset 0x%02X, %u byte%s)", c.reg_label.c_str(),
             hex(c.def, 8).c_str(), where.c_str(), (unsigned)BRIZEL_REG_DEF_OFFSET(c.def),
             (unsigned)size, size == 1 ? "" : "s");
    return buf;
}

// What the tool knows of a region: its size and whether it is an I/O BAR.
struct region {
    std::string name;
    // While this is false, size and io hold only their defaults and must not be judged.
    bool known = false;
    uint32_t size = 0;
    bool io = false;
};

// Configuration space is 256 bytes; a BAR's size is the PLX API's, read at
// the board's place, which is not known everywhere.
region region_of(session *s, uint32_t space)
{
    region r;
    if (space == BRIZEL_SPACE_PCI_CFG) {
        r.name = "configuration space";
        r.known = true;
        r.size = 256;
        return r;
    }
    r.name = "BAR" + std::to_string(space);
    pci_scan scan;
    pci_scan_run(&scan);
    board_place p;
    uint32_t sizes[PCI_BARS] = {};
    // The order matters: p.device is tested before it is dereferenced. Any of the three failures
    // leaves the region unknown, which refusal() turns into no explanation.
    if (board_place_find(scan, s->handle, &p) < 0 || !p.device || pci_bar_sizes(*p.device, sizes))
        return r;
    r.known = true;
    // The index holds only for a BAR number. Configuration space has returned above, and refusal()
    // deals with the alternate space before it calls this.
    r.size = sizes[space];
    // Bit 0 of a PCI base address register is 1 for I/O space and 0 for memory.
    r.io = (p.config.bars[space] & 1u) != 0;
    return r;
}

// For 256 this gives "256 bytes (offsets 0x00..0xFF)". The size must not be 0, since size - 1
// would wrap; refusal() returns for an empty region first.
std::string span(uint32_t size)
{
    return std::to_string(size) + " bytes (offsets 0x00.." + hex(size - 1, 2) + ")";
}

// Why the library refused the definition, taken in the order of its own checks,
// so that the reason given is the one that applied; "" when the tool cannot tell.
std::string refusal(session *s, const command &c)
{
    uint32_t def = c.def, space = BRIZEL_REG_DEF_SPACE(def), size = BRIZEL_REG_DEF_SIZE(def);
    uint32_t offset = BRIZEL_REG_DEF_OFFSET(def);
    bool store = c.action != reg_action::read;
    if (space == BRIZEL_SPACE_ALT)
        return "this board has no alternate space (space 7)";
    // The mask 0xFFE00000 covers exactly bits 21 to 31.
    if (def & 0xFFE00000u)
        return "bits 21..31 of a register definition must be 0";
    // Offset 0 of an unmapped BAR is let through here and is judged by the size and access checks
    // below.
    if (space != BRIZEL_SPACE_PCI_CFG && !bar_mapped(space) && offset != 0)
        return "the library maps only BAR0 and BAR2, so BAR" + std::to_string(space) +
               " has no register beyond offset 0";
    region r = region_of(s, space);
    // The checks below come later in the library's order, so without the size none of them can be
    // named as the one that applied.
    if (!r.known)
        return "";
    if (r.size == 0)
        return r.name + " is not there: its size is 0";
    std::string end = " the end of " + r.name + ", which is " + span(r.size);
    // A start beyond the end is told apart from a register that starts inside and runs over. In
    // 256 bytes, offset 0x100 fails here, while 4 bytes at 0xFE fail below, as 254 + 4 is 258.
    if (offset >= r.size)
        return "offset " + hex(offset, 2) + " lies beyond" + end;
    if (offset + size > r.size)
        return "the " + std::to_string(size) + " bytes at offset " + hex(offset, 2) +
               " reach beyond" + end;
    // The low bits of the offset are the remainder: 4 bytes at 0x06 leave 6 & 3 = 2 and are
    // refused. Sizes 1 and 3 have no such rule here.
    if ((size == 2 && (offset & 1)) || (size == 4 && (offset & 3)))
        return "a " + std::to_string(size) + "-byte register must lie at an offset that is a " +
               "multiple of " + std::to_string(size) + ", and " + hex(offset, 2) + " is not";
    if (store && space == BRIZEL_SPACE_PCI_CFG)
        return "configuration space is read only";
    if (store && !bar_writable(space))
        return r.name + (space == 0 ? ", the bridge's registers," : "") + " is read only";
    if (r.io)
        return r.name + " is an I/O BAR, which the library does not access";
    if (size == 3 && space != BRIZEL_SPACE_PCI_CFG)
        return "a register in a BAR is 1, 2 or 4 bytes wide";
    // Only a read of configuration space comes this far with 3 bytes: BARs returned just above,
    // and stores to configuration space before that.
    if (size == 3)
        return "a 3-byte read of configuration space works at offsets up to 0xF9 and at 0xFC";
    return "";
}

// Passes the result of board_ioctl() on unchanged and only adds a reason to it. The reason is
// sought for BRIZEL_E_INVAL alone, since refusal() explains faults in the definition, and only
// after a failure, since it may have to scan the PCI bus.
int reg_ioctl(session *s, const command &c, int code, reg_req *r)
{
    int status = 0;
    int rc = board_ioctl(s, code, r, c.words, &status);
    if (rc != EXIT_OK && status == BRIZEL_E_INVAL) {
        std::string why = refusal(s, c);
        if (!why.empty())
            say("brizelctl: %s: %s\n", c.words.c_str(), why.c_str());
    }
    return rc;
}

void read_json(session *s, const command &c, uint32_t value)
{
    uint32_t size = BRIZEL_REG_DEF_SIZE(c.def);
    json j;
    json_begin(&j, s, "reg read");
    json_int(&j, "board_index", s->g.board_index);
    json_string(&j, "register", c.reg_label);
    json_int(&j, "definition", c.def);
    json_string(&j, "definition_hex", hex(c.def, 8));
    json_string(&j, "space", space_name(BRIZEL_REG_DEF_SPACE(c.def)));
    json_int(&j, "space_number", BRIZEL_REG_DEF_SPACE(c.def));
    json_int(&j, "offset", BRIZEL_REG_DEF_OFFSET(c.def));
    json_int(&j, "size", size);
    json_int(&j, "value", value);
    // Two hex digits for each byte keep leading zeros, so the width of the text shows the width of
    // the register.
    json_string(&j, "value_hex", hex(value, 2 * (int)size));
    json_print(&j);
}

} // namespace

int run_reg(session *s, const command &c)
{
    // One request serves all three actions. A read returns its result in r.value, replacing the
    // command's value.
    reg_req r = {c.def, c.value, c.mask};
    int digits = 2 * (int)BRIZEL_REG_DEF_SIZE(c.def);
    switch (c.action) {
    case reg_action::read: {
        int rc = reg_ioctl(s, c, BRIZEL_IOCTL_REG_READ, &r);
        // A PCI device that is gone reads as all ones, but a register may hold that value too. So
        // the board is asked whether it still answers before the value is shown as real.
        if (rc == EXIT_OK && all_ones(r.value, BRIZEL_REG_DEF_SIZE(c.def)))
            rc = check_answers(s, c.words);
        if (rc != EXIT_OK)
            return rc;
        if (c.json)
            read_json(s, c, r.value);
        else if (s->g.quiet)
            printf("%s\n", hex(r.value, digits).c_str());
        else
            printf("%s = %s (%u)\n", describe(c).c_str(), hex(r.value, digits).c_str(),
                   (unsigned)r.value);
        return EXIT_OK;
    }
    case reg_action::write: {
        int rc = reg_ioctl(s, c, BRIZEL_IOCTL_REG_WRITE, &r);
        // The text shows the value sent, not one read back from the register.
        if (rc == EXIT_OK && !s->g.quiet)
            printf("%s <- %s\n", describe(c).c_str(), hex(c.value, digits).c_str());
        return rc;
    }
    case reg_action::modify: {
        int rc = reg_ioctl(s, c, BRIZEL_IOCTL_REG_MODIFY, &r);
        // As with a write, this shows the value and mask asked for; the register's resulting
        // content is not read.
        if (rc == EXIT_OK && !s->g.quiet)
            printf("%s <- %s under mask %s\n", describe(c).c_str(), hex(c.value, digits).c_str(),
                   hex(c.mask, digits).c_str());
        return rc;
    }
    }
    // Reached only if action is none of the three values handled above.
    return EXIT_USAGE;
}
