#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (tests/fuzz/corpus/<target>/).

Run from anywhere; it rewrites only the files it names.  Findings are kept
apart, in tests/fuzz/findings/<target>/, and are never touched here.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ESC = b"\x1b"
IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# incoming: option byte (1 ANSI stripping, 2 BBS name, 4 BBS commands),
# closing-marker choice, then the bytes from the line.
write("incoming", "plain_lines", b"\x00\x00Hello there\r\nHow are you?\r\n")
write("incoming", "bbs_name_and_commands", b"\x06\x00Who is on? (tav:who)\r(TAV:VER)\n")
write("incoming", "colours_and_cursor",
      b"\x00\x00" + ESC + b"[1;33mYellow" + ESC + b"[0m " + ESC + b"[5;10HThere" + ESC
      + b"[2J" + ESC + b"[K" + ESC + b"[s" + ESC + b"[3A" + ESC + b"[u\r")
write("incoming", "stripped_sequences", b"\x01\x00" + ESC + b"[0;31mRed" + ESC + b"[?25l" + ESC + b"c\r")
write("incoming", "echo_and_ignored", b"\x00\x00[Said by us]\rPress any key\r   \r" + ESC + b"[0m\r")
write("incoming", "hostile_sequences",
      b"\x00\x03" + ESC + b"[99999;99999H" + ESC + b"[" + b"9" * 300 + b"m" + ESC + b"[;;;;;;;;J"
      + ESC + ESC + b"[" + b"\x08" * 20 + b"\t\x0c\x07\x00" + ESC + b"[999C" + ESC + b"[999B" + b"x" * 80 + b"\n")
write("incoming", "long_line", b"\x02\x00" + b"A" * 300 + b"\r" + b"\x0a" * 20 + b"B" * 70 + b"\r")
write("incoming", "line_feeds_scroll", b"\x00\x00" + b"one\ntwo\nthree\n" * 8)


# render: the 297-byte record, an option byte (1 strip TAV codes, 2 direct
# text), the own-node choice, then a template for substitute_codes.
def record(msg_type, from_node, to_node, name, text):
    def field(s, n):
        return s[:n - 1].ljust(n, b"\x00")
    return (struct.pack("<hhhH", msg_type, from_node, to_node, 0) + field(name, 31)
            + field(text, 256) + struct.pack("<H", 0xFFFF))


kinds = {
    1: b"hi there", 2: b"", 3: b"", 4: b"", 5: b"", 7: b"waves.", 8: b"drink spills.",
    9: b"%m waves at %y.", 10: b"%m pokes %y%s arm.", 11: b"%m hugs %f, %h eyes shut.",
    12: b"^^0Bcoloured^^0F %m", 14: b"Annie", 16: b"female", 18: b"", 19: b"",
    22: b"Far BBS", 23: b"relayed line", 24: b"Far BBS", 99: b"unknown type",
}
for t, text in kinds.items():
    write("render", "type_%02d" % t, record(t, 2, -1, b"Ann", text) + b"\x00\x01")
write("render", "direct_text_on", record(6, 1, 0, b"Bob", b"*raw to the line") + b"\x02\x00")
write("render", "direct_text_off", record(6, 1, 0, b"Bob", b"*raw to the line") + b"\x00\x00")
write("render", "direct_text_far_sender", record(6, 200, 0, b"Bob", b"*") + b"\x02\x00")
write("render", "garbage_nodes", record(9, -32768, 32767, b"X" * 40, b"%y%h%s%f" * 40) + b"\x01\x04")
write("render", "no_nul_fields", b"\x0a\x00\x05\x00\xff\xff\x00\x00" + b"N" * 31 + b"%y" * 128 + b"\xff\xff"
      + b"\x03\x05%m%y%h%s%f %M 100%")
write("render", "template_only", record(0, 0, 0, b"", b"") + b"\x00\x00" + b"%m says %y%s %h %f %%mm")

# field_editor: width, column, row, default length, default text, keys.
L, R, H, E, D = b"\x00\x4b", b"\x00\x4d", b"\x00\x47", b"\x00\x4f", b"\x00\x53"
write("field_editor", "enter_keeps", bytes([30, 25, 3, 11]) + b"Bayside BBS" + b"\r")
write("field_editor", "edit_keys", bytes([29, 14, 19, 7]) + b"Bayside" + H + b"The " + E + D + L + L + b"\b!" + R + b"\r")
write("field_editor", "first_backspace", bytes([30, 25, 3, 5]) + b"hello" + b"\bnew name\r")
write("field_editor", "escape_undoes", bytes([10, 1, 1, 4]) + b"keep" + b"junk\x1b")
write("field_editor", "full_field", bytes([4, 70, 24, 10]) + b"abcdefghij" + H + b"xy" + D + b"z\r")
write("field_editor", "widest_field", bytes([255, 50, 24, 0]) + b"w" * 300 + L * 10 + b"\b" * 5 + b"\r")
write("field_editor", "control_keys", bytes([20, 0, 0, 1]) + b"\r" + bytes(range(1, 32)) + b"\x00\x99\x00" + b"\xff\r")
write("field_editor", "keys_run_out", bytes([8, 3, 3, 3]) + b"abc" + b"de" + R + R)

# telnet: what the peer sends.
write("telnet", "plain_data", b"Hello from the far side\r\n")
write("telnet", "negotiations", bytes([IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 0, IAC, DO, 24, IAC, DONT, 1, IAC, WONT, 0]) + b"after\r\n")
write("telnet", "escaped_iac", b"one " + bytes([IAC, IAC]) + b" two " + bytes([IAC, 241, IAC, 246]) + b"\r\n")
write("telnet", "terminal_type_sub", bytes([IAC, SB, 24, 1, IAC, SE]) + b"data" + bytes([IAC, SB, 31, 0, 80, 0, 25, IAC, SE]))
write("telnet", "long_subnegotiation", bytes([IAC, SB, 24, 0]) + b"x" * 5000 + bytes([IAC, SE]) + b"after the long one\r")
write("telnet", "cut_off_sequences", bytes([IAC, SB, 24]) + b"never ended" + bytes([IAC]))
write("telnet", "cr_nul_and_binary", b"a\r\x00b\r\nc" + bytes(range(0, 255)))


# mrc: steps of (kind, length, bytes): kind % 4 is 0 or 1 for hub bytes, 2
# for teleconference text, 3 for time passing (length x 997 ms).
def steps(*pieces):
    out = b""
    for kind, data in pieces:
        out += bytes([kind, len(data)]) + data
    return out


write("mrc", "room_talk", steps(
    (0, b"carol~Far~lobby~~~lobby~|03<|11carol|03> |07hi there~\n"),
    (2, b"[From Ann: hello \x82 \xab]\r"),
    (0, b"SERVER~~~CLIENT~~~PING~\n"),
    (3, b"x" * 60)))
write("mrc", "notices_and_refusal", steps(
    (0, b"SERVER~~~Pub~~lobby~ROOMTOPIC:lobby:|14Topic~\nSERVER~~~Pub~~lobby~USERLIST:a,b,Pub~\n"),
    (1, b"SERVER~~~~~lobby~|07* |10(Joining) |15dave|07@|11X |07just joined~\n"),
    (0, b"carol~Far~lobby~Pub~~lobby~<carol> psst~\n"),
    (0, b"SERVER~~~CLIENT~~~TERMINATE:Banned~\n"),
    (3, b"x" * 255)))
write("mrc", "long_and_broken", steps(
    (2, b"w " * 120 + b"\r"),
    (2, b"|07" * 80 + b"\r"),
    (0, b"a~b~c~d~e~f\n~~~~~~~~~\n\x00\xff~\x01~lobby~~~lobby~||0707x~\n"),
    (0, b"L" * 255), (0, b"L" * 255), (0, b"L" * 255), (0, b"L" * 255), (0, b"L" * 255), (1, b"\n"),
    (3, b"x" * 200), (3, b"x" * 200)))
