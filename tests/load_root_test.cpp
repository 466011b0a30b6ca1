// The load's cases that only root can set up: device nodes behind an
// image name. Skipped, with the reason, when run by another user (failing
// instead under LUMITRIO_ROOT_TESTS=1).
#include <gtest/gtest.h>

#include <string>

#include "files.h"
#include "machine_guard.h"
#include "tool_run.h"

namespace {

// A FIFO or a device behind an image name is refused without being opened
// for reading (opening some devices acts on them): every open that names
// it only names it (O_PATH), and none goes through /proc/self/fd.
TEST(LoadFailure, DevicesAndFifosAreNotOpenedForReading)
{
    REQUIRE_ROOT();
    TempDir dir;
    const RunResult made = run_shell("mkfifo fifo.bmp && mknod null c 1 3 && ln -s null dev.tga",
                                     dir.path);
    ASSERT_EQ(made.status, 0) << made.err;
    for (const std::string name : {"fifo.bmp", "dev.tga"}) {
        SCOPED_TRACE(name);
        const RunResult r = run_process({"strace", "-o", dir.file("trace"), "-e", "trace=open,openat",
                                         tool_path(), name, "out.bmp"},
                                        dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Could not load bitmap " + name + ": Operation not supported\n");
        const std::string trace = read_file(dir.file("trace"));
        std::size_t at = trace.find("\"" + name + "\"");
        ASSERT_NE(at, std::string::npos) << trace;
        for (; at != std::string::npos; at = trace.find("\"" + name + "\"", at + 1)) {
            const std::string line = trace.substr(at, trace.find('\n', at) - at);
            EXPECT_NE(line.find("O_PATH"), std::string::npos) << line;
        }
        EXPECT_EQ(trace.find("openat(AT_FDCWD, \"/proc/self/fd/"), std::string::npos) << trace;
    }
}

} // namespace
