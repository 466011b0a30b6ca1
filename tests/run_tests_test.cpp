// scripts/run-tests on a project of four tests made for it: one passes,
// one fails, one is skipped by GoogleTest with a message, one by its exit
// status after printing its reason. Each skipped test is named with its
// reason after ctest's own output, and the status is ctest's own, whether
// the run passes or fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "tool_run.h"

namespace {

const char project_cmake[] = R"(cmake_minimum_required(VERSION 3.16)
project(skips CXX)
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
add_executable(cases cases.cpp)
target_link_libraries(cases GTest::gtest_main)
gtest_discover_tests(cases)
add_test(NAME by_status COMMAND sh -c "echo checking; echo 'no scanner attached'; exit 77")
set_tests_properties(by_status PROPERTIES SKIP_RETURN_CODE 77)
)";

const char project_cases[] = R"(#include <gtest/gtest.h>
TEST(Cases, Passes) { EXPECT_EQ(2 + 2, 4); }
TEST(Cases, Fails) { EXPECT_EQ(2 + 2, 5); }
TEST(Cases, Skips) { GTEST_SKIP() << "no mount namespace here:\nOperation not permitted"; }
)";

// `text` for a failure message: with GoogleTest's skip mark altered, for
// ctest takes a test whose output holds it for skipped, even one that
// failed.
std::string shown(std::string text)
{
    const std::string mark = "[  SKIPPED ]";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), "[ skipped ]");
    return text;
}

// How many times `part` occurs in `text`.
size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(RunTests, NamesEachSkippedTestWithItsReasonAndKeepsCtestsStatus)
{
    TempDir tmp;
    write_file(tmp.file("CMakeLists.txt"), project_cmake);
    write_file(tmp.file("cases.cpp"), project_cases);
    const std::string build = tmp.file("build");
    const RunResult configured =
        run_process({CMAKE_COMMAND, "-S", tmp.path, "-B", build, "-DCMAKE_BUILD_TYPE=Debug"});
    ASSERT_EQ(configured.status, 0) << shown(configured.out + configured.err);
    const RunResult built = run_process({CMAKE_COMMAND, "--build", build});
    ASSERT_EQ(built.status, 0) << shown(built.out + built.err);

    const char reasons[] = "\nWhy the skipped tests did not run:\n"
                           "  Cases.Skips: no mount namespace here:\n"
                           "    Operation not permitted\n"
                           "  by_status: no scanner attached\n";
    struct Run {
        std::vector<std::string> args;
        bool passes;
    };
    for (const Run &run : {Run{{"-E", "Fails"}, true}, Run{{}, false}}) {
        SCOPED_TRACE(run.passes ? "a run that passes" : "a run with a failing test");
        std::vector<std::string> plain = {CTEST_COMMAND, "--test-dir", build};
        plain.insert(plain.end(), run.args.begin(), run.args.end());
        const RunResult direct = run_process(plain);
        std::vector<std::string> argv = {RUN_TESTS, build};
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        const RunResult r = run_process(argv);

        EXPECT_EQ(r.status, direct.status);
        EXPECT_EQ(r.status == 0, run.passes) << shown(r.out + r.err);
        // ctest's own report comes first, whole, with the failing test's
        // output; the reasons follow it, once.
        const std::string summary = "The following tests did not run:\n";
        ASSERT_NE(r.out.find(summary), std::string::npos) << shown(r.out);
        EXPECT_EQ(count_of(r.out, reasons), 1u) << shown(r.out);
        const size_t ctest_end = r.out.size() - (sizeof reasons - 1);
        EXPECT_EQ(r.out.compare(ctest_end, std::string::npos, reasons), 0) << shown(r.out);
        EXPECT_EQ(count_of(r.out, "Which is: 4"), run.passes ? 0u : 1u) << shown(r.out);
    }

    // Nothing skipped: nothing added.
    const RunResult none = run_process({RUN_TESTS, build, "-R", "Passes"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out.find("Why the skipped"), std::string::npos) << shown(none.out);
}

} // namespace
