// info: the information device.
#include <cstdio>
#include <cstdlib>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "tools/plx_platform.h"

// The handle is closed before either status is looked at, so a failed read does not leave it open.
// When both calls fail, the read's status is the one reported. The caller's text is written only
// on success.
int info_read(std::string *text)
{
    int h = brizel_qor_open(BRIZEL_INFO_INDEX, 0, 1);
    if (h < 0)
        return report_failure("open information device", h);
    char buf[1024] = {};
    int n = brizel_qor_read(h, buf, (int)sizeof buf);
    int st = brizel_qor_close(h);
    if (n < 0)
        return report_failure("read information device", n);
    if (st < 0)
        return report_failure("close information device", st);
    // The read leaves out the text's final line feed.
    *text = n > 0 ? std::string(buf) + "\n" : "";
    return EXIT_OK;
}

// Gives -1 when the label is absent. The 8 is the length of "boards: ", and atoi stops at the
// first character that is not a digit, so "boards: 3" followed by a line feed gives 3.
int info_board_count(const std::string &text)
{
    size_t at = text.find("boards: ");
    return at == std::string::npos ? -1 : atoi(text.c_str() + at + 8);
}

int run_info(session *s)
{
    std::string text;
    int rc = info_read(&text);
    if (rc != EXIT_OK)
        return rc;
    printf("%s", text.c_str());
    if (!s->g.quiet)
        plx_platform_print();
    return EXIT_OK;
}

// The library answers -19 for every index without a board; the information
// text says how many it found.
void explain_open_failure(int index, int status)
{
    std::string text;
    if (status != BRIZEL_E_NODEV || info_read(&text) != EXIT_OK)
        return;
    int boards = info_board_count(text);
    // An index below the count failed for some other cause. With no boards there is no range to
    // offer, and boards - 1 would wrap round.
    if (boards <= 0 || index < boards)
        return;
    std::string found = "the library found " + std::to_string(boards) + " board" +
                        (boards == 1 ? "" : "s");
    fprintf(stderr, "brizelctl: --board-index: %s (%s)\n",
            out_of_range(std::to_string(index),
                         range_text(0, (uint32_t)boards - 1, number_base::dec))
                .c_str(),
            found.c_str());
}
