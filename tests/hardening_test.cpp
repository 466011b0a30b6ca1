// The built binary carries the hardening a Debian package gets, as
// Debian's hardening-check reads it from the file. This test is compiled
// with the same options as the tool, so the macros the compiler defines
// for it tell which protections this build type promises.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace {

// PIE, stack protector, read-only relocations and immediate binding
// always; the checked libc functions where the build optimises with gcc
// (for C++ with clang, glibc has no checked printf family, and clang
// leaves this program no other checked call). The control-flow marking is
// left out of hardening-check's verdict: the linker keeps it only when
// every object has it, and Debian 12's C library start files do not (its
// own binaries show none); the compiler's part is checked below.
TEST(Hardening, HardeningCheckPassesOnTheBuiltBinary)
{
    std::vector<std::string> argv = {"hardening-check", "--nocfprotection"};
#if !defined(_FORTIFY_SOURCE) || defined(__clang__)
    argv.push_back("--nofortify");
#endif
    argv.push_back(tool_path());
    const RunResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    for (const char *line : {" Position Independent Executable: yes\n",
                             " Stack protected: yes\n",
                             " Read-only relocations: yes\n",
                             " Immediate binding: yes\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
#if defined(_FORTIFY_SOURCE) && !defined(__clang__)
    EXPECT_NE(r.out.find(" Fortify Source functions: yes"), std::string::npos)
        << r.out;
#endif
}

// With -fcf-protection every function the compiler emits begins with an
// end-branch marker, main among them.
TEST(Hardening, FunctionsBeginWithEndBranchMarkers)
{
#ifndef __CET__
    GTEST_SKIP() << "the compiler has no -fcf-protection";
#endif
    const RunResult r = run_process(
        {"objdump", "-d", "--no-show-raw-insn", "--disassemble=main", tool_path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t at = r.out.find("<main>:\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    const size_t next = r.out.find('\n', at + 8);
    EXPECT_NE(r.out.substr(at, next - at).find("endbr64"), std::string::npos)
        << r.out;
}

} // namespace
