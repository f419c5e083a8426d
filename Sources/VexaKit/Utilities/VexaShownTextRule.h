#pragma once

// How text from elsewhere (the names of other users' programs, file names, volume labels) is
// shown to people: on a terminal line, in a toast, in a row of a list, in a log. Control
// characters (C0, DEL, C1) and bytes that are no UTF-8 read as \xNN; the line and paragraph
// separators (U+2028, U+2029), at which text layouts break lines as at a line feed, and the
// invisible marks that reorder text (bidirectional controls: U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) as \uNNNN; everything else as it is. Every other character that
// breaks a line (line feed, vertical tab, form feed, carriage return, U+0085) is a control
// character already. So a name cannot split a line, start a terminal escape sequence, shift a
// row's columns or make the text around it read otherwise than it is (a process identifier
// written backwards). The result holds none of these, so showing it again changes nothing.
// JSON and other machine forms keep the text whole instead.
//
// One rule in two forms: vexa::shownText (here, header only) for the bundled tools, which are
// plain C++ without Qt, and vexaShownText (VexaShownText.h) for the app and the command-line
// tool, which wraps it.

#include <string>
#include <string_view>

namespace vexa {

// The characters beyond the control characters that are shown as \uNNNN: the line and
// paragraph separators and the bidirectional controls.
inline bool isShownAsCodePoint(char32_t u)
{
    return u == 0x2028 || u == 0x2029 || u == 0x061C || u == 0x200E || u == 0x200F ||
           (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

// `text` (bytes that should be UTF-8) as it may be shown; see above.
inline std::string shownText(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](char kind, char32_t value, int digits) {
        out += '\\';
        out += kind;
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            out += kHex[(value >> shift) & 0xf];
    };
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f)
                escape('x', c, 2);
            else
                out += char(c);
            ++i;
            continue;
        }
        // A well-formed multi-byte sequence: no overlong form, no surrogate, at most U+10FFFF.
        size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                        : c >= 0xe0 && c <= 0xef ? 3
                        : c >= 0xf0 && c <= 0xf4 ? 4
                                                 : 0;
        char32_t cp = length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
        for (size_t k = 1; k < length; ++k) {
            const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
            if ((next & 0xc0) != 0x80) {
                length = 0;
                break;
            }
            cp = (cp << 6) | (next & 0x3f);
        }
        if (length == 0 || (length == 3 && cp < 0x800) ||
            (length == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff)) {
            escape('x', c, 2);
            ++i;
            continue;
        }
        if (cp < 0xa0)
            escape('x', cp, 2); // a C1 control character
        else if (isShownAsCodePoint(cp))
            escape('u', cp, 4);
        else
            out.append(text, i, length);
        i += length;
    }
    return out;
}

} // namespace vexa
