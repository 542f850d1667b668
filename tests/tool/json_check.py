#!/usr/bin/env python3
"""Checks brizelctl --json by parsing it: each object has the schema's common
members, and the JSON of info, list and report carries every field of their
text form: the text is rebuilt from the JSON and compared with the text that
the same command prints without --json.

Usage: json_check.py CASE SYSTEM-FILE WORK-DIR -- TOOL...
TOOL is the command that runs brizelctl (under Wine the emulator first).
"""
import json
import os
import re
import shutil
import subprocess
import sys

SCHEMA = 1
failures = []


def fail(text):
    failures.append(text)


def check(cond, text):
    if not cond:
        fail(text)
    return cond


class Run:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def lines(self):
        return self.out.splitlines()

    def objects(self):
        """Every line of the output, each one JSON object."""
        objs = []
        for n, line in enumerate(self.lines()):
            try:
                obj = json.loads(line)
            except ValueError as e:
                fail(f"stdout line {n} is no JSON ({e}): {line!r}")
                continue
            if check(isinstance(obj, dict), f"line {n} is not an object"):
                objs.append(obj)
        return objs

    def one(self):
        objs = self.objects()
        check(len(objs) == 1, f"{len(objs)} JSON objects, expected one")
        return objs[0] if objs else {}


def run(tool, args, env, cwd, lines=None):
    stdin = "".join(l + "\n" for l in lines).encode() if lines is not None else None
    p = subprocess.run(tool + args, env=env, cwd=cwd, capture_output=True, timeout=240,
                       input=stdin, stdin=None if stdin is not None else subprocess.DEVNULL)
    text = lambda b: b.decode("utf-8", "surrogateescape").replace("\r\n", "\n")
    return Run(p.returncode, text(p.stdout), text(p.stderr))


def common(obj, command, version, library=True):
    check(obj.get("schema") == SCHEMA, f"schema {obj.get('schema')!r}")
    check(obj.get("command") == command, f"command {obj.get('command')!r}, expected {command!r}")
    check(obj.get("tool_version") == version, f"tool_version {obj.get('tool_version')!r}")
    lib = obj.get("library_version")
    if library:
        check(lib == version, f"library_version {lib!r}")
    else:
        check(lib is None, f"library_version {lib!r}, expected null")


def same_lines(what, got, want):
    """The rebuilt lines against the text's, line by line."""
    for n, (g, w) in enumerate(zip(got, want)):
        if g != w:
            fail(f"{what} line {n}: from the JSON {g!r}, the text has {w!r}")
            return
    if len(got) != len(want):
        fail(f"{what}: {len(got)} lines from the JSON, {len(want)} in the text; "
             f"first extra: {(got[len(want):] or want[len(got):])[0]!r}")


def hex_(v, digits):
    return f"0x{v:0{digits}X}"


def bar_line(b, size_unknown_default="size not known"):
    head = f"BAR{b['bar']}: "
    if b["kind"] == "none":
        return head + "none"
    kind = "I/O" if b["kind"] == "io" else "memory"
    size = f"{b['size']} bytes" if b["size"] is not None else b.get("size_unknown",
                                                                   size_unknown_default)
    check(b["address_hex"] == hex_(b["address"], 8), f"address_hex {b['address_hex']}")
    return f"{head}{kind}, {size}, at {b['address_hex']}"


def device_heading(d):
    where = f"index {d['plx_index']}, at {d['location']}: "
    if "read_status" in d:
        return where + f"configuration space not readable: status {d['read_status']} " \
                       f"({d['read_status_name']})"
    return where + f"{d['ids']}, subsystem {d['subsystem']}"


def platform_line(p):
    """info's and list's line: on the simulated platform only, the file's name."""
    if p["plx"] != "simulated":
        return []
    name = re.split(r"[/\\]", p["plx_library"])[-1] if p["plx_library"] else "?"
    return [f"PLX platform: simulated ({name})"]


def others_lines(obj):
    lines = []
    if obj["other_devices"]:
        lines.append("other devices of a supported bridge:")
    for d in obj["other_devices"]:
        check(d["fate"] == "other_subsystem", f"other device of fate {d['fate']}")
        lines += ["  " + device_heading(d), "    " + d["why"]]
    return lines


def warning_lines(obj, log_line):
    """What info and list say on stderr of the boards left out."""
    lines = []
    for b in obj["not_answering"]:
        lines.append(f"brizelctl: warning: board {b['index']} does not answer: {b['why']}; "
                     "it may have been removed or lost power")
    refused = obj["not_taken"]
    if refused:
        n = len(refused)
        lines.append(f"brizelctl: warning: the library did not take {n} device"
                     f"{'' if n == 1 else 's'} with a BRIZEL board's IDs:")
    for d in refused:
        check(d["fate"] == "not_taken" and d["boards"] == [], f"not taken: {d}")
        lines.append("  " + device_heading(d))
        lines += d["log_lines"]
    if refused:
        lines.append(log_line)
    lines += ["brizelctl: hint: " + h for h in obj["hints"]]
    return lines


def stderr_warnings(text):
    """The warning and its lines: from the first warning line on."""
    lines = text.splitlines()
    for n, line in enumerate(lines):
        if line.startswith("brizelctl: warning: "):
            return lines[n:]
    return []


def log_line_of(err_lines):
    for line in err_lines:
        if line.startswith("brizelctl: log: "):
            return line
    return "brizelctl: log: (none)"


def check_survey(obj, text_run, json_run):
    """The warnings rebuilt from the JSON, against the text run's stderr (whose log differs)."""
    got_err = stderr_warnings(json_run.err)
    want = stderr_warnings(text_run.err)
    rebuilt = warning_lines(obj, log_line_of(got_err))
    # The log lines' stamps and the log's name are the run's own.
    strip = lambda ls: [re.sub(r"^brizelctl: log: .*", "brizelctl: log: LOG", l) for l in ls]
    same_lines("warning", strip(rebuilt), strip(want))
    same_lines("warning (JSON run's stderr)", rebuilt, got_err)
    if obj["log"] is not None:
        check(log_line_of(got_err) in ("brizelctl: log: (none)", "brizelctl: log: " + obj["log"]),
              f"the warning names another log than {obj['log']}")


def case_list(tool, env, cwd, version):
    text = run(tool, ["list"], env, cwd)
    js = run(tool, ["list", "--json"], env, cwd)
    check(js.code == text.code, f"exit code {js.code} with --json, {text.code} without")
    obj = js.one()
    common(obj, "list", version)
    lines = [f"{'index':<6} {'location':<9} {'handle':<16} type"]
    for b in obj["boards"]:
        where = b["location"] if b["location"] is not None else "?"
        if b["state"] == "busy":
            lines.append(f"{b['index']:<6} {where:<9} busy: open without sharing")
        elif b["state"] == "not_answering":
            lines.append(f"{b['index']:<6} {where:<9} does not answer: {b['why']}")
        else:
            check(b["state"] == "open", f"state {b['state']}")
            check(b["handle_hex"] == hex_(b["handle"], 4), f"handle_hex {b['handle_hex']}")
            check(b["type_hex"] == hex_(b["type"], 2), f"type_hex {b['type_hex']}")
            handle = f"{b['handle_hex']} ({b['handle']})"
            lines.append(f"{b['index']:<6} {where:<9} {handle:<16} {b['type_hex']}")
    for b in obj["boards"]:
        if "location_unknown" in b:
            lines.append(f"board {b['index']}: location not known: {b['location_unknown']}")
    n = obj["count"]
    check(n == len(obj["boards"]), f"count {n} of {len(obj['boards'])} boards")
    lines.append(f"{n} board{'' if n == 1 else 's'}")
    lines += others_lines(obj)
    lines += platform_line(obj["platform"])
    same_lines("list", lines, text.lines())
    check(obj["scan"]["complete"] is True, "scan not complete")
    check_survey(obj, text, js)


def information_lines(info):
    return [f"{k}: {v}" for k, v in info.items()]


def case_info(tool, env, cwd, version):
    text = run(tool, ["info"], env, cwd)
    js = run(tool, ["info", "--json"], env, cwd)
    check(js.code == text.code, f"exit code {js.code} with --json, {text.code} without")
    obj = js.one()
    common(obj, "info", version)
    lines = information_lines(obj["information"])
    check(obj["boards"] == int(obj["information"]["boards"]), f"boards {obj['boards']}")
    check(",".join(obj["models"]) == obj["information"]["models"], f"models {obj['models']}")
    lines += others_lines(obj) + platform_line(obj["platform"])
    same_lines("info", lines, text.lines())
    check_survey(obj, text, js)


def board_lines(b):
    lines = [f"== board {b['index']}"]
    state = b["state"]
    if state == "not_answering":
        return lines + [f"not answering: {b['why']}; it may have been removed or lost power"]
    if state == "open_failed":
        return lines + [f"open failed: {b['status']} ({b['status_name']})"]
    if state == "busy":
        return lines + ["busy: open without sharing"]
    if state == "unreadable":
        return lines + [f"configuration space not readable: {b['status']} ({b['status_name']})"]
    where = b["location"] if b["location"] is not None else "?"
    if "location_unknown" in b:
        where += f" ({b['location_unknown']})"
    lines += [f"location: {where}", f"IDs: {b['ids']}, subsystem {b['subsystem']}"]
    if b["type"] is None:
        lines.append(f"type: not known: {b['type_status']} ({b['type_status_name']})")
    else:
        lines.append(f"handle: {b['handle_hex']}, type: {b['type_hex']}")
    lines += [bar_line(bar) for bar in b["bars"]]
    lines.append("registers:")
    for r in b["registers"]:
        if r["value"] is None:
            lines.append(f"  {r['name']:<18} refused: {r['status']} ({r['status_name']})")
        else:
            size = ((r["definition"] >> 3) & 3) + 1
            check(r["value_hex"] == hex_(r["value"], 2 * size), f"value_hex {r}")
            lines.append(f"  {r['name']:<18} {r['value_hex']}")
    return lines


def devices_lines(pci):
    devices = pci["devices"]
    lines = ["== PCI devices"]
    if not devices and pci["complete"]:
        return lines + ["the PLX driver reports no PCI device"]
    n = len(devices)
    lines.append(f"the PLX driver reports {n} PCI device{'' if n == 1 else 's'}:")
    for d in devices:
        lines.append("  " + device_heading(d))
        if d["fate"] == "unreadable":
            continue
        if d["fate"] == "taken":
            check(d["why"] == "taken: board " + " or ".join(map(str, d["boards"])),
                  f"why {d['why']} of boards {d['boards']}")
        if d["fate"] != "not_taken":
            lines.append("    " + d["why"])
        elif not d["log_lines"]:
            lines.append("    a BRIZEL board, not taken: the library's log below says why")
        else:
            lines.append("    a BRIZEL board, not taken; the library's log says why:")
            lines += ["      " + line for line in d["log_lines"]]
        lines += ["    " + bar_line(bar) for bar in d["bars"]]
    return lines


def section(lines, start, end):
    """The lines from the first that start begins to the one before end's."""
    a = next((n for n, l in enumerate(lines) if l.startswith(start)), len(lines))
    b = next((n for n, l in enumerate(lines) if n > a and l.startswith(end)), len(lines))
    return lines[a:b]


def check_log(log):
    """The JSON's log: this run's file, from its header on, as the file then held it."""
    if not check(log["file"] is not None, f"no log: {log.get('missing')}"):
        return
    check(log["lines"][:1] == ["BRIZEL Driver Interface Library"], f"log begins {log['lines'][:1]}")
    path = log["file"]
    drive = re.match(r"^([A-Za-z]):[\\/](.*)$", path)
    if drive and drive.group(1).upper() == "Z":
        path = "/" + drive.group(2).replace("\\", "/")
    elif drive:
        prefix = os.environ.get("WINEPREFIX") or os.environ.get("BRIZEL_WINEPREFIX") or \
            os.path.expanduser("~/.local/share/brizel_qor/wine32")
        path = os.path.join(prefix, "drive_" + drive.group(1).lower(),
                            drive.group(2).replace("\\", "/"))
    with open(path, "rb") as f:
        content = f.read().decode("utf-8", "surrogateescape").replace("\r\n", "\n")
    held = content[content.find("BRIZEL Driver Interface Library"):].split("\n")
    check(held[:len(log["lines"])] == log["lines"], "the log's lines are not the file's")


def case_report(tool, env, cwd, version):
    text = run(tool, ["report"], env, cwd)
    js = run(tool, ["report", "--json"], env, cwd)
    check(js.code == text.code == 0, f"exit code {js.code} with --json, {text.code} without")
    obj = js.one()
    common(obj, "report", version)
    lib, plat = obj["library"], obj["platform"]
    check(lib["bits"] == plat["bits"], "bits")
    lines = ["brizelctl report",
             f"library: {lib['version']}, {lib['bits']}-bit (brizelctl {obj['tool_version']})",
             f"PLX platform: {plat['plx']} ({plat['plx_library'] or 'not known'})",
             "== information device"]
    info = obj["information_text"].splitlines()
    check(info == information_lines(obj["information"]), "information against its text")
    lines += info
    for b in obj["boards"]:
        lines += board_lines(b)
    lines += devices_lines(obj["pci_devices"])
    want = section(text.lines(), "brizelctl report", "== log: ")
    same_lines("report", lines, want)
    check_log(obj["log"])


def case_values(tool, env, cwd, version):
    """get and reg read: the value and its text, as the text form prints them."""
    items = ["time-ms", "time-count", "reg04", "board-type", "event-enable"]
    regs = ["reg04", "control", "vendor-id", "subsys-id"]
    setup = ["set", "time-ms", "100"]
    args, text_args = list(setup), list(setup)
    for i in items:
        args += ["--", "get", i, "--json"]
        text_args += ["--", "get", i]
    for r in regs:
        args += ["--", "reg", "read", r, "--json"]
        text_args += ["--", "reg", "read", r]
    js, text = run(tool, args, env, cwd), run(tool, text_args, env, cwd)
    check(js.code == text.code == 0, f"exit codes {js.code}, {text.code}")
    want = text.lines()[1:]  # after set's line, which has no JSON form
    objs = [json.loads(l) for l in js.lines()[1:]]
    check(len(objs) == len(items) + len(regs), f"{len(objs)} objects")
    for n, (obj, line) in enumerate(zip(objs, want)):
        if n < len(items):
            common(obj, "get", version)
            check(obj["item"] == items[n], f"item {obj['item']}")
            check(obj["board_index"] == 0, "board_index")
            check(f"{obj['item']} = {obj['text']}" == line, f"get {obj} against {line!r}")
            check(str(obj["value"]) in obj["text"] or hex_(obj["value"], 1)[2:] in obj["text"],
                  f"value {obj['value']} not in {obj['text']!r}")
        else:
            common(obj, "reg read", version)
            where = obj["space"]
            size = obj["size"]
            rebuilt = (f"{obj['register']} ({obj['definition_hex']}: {where}, offset "
                       f"0x{obj['offset']:02X}, {size} byte{'' if size == 1 else 's'}) = "
                       f"{obj['value_hex']} ({obj['value']})")
            check(rebuilt == line, f"reg read {rebuilt!r} against {line!r}")
            check(obj["value_hex"] == hex_(obj["value"], 2 * size), "value_hex")
            check(obj["definition_hex"] == hex_(obj["definition"], 8), "definition_hex")


def case_monitor(tool, env, cwd, version):
    js = run(tool, ["monitor", "--board", "0x3", "--seconds", "2", "--json"], env, cwd)
    check(js.code == 0, f"exit code {js.code}")
    objs = js.objects()
    for o in objs:
        common(o, "monitor", version)
    events = [o.get("event") for o in objs]
    check(events[:1] == ["start"] and events[-1:] == ["summary"] and
          set(events[1:-1]) <= {"refresh"} and len(events) >= 3, f"events {events}")
    start, summary = objs[0], objs[-1]
    check(start["events_enabled"] == 3 and start["events_enabled_hex"] == "0x00000003"
          and start["for_seconds"] == 2, f"start {start}")
    for r in objs[1:-1]:
        names = [c["channel"] for c in r["channels"]]
        check(names[:2] == ["ch0", "ch1"], f"refresh channels {names}")
    chans = summary["channels"]
    check([c["channel"] for c in chans] == [f"ch{n}" for n in range(24)] + ["control"],
          "summary channels")
    check(chans[0]["events"] > 0 and chans[1]["events"] > 0 and chans[2]["events"] == 0,
          f"counts {[c['events'] for c in chans[:3]]}")
    check(summary["total"]["events"] == sum(c["events"] for c in chans), "total")
    check(summary["waits"] == summary["done"] + summary["timed_out"] + summary["cancelled"],
          "waits")
    check(summary["interrupted"] is False, "interrupted")


def case_failures(tool, env, cwd, version):
    """A failure prints one object with the error and keeps the exit code."""
    cases = [
        (["reg", "read", "--space", "2", "--size", "1", "--offset", "0x20", "--json"],
         1, "reg read", True, -22),
        (["--board-index", "5", "get", "mode", "--json"], 1, "get", True, -19),
        (["get", "nosuch", "--json"], 2, "get", False, None),
        (["info", "--", "list", "--quiet", "--json"], 2, "list", False, None),
    ]
    for args, code, command, library, status in cases:
        js = run(tool, args, env, cwd)
        check(js.code == code, f"{args}: exit code {js.code}, expected {code}")
        objs = [o for o in js.objects() if "error" in o]
        if not check(len(objs) == 1, f"{args}: {len(objs)} error objects"):
            continue
        obj = objs[0]
        common(obj, command, version, library)
        e = obj["error"]
        said = js.err.splitlines()
        check(e["exit_code"] == code, f"{args}: error.exit_code {e['exit_code']}")
        check(e["messages"] == said, f"{args}: messages {e['messages']} against {said}")
        check("brizelctl: " + e["message"] == said[0], f"{args}: message {e['message']!r}")
        check(e.get("status") == status, f"{args}: status {e.get('status')}")
        if status is not None:
            check(e["status_name"] in e["message"], f"{args}: status_name {e['status_name']}")


def case_init_failure(tool, env, cwd, version):
    """After a failed init: the error object, and report's object with the devices and log."""
    js = run(tool, ["info", "--json"], env, cwd)
    check(js.code == 1, f"info: exit code {js.code}")
    obj = js.one()
    common(obj, "info", version, library=False)
    e = obj.get("error", {})
    check(e.get("status") == -19 and e.get("message") == "init failed: -19 (ENODEV)",
          f"error {e}")
    check(e.get("messages") == js.err.splitlines(), "messages against stderr")
    rep = run(tool, ["report", "--json"], env, cwd)
    check(rep.code == 1, f"report: exit code {rep.code}")
    obj = rep.one()
    common(obj, "report", version, library=False)
    check(obj["library"]["version"] is None, "library version after a failed init")
    check(obj["error"]["status"] == -19, f"report error {obj['error']}")
    devices = obj["pci_devices"]["devices"]
    check(len(devices) == 1 and devices[0]["fate"] == "other_bridge", f"devices {devices}")
    check_log(obj["log"])


def case_escaping(tool, env, cwd, version):
    """Strings are escaped and kept UTF-8: a log named with a quote, a backslash, a tab and a
    UTF-8 letter, and one with a byte that is no UTF-8, which comes as the code point of its
    value. Windows names take no quote, backslash or tab, and its code page makes the letter
    such a byte."""
    if env.get("BRIZEL_JSON_WINDOWS"):
        names = ["n\u00e4me.log"]
    else:
        names = ['we"ird\\\tn\u00e4me.log', os.fsdecode(b"raw\xff.log")]
    for name in names:
        js = run(tool, ["--log", name, "report", "--json"], env, cwd)
        check(js.code == 0, f"{name!r}: exit code {js.code}: {js.err}")
        lines = js.lines()
        # The last line, "log: FILE", goes to stderr where the output is JSON.
        check(len(lines) == 1, f"{name!r}: {len(lines)} lines on stdout")
        check(re.search(r"^brizelctl: log: ", js.err, re.M) is not None, "no log line on stderr")
        obj = json.loads(lines[0]) if lines else {}
        got = obj.get("log", {}).get("file") or ""
        want = name.replace("\udcff", "\u00ff")
        check(got.endswith(want), f"log file {got!r}, expected it to end with {want!r}")

def case_gone(tool, env, cwd, version):
    """A board pulled while the shell holds it (removed-on-wait.txt): list and info call it
    one that does not answer, as their text does, and the line ends with 3."""
    wait = "wait --main 0x1 --timeout 5000"
    for command in ("list", "info"):
        js = run(tool, ["shell"], env, cwd, [wait, command + " --json"])
        text = run(tool, ["shell"], env, cwd, [wait, command])
        check(js.code == text.code == 3, f"{command}: exit codes {js.code}, {text.code}")
        obj = js.one()
        common(obj, command, version)
        silent = obj.get("not_answering", [])
        check(len(silent) == 1 and silent[0]["index"] == 0 and
              "reads all ones" in silent[0]["why"], f"{command}: not_answering {silent}")
        if command == "list":
            b = obj["boards"][0]
            check(b["state"] == "not_answering" and b["location"] is None and
                  b["why"] == silent[0]["why"], f"list: board {b}")
        check_survey(obj, text, js)


CASES = {"gone": case_gone, "list": case_list, "info": case_info, "report": case_report, "values": case_values,
         "monitor": case_monitor, "failures": case_failures, "init-failure": case_init_failure,
         "escaping": case_escaping}


def main(argv):
    if len(argv) < 5 or argv[3] != "--" or argv[0] not in CASES:
        print(__doc__)
        return 2
    case, system, work, tool = argv[0], argv[1], argv[2], argv[4:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ)
    env["PLXSIM_SYSTEM"] = system
    env["XDG_STATE_HOME"] = os.path.join(work, "state")
    env.pop("BRIZEL_QOR_LOG_FILE", None)
    env.pop("BRIZEL_QOR_LOG_DIR", None)
    version = env.get("BRIZEL_VERSION", "")
    CASES[case](tool, env, work, version)
    for f in failures:
        print("FAIL: " + f)
    print(f"json_check {case}: {'failed' if failures else 'passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
