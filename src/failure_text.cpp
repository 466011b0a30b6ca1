/*
 * Builds a failure message by escaping the name byte by byte, then joining it to the caller's
 * prefix and reason, which go in unescaped.
 */
#include "failure_text.h"

#include <cerrno>
#include <cstring>

std::string printable_name(const char *name)
{
    std::string text;
    for (const char *p = name; *p; ++p) {
        // Unsigned, so that bytes from 0x80 up pass the test below.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7f) {
            text += *p;
            continue;
        }
        // Three octal digits, top bits first: 0x1b gives 0, 3 and 3, written \033.
        text += '\\';
        text += static_cast<char>('0' + (c >> 6));
        text += static_cast<char>('0' + (c >> 3 & 7));
        text += static_cast<char>('0' + (c & 7));
    }
    return text;
}

std::string failure_text(const char *what, const char *name, const char *reason)
{
    return what + printable_name(name) + ": " + reason + "\n";
}

const char *reason_text(int reason, const char *library_text)
{
    static const char unknown[] = "Unknown error";
    // Only the prefix is compared, without its terminating null, so "Unknown error 95" matches
    // too.
    if (std::strncmp(library_text, unknown, sizeof unknown - 1) != 0)
        return library_text;
    // Not a switch: on some systems two of these names are one value.
    if (reason == ENOTSUP || reason == EOPNOTSUPP)
        return "Operation not supported";
    if (reason == EOVERFLOW)
        return "Value too large for defined data type";
    if (reason == ELOOP)
        return "Too many levels of symbolic links";
    if (reason == EILSEQ)
        return "Invalid or incomplete multibyte or wide character";
    return library_text;
}
