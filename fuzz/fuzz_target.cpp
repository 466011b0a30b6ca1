// libFuzzer targets, one binary per format (FUZZ_FORMAT: bmp, pcx, lbm or
// tga) and per mode, set by two switches:
//   check:  FUZZ_RUN_CHECK=1 FUZZ_RUN_LOADER=0, the input check alone;
//   load:   FUZZ_RUN_CHECK=1 FUZZ_RUN_LOADER=1, the whole load path: the
//           check, then, if it passes, the image library's loader. A crash,
//           out-of-bounds access or hang here is a fault in the check;
//   bare:   FUZZ_RUN_CHECK=0 FUZZ_RUN_LOADER=1, the library's loader with
//           no check, to find what the check must refuse.
// The check is check_input when FUZZ_CHECK_INPUT is set, else the format's
// own check_FORMAT (while the dispatcher is not built yet). With
// FUZZ_LOAD_INPUT, the load target goes through lumitrio's own load step,
// load_input, on a scratch file: the check, any rewriting of the header,
// then the loader, exactly as the tool runs them.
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

#if FUZZ_RUN_CHECK && !(FUZZ_RUN_LOADER && FUZZ_LOAD_INPUT)
namespace {

// Whether the check, as this target is built, lets the bytes through.
bool check_passes(const std::uint8_t *data, std::size_t size)
{
#if FUZZ_CHECK_INPUT
    return check_input(ImageFormat::FUZZ_FORMAT, data, size) == 0;
#else
#define FUZZ_CHECK_OF(f) FUZZ_CHECK_PASTE(f)
#define FUZZ_CHECK_PASTE(f) check_##f
    return FUZZ_CHECK_OF(FUZZ_FORMAT)(data, size) == 0;
#endif
}

} // namespace
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
#if FUZZ_RUN_LOADER
    const ImageFormat format = ImageFormat::FUZZ_FORMAT;
    BITMAP *image = nullptr;
#if FUZZ_RUN_CHECK && FUZZ_LOAD_INPUT
    image = load_through_tool(format, data, size);
#elif FUZZ_RUN_CHECK
    if (check_passes(data, size))
        image = load_bytes(format, data, size);
#else
    image = load_bytes(format, data, size);
#endif
    if (image)
        destroy_bitmap(image);
#else
    (void)check_passes(data, size);
#endif
    return 0;
}
