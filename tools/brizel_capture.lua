-- A Wireshark and tshark (4.0) dissector for the records of a brizel_qor capture
-- (docs/capture.md): one packet per record, on LINKTYPE_USER0.
--
--   tshark -X lua_script:tools/brizel_capture.lua -r brizel-4242.pcapng -Y 'brizel.kind == "reg"'
--   wireshark -X lua_script:tools/brizel_capture.lua brizel-4242.pcapng
--
-- or copied into Wireshark's personal plugins folder (Help > About > Folders).
-- Every field is under brizel.*; enumerations carry the header's names.

local brizel = Proto("brizel", "brizel_qor capture record")

-- ---- names ----
local KINDS = {[1] = "session", [2] = "call", [3] = "return", [4] = "plx", [5] = "reg",
               [6] = "note"}
local CALLS = {[1] = "brizel_qor_init", [2] = "brizel_qor_open", [3] = "brizel_qor_close",
               [4] = "brizel_qor_ioctl", [5] = "brizel_qor_read"}
local CALL_OPEN, CALL_CLOSE, CALL_IOCTL, CALL_READ = 2, 3, 4, 5

local IOCTLS = {
    [0x060C0067] = "BRIZEL_IOCTL_REG_READ", [0x040C0167] = "BRIZEL_IOCTL_REG_WRITE",
    [0x040C0267] = "BRIZEL_IOCTL_REG_MODIFY", [0x06040367] = "BRIZEL_IOCTL_QUERY",
    [0x00000467] = "BRIZEL_IOCTL_INITIALIZE", [0x06040567] = "BRIZEL_IOCTL_TIME_COUNT",
    [0x06040667] = "BRIZEL_IOCTL_REG_14", [0x06040767] = "BRIZEL_IOCTL_EVENT_STATUS",
    [0x06040867] = "BRIZEL_IOCTL_TIME_MS", [0x06040967] = "BRIZEL_IOCTL_TIME_US",
    [0x06040A67] = "BRIZEL_IOCTL_EVENT_ENABLE", [0x06040B67] = "BRIZEL_IOCTL_CONTROL_BIT7",
    [0x02040C67] = "BRIZEL_IOCTL_REG_04", [0x06040D67] = "BRIZEL_IOCTL_REG_0C",
    [0x06040E67] = "BRIZEL_IOCTL_REG_1C", [0x061C0F67] = "BRIZEL_IOCTL_WAIT_EVENT",
    [0x061C1067] = "BRIZEL_IOCTL_WAIT_CANCEL", [0x061C1167] = "BRIZEL_IOCTL_WAIT_STATUS",
}
local REG_REQUESTS = {[0x060C0067] = true, [0x040C0167] = true, [0x040C0267] = true}
local WAIT_REQUESTS = {[0x061C0F67] = true, [0x061C1067] = true, [0x061C1167] = true}

-- Register definitions: space | (size - 1) << 3 | offset << 5.
local function reg_def(space, size, offset)
    return space + (size - 1) * 8 + offset * 32
end
local REGISTERS = {
    [reg_def(2, 1, 0x00)] = "BRIZEL_REG_CONTROL", [reg_def(2, 4, 0x04)] = "BRIZEL_REG_04",
    [reg_def(2, 4, 0x08)] = "BRIZEL_REG_EVENT_STATUS", [reg_def(2, 2, 0x0C)] = "BRIZEL_REG_0C",
    [reg_def(2, 4, 0x10)] = "BRIZEL_REG_EVENT_ENABLE", [reg_def(2, 4, 0x14)] = "BRIZEL_REG_14",
    [reg_def(2, 4, 0x18)] = "BRIZEL_REG_TIME_COUNT", [reg_def(2, 1, 0x1C)] = "BRIZEL_REG_1C",
    [reg_def(6, 2, 0x00)] = "BRIZEL_CFG_VENDOR_ID", [reg_def(6, 2, 0x02)] = "BRIZEL_CFG_DEVICE_ID",
    [reg_def(6, 2, 0x2C)] = "BRIZEL_CFG_SUBSYS_VENDOR_ID",
    [reg_def(6, 2, 0x2E)] = "BRIZEL_CFG_SUBSYS_ID",
}
-- The board's register at a BAR's offset, whatever the access's width.
local REGISTER_AT = {}
for def, _ in pairs(REGISTERS) do
    local space, offset = def % 8, math.floor(def / 32)
    if space <= 5 then REGISTER_AT[space * 0x10000 + offset] = def end
end

local PLX_STATUS_NAMES = {
    "PLX_STATUS_OK", "PLX_STATUS_FAILED", "PLX_STATUS_NULL_PARAM", "PLX_STATUS_UNSUPPORTED",
    "PLX_STATUS_NO_DRIVER", "PLX_STATUS_INVALID_OBJECT", "PLX_STATUS_VER_MISMATCH",
    "PLX_STATUS_INVALID_OFFSET", "PLX_STATUS_INVALID_DATA", "PLX_STATUS_INVALID_SIZE",
    "PLX_STATUS_INVALID_ADDR", "PLX_STATUS_INVALID_ACCESS", "PLX_STATUS_INSUFFICIENT_RES",
    "PLX_STATUS_TIMEOUT", "PLX_STATUS_CANCELED", "PLX_STATUS_COMPLETE", "PLX_STATUS_PAUSED",
    "PLX_STATUS_IN_PROGRESS", "PLX_STATUS_PAGE_GET_ERROR", "PLX_STATUS_PAGE_LOCK_ERROR",
    "PLX_STATUS_LOW_POWER", "PLX_STATUS_IN_USE", "PLX_STATUS_DISABLED", "PLX_STATUS_PENDING",
    "PLX_STATUS_NOT_FOUND", "PLX_STATUS_INVALID_STATE", "PLX_STATUS_BUFF_TOO_SMALL",
    "PLX_STATUS_RSVD_LAST_ERROR",
}
local PLX_STATUSES = {}  -- 512 PLX_STATUS_OK ... 539
local STATUSES = {[0] = "OK", [-1] = "NOT_SUPPORTED", [-5] = "EIO", [-12] = "ENOMEM",
                  [-14] = "EFAULT", [-16] = "EBUSY", [-19] = "ENODEV", [-22] = "EINVAL",
                  [-34] = "ERANGE", [-130] = "EOPNOTSUPP", [-132] = "EOVERFLOW",
                  [-138] = "ETIMEDOUT"}
for i, name in ipairs(PLX_STATUS_NAMES) do
    PLX_STATUSES[511 + i] = name
    STATUSES[-511 - i] = name
end

-- brizel_status_name of the header, for every value.
local function status_name(status)
    if STATUSES[status] then return STATUSES[status] end
    if status >= 0 then return "OK" end
    if status <= -999 then return "WINDOWS_ERROR" end
    return "UNKNOWN"
end

local PLX_FUNCTIONS = {
    [0] = "PlxPci_ApiVersion", [1] = "PlxPci_DeviceFind", [2] = "PlxPci_DeviceOpen",
    [3] = "PlxPci_DeviceClose", [4] = "PlxPci_PciRegisterRead", [5] = "PlxPci_PciBarProperties",
    [6] = "PlxPci_PciBarMap", [7] = "PlxPci_PciBarUnmap", [8] = "PlxPci_InterruptEnable",
    [9] = "PlxPci_InterruptDisable", [10] = "PlxPci_NotificationRegisterFor",
    [11] = "PlxPci_NotificationWait", [12] = "PlxPci_NotificationStatus",
    [13] = "PlxPci_NotificationCancel",
}
local PLATFORMS = {[1] = "Windows", [2] = "Linux"}
local FORMS = {[0] = "linear", [1] = "ring as left", [2] = "ring put in order"}
local ACCESSES = {[1] = "read", [2] = "write"}
local NOTES = {[1] = "the session ended", [2] = "the capture reached its limit"}
local COMPLETIONS = {[1] = "CANCELLED", [2] = "DONE", [4] = "TIMEOUT"}

-- ---- fields ----
local F = {}
local function field(key, f) F[key] = f end

field("kind", ProtoField.uint8("brizel.kind", "Kind", base.DEC, KINDS))
field("flags", ProtoField.uint8("brizel.flags", "Flags", base.HEX))
field("length", ProtoField.uint16("brizel.length", "Body length", base.DEC))
field("thread", ProtoField.uint32("brizel.thread", "Thread", base.DEC))
field("seq", ProtoField.uint64("brizel.seq", "Sequence number", base.DEC))
field("reserved", ProtoField.bytes("brizel.reserved", "Reserved"))
field("body", ProtoField.bytes("brizel.body", "Body of a kind unknown here"))

field("magic", ProtoField.uint32("brizel.session.magic", "Magic", base.HEX))
field("major", ProtoField.uint16("brizel.session.major", "Format major version", base.DEC))
field("minor", ProtoField.uint16("brizel.session.minor", "Format minor version", base.DEC))
field("pid", ProtoField.uint32("brizel.session.pid", "Process ID", base.DEC))
field("bits", ProtoField.uint8("brizel.session.pointer_bits", "Pointer width", base.DEC))
field("platform", ProtoField.uint8("brizel.session.platform", "Platform", base.DEC, PLATFORMS))
field("form", ProtoField.uint8("brizel.session.form", "Form", base.DEC, FORMS))
field("start", ProtoField.absolute_time("brizel.session.start", "Start", base.UTC))
field("head_bytes", ProtoField.uint32("brizel.session.head_bytes",
                                      "Ring: bytes kept from the start", base.DEC))
field("ring_bytes", ProtoField.uint32("brizel.session.ring_bytes",
                                      "Ring's bytes, else the limit", base.DEC))
field("version_length", ProtoField.uint16("brizel.session.version_length",
                                          "Version length", base.DEC))
field("version", ProtoField.string("brizel.session.version", "Library version"))
field("plx_file_length", ProtoField.uint16("brizel.session.plx_file_length",
                                           "PLX library file length", base.DEC))
field("plx_file", ProtoField.string("brizel.session.plx_file", "PLX library file"))

field("call", ProtoField.uint8("brizel.call", "Call", base.DEC, CALLS))
field("arg", ProtoField.int32("brizel.call.arg", "Argument (unused)", base.DEC))
field("index", ProtoField.int32("brizel.open.index", "Index", base.DEC))
field("share", ProtoField.int32("brizel.open.share", "Share", base.DEC))
field("open_ref", ProtoField.int32("brizel.open.open_ref", "Open reference", base.DEC))
field("handle", ProtoField.uint32("brizel.handle", "Handle", base.HEX_DEC))
field("ioctl", ProtoField.uint32("brizel.ioctl", "IOCTL request", base.HEX, IOCTLS))
field("arg_given", ProtoField.uint32("brizel.ioctl.arg_given", "Block given", base.DEC))
field("read_len", ProtoField.int32("brizel.read.len", "Buffer length", base.DEC))
field("buf_given", ProtoField.uint32("brizel.read.buf_given", "Buffer given", base.DEC))
field("status", ProtoField.int32("brizel.status", "Status", base.DEC, STATUSES))
field("status_name", ProtoField.string("brizel.status.name", "Status name"))
field("block_length", ProtoField.uint32("brizel.block_length", "Block length", base.DEC))
field("block", ProtoField.bytes("brizel.block", "Block"))
field("value", ProtoField.int32("brizel.ioctl.value", "Value", base.DEC))
field("text", ProtoField.stringz("brizel.read.text", "Text read"))

field("req_def", ProtoField.uint32("brizel.reg_req.def",
                                   "Register definition", base.HEX, REGISTERS))
field("req_space", ProtoField.uint32("brizel.reg_req.space", "Space", base.DEC))
field("req_size", ProtoField.uint32("brizel.reg_req.size", "Size in bytes", base.DEC))
field("req_offset", ProtoField.uint32("brizel.reg_req.offset", "Offset", base.HEX))
field("req_value", ProtoField.uint32("brizel.reg_req.value", "Value", base.HEX))
field("req_mask", ProtoField.uint32("brizel.reg_req.mask", "Mask", base.HEX))

field("wait_flags", ProtoField.uint32("brizel.wait_req.flags", "Completion", base.DEC, COMPLETIONS))
field("main_mask", ProtoField.uint32("brizel.wait_req.main_mask", "Main mask", base.HEX))
field("board_mask", ProtoField.uint32("brizel.wait_req.board_mask", "Board mask", base.HEX))
field("spare_1", ProtoField.uint32("brizel.wait_req.spare_mask_1", "Spare mask 1", base.HEX))
field("spare_2", ProtoField.uint32("brizel.wait_req.spare_mask_2", "Spare mask 2", base.HEX))
field("timeout_ms", ProtoField.uint32("brizel.wait_req.timeout_ms", "Time-out (ms)", base.DEC))
field("count", ProtoField.uint32("brizel.wait_req.count", "Count", base.DEC))

field("plx_function", ProtoField.uint8("brizel.plx.function",
                                       "PLX function", base.DEC, PLX_FUNCTIONS))
field("plx_status", ProtoField.uint32("brizel.plx.status", "PLX status", base.DEC, PLX_STATUSES))
field("duration", ProtoField.uint32("brizel.plx.duration_ns", "Duration (ns)", base.DEC))
field("plx_field", ProtoField.uint32("brizel.plx.field", "Field (unused)", base.HEX))
field("api_version", ProtoField.uint32("brizel.plx.api_version", "API version", base.HEX))
field("api_major", ProtoField.uint32("brizel.plx.api_major", "Major", base.DEC, nil, 0x00FF0000))
field("api_minor", ProtoField.uint32("brizel.plx.api_minor", "Minor", base.DEC, nil, 0x0000FF00))
field("api_revision", ProtoField.uint32("brizel.plx.api_revision",
                                        "Revision", base.DEC, nil, 0x000000FF))
field("find_index", ProtoField.uint32("brizel.plx.index", "Index", base.DEC))
field("cfg_offset", ProtoField.uint32("brizel.plx.cfg_offset", "Configuration offset", base.HEX))
field("cfg_value", ProtoField.uint32("brizel.plx.cfg_value", "Configuration value", base.HEX))
field("plx_bar", ProtoField.uint32("brizel.plx.bar", "BAR", base.DEC))
field("bar_size", ProtoField.uint32("brizel.plx.bar_size", "BAR size", base.HEX_DEC))
field("mapped", ProtoField.uint32("brizel.plx.mapped", "Address came back", base.DEC))
field("sources", ProtoField.uint32("brizel.plx.sources", "Interrupt sources", base.HEX))
field("all_sources", ProtoField.uint32("brizel.plx.all_sources", "All 60 bytes 0xFF", base.DEC))
field("wait_timeout", ProtoField.uint64("brizel.plx.timeout_ms", "Time-out (ms)", base.DEC))
field("fired", ProtoField.uint32("brizel.plx.fired", "Sources that fired", base.HEX))
field("data_length", ProtoField.uint32("brizel.plx.data_length", "Data length", base.DEC))
field("data", ProtoField.bytes("brizel.plx.data", "Data"))
field("key_bus", ProtoField.uint8("brizel.plx.key.bus", "Key: bus", base.HEX))
field("key_slot", ProtoField.uint8("brizel.plx.key.slot", "Key: slot", base.HEX))
field("key_function", ProtoField.uint8("brizel.plx.key.function", "Key: function", base.HEX))
field("address", ProtoField.uint64("brizel.plx.address", "Address", base.HEX))

field("reg_bar", ProtoField.uint8("brizel.reg.bar", "BAR", base.DEC))
field("reg_width", ProtoField.uint8("brizel.reg.width", "Width in bytes", base.DEC))
field("reg_access", ProtoField.uint8("brizel.reg.access", "Access", base.DEC, ACCESSES))
field("reg_offset", ProtoField.uint32("brizel.reg.offset", "Offset", base.HEX))
field("reg_value", ProtoField.uint32("brizel.reg.value", "Value", base.HEX))
field("reg_def", ProtoField.uint32("brizel.reg.def", "Register there", base.HEX, REGISTERS))

field("note", ProtoField.uint8("brizel.note", "Note", base.DEC, NOTES))
field("dropped", ProtoField.uint64("brizel.note.dropped", "Records not written", base.DEC))

field("request_frame", ProtoField.framenum("brizel.call_frame",
                                           "Its call in frame", base.NONE, frametype.REQUEST))
field("response_frame", ProtoField.framenum("brizel.return_frame",
                                            "Its return in frame", base.NONE, frametype.RESPONSE))

local flist = {}
for _, f in pairs(F) do flist[#flist + 1] = f end
brizel.fields = flist

local short_record = ProtoExpert.new("brizel.short", "The record is shorter than its kind's fields",
                                     expert.group.MALFORMED, expert.severity.ERROR)
brizel.experts = {short_record}

local interface_id = Field.new("frame.interface_id")
local interface_name = Field.new("frame.interface_name")

-- ---- a call and its return: the thread's next return after the call ----
local pending = {}   -- interface and thread: the frame and request of the call waiting
local calls = {}     -- frame of a return: {frame, request} of its call
local returns = {}   -- frame of a call: frame of its return

function brizel.init()
    pending, calls, returns = {}, {}, {}
end

local function thread_key(thread)
    local id = interface_id()
    return tostring(id and id.value or 0) .. ":" .. tostring(thread)
end

-- ---- bodies ----
local function hex(n) return string.format("0x%X", n) end

-- Dissects an IOCTL's block by its request; its name for the Info column.
local function ioctl_block(tree, block, request, returned)
    local n = block:len()
    if REG_REQUESTS[request] and n >= 12 then
        local def = block(0, 4):le_uint()
        tree:add_le(F.req_def, block(0, 4))
        tree:add(F.req_space, block(0, 4), bit.band(def, 7)):set_generated()
        tree:add(F.req_size, block(0, 4), bit.band(bit.rshift(def, 3), 3) + 1):set_generated()
        tree:add(F.req_offset, block(0, 4), bit.band(bit.rshift(def, 5), 0xFFFF)):set_generated()
        tree:add_le(F.req_value, block(4, 4))
        tree:add_le(F.req_mask, block(8, 4))
        return string.format(" %s %s", REGISTERS[def] or hex(def), hex(block(4, 4):le_uint()))
    elseif WAIT_REQUESTS[request] and n >= 28 then
        local keys = {"wait_flags", "main_mask", "board_mask", "spare_1", "spare_2",
                      "timeout_ms", "count"}
        for i, key in ipairs(keys) do tree:add_le(F[key], block((i - 1) * 4, 4)) end
        local masks = string.format("main %s board %s", hex(block(4, 4):le_uint()),
                                    hex(block(8, 4):le_uint()))
        if not returned then
            return string.format(" %s, time-out %d ms", masks, block(20, 4):le_uint())
        end
        local flags = block(0, 4):le_uint()
        return string.format(" %s %s", COMPLETIONS[flags] or tostring(flags), masks)
    elseif n == 4 then
        tree:add_le(F.value, block)
        return " " .. tostring(block:le_int())
    end
    return ""
end

local function take_block(body, tree, head)
    local n = body(head - 4, 4):le_uint()
    tree:add_le(F.block_length, body(head - 4, 4))
    if body:len() - head < n then return nil end
    if n == 0 then return body(head, 0) end
    local block = body(head, n)
    tree:add(F.block, block)
    return block
end

local function dissect_call(body, tree, pinfo, thread)
    local call = body(0, 1):le_uint()
    tree:add_le(F.call, body(0, 1))
    tree:add(F.reserved, body(1, 3))
    local args = {body(4, 4), body(8, 4), body(12, 4)}
    local used = {}
    local text = ""
    if call == CALL_OPEN then
        used = {F.index, F.share, F.open_ref}
        text = string.format("(index %d, share %d, open_ref %d)", args[1]:le_int(),
                             args[2]:le_int(), args[3]:le_int())
    elseif call == CALL_CLOSE then
        used = {F.handle}
        text = string.format("(handle %s)", hex(args[1]:le_uint()))
    elseif call == CALL_IOCTL then
        used = {F.handle, F.ioctl, F.arg_given}
        local request = args[2]:le_uint()
        text = string.format("(handle %s, %s)", hex(args[1]:le_uint()),
                             IOCTLS[request] or hex(request))
    elseif call == CALL_READ then
        used = {F.handle, F.read_len, F.buf_given}
        text = string.format("(handle %s, %d)", hex(args[1]:le_uint()), args[2]:le_int())
    end
    for i = 1, 3 do tree:add_le(used[i] or F.arg, args[i]) end
    local block = take_block(body, tree, 20)
    if block == nil then return nil end
    local request = call == CALL_IOCTL and args[2]:le_uint() or nil
    if request then text = text .. ioctl_block(tree, block, request, false) end
    if not pinfo.visited then
        pending[thread_key(thread)] = {frame = pinfo.number, call = call, request = request}
    end
    if returns[pinfo.number] then
        tree:add(F.response_frame, returns[pinfo.number]):set_generated()
    end
    return (CALLS[call] or "call " .. call) .. text
end

local function dissect_return(body, tree, pinfo, thread)
    local call = body(0, 1):le_uint()
    local status = body(4, 4):le_int()
    tree:add_le(F.call, body(0, 1))
    tree:add(F.reserved, body(1, 3))
    tree:add_le(F.status, body(4, 4))
    tree:add(F.status_name, body(4, 4), status_name(status)):set_generated()
    if not pinfo.visited then
        local key = thread_key(thread)
        local c = pending[key]
        pending[key] = nil
        if c and c.call == call then
            calls[pinfo.number] = c
            returns[c.frame] = pinfo.number
        end
    end
    if call == CALL_OPEN and status >= 0 then
        tree:add(F.handle, body(4, 4), status):set_generated()
    end
    local block = take_block(body, tree, 12)
    if block == nil then return nil end
    local c = calls[pinfo.number]
    local text = string.format("%s -> %d (%s)", CALLS[call] or "call " .. call, status,
                               status_name(status))
    if c then
        tree:add(F.request_frame, c.frame):set_generated()
        if c.request then
            tree:add(F.ioctl, body(0, 1), c.request):set_generated()
            text = text .. " " .. (IOCTLS[c.request] or hex(c.request))
            if block:len() > 0 then text = text .. ioctl_block(tree, block, c.request, true) end
        end
    end
    if call == CALL_READ and block:len() > 0 then tree:add(F.text, block) end
    return text
end

-- The four fields of each PLX function, in order; the rest are unused.
local PLX_FIELDS = {
    [0] = {"api_version"}, [1] = {"find_index"}, [4] = {"cfg_offset", "cfg_value"},
    [5] = {"plx_bar", "bar_size"}, [6] = {"plx_bar", "mapped"}, [7] = {"plx_bar"},
    [8] = {"sources", "all_sources"}, [9] = {"sources", "all_sources"}, [10] = {"sources"},
    [12] = {"fired"},
}

local function dissect_plx(body, tree)
    local fn = body(0, 1):le_uint()
    local status = body(4, 4):le_uint()
    tree:add_le(F.plx_function, body(0, 1))
    tree:add(F.reserved, body(1, 3))
    tree:add_le(F.plx_status, body(4, 4))
    tree:add_le(F.duration, body(8, 4))
    local names = PLX_FIELDS[fn] or {}
    for i = 1, 4 do
        local r = body(8 + i * 4, 4)
        if fn == 11 and i <= 2 then
            if i == 1 then tree:add_le(F.wait_timeout, body(12, 8)) end
        else
            local item = tree:add_le(F[names[i] or "plx_field"], r)
            if names[i] == "api_version" then
                item:add_le(F.api_major, r)
                item:add_le(F.api_minor, r)
                item:add_le(F.api_revision, r)
            end
        end
    end
    local n = body(28, 4):le_uint()
    tree:add_le(F.data_length, body(28, 4))
    if body:len() - 32 < n then return nil end
    if n > 0 then
        local data = body(32, n)
        local item = tree:add(F.data, data)
        if fn == 1 and n >= 8 then
            item:add(F.key_bus, data(5, 1))
            item:add(F.key_slot, data(6, 1))
            item:add(F.key_function, data(7, 1))
        elseif (fn == 6 or fn == 7) and n >= 8 then
            item:add_le(F.address, data(0, 8))
        end
    end
    return string.format("%s -> %s", PLX_FUNCTIONS[fn] or "PlxPci_? " .. fn,
                         PLX_STATUSES[status] or tostring(status))
end

local function dissect_reg(body, tree)
    local bar, width, access = body(0, 1):le_uint(), body(1, 1):le_uint(), body(2, 1):le_uint()
    local offset, value = body(4, 4):le_uint(), body(8, 4):le_uint()
    tree:add_le(F.reg_bar, body(0, 1))
    tree:add_le(F.reg_width, body(1, 1))
    tree:add_le(F.reg_access, body(2, 1))
    tree:add(F.reserved, body(3, 1))
    tree:add_le(F.reg_offset, body(4, 4))
    tree:add_le(F.reg_value, body(8, 4))
    local text = string.format("BAR%d 0x%02X %s 0x%0" .. (width * 2) .. "X", bar, offset,
                               ACCESSES[access] or "access " .. access, value)
    local def = REGISTER_AT[bar * 0x10000 + offset]
    if def then
        tree:add(F.reg_def, body(4, 4), def):set_generated()
        text = text .. " " .. REGISTERS[def]
    end
    return text
end

local function dissect_note(body, tree)
    local note = body(0, 1):le_uint()
    tree:add_le(F.note, body(0, 1))
    tree:add(F.reserved, body(1, 7))
    tree:add_le(F.dropped, body(8, 8))
    local dropped = body(8, 8):le_uint64()
    local text = NOTES[note] or "note " .. note
    if dropped > UInt64(0) then
        text = text .. ": " .. tostring(dropped) .. " records not written"
    end
    return text
end

local function dissect_session(body, tree)
    local keys = {{"magic", 0, 4}, {"major", 4, 2}, {"minor", 6, 2}, {"pid", 8, 4},
                  {"bits", 12, 1}, {"platform", 13, 1}, {"form", 14, 1}}
    for _, k in ipairs(keys) do tree:add_le(F[k[1]], body(k[2], k[3])) end
    tree:add(F.reserved, body(15, 1))
    local ns = body(16, 8):le_uint64()
    local second = UInt64(1000000000)
    tree:add(F.start, body(16, 8), NSTime.new((ns / second):tonumber(), (ns % second):tonumber()))
    tree:add_le(F.head_bytes, body(24, 4))
    tree:add_le(F.ring_bytes, body(28, 4))
    local at, texts = 32, {}
    for _, k in ipairs({"version", "plx_file"}) do
        if body:len() - at < 2 then break end
        local n = body(at, 2):le_uint()
        tree:add_le(F[k .. "_length"], body(at, 2))
        if body:len() - at - 2 < n then return nil end
        if n > 0 then
            tree:add(F[k], body(at + 2, n))
            texts[k] = body(at + 2, n):string()
        end
        at = at + 2 + n
    end
    return string.format("session: pid %d, %s %d-bit, %s, %s", body(8, 4):le_uint(),
                         PLATFORMS[body(13, 1):le_uint()] or "?", body(12, 1):le_uint(),
                         FORMS[body(14, 1):le_uint()] or "?", texts.version or "")
end

local BODIES = {
    [1] = {32, dissect_session}, [2] = {20, dissect_call}, [3] = {12, dissect_return},
    [4] = {32, dissect_plx}, [5] = {12, dissect_reg}, [6] = {16, dissect_note},
}

function brizel.dissector(buf, pinfo, root)
    pinfo.cols.protocol = "BRIZEL"
    local name = interface_name()
    if name then pinfo.cols.src = tostring(name.value) end
    local tree = root:add(brizel, buf())
    if buf:len() < 16 then
        tree:add_proto_expert_info(short_record)
        return
    end
    local kind, length = buf(0, 1):le_uint(), buf(2, 2):le_uint()
    local thread = buf(4, 4):le_uint()
    tree:add_le(F.kind, buf(0, 1))
    tree:add_le(F.flags, buf(1, 1))
    tree:add_le(F.length, buf(2, 2))
    tree:add_le(F.thread, buf(4, 4))
    tree:add_le(F.seq, buf(8, 8))
    local text
    local known = BODIES[kind]
    if buf:len() - 16 < length or (known and length < known[1]) then
        tree:add_proto_expert_info(short_record)
        text = nil
    elseif known then
        local body = buf(16, length):tvb()
        text = known[2](body, tree, pinfo, thread)
        if text == nil then tree:add_proto_expert_info(short_record) end
    else
        if length > 0 then tree:add(F.body, buf(16, length)) end
        text = "record of kind " .. kind .. ", unknown here"
    end
    pinfo.cols.info = string.format("#%s [%d] %s", tostring(buf(8, 8):le_uint64()), thread,
                                    text or (KINDS[kind] or "record") .. ", cut short")
    tree:append_text(": " .. (KINDS[kind] or "kind " .. kind))
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, brizel)
