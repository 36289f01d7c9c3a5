#include "tools/qd_release/utf8_to_utf16.h"

#include <stdint.h>

bool utf8_to_utf16(const std::string& utf8, Utf16* out)
{
    out->clear();
    size_t i = 0;
    while (i < utf8.size()) {
        uint32_t lead = (uint8_t)utf8[i];
        size_t extra;
        uint32_t point;
        uint32_t least;
        if (lead < 0x80) {
            extra = 0, point = lead, least = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, point = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, point = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, point = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (utf8.size() - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; k++) {
            uint32_t next = (uint8_t)utf8[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            point = point << 6 | (next & 0x3F);
        }
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        if (point >= 0x10000) {
            point -= 0x10000;
            out->push_back((qd_wchar)(0xD800 + (point >> 10)));
            out->push_back((qd_wchar)(0xDC00 + (point & 0x3FF)));
        } else {
            out->push_back((qd_wchar)point);
        }
        i += extra + 1;
    }
    return true;
}
