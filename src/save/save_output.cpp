#include "save_output.h"

#include <allegro.h>

#include <cerrno>

#include "format_limits.h"
#include "image_format.h"
#include "packfile_io.h"
#include "save_store.h"

namespace {

// Encodes the whole image into memory. Returns 0 or the reason.
int encode(Encoder encoder, BITMAP *image, MemoryWriter &encoded)
{
    PACKFILE *f = nullptr;
    if (const int reason = open_memory_writer(encoded, f))
        return reason;
    // The encoder says only "failed"; its reason is in errno unless growing
    // the buffer failed, whose reason the sink keeps. No errno = 0 before
    // the call: the library's encoders clear errno (their allegro_errno)
    // before their first byte, and fail on any set while they write.
    const int written = encoder(f, image, nullptr);
    const int reason = written != 0 ? errno : 0;
    pack_fclose(f);
    if (encoded.error)
        return encoded.error;
    if (written != 0)
        return reason ? reason : EIO;
    return 0;
}

} // namespace

int save_output(const char *output_name, BITMAP *image, const struct stat &input)
{
    ImageFormat format;
    Encoder encoder = nullptr;
    if (format_of_name(output_name, format) != 0 || format_encoder(format, encoder) != 0)
        return ENOTSUP;
    if (image->w <= 0 || image->h <= 0)
        return EINVAL;
    // Before anything is written: past these sizes the encoder would cut
    // a header field short and the file would claim another size.
    if (const int reason = check_output_size(format, image->w, image->h))
        return reason;

    MemoryWriter encoded;
    int reason = encode(encoder, image, encoded);
    if (reason == 0)
        reason = store_output(output_name, input, encoded);
    free_memory_writer(encoded);
    return reason;
}
