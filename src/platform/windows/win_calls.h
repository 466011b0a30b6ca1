// Helpers of the Windows implementation: names between UTF-8 (how the tool
// holds them) and UTF-16 (how Windows takes them), and Win32 error codes
// as the errno values the rest of the tool reports.
#ifndef LUMITRIO_WIN_CALLS_H
#define LUMITRIO_WIN_CALLS_H

#include <windows.h>

#include <string>

// `name`, UTF-8, as UTF-16 in `wide`. EILSEQ for bytes that are not UTF-8,
// ENOENT for an empty name.
int wide_name(const char *name, std::wstring &wide);

// `wide` as UTF-8. A surrogate without its pair (which a Windows name may
// hold) is written as the three bytes UTF-8 would give its code point, as
// WTF-8 does, so that the name is never taken for another: wide_name
// refuses those bytes (EILSEQ) rather than opening a different file.
std::string utf8_name(const wchar_t *wide);

// Whether `name` ends in a directory separator ('/' or '\'), so that it
// must name a directory.
bool ends_in_separator(const std::wstring &name);

// The errno value for a Win32 error code, as the C library's own table
// gives it (_dosmaperr), with the codes the save meets that the table
// leaves as EINVAL: a full disk, a file too large, a name that is a
// directory.
int errno_of(DWORD code);

// errno_of(GetLastError()).
int last_errno();

// `length` letters and digits that differ from run to run and attempt to
// attempt, for names made exclusively (a taken one is tried again).
std::wstring random_tag(int length, unsigned attempt);

#endif
