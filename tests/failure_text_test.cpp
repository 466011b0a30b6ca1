// The failure messages' text: a name's control bytes as `ls -b` writes
// them, every other byte as it is, and the same form for an empty name.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "failure_text.h"

namespace {

TEST(PrintableName, ControlBytesBecomeOctalEscapes)
{
    const struct {
        const char *what;
        std::string name;
        std::string printed;
    } cases[] = {
        {"plain", "in.bmp", "in.bmp"},
        {"empty", "", ""},
        {"lowest control byte", "\x01.bmp", "\\001.bmp"},
        {"tab and newline", "a\tb\nc.bmp", "a\\011b\\012c.bmp"},
        {"escape sequences", "x\x1b[2J\x1b]0;owned\a.bmp", "x\\033[2J\\033]0;owned\\007.bmp"},
        {"highest control byte", "\x1f", "\\037"},
        {"delete", "a\x7f", "a\\177"},
        // Bytes that are not control bytes pass as they are: a space, a
        // backslash (no escaping of the escape), ~ and bytes of 0x80 up
        // (UTF-8, or any other encoding).
        {"space, backslash, tilde", "a b\\c~.bmp", "a b\\c~.bmp"},
        {"UTF-8 and high bytes", "\xc3\xa9t\xc3\xa9\x80\x9b\xff.bmp",
         "\xc3\xa9t\xc3\xa9\x80\x9b\xff.bmp"},
        {"an escape-like text is not doubled", "\\033", "\\033"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(printable_name(c.name.c_str()), c.printed);
    }
}

TEST(FailureText, PrefixNameColonReasonNewline)
{
    EXPECT_EQ(failure_text("Could not load bitmap ", "in.bmp", "Invalid argument"),
              "Could not load bitmap in.bmp: Invalid argument\n");
    EXPECT_EQ(failure_text("Could not save bitmap ", "", "Operation not supported"),
              "Could not save bitmap : Operation not supported\n");
    EXPECT_EQ(failure_text("Could not save bitmap ", "a\nb.bmp", "No space left on device"),
              "Could not save bitmap a\\012b.bmp: No space left on device\n");
    EXPECT_EQ(failure_text("Could not write the help text", "", "Bad file descriptor"),
              "Could not write the help text: Bad file descriptor\n");
}

TEST(ReasonText, TheLibrarysOwnTextUnlessItHasNone)
{
    const struct {
        const char *name;
        int reason;
        const char *library_text;
        const char *expected;
    } cases[] = {
        {"a known text is kept", ENOENT, "No such file or directory", "No such file or directory"},
        {"a known text is kept for a value with a fallback", ENOTSUP, "Not supported",
         "Not supported"},
        {"Windows' bare unknown", ENOTSUP, "Unknown error", "Operation not supported"},
        {"EOPNOTSUPP", EOPNOTSUPP, "Unknown error", "Operation not supported"},
        {"glibc's numbered unknown", EOVERFLOW, "Unknown error 132",
         "Value too large for defined data type"},
        {"ELOOP", ELOOP, "Unknown error", "Too many levels of symbolic links"},
        {"a value with no fallback stays unknown", 12345, "Unknown error 12345",
         "Unknown error 12345"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(reason_text(c.reason, c.library_text), c.expected) << c.name;
}

} // namespace
