// An image as the tests compare it: 8-bit red, green and blue, row by
// row. What netpbm reads back and what the reference filter computes.
#ifndef LUMITRIO_TESTS_IMAGE_H
#define LUMITRIO_TESTS_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

struct Pixel {
    std::uint8_t r, g, b;
    bool operator==(const Pixel &o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Pixel &o) const { return !(*this == o); }
};

inline void PrintTo(const Pixel &p, std::ostream *os)
{
    *os << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << ")";
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels; // row by row, top row first
    Pixel at(int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

#endif
