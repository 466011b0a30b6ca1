// What the Windows C library (mingw-w64's msvcrt) lacks of the POSIX names
// the shared units use, as git's compat/mingw.h supplies them: the build
// includes this header before every source of the tool.
#ifndef LUMITRIO_WINDOWS_COMPAT_H
#define LUMITRIO_WINDOWS_COMPAT_H

#include <fcntl.h>

// Opens that Windows has no notion of: no terminals to become controlling,
// no non-blocking regular files. Not inheriting is _O_NOINHERIT.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif

#endif
