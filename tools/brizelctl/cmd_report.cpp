// report: one text to attach to a problem report. It reads and never writes:
// the versions, the platform, the information text, each board's place, IDs,
// BARs and registers, and this run's log from its header on.
#include <cstdio>
#include <cstring>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "os/os_bus.h"
#include "os/os_sys.h"
#include "pci.h"

namespace {

const char *const LOG_HEADER = "BRIZEL Driver Interface Library";

std::string line_value(const std::string &text, const std::string &label)
{
    size_t at = text.find(label);
    if (at == std::string::npos)
        return "";
    at += label.size();
    return text.substr(at, text.find('\n', at) - at);
}

// Which PLX library this process is bound to, the library's and the tool's alike.
void print_heading(const std::string &library_version)
{
    printf("brizelctl report\n");
    printf("library: %s, %u-bit (brizelctl %s)\n", library_version.c_str(),
           (unsigned)(8 * sizeof(void *)), BRIZEL_QOR_VERSION_STRING);
    char path[1024];
    std::string file = os_sys_plx_file(path, sizeof path) > 0 ? path : "not known";
    printf("PLX platform: %s (%s)\n", os_bus_bind() ? "simulated" : "kit", file.c_str());
}

// The BAR sizes of the board's device, as the library took them; not known
// where the board's place is not.
struct bar_sizes {
    bool known = false;
    std::string why_not;
    uint32_t size[PCI_BARS] = {};
};

bar_sizes sizes_of(const board_place &p)
{
    bar_sizes b;
    int st = p.device ? pci_bar_sizes(*p.device, b.size) : 0;
    b.known = p.device && st == 0;
    b.why_not = !p.device ? "size not known" : "size not known: PLX status " + std::to_string(st);
    return b;
}

void print_bars(const board_place &p, const bar_sizes &sizes)
{
    for (int bar = 0; bar < PCI_BARS; bar++) {
        uint32_t reg = p.config.bars[bar];
        std::string size = sizes.known ? std::to_string(sizes.size[bar]) + " bytes" : sizes.why_not;
        if (reg == 0 && (!sizes.known || sizes.size[bar] == 0))
            printf("BAR%d: none\n", bar);
        else if (reg & 1u)
            printf("BAR%d: I/O, %s, at %s\n", bar, size.c_str(), hex(reg & ~0x3u, 8).c_str());
        else
            printf("BAR%d: memory, %s, at %s\n", bar, size.c_str(), hex(reg & ~0xFu, 8).c_str());
    }
}

void print_register(int handle, const std::string &name, uint32_t def)
{
    reg_req r = {def, 0, 0};
    int st = brizel_qor_ioctl(handle, BRIZEL_IOCTL_REG_READ, &r);
    if (st < 0)
        printf("  %-18s refused: %d (%s)\n", name.c_str(), st, status_text(st).c_str());
    else
        printf("  %-18s %s\n", name.c_str(),
               hex(r.value, 2 * (int)BRIZEL_REG_DEF_SIZE(def)).c_str());
}

// The registers that the bring-up checklist reads, and the last register of
// each region the library maps, which tells the size it took.
void print_registers(int handle, const bar_sizes &sizes)
{
    printf("registers:\n");
    for (int i = 0; i < k_reg_name_count; i++)
        print_register(handle, k_reg_names[i].name, k_reg_names[i].def);
    if (!sizes.known)
        return;
    uint32_t bar0 = sizes.size[0], bar2 = sizes.size[2];
    if (bar0 >= 4 && bar0 - 4 <= 0xFFFF)
        print_register(handle, "BAR0 " + hex(bar0 - 4, 2), BRIZEL_REG_DEF(0, 4, bar0 - 4));
    if (bar2 >= 1 && bar2 - 1 <= 0xFFFF)
        print_register(handle, "BAR2 " + hex(bar2 - 1, 2), BRIZEL_REG_DEF(2, 1, bar2 - 1));
}

void print_board(const pci_scan &scan, int handle)
{
    // Its configuration and registers would read as all ones: no values.
    std::string why;
    if (!board_answers(handle, &why)) {
        printf("not answering: %s; it may have been removed or lost power\n", why.c_str());
        return;
    }
    board_place p;
    int st = board_place_find(scan, handle, &p);
    if (st < 0) {
        printf("configuration space not readable: %d (%s)\n", st, status_text(st).c_str());
        return;
    }
    printf("location: %s%s\n", board_location(p).c_str(),
           p.why_unknown.empty() ? "" : (" (" + p.why_unknown + ")").c_str());
    printf("IDs: %s, subsystem %s\n", pci_id_pair(p.config.ids).c_str(),
           pci_id_pair(p.config.subsystem).c_str());
    int32_t type = BRIZEL_QUERY_BOARD_TYPE;
    st = brizel_qor_ioctl(handle, BRIZEL_IOCTL_QUERY, &type);
    if (st < 0)
        printf("type: not known: %d (%s)\n", st, status_text(st).c_str());
    else
        printf("handle: %s, type: %s\n", hex((uint32_t)handle, 4).c_str(),
               hex((uint32_t)type, 2).c_str());
    bar_sizes sizes = sizes_of(p);
    print_bars(p, sizes);
    print_registers(handle, sizes);
}

// A board this session holds is read through its own handle; any other is
// opened shared for the report and closed again, as list does.
void report_board(const session *s, const pci_scan &scan, int index)
{
    printf("== board %d\n", index);
    for (const held_board &b : s->held)
        if (b.index == index) {
            print_board(scan, b.handle);
            return;
        }
    int h = brizel_qor_open(index, 1, 1);
    if (h < 0) {
        printf("open failed: %d (%s)\n", h, status_text(h).c_str());
        return;
    }
    print_board(scan, h);
    int st = brizel_qor_close(h);
    if (st < 0)
        printf("close failed: %d (%s)\n", st, status_text(st).c_str());
}

// The library's log stream is one of the C runtime this tool shares; flushing
// every stream puts what the library has logged so far into the file.
void print_log(const log_watch &w)
{
    fflush(nullptr);
    std::string path, text;
    if (!w.nowhere.empty()) {
        printf("== log: not kept: %s\n", w.nowhere.c_str());
        return;
    }
    if (!run_log_read(w, &path, &text)) {
        printf("== log: this run's log was not found\n");
        return;
    }
    printf("== log: %s\n", path.c_str());
    size_t start = text.find(LOG_HEADER);
    if (start == std::string::npos)
        start = 0;
    for (size_t at = start; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        printf("%s\n", line.c_str());
        at = end + 1;
    }
}

} // namespace

int run_report(session *s)
{
    std::string info;
    int rc = info_read(&info);
    if (rc != EXIT_OK)
        return rc;
    print_heading(line_value(info, "version: "));
    printf("== information device\n%s", info.c_str());
    pci_scan scan;
    pci_scan_run(&scan);
    int boards = info_board_count(info);
    for (int index = 0; index < boards; index++)
        report_board(s, scan, index);
    print_log(s->watch);
    return EXIT_OK;
}

void report_failed_init(const session *s, const std::vector<command> &plan)
{
    bool asked = false;
    for (const command &c : plan)
        asked = asked || c.kind == cmd_kind::report;
    if (!asked)
        return;
    print_heading("init failed");
    printf("== PCI devices\n");
    print_pci_devices(stdout, "", "the library's log below says why");
    print_log(s->watch);
    fflush(stdout);
}
