// info: the information device, and the boards the library left out.
#include <cstdio>
#include <cstdlib>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "json.h"
#include "survey.h"
#include "tools/plx_platform.h"

int info_read(std::string *text)
{
    // One open, one read and one close fetch the whole text. The failure, if there is one, is
    // reported here, so callers pass the code on or drop it without a message of their own.
    int h = brizel_qor_open(BRIZEL_INFO_INDEX, 0, 1);
    if (h < 0)
        return report_failure("open information device", h);
    char buf[1024] = {};
    int n = brizel_qor_read(h, buf, (int)sizeof buf);
    // The close comes before either result is tested, so a failed read does not leave the handle
    // open. When both fail, the read's status is the one reported.
    int st = brizel_qor_close(h);
    if (n < 0)
        return report_failure("read information device", n);
    if (st < 0)
        return report_failure("close information device", st);
    // The read leaves out the text's final line feed.
    *text = n > 0 ? std::string(buf) + "\n" : "";
    return EXIT_OK;
}

// Gives -1 when the text has no "boards: " label, which callers must keep apart from a count of 0.
// The 8 skips the label itself, so "boards: 2" is parsed from the "2".
int info_board_count(const std::string &text)
{
    size_t at = text.find("boards: ");
    return at == std::string::npos ? -1 : atoi(text.c_str() + at + 8);
}

// Reads the information text on the first call that needs it and keeps the version in the session.
// An empty version counts as not read yet, so after a failure the next call tries again.
const std::string &session_library_version(session *s)
{
    std::string text;
    if (s->loaded && s->library_version.empty() && info_read(&text) == EXIT_OK)
        s->library_version = text_value(text, "version: ");
    return s->library_version;
}

// Matches the label only at the start of a line and returns the rest of that line, or "" without a
// match. In "version: 1.2\nboards: 2", the label "boards: " fails at 0, matches at 13 and yields
// "2".
std::string text_value(const std::string &text, const std::string &label)
{
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(start, label.size(), label) == 0)
            return text.substr(start + label.size(), end - start - label.size());
        start = end + 1;
    }
    return "";
}

void information_json(json *j, const std::string &text)
{
    json_object(j, "information");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // The first ": " splits the line, so a value may hold further colons. A line without one
        // is skipped.
        size_t colon = line.find(": ");
        if (colon != std::string::npos)
            json_string(j, line.substr(0, colon).c_str(), line.substr(colon + 2));
        start = end + 1;
    }
    json_end_object(j);
}

namespace {

void info_json(session *s, const std::string &text, const survey &sv)
{
    json j;
    json_begin(&j, s, "info");
    information_json(&j, text);
    json_int(&j, "boards", info_board_count(text));
    std::vector<std::string> models;
    std::string list = text_value(text, "models: ");
    // Running while at <= size keeps an empty last item: "A," gives "A" and "". The empty() test
    // stops a missing list from becoming one empty model.
    for (size_t at = 0; !list.empty() && at <= list.size();) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos)
            comma = list.size();
        models.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    json_strings(&j, "models", models);
    platform_json(&j);
    survey_json(&j, sv, bars_shown::no);
    json_print(&j);
}

} // namespace

int run_info(session *s, const command &c)
{
    std::string text;
    int rc = info_read(&text);
    if (rc != EXIT_OK)
        return rc;
    survey sv;
    survey_run(s, survey_depth::boards, &sv);
    // The boards are closed before any output; the printing below needs only what the survey
    // recorded.
    survey_close(&sv);
    if (c.json) {
        info_json(s, text, sv);
    } else {
        printf("%s", text.c_str());
        if (!s->g.quiet) {
            survey_print_others(sv);
            plx_platform_print();
        }
    }
    fflush(stdout);
    if (survey_warn(s, sv) == EXIT_LEFT_OUT)
        s->left_out = true;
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
    // An index below the count failed for some other reason than its range. A count of 0 or less
    // leaves no valid range to name, and boards - 1 would wrap.
    if (boards <= 0 || index < boards)
        return;
    std::string found = "the library found " + std::to_string(boards) + " board" +
                        (boards == 1 ? "" : "s");
    say("brizelctl: --board-index: %s (%s)\n",
        out_of_range(std::to_string(index), range_text(0, (uint32_t)boards - 1, number_base::dec))
            .c_str(),
        found.c_str());
}
