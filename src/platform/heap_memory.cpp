// The input's copy in malloc'd memory, for the systems that have no
// mapping whose untouched part costs nothing and that can grow in place
// (POSIX's mremap is Linux's): POSIX and Windows.
#include "platform.h"

#include <cerrno>
#include <cstdlib>

int reserve_input_memory(std::size_t size, unsigned char *&bytes)
{
    void *block = std::malloc(size > 0 ? size : 1);
    if (!block)
        return ENOMEM;
    bytes = static_cast<unsigned char *>(block);
    return 0;
}

int grow_input_memory(unsigned char *&bytes, std::size_t size, std::size_t new_size)
{
    static_cast<void>(size);
    void *block = std::realloc(bytes, new_size > 0 ? new_size : 1);
    if (!block)
        return ENOMEM;
    bytes = static_cast<unsigned char *>(block);
    return 0;
}

void free_input_memory(unsigned char *bytes, std::size_t size)
{
    static_cast<void>(size);
    std::free(bytes);
}
