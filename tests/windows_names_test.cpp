// The Windows build's names and error codes: names between the wide
// command line and the UTF-8 the tool holds, and the Win32 codes of a
// failed save step as the save's rules read them (which failures write in
// place, which fail the save). Built and run only in the Windows build.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "save_plan.h"
#include "win_calls.h"

namespace {

// A name as the wide command line holds it and as UTF-8 (or WTF-8) bytes.
struct NameCase {
    const char *name;
    const wchar_t *wide;
    const char *utf8;
};

TEST(WindowsNames, WideAndUtf8BothWays)
{
    const NameCase cases[] = {
        {"ASCII", L"in.bmp", "in.bmp"},
        {"Latin and Cyrillic", L"\u00e9\u0432\u0432\u043e\u0434.bmp",
         "\xc3\xa9\xd0\xb2\xd0\xb2\xd0\xbe\xd0\xb4.bmp"},
        {"CJK", L"\u51fa\u529b.tga", "\xe5\x87\xba\xe5\x8a\x9b.tga"},
        {"a surrogate pair", L"\xd83d\xde00.pcx", "\xf0\x9f\x98\x80.pcx"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utf8_name(c.wide), c.utf8) << c.name;
        std::wstring back;
        EXPECT_EQ(wide_name(c.utf8, back), 0) << c.name;
        EXPECT_EQ(back, c.wide) << c.name;
    }
}

TEST(WindowsNames, AnUnpairedSurrogateIsRefusedNotTakenForAnotherName)
{
    const NameCase cases[] = {
        {"a high surrogate alone", L"a\xd800z.bmp", "a\xed\xa0\x80z.bmp"},
        {"a low surrogate alone", L"a\xdc00z.bmp", "a\xed\xb0\x80z.bmp"},
        {"a high surrogate at the end", L"a.bmp\xdbff", "a.bmp\xed\xaf\xbf"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utf8_name(c.wide), c.utf8) << c.name;
        std::wstring back;
        EXPECT_EQ(wide_name(c.utf8, back), EILSEQ) << c.name;
    }
    std::wstring none;
    EXPECT_EQ(wide_name("", none), ENOENT);
}

TEST(WindowsErrors, EachCodeLeadsWhereTheSaveRulesSay)
{
    const struct {
        const char *name;
        DWORD code;
        int reason;
        bool temporary_in_place; // the temporary file refused: write in place
        bool space_in_place;      // no space for the second copy: write in place
        bool rename_in_place;    // the replace refused: write in place
    } cases[] = {
        {"access denied", ERROR_ACCESS_DENIED, EACCES, true, false, true},
        {"in use without sharing", ERROR_SHARING_VIOLATION, EACCES, true, false, true},
        {"old file cannot go", ERROR_UNABLE_TO_REMOVE_REPLACED, EACCES, true, false, true},
        {"disk full", ERROR_DISK_FULL, ENOSPC, true, true, false},
        {"handle disk full", ERROR_HANDLE_DISK_FULL, ENOSPC, true, true, false},
        {"out of memory", ERROR_NOT_ENOUGH_MEMORY, ENOMEM, false, false, false},
        {"I/O error", ERROR_IO_DEVICE, EIO, false, false, false},
        {"name taken", ERROR_ALREADY_EXISTS, EEXIST, false, false, false},
        {"directory missing", ERROR_PATH_NOT_FOUND, ENOENT, false, false, false},
        {"file too large", ERROR_FILE_TOO_LARGE, EFBIG, false, false, false},
    };
    for (const auto &c : cases) {
        const int reason = errno_of(c.code);
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_EQ(temporary_refusal_goes_in_place(reason), c.temporary_in_place) << c.name;
        EXPECT_EQ(space_refusal_goes_in_place(reason), c.space_in_place) << c.name;
        EXPECT_EQ(rename_refusal_goes_in_place(reason), c.rename_in_place) << c.name;
    }
}

} // namespace
