// libFuzzer targets, one binary per format (FUZZ_FORMAT: bmp, pcx, lbm or
// tga) and per mode, set by two switches:
//   check:  FUZZ_RUN_CHECK=1 FUZZ_RUN_LOADER=0, the input check alone;
//   load:   FUZZ_RUN_CHECK=1 FUZZ_RUN_LOADER=1, the whole load path: the
//           check, then, if it passes, the image library's loader. A crash,
//           out-of-bounds access or hang here is a fault in the check;
//   bare:   FUZZ_RUN_CHECK=0 FUZZ_RUN_LOADER=1, the library's loader with
//           no check, to find what the check must refuse.
// The check is check_input when FUZZ_CHECK_INPUT is set, else the format's
// own check_FORMAT (while the dispatcher is not built yet).
#include <cstddef>
#include <cstdint>

#include "input_check.h"

#if FUZZ_RUN_LOADER
#include "bytes_loader.h"
#endif

#if FUZZ_RUN_LOADER
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start_library();
    return 0;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const ImageFormat format = ImageFormat::FUZZ_FORMAT;
#if FUZZ_RUN_CHECK && FUZZ_CHECK_INPUT
    if (check_input(format, data, size) != 0)
        return 0;
#elif FUZZ_RUN_CHECK
#define FUZZ_CHECK_OF(f) FUZZ_CHECK_PASTE(f)
#define FUZZ_CHECK_PASTE(f) check_##f
    if (FUZZ_CHECK_OF(FUZZ_FORMAT)(data, size) != 0)
        return 0;
#endif
#if FUZZ_RUN_LOADER
    if (BITMAP *image = load_bytes(format, data, size))
        destroy_bitmap(image);
#else
    (void)format;
#endif
    return 0;
}
