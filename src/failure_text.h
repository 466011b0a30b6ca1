// The text of a failure message, "WHAT NAME: REASON\n", with the file's
// name made safe for a terminal.
//
// Pure code: no files, no image library.
#ifndef LUMITRIO_FAILURE_TEXT_H
#define LUMITRIO_FAILURE_TEXT_H

#include <string>

// `name` with each control byte (0x01 to 0x1f, and 0x7f) written as a
// backslash and three octal digits, as `ls -b` writes it, so that a name
// cannot move the cursor, clear the screen or retitle the window of the
// terminal that reads the message. Every other byte, a backslash
// included, is kept as it is.
std::string printable_name(const char *name);

// `what`, the printable name, ": ", `reason` and a newline. An empty name
// keeps the form ("Could not save bitmap : ..."), which perror would not.
std::string failure_text(const char *what, const char *name, const char *reason);

// The reason's text for the errno value `reason`, given the C library's
// own `library_text` for it (strerror): that text, unless the library has
// none ("Unknown error...") for a value the tool reports. Windows' C
// library knows no text for the later POSIX values (ENOTSUP, EOVERFLOW,
// ELOOP, ...); they get POSIX's usual wording instead.
const char *reason_text(int reason, const char *library_text);

#endif
