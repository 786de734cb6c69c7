// SPDX-License-Identifier: MIT
// Text made safe for XML and HTML: markup characters as entities, and what is
// not well-formed UTF-8 or not allowed in XML replaced.
#include "app/xml_text.h"

#include <cstdint>

namespace deckhand {
namespace {

// The length of the UTF-8 sequence at `text[i]` and its code point; 0 when
// it is not well formed (a latin-1 byte, a cut or overlong sequence, a
// surrogate).
size_t utf8Sequence(std::string_view text, size_t i, uint32_t& code) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t first = byte(i);
    size_t length = 0;
    uint32_t low = 0;
    if (first < 0x80) {
        code = first;
        return 1;
    }
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        code = first & 0x1FU;
        low = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        code = first & 0x0FU;
        low = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        code = first & 0x07U;
        low = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0U) != 0x80) return 0;
        code = (code << 6U) | (byte(i + k) & 0x3FU);
    }
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Text for an XML attribute or element: markup escaped, and whatever XML 1.0
// cannot hold (control characters, U+FFFE, U+FFFF, bytes that are not UTF-8)
// replaced, so that the report stays well formed whatever a name holds.
} // namespace

std::string xmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        uint32_t code = 0;
        const size_t length = utf8Sequence(text, i, code);
        if (length == 0) {
            out += "\xEF\xBF\xBD"; // U+FFFD for a byte that is not UTF-8
            ++i;
            continue;
        }
        if (length > 1) {
            if (code == 0xFFFE || code == 0xFFFF)
                out += '?';
            else
                out.append(text.substr(i, length));
            i += length;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters other than tab and line ends are not XML.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += '?';
            else
                out += c;
        }
        ++i;
    }
    return out;
}

} // namespace deckhand
