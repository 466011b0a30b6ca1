// libFuzzer targets, one binary per format (FUZZ_FORMAT: bmp, pcx, lbm or
// tga) and per mode, chosen by one switch:
//   FUZZ_MODE_CHECK  the input check alone, check_input;
//   FUZZ_MODE_LOAD   the whole load path: lumitrio's own load step,
//                    load_input, on a scratch file: the check, any
//                    rewriting of the header, then the image library's
//                    loader, exactly as the tool runs them. A crash,
//                    out-of-bounds access or hang here is a fault in the
//                    check;
//   FUZZ_MODE_BARE   the library's loader with no check, to find what the
//                    check must refuse.
#include <cstddef>
#include <cstdint>

#include "input_check.h"

#if FUZZ_MODE_LOAD || FUZZ_MODE_BARE
#include "bytes_loader.h"
#include "library_start.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start_image_library();
    return 0;
}
#endif
#if FUZZ_MODE_LOAD
#include "tool_loader.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const ImageFormat format = ImageFormat::FUZZ_FORMAT;
#if FUZZ_MODE_CHECK
    (void)check_input(format, data, size);
#else
#if FUZZ_MODE_LOAD
    BITMAP *image = load_through_tool(format, data, size);
#else
    BITMAP *image = load_bytes(format, data, size);
#endif
    if (image)
        destroy_bitmap(image);
#endif
    return 0;
}
