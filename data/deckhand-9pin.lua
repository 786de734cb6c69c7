-- SPDX-License-Identifier: MIT
-- Wireshark dissector for the captures Deckhand's line monitor writes
-- (pcap, link type USER0): one Sony 9-pin message per packet behind a
-- one-byte pseudo-header.

local p = Proto("deckhand9pin", "Sony 9-pin (Deckhand line monitor)")

-- The pseudo-header's bits (app/monitor_capture.h).
local FROM_DEVICE = 0x01
local OVER_BUDGET = 0x02
local BAD_CHECKSUM = 0x04
local LINE_ERROR = 0x08
local PAIRED = 0x10
local UNFRAMED = 0x20
local OTHER_FAULT = 0x40
local NOTE = 0x80

local commands = {
    [0x000C] = "Local Disable",
    [0x0011] = "Device Type Request",
    [0x001D] = "Local Enable",
    [0x1001] = "Ack",
    [0x1112] = "Nak",
    [0x2000] = "Stop",
    [0x2001] = "Play",
    [0x2002] = "Record",
    [0x2004] = "Standby Off",
    [0x2005] = "Standby On",
    [0x200D] = "DMC Start",
    [0x200F] = "Eject",
    [0x2010] = "Fast Forward",
    [0x2111] = "Jog Forward",
    [0x2211] = "Jog Forward (fine)",
    [0x2112] = "Var Forward",
    [0x2212] = "Var Forward (fine)",
    [0x2113] = "Shuttle Forward",
    [0x2213] = "Shuttle Forward (fine)",
    [0x2020] = "Rewind",
    [0x2121] = "Jog Reverse",
    [0x2221] = "Jog Reverse (fine)",
    [0x2122] = "Var Reverse",
    [0x2222] = "Var Reverse (fine)",
    [0x2123] = "Shuttle Reverse",
    [0x2223] = "Shuttle Reverse (fine)",
    [0x2030] = "Preroll",
    [0x2431] = "Cue Up With Data",
    [0x2034] = "Sync Play",
    [0x2138] = "Prog Speed Play +",
    [0x2139] = "Prog Speed Play -",
    [0x203C] = "DMC Preroll",
    [0x2040] = "Preview",
    [0x2041] = "Review",
    [0x2042] = "Auto Edit",
    [0x2043] = "Outpoint Preview",
    [0x204B] = "DMC Run",
    [0x204C] = "DMC Preview",
    [0x2052] = "Tension Release",
    [0x2054] = "Anti-Clog Timer Disable",
    [0x2055] = "Anti-Clog Timer Enable",
    [0x225C] = "DMC Set Forward",
    [0x225D] = "DMC Set Reverse",
    [0x2060] = "Full EE Off",
    [0x2061] = "Full EE On",
    [0x2063] = "Select EE On",
    [0x2064] = "Edit Off",
    [0x2065] = "Edit On",
    [0x206A] = "Freeze Off",
    [0x206B] = "Freeze On",
    [0x4400] = "Timer-1 Preset",
    [0x4404] = "Time Code Preset",
    [0x4405] = "User Bits Preset",
    [0x4008] = "Timer-1 Reset",
    [0x4010] = "In Entry",
    [0x4011] = "Out Entry",
    [0x4012] = "Audio In Entry",
    [0x4013] = "Audio Out Entry",
    [0x4414] = "In Data Preset",
    [0x4415] = "Out Data Preset",
    [0x4416] = "Audio In Data Preset",
    [0x4417] = "Audio Out Data Preset",
    [0x4018] = "In + Shift",
    [0x4019] = "In - Shift",
    [0x401A] = "Out + Shift",
    [0x401B] = "Out - Shift",
    [0x401C] = "Audio In + Shift",
    [0x401D] = "Audio In - Shift",
    [0x401E] = "Audio Out + Shift",
    [0x401F] = "Audio Out - Shift",
    [0x4020] = "In Flag Reset",
    [0x4021] = "Out Flag Reset",
    [0x4022] = "Audio In Flag Reset",
    [0x4023] = "Audio Out Flag Reset",
    [0x4024] = "In Recall",
    [0x4025] = "Out Recall",
    [0x4026] = "Audio In Recall",
    [0x4027] = "Audio Out Recall",
    [0x402D] = "Lost Lock Reset",
    [0x4230] = "Edit Preset",
    [0x4431] = "Preroll Time Preset",
    [0x4132] = "Tape/Auto Select",
    [0x4133] = "Servo Ref Select",
    [0x4134] = "Head Select",
    [0x4135] = "Color Frame Select",
    [0x4136] = "Timer Mode Select",
    [0x4137] = "Input Check",
    [0x413A] = "Edit Field Select",
    [0x413B] = "Freeze Mode Select",
    [0x413E] = "Record Inhibit",
    [0x4040] = "Auto Mode Off",
    [0x4041] = "Auto Mode On",
    [0x4042] = "Spot Erase Off",
    [0x4043] = "Spot Erase On",
    [0x4044] = "Audio Split Off",
    [0x4045] = "Audio Split On",
    [0x610A] = "TC Generator Sense",
    [0x610C] = "Current Time Sense",
    [0x6010] = "In Data Sense",
    [0x6011] = "Out Data Sense",
    [0x6012] = "Audio In Data Sense",
    [0x6013] = "Audio Out Data Sense",
    [0x6120] = "Status Sense",
    [0x6121] = "Extended VTR Status",
    [0x6223] = "Signal Control Sense",
    [0x6128] = "Local Key Map Sense",
    [0x612A] = "Head Meter Sense",
    [0x602B] = "Remaining Time Sense",
    [0x602E] = "Command Speed Sense",
    [0x6130] = "Edit Preset Sense",
    [0x6031] = "Preroll Time Sense",
    [0x6036] = "Timer Mode Sense",
    [0x603E] = "Record Inhibit Sense",
}

-- Device replies: group 1 by both bytes, group 7 by the second.
local replies1 = {[0x1001] = "Ack", [0x1112] = "Nak", [0x1211] = "Device Type"}
local replies7 = {
    [0x00] = "Timer-1 Time Data", [0x01] = "Timer-2 Time Data",
    [0x04] = "LTC Time Data", [0x05] = "LTC User Bits Data",
    [0x06] = "VITC Time Data", [0x07] = "VITC User Bits Data",
    [0x08] = "Generator Time Data", [0x09] = "Generator User Bits Data",
    [0x0A] = "Generator Time Data", [0x10] = "In Data", [0x11] = "Out Data",
    [0x12] = "Audio In Data", [0x13] = "Audio Out Data",
    [0x14] = "LTC Time Data", [0x15] = "LTC User Bits Data",
    [0x16] = "VITC Time Data", [0x17] = "VITC User Bits Data",
    [0x20] = "Status Data", [0x21] = "Extended Status Data",
    [0x2B] = "Remaining Time Data", [0x2E] = "Speed Data",
    [0x31] = "Preroll Time Data", [0x36] = "Timer Mode Data",
}
-- Second bytes of group 7 whose four data bytes are a time code.
local timeKinds = {
    [0x00] = true, [0x01] = true, [0x04] = true, [0x06] = true, [0x08] = true,
    [0x0A] = true, [0x10] = true, [0x11] = true, [0x12] = true, [0x13] = true,
    [0x14] = true, [0x16] = true, [0x2B] = true, [0x31] = true,
}

local nakBits = {
    [0] = "undefined command", [2] = "checksum error", [4] = "parity error",
    [5] = "overrun", [6] = "framing error", [7] = "time-out",
}

local statusBits = {
    [0 * 8 + 0] = "LOCAL",
    [0 * 8 + 2] = "HARD ERROR",
    [0 * 8 + 4] = "SERVO REF MISSING",
    [0 * 8 + 5] = "CASSETTE OUT",
    [1 * 8 + 0] = "PLAY",
    [1 * 8 + 1] = "RECORD",
    [1 * 8 + 2] = "FAST FWD",
    [1 * 8 + 3] = "REWIND",
    [1 * 8 + 4] = "EJECT",
    [1 * 8 + 5] = "STOP",
    [1 * 8 + 6] = "TENSION RELEASE",
    [1 * 8 + 7] = "STANDBY",
    [2 * 8 + 0] = "CUE UP",
    [2 * 8 + 1] = "STILL",
    [2 * 8 + 2] = "DIRECTION",
    [2 * 8 + 3] = "VAR",
    [2 * 8 + 4] = "JOG",
    [2 * 8 + 5] = "SHUTTLE",
    [2 * 8 + 6] = "TSO MODE",
    [2 * 8 + 7] = "SERVO LOCK",
    [3 * 8 + 0] = "IN DATA SET",
    [3 * 8 + 1] = "OUT DATA SET",
    [3 * 8 + 6] = "FREEZE",
    [3 * 8 + 7] = "AUTO MODE",
    [4 * 8 + 0] = "PREROLL",
    [4 * 8 + 1] = "PREVIEW",
    [4 * 8 + 2] = "AUTO EDIT",
    [4 * 8 + 3] = "REVIEW",
    [4 * 8 + 4] = "EDIT",
    [4 * 8 + 6] = "FULL EE ON",
    [4 * 8 + 7] = "SELECT EE ON",
    [5 * 8 + 0] = "A1",
    [5 * 8 + 1] = "A2",
    [5 * 8 + 2] = "A3",
    [5 * 8 + 3] = "A4",
    [5 * 8 + 4] = "VIDEO",
    [5 * 8 + 5] = "ASSEMBLE",
    [5 * 8 + 6] = "INSERT",
    [8 * 8 + 0] = "REC INHIBIT",
    [8 * 8 + 4] = "EOT",
    [9 * 8 + 7] = "FUNCTION ABORT",
}

local f = p.fields
f.pseudo = ProtoField.uint8("deckhand9pin.pseudo", "Pseudo-header", base.HEX)
f.direction = ProtoField.string("deckhand9pin.direction", "Direction")
f.cmd1 = ProtoField.uint8("deckhand9pin.cmd1", "CMD-1", base.HEX)
f.count = ProtoField.uint8("deckhand9pin.count", "Data count", base.DEC)
f.cmd2 = ProtoField.uint8("deckhand9pin.cmd2", "CMD-2", base.HEX)
f.command = ProtoField.string("deckhand9pin.command", "Command")
f.data = ProtoField.bytes("deckhand9pin.data", "Data")
f.checksum = ProtoField.uint8("deckhand9pin.checksum", "Checksum", base.HEX)
f.timecode = ProtoField.string("deckhand9pin.timecode", "Time code")
f.nak = ProtoField.string("deckhand9pin.nak", "NAK error bits")
f.status = ProtoField.string("deckhand9pin.status", "Status bits set")
f.reply_to = ProtoField.framenum("deckhand9pin.reply_to", "Reply to frame")
f.reply_in = ProtoField.framenum("deckhand9pin.reply_in", "Reply in frame")
f.reply_after = ProtoField.uint32("deckhand9pin.reply_after_us",
                                  "Reply complete after (us)", base.DEC)
f.over_budget = ProtoField.bool("deckhand9pin.over_budget", "Over the 9 ms budget")
f.note = ProtoField.string("deckhand9pin.note", "Note")

local e_over = ProtoExpert.new("deckhand9pin.over_budget.expert",
                               "Reply over the 9 ms budget",
                               expert.group.RESPONSE_CODE, expert.severity.WARN)
local e_checksum = ProtoExpert.new("deckhand9pin.bad_checksum",
                                   "Bad checksum", expert.group.CHECKSUM,
                                   expert.severity.ERROR)
local e_line = ProtoExpert.new("deckhand9pin.line_error",
                               "Parity or framing error on the line",
                               expert.group.MALFORMED, expert.severity.ERROR)
local e_unframed = ProtoExpert.new("deckhand9pin.unframed",
                                   "Stray bytes or a message cut short",
                                   expert.group.MALFORMED, expert.severity.WARN)
local e_nak = ProtoExpert.new("deckhand9pin.nak.expert", "NAK",
                              expert.group.RESPONSE_CODE, expert.severity.NOTE)
p.experts = {e_over, e_checksum, e_line, e_unframed, e_nak}

-- Pairs, filled on the first pass over the packets in order.
local replyTo, replyIn, replyAfter, statusStart = {}, {}, {}, {}
local lastCommand = nil

function p.init()
    replyTo, replyIn, replyAfter, statusStart = {}, {}, {}, {}
    lastCommand = nil
end

local function bcd(b)
    return string.format("%02x", b)
end

local function timecodeText(tvb, at)
    local frames = tvb(at, 1):uint()
    local seconds = tvb(at + 1, 1):uint()
    local minutes = tvb(at + 2, 1):uint()
    local hours = tvb(at + 3, 1):uint()
    return bcd(hours % 0x40) .. ":" .. bcd(minutes % 0x80) .. ":" ..
           bcd(seconds % 0x80) .. ":" .. bcd(frames % 0x40)
end

local function messageName(cmd1, cmd2)
    local group = math.floor(cmd1 / 16)
    if group == 1 then return replies1[cmd1 * 256 + cmd2] end
    if group == 7 then return replies7[cmd2] end
    local name = commands[cmd1 * 256 + cmd2]
    if name then return name end
    for count = 0, 15 do
        name = commands[(group * 16 + count) * 256 + cmd2]
        if name then return name end
    end
    return nil
end

function p.dissector(tvb, pinfo, tree)
    if tvb:len() < 1 then return 0 end
    pinfo.cols.protocol = "9-pin"
    local pseudo = tvb(0, 1):uint()
    local root = tree:add(p, tvb(), "Sony 9-pin")
    root:add(f.pseudo, tvb(0, 1))
    if bit.band(pseudo, NOTE) ~= 0 then
        local text = tvb(1):string()
        root:add(f.note, tvb(1), text)
        pinfo.cols.info = text
        return tvb:len()
    end
    local fromDevice = bit.band(pseudo, FROM_DEVICE) ~= 0
    root:add(f.direction, tvb(0, 1), fromDevice and "device to controller"
                                     or "controller to device")
    pinfo.cols.src = fromDevice and "device" or "controller"
    pinfo.cols.dst = fromDevice and "controller" or "device"
    local len = tvb:len() - 1
    local first = len > 0 and tvb(1, 1):uint() or 0
    local firstGroup = math.floor(first / 16)
    local framed = firstGroup == 0 or firstGroup == 1 or firstGroup == 2 or
                   firstGroup == 4 or firstGroup == 6 or firstGroup == 7
    if bit.band(pseudo, UNFRAMED) ~= 0 and (len < 3 or not framed) then
        root:add_proto_expert_info(e_unframed)
        pinfo.cols.info = "unframed: " .. tostring(tvb(1):bytes())
        return tvb:len()
    end
    if len < 2 then
        root:add_proto_expert_info(e_unframed)
        return tvb:len()
    end
    local cmd1 = tvb(1, 1):uint()
    local cmd2 = tvb(2, 1):uint()
    local count = cmd1 % 16
    root:add(f.cmd1, tvb(1, 1))
    root:add(f.count, tvb(1, 1), count)
    root:add(f.cmd2, tvb(2, 1))
    local name = messageName(cmd1, cmd2) or "unknown"
    root:add(f.command, tvb(1, 2), name)
    local info = name
    if count > 0 and len >= 2 + count then
        root:add(f.data, tvb(3, count))
    end
    if len >= 3 + count then
        root:add(f.checksum, tvb(3 + count, 1))
    end
    if bit.band(pseudo, BAD_CHECKSUM) ~= 0 then
        root:add_proto_expert_info(e_checksum)
        info = info .. " [bad checksum]"
    end
    if bit.band(pseudo, LINE_ERROR) ~= 0 then root:add_proto_expert_info(e_line) end
    if bit.band(pseudo, UNFRAMED) ~= 0 then
        root:add_proto_expert_info(e_unframed)
        info = info .. " [short]"
    end

    local group = math.floor(cmd1 / 16)
    -- Time codes: a 7x reply of a time kind, or a command carrying one.
    if group == 7 and timeKinds[cmd2] and count >= 4 and len >= 6 then
        local tc = timecodeText(tvb, 3)
        root:add(f.timecode, tvb(3, 4), tc)
        info = info .. " " .. tc
    elseif (cmd1 == 0x24 or cmd1 == 0x44) and count == 4 and len >= 6 and
           cmd2 ~= 0x05 then
        local tc = timecodeText(tvb, 3)
        root:add(f.timecode, tvb(3, 4), tc)
        info = info .. " " .. tc
    end
    if cmd1 == 0x11 and cmd2 == 0x12 and len >= 3 then
        local bits = tvb(3, 1):uint()
        local names = {}
        for b = 0, 7 do
            if bit.band(bits, bit.lshift(1, b)) ~= 0 then
                table.insert(names, nakBits[b] or ("bit " .. b))
            end
        end
        local text = #names > 0 and table.concat(names, ", ") or "no error bits"
        root:add(f.nak, tvb(3, 1), text)
        root:add_proto_expert_info(e_nak, "NAK: " .. text)
        info = info .. ": " .. text
    end

    if not pinfo.visited then
        if not fromDevice then
            local start = nil
            if cmd1 == 0x61 and cmd2 == 0x20 and len >= 3 then
                start = math.floor(tvb(3, 1):uint() / 16)
            end
            lastCommand = {frame = pinfo.number, time = pinfo.abs_ts, status = start}
        elseif bit.band(pseudo, PAIRED) ~= 0 and lastCommand then
            replyTo[pinfo.number] = lastCommand.frame
            replyIn[lastCommand.frame] = pinfo.number
            replyAfter[pinfo.number] = math.floor((pinfo.abs_ts - lastCommand.time) * 1e6 + 0.5)
            statusStart[pinfo.number] = lastCommand.status
            lastCommand = nil
        end
    end

    if group == 7 and cmd2 == 0x20 and count > 0 and len >= 2 + count then
        local start = statusStart[pinfo.number] or 0
        local names = {}
        for i = 0, count - 1 do
            local value = tvb(3 + i, 1):uint()
            for b = 0, 7 do
                if bit.band(value, bit.lshift(1, b)) ~= 0 then
                    local byte = start + i
                    table.insert(names, statusBits[byte * 8 + b] or
                                        string.format("byte %d bit %d", byte, b))
                end
            end
        end
        root:add(f.status, tvb(3, count), table.concat(names, ", "))
        if #names > 0 then info = info .. ": " .. table.concat(names, ", ") end
    end

    if replyTo[pinfo.number] then
        root:add(f.reply_to, replyTo[pinfo.number])
        root:add(f.reply_after, replyAfter[pinfo.number])
    end
    if replyIn[pinfo.number] then root:add(f.reply_in, replyIn[pinfo.number]) end
    if bit.band(pseudo, OVER_BUDGET) ~= 0 then
        root:add(f.over_budget, true)
        root:add_proto_expert_info(e_over)
        info = info .. " [over 9 ms]"
    end
    if bit.band(pseudo, OTHER_FAULT) ~= 0 then info = info .. " [flagged]" end
    pinfo.cols.info = info
    return tvb:len()
end

local encaps = wtap_encaps or wtap
DissectorTable.get("wtap_encap"):add(encaps.USER0, p)
