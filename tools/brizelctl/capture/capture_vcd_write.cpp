// A trace as a Value Change Dump (IEEE 1364): the header, the scopes and
// their signals, the values at time 0, then each time at which a value
// changed, with the values it changed to.
#include <algorithm>

#include "brizel_qor.h"
#include "capture/capture_vcd.h"

namespace {

// Identifiers of printable characters, '!' to '~', shortest first.
std::string identifier(uint32_t index)
{
    std::string id;
    do {
        // The least significant digit comes first: 93 gives "~", and 94 gives "!" and then a
        // double quote. The loop body runs once even for 0, so no identifier is empty.
        id += (char)('!' + index % 94);
        index /= 94;
    } while (index != 0);
    return id;
}

// Equal as a reader would see them: the same bits known, and the same values in those. With width
// 4 and known 0x3 on both sides, bits 0x5 and 0x1 are the same, since they differ only under an x.
bool same(vcd_value a, vcd_value b, uint32_t width)
{
    // A shift by 32 would be undefined, so the full mask is a case of its own.
    uint32_t all = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    return ((a.known ^ b.known) & all) == 0 && ((a.bits ^ b.bits) & a.known & all) == 0;
}

// A vector without the leading digits that a reader puts back: 0s before
// a 0 or 1, xs before an x.
std::string value_text(const vcd_signal &s, vcd_value v, const std::string &id)
{
    std::string bits;
    for (uint32_t bit = s.width; bit-- > 0;)
        bits += (v.known >> bit & 1u) == 0 ? 'x' : (v.bits >> bit & 1u) != 0 ? '1' : '0';
    // The format writes a one-bit value without the "b" and the space.
    if (s.width == 1)
        return bits + id + "\n";
    size_t drop = 0;
    // "0011" becomes "11" and "xx01" becomes "x01", but "00x1" stops at "0x1": without that 0 a
    // reader would fill up with xs. The last digit stays, so "0000" gives "0".
    while (drop + 1 < bits.size() &&
           ((bits[drop] == '0' && bits[drop + 1] != 'x') ||
            (bits[drop] == 'x' && bits[drop + 1] == 'x')))
        drop++;
    return "b" + bits.substr(drop) + " " + id + "\n";
}

std::vector<std::string> split_scope(const std::string &scope)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t dot; (dot = scope.find('.', from)) != std::string::npos; from = dot + 1)
        parts.push_back(scope.substr(from, dot - from));
    parts.push_back(scope.substr(from));
    return parts;
}

// Moves from one signal's scope to the next by their common start: from top.a to top.b.c it closes
// a, then opens b and c. A scope whose signals are not adjacent is opened again.
void declarations(FILE *out, const vcd_trace &t)
{
    std::vector<std::string> open;
    for (size_t i = 0; i < t.signals.size(); i++) {
        const vcd_signal &s = t.signals[i];
        std::vector<std::string> want = split_scope(s.scope);
        size_t common = 0;
        while (common < open.size() && common < want.size() && open[common] == want[common])
            common++;
        for (; open.size() > common; open.pop_back())
            fputs("$upscope $end\n", out);
        for (; open.size() < want.size(); open.push_back(want[open.size()]))
            fprintf(out, "$scope module %s $end\n", want[open.size()].c_str());
        // The identifier is the signal's index, which the value lines below use too.
        fprintf(out, "$var %s %u %s %s $end\n", s.type == vcd_type::integer ? "integer" : "wire",
                (unsigned)s.width, identifier((uint32_t)i).c_str(), s.name.c_str());
    }
    for (; !open.empty(); open.pop_back())
        fputs("$upscope $end\n", out);
}

} // namespace

// The changes must be in time order, and their signal numbers within t.signals. The stream is
// neither flushed nor closed here.
bool vcd_write(FILE *out, const vcd_trace &t)
{
    fprintf(out, "$date\n\t%s\n$end\n", t.date.c_str());
    fputs("$version\n\tbrizelctl " BRIZEL_QOR_VERSION_STRING " capture vcd\n$end\n", out);
    fputs("$comment\n", out);
    for (const std::string &line : t.loads)
        fprintf(out, "\t%s\n", line.c_str());
    fputs("$end\n$timescale 1 ns $end\n", out);
    declarations(out, t);
    fputs("$enddefinitions $end\n", out);

    std::vector<vcd_value> shown(t.signals.size());
    for (size_t i = 0; i < t.signals.size(); i++)
        shown[i] = t.signals[i].initial;
    size_t next = 0;
    // Changes at time 0 go into the dump, so that #0 is written once.
    for (; next < t.changes.size() && t.changes[next].time_ns == 0; next++)
        shown[t.changes[next].signal] = t.changes[next].value;
    fputs("#0\n$dumpvars\n", out);
    for (size_t i = 0; i < t.signals.size(); i++)
        fputs(value_text(t.signals[i], shown[i], identifier((uint32_t)i)).c_str(), out);
    fputs("$end\n", out);

    // Of the changes at one time, each signal's last; written when it differs.
    std::vector<vcd_value> latest(t.signals.size());
    std::vector<char> touched(t.signals.size(), 0);
    std::vector<uint32_t> at_time;
    uint64_t written = 0;
    while (next < t.changes.size()) {
        uint64_t time = t.changes[next].time_ns;
        at_time.clear();
        for (; next < t.changes.size() && t.changes[next].time_ns == time; next++) {
            const vcd_change &c = t.changes[next];
            latest[c.signal] = c.value;
            if (!touched[c.signal]) {
                touched[c.signal] = 1;
                at_time.push_back(c.signal);
            }
        }
        // Signals changed at one time are written in the order of their declaration.
        std::sort(at_time.begin(), at_time.end());
        bool stamped = false;
        for (uint32_t i : at_time) {
            touched[i] = 0;
            // A signal that goes from 0 to 1 and back at one time writes nothing, and without
            // another change that time gets no stamp.
            if (same(latest[i], shown[i], t.signals[i].width))
                continue;
            if (!stamped) {
                fputs(("#" + std::to_string(time) + "\n").c_str(), out);
                stamped = true;
                written = time;
            }
            shown[i] = latest[i];
            fputs(value_text(t.signals[i], shown[i], identifier(i)).c_str(), out);
        }
    }
    // Shows how long the last values held: with the last change at 500 and the end at 800, "#800"
    // follows.
    if (t.end_ns > written)
        fputs(("#" + std::to_string(t.end_ns) + "\n").c_str(), out);
    return ferror(out) == 0;
}
