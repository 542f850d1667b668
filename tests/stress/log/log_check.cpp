/*
 * Checks a log read back against the plan of what the threads wrote. Lines lose their stamps, are
 * normalized if asked, and are then judged twice: first as a multiset, which counts unknown and
 * lost lines, then by walking the log from the top and claiming whole items, which shows those
 * broken up or out of a thread's order. Both passes fill one verdict. The plan is compared as
 * given, so its text must already look as it does after normalizing.
 */
#include "tests/stress/log/log_check.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <unordered_map>

#include "tests/support/test_support.h"

namespace {

// Two different separators, so a one-line item's key stays apart from that of a longer item
// starting with the same text.
const char kSecond[] = "\x1f";
const char kSingle[] = "\x1e";

// Needs an item of at least one line; lines past the second are left to matches_at.
std::string item_key(const log_item &item)
{
    return item.size() == 1 ? item[0] + kSingle : item[0] + kSecond + item[1];
}

bool is_report(const log_item &item)
{
    return item.size() > 1 && item.front() == std::string(40, '=');
}

bool digit(char c) { return isdigit(static_cast<unsigned char>(c)) != 0; }

bool matches_at(const std::vector<std::string> &lines, size_t at, const log_item &item)
{
    if (at + item.size() > lines.size())
        return false;
    for (size_t k = 0; k < item.size(); ++k)
        if (lines[at + k] != item[k])
            return false;
    return true;
}

std::string context(const std::vector<std::string> &lines, size_t at)
{
    std::string out;
    size_t from = at > 3 ? at - 3 : 0;
    for (size_t k = from; k < lines.size() && k < at + 10; ++k)
        out += (k == at ? "  > " : "    ") + lines[k] + "\n";
    return out;
}

} // namespace

std::string log_mask_site_lines(const std::string &line)
{
    static const std::string source = "Source: line ";
    size_t n = 0;
    while (n < line.size() && digit(line[n]))
        ++n;
    if (n > 0 && line.compare(n, 2, ". ") == 0)
        return "N" + line.substr(n);
    if (line.compare(0, source.size(), source) == 0) {
        size_t end = source.size();
        while (end < line.size() && digit(line[end]))
            ++end;
        if (end > source.size())
            return source + "N" + line.substr(end);
    }
    return line;
}

log_verdict log_check(const std::vector<std::string> &stamped, const log_plan &plan,
                      log_normalizer normalize)
{
    log_verdict v;
    std::vector<std::string> lines;
    lines.reserve(stamped.size());
    for (const std::string &l : stamped) {
        if (!ts_has_stamp(l))
            ++v.unstamped;
        std::string text = ts_strip_stamp(l);
        lines.push_back(normalize ? normalize(text) : text);
    }
    v.lines = lines.size();

    // Whole and none lost: the lines read are, as a multiset, those written.
    std::unordered_map<std::string, long> owed;
    for (const auto &items : plan)
        for (const log_item &item : items) {
            ++v.items;
            v.reports += is_report(item);
            for (const std::string &l : item)
                ++owed[l];
        }
    // A line owed twice and read three times counts once as unknown; read once, it leaves a debt
    // of 1, counted as lost.
    for (const std::string &l : lines) {
        auto it = owed.find(l);
        if (it == owed.end() || it->second == 0)
            ++v.unknown;
        else
            --it->second;
    }
    for (const auto &entry : owed)
        v.lost += static_cast<size_t>(entry.second);

    // In one piece and in order: each item is found as a run of adjacent
    // lines, and each thread's items follow one another. Items are looked up
    // by their first two lines; among a thread's identical items the
    // earliest not yet passed is taken.
    std::unordered_map<std::string, std::vector<std::vector<size_t>>> starts;
    for (size_t t = 0; t < plan.size(); ++t)
        for (size_t i = 0; i < plan[t].size(); ++i) {
            std::vector<std::vector<size_t>> &by_thread = starts[item_key(plan[t][i])];
            // Sized for all threads, so the walk can index a thread that has no item with this
            // key.
            by_thread.resize(plan.size());
            by_thread[t].push_back(i);
        }
    std::vector<size_t> next(plan.size(), 0);
    std::vector<std::vector<bool>> found(plan.size());
    for (size_t t = 0; t < plan.size(); ++t)
        found[t].assign(plan[t].size(), false);
    for (size_t at = 0; at < lines.size();) {
        size_t taken = 0;
        // The two-line key goes first, so a longer item is preferred to a one-line item with the
        // same first line.
        for (int single = 0; single < 2 && !taken; ++single) {
            if (!single && at + 1 >= lines.size())
                continue;
            auto it = starts.find(single ? lines[at] + kSingle
                                         : lines[at] + kSecond + lines[at + 1]);
            if (it == starts.end())
                continue;
            for (size_t t = 0; t < plan.size() && !taken; ++t) {
                const std::vector<size_t> &ids = it->second[t];
                // The ids were added in rising order, so the search can skip those before next[t].
                auto i = std::lower_bound(ids.begin(), ids.end(), next[t]);
                for (; i != ids.end() && !taken; ++i)
                    if (matches_at(lines, at, plan[t][*i])) {
                        found[t][*i] = true;
                        // Items jumped over stay unfound: with next at 1, a match on item 3 moves
                        // it to 4, and items 1 and 2 count as apart.
                        next[t] = *i + 1;
                        taken = plan[t][*i].size();
                    }
            }
        }
        if (!taken) {
            if (v.first_problem.empty())
                v.first_problem = "line " + std::to_string(at) + " starts no item:\n" +
                                  context(lines, at);
            // One line forward, so the walk can pick up again at the next whole item.
            taken = 1;
        }
        at += taken;
    }
    for (size_t t = 0; t < plan.size(); ++t)
        for (size_t i = 0; i < plan[t].size(); ++i)
            if (!found[t][i]) {
                ++v.apart;
                const log_item &item = plan[t][i];
                v.reports_apart += is_report(item);
            }
    return v;
}

std::string log_describe(const log_verdict &v)
{
    std::string out = std::to_string(v.apart) + " of " + std::to_string(v.items) +
                      " items not in one piece (" + std::to_string(v.reports_apart) + " of " +
                      std::to_string(v.reports) + " reports); " + std::to_string(v.lines) +
                      " lines read, " + std::to_string(v.unstamped) + " unstamped, " +
                      std::to_string(v.unknown) + " unknown, " + std::to_string(v.lost) +
                      " lost";
    if (!v.first_problem.empty())
        out += "\n" + v.first_problem;
    return out;
}

// Unset, empty, "0", "-5" and "abc" all give the fallback.
int log_knob(const char *name, int fallback)
{
    std::string var = std::string("BRIZEL_LOG_STRESS_") + name;
    const char *value = getenv(var.c_str());
    if (!value || !*value)
        return fallback;
    int n = atoi(value);
    return n > 0 ? n : fallback;
}
