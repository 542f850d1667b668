"""The board's facts as the header gives them, held to what docs/api.md, docs/tool.md and
brizelctl's help say of them: each register's definition, width and place, each get-or-set
service's range and each register field's bits.

BRIZEL_HEADER_DUMP names the program that prints the header's constants, BRIZEL_TOOL
brizelctl, BRIZEL_DOCS the docs directory. The bindings are held to the header by their own
tests (test_python.py, BindingTest.cs)."""
import os
import re
import subprocess

import pytest

# A definition's fields, as the binding's helpers read them (test_python.py holds those to the
# header).
from brizel_qor import reg_def_offset as offset, reg_def_size as size, reg_def_space as space

# The tool's settings, by the service each stands for (BRIZEL_IOCTL_ and the name); the
# query's items have no range.
ITEM_SERVICES = {
    "event-enable": "EVENT_ENABLE", "event-status": "EVENT_STATUS", "time-count": "TIME_COUNT",
    "time-ms": "TIME_MS", "time-us": "TIME_US", "mode": "CONTROL_BIT7", "reg04": "REG_04",
    "reg0c": "REG_0C", "reg14": "REG_14", "reg1c": "REG_1C",
}
QUERY_ITEMS = {"query-items", "board-type"}


@pytest.fixture(scope="module")
def header():
    out = subprocess.run([os.environ["BRIZEL_HEADER_DUMP"]], check=True, capture_output=True,
                         text=True).stdout
    consts = {}
    for line in out.splitlines():
        kind, name, value = line.split(" ", 2)
        if kind == "const":
            consts[name] = int(value)
    return consts


def docs(name):
    with open(os.path.join(os.environ["BRIZEL_DOCS"], name), encoding="utf-8") as f:
        return f.read()


def tool_help(*words):
    return subprocess.run([os.environ["BRIZEL_TOOL"], *words, "--help"], check=True,
                          capture_output=True, text=True).stdout


def number(text):
    return int(text.replace(" ", ""), 0)


def bits_of(top):
    """0..N of a field whose largest value is top: N."""
    return top.bit_length() - 1


def registers(header):
    return {n: d for n, d in header.items() if n.startswith(("BRIZEL_REG_", "BRIZEL_CFG_"))}


def ranges(header):
    """The top of each get-or-set service's range: BRIZEL_MAX_X of BRIZEL_IOCTL_X, by X."""
    prefix = "BRIZEL_MAX_"
    return {n[len(prefix):]: top for n, top in header.items()
            if n.startswith(prefix) and "BRIZEL_IOCTL_" + n[len(prefix):] in header}


def settable(header):
    """The ranges of the services that set: all but the output-only one, which gives 0 to its
    top."""
    return {s: top for s, top in ranges(header).items()
            if header["BRIZEL_IOCTL_" + s] & header["BRIZEL_IOCTL_IN"]}


def register_of(header, service):
    """The register whose field a service is: REG_14's is BRIZEL_REG_14, TIME_COUNT's
    BRIZEL_REG_TIME_COUNT; None for a service of no one register's field."""
    for name in ("BRIZEL_" + service, "BRIZEL_REG_" + service):
        if name in header:
            return name
    return None


def service_of(header, register):
    """The service of a register's field, the other way round; None for none."""
    tops = ranges(header)
    found = [s for s in tops if register_of(header, s) == register]
    return found[0] if found else None


def table_after(text, heading):
    """The cells of each row of the first table after the heading, its head row left out."""
    rows, started = [], False
    for line in text[text.index(heading + "\n"):].splitlines()[1:]:
        if line.startswith("|"):
            started = True
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if not set(cells[0]) <= {"-", ":"}:
                rows.append(cells)
        elif started:
            break
    return rows[1:]


def names_in(cell):
    return re.findall(r"`([^`]+)`", cell)


def test_api_md_register_table_is_the_headers(header):
    rows = table_after(docs("api.md"), "### The board's registers (BAR2)")
    wrong = []
    for name, definition, place, width, meaning in rows:
        name = names_in(name)[0]
        d = header.get(name)
        if d is None or (number(definition), number(place), int(width)) != (d, offset(d), 8 * size(d)) \
                or space(d) != 2:
            wrong.append((name, definition, place, width))
        field = re.search(r"bits 0\.\.(\d+)", meaning)
        service = service_of(header, name)
        if field and service and int(field.group(1)) != bits_of(ranges(header)[service]):
            wrong.append((name, meaning))
    assert wrong == []
    listed = {names_in(row[0])[0] for row in rows}
    assert listed == {n for n in registers(header) if n.startswith("BRIZEL_REG_")}


def test_api_md_configuration_registers_are_the_headers(header):
    said = re.search(r"identification registers of configuration space: (.*?) \((\d+) bytes each "
                     r"at (.*?)\)", docs("api.md"), re.S)
    names = names_in(said.group(1))
    places = [number(p) for p in said.group(3).replace("\n", " ").split(", ")]
    assert names == sorted((n for n in registers(header) if n.startswith("BRIZEL_CFG_")),
                           key=lambda n: offset(header[n]))
    assert [(space(header[n]), size(header[n]), offset(header[n])) for n in names] == \
        [(6, int(said.group(2)), p) for p in places]


def test_api_md_ioctl_list_states_the_headers_ranges(header):
    rows = table_after(docs("api.md"), "### List")
    tops, wrong = ranges(header), []
    stated = {}
    for _, name, code, _, _, accepted, result in rows:
        name = names_in(name)[0]
        service = name[len("BRIZEL_IOCTL_"):]
        if number(code) != header[name]:
            wrong.append((name, code))
        macros = [m for m in names_in(accepted + result) if m.startswith("BRIZEL_MAX_")]
        if service not in tops:
            if macros or re.search(r"\b0 to ", accepted):
                wrong.append((name, "states a range the header does not give", accepted))
            continue
        if macros != ["BRIZEL_MAX_" + service]:
            wrong.append((name, "names", macros))
        upto = re.search(r"\b0 to ([0-9A-Fx]+)", accepted)
        field = re.search(r"bits 0\.\.(\d+) of register (0x[0-9A-F]+)", result)
        if upto:
            stated[service] = number(upto.group(1))
        elif accepted.startswith("-1, 0, 1 "):
            stated[service] = 1
        elif field:  # output only: what it gives
            stated[service] = (1 << (int(field.group(1)) + 1)) - 1
        if field and (int(field.group(1)), number(field.group(2))) != (
                bits_of(tops[service]), offset(header[register_of(header, service)])):
            wrong.append((name, "gives the field", result))
    assert wrong == []
    assert stated == tops


def test_api_md_time_conversions_and_wait_time_out_are_the_headers(header):
    text = docs("api.md")
    ms = re.search(r"set from m milliseconds \(0 to ([\d ]+)\)", text)
    us = re.search(r"set from u microseconds \(0 to ([\d ]+)\)", text)
    timeout = re.search(r"0 \(no time-out\) to ([\d ]+) \(`BRIZEL_WAIT_TIMEOUT_MAX`\)", text)
    assert (number(ms.group(1)), number(us.group(1)), number(timeout.group(1))) == (
        header["BRIZEL_MAX_TIME_MS"], header["BRIZEL_MAX_TIME_US"],
        header["BRIZEL_WAIT_TIMEOUT_MAX"])


def header_name_of_register(header, tool_name):
    """The header's register of a name the tool takes: event-status is BRIZEL_REG_EVENT_STATUS,
    reg0c BRIZEL_REG_0C, vendor-id BRIZEL_CFG_VENDOR_ID."""
    stem = re.sub(r"^reg(?=[0-9a-f]{2}$)", "", tool_name).upper().replace("-", "_")
    found = [p + stem for p in ("BRIZEL_REG_", "BRIZEL_CFG_") if p + stem in header]
    assert len(found) == 1, tool_name
    return found[0]


def test_tool_register_names_are_the_headers(header):
    text = tool_help("reg", "read")
    lines = text[text.index("Register names:\n"):text.index("Or a reg_def number")].splitlines()[1:]
    wrong, named = [], set()
    for line in lines:
        tool_name, said = line.split(None, 1)
        name = header_name_of_register(header, tool_name)
        named.add(name)
        d = header[name]
        in_bar = re.search(r", (\d+) bits at BAR(\d) (0x[0-9A-F]{2})$", said)
        in_cfg = re.search(r"configuration(?: space)? (0x[0-9A-F]{2})$", said)
        if in_bar:
            ok = (int(in_bar.group(1)), int(in_bar.group(2)), number(in_bar.group(3))) == (
                8 * size(d), space(d), offset(d))
        else:
            ok = bool(in_cfg) and space(d) == 6 and number(in_cfg.group(1)) == offset(d)
        if not ok:
            wrong.append((tool_name, said))
    assert wrong == []
    assert named == set(registers(header))


def tool_items(words):
    text = tool_help(*words)
    lines = text[text.index("Items:\n"):].splitlines()[1:]
    return {line.split(None, 1)[0]: line.split(None, 1)[1] for line in lines if line.strip()}


@pytest.mark.parametrize("command", ["get", "set"])
def test_tool_settings_are_the_headers(header, command):
    items, tops, wrong, stated = tool_items([command]), ranges(header), [], {}
    for item, said in items.items():
        if item in QUERY_ITEMS:
            continue
        service = ITEM_SERVICES[item]
        what, accepted = said.rsplit("; ", 1)
        if accepted != "read only":
            stated[service] = number(re.fullmatch(r"0\.\.(\w+)", accepted).group(1))
        field = re.search(r"register (0x[0-9A-F]{2}), bits 0\.\.(\d+)$", what)
        if field and (number(field.group(1)), int(field.group(2))) != (
                offset(header[register_of(header, service)]), bits_of(tops[service])):
            wrong.append((item, what))
    assert wrong == []
    # get lists every setting, set those it sets.
    assert stated == settable(header)
    if command == "get":
        assert {ITEM_SERVICES[i] for i in items if i not in QUERY_ITEMS} == set(tops)


def option_range(text, option):
    """The range in an option's help: its MIN..MAX that is no bits 0..N."""
    line = next(l for l in text.splitlines() if l.strip().startswith(option + " "))
    return [number(n) for n in re.search(r"(?<!bits )\b(\w+)\.\.(\w+)", line).groups()]


def test_tool_option_ranges_are_the_headers(header):
    wait, monitor = tool_help("wait"), tool_help("monitor")
    assert option_range(wait, "--main") == [0, header["BRIZEL_WAIT_MAIN_ALL"]]
    assert option_range(wait, "--board") == [0, header["BRIZEL_WAIT_BOARD_ALL"]]
    assert option_range(wait, "--timeout") == [0, header["BRIZEL_WAIT_TIMEOUT_MAX"]]
    assert option_range(monitor, "--board") == [0, header["BRIZEL_WAIT_BOARD_ALL"]]
    assert option_range(tool_help(), "--board-index") == [0, header["BRIZEL_MAX_BOARDS"] - 1]


def test_tool_md_register_table_is_the_headers(header):
    text = docs("tool.md")
    rows = table_after(text, "`REGISTER` is one of these names, or a raw `reg_def` number:")
    wrong, named = [], set()
    for names, said in rows:
        defs = [header[header_name_of_register(header, n)] for n in names_in(names)]
        named |= {header_name_of_register(header, n) for n in names_in(names)}
        in_bar = re.search(r"(\d+) bits at BAR(\d) (0x[0-9A-F]{2})$", said)
        in_cfg = re.search(r"configuration space ([0-9A-Fx, ]+) \((\d+) bits\)$", said)
        if in_bar:
            stated = [(int(in_bar.group(1)), int(in_bar.group(2)), number(in_bar.group(3)))]
        elif in_cfg:
            stated = [(int(in_cfg.group(2)), 6, number(p)) for p in in_cfg.group(1).split(", ")]
        else:
            stated = []
        if stated != [(8 * size(d), space(d), offset(d)) for d in defs]:
            wrong.append((names, said))
    assert wrong == []
    assert named == set(registers(header))


def test_tool_md_settings_table_is_the_headers(header):
    rows = table_after(docs("tool.md"), "### get and set")
    tops, wrong, stated = ranges(header), [], {}
    for names, meaning, accepted in rows:
        items = [i for i in names_in(names) if i not in QUERY_ITEMS]
        if not items:
            continue
        services = [ITEM_SERVICES[i] for i in items]
        if accepted != "read only":
            values = [number(v) for v in re.sub(r"^0 to ", "", accepted).split(", ")]
            # "0, 1": a single setting's values, the last its top.
            values = values[-1:] if len(items) == 1 else values
            stated.update(zip(services, values))
        widths = re.search(r"of ([\d, ]+) and (\d+) bits", meaning)
        if widths:
            bits = [int(b) for b in widths.group(1).split(", ")] + [int(widths.group(2))]
            if bits != [bits_of(tops[s]) + 1 for s in services]:
                wrong.append((names, meaning))
        field = re.search(r"register (0x[0-9A-F]{2}), bits 0\.\.(\d+)", meaning)
        if field and [(number(field.group(1)), int(field.group(2)))] != [
                (offset(header[register_of(header, s)]), bits_of(tops[s])) for s in services]:
            wrong.append((names, meaning))
    assert wrong == []
    assert stated == settable(header)
