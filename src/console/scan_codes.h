// The scan codes of the PC keyboard's special keys.  read_char gives such a
// key as 0 followed by its scan code; read_key as 256 plus the scan code.
#pragma once

#include <cstdint>

enum scan_code : std::uint8_t {
    scan_f1 = 0x3B,
    scan_f2 = 0x3C,
    scan_f3 = 0x3D,
    scan_f4 = 0x3E,
    scan_f5 = 0x3F,
    scan_f6 = 0x40,
    scan_f7 = 0x41,
    scan_f8 = 0x42,
    scan_f9 = 0x43,
    scan_f10 = 0x44,
    scan_home = 0x47,
    scan_up = 0x48,
    scan_page_up = 0x49,
    scan_left = 0x4B,
    scan_right = 0x4D,
    scan_end = 0x4F,
    scan_down = 0x50,
    scan_page_down = 0x51,
    scan_insert = 0x52,
    scan_delete = 0x53,
};
