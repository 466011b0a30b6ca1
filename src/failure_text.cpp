#include "failure_text.h"

std::string printable_name(const char *name)
{
    std::string text;
    for (const char *p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7f) {
            text += *p;
            continue;
        }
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
