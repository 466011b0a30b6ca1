// Helpers for the input checks' unit tests: building file bytes field by
// field, running a check on them, and feeding a check data whose unread
// part cannot be touched.
#ifndef LUMITRIO_TESTS_CHECK_BYTES_H
#define LUMITRIO_TESTS_CHECK_BYTES_H

#include <cstddef>
#include <string>
#include <vector>

using CheckFunction = int (*)(const unsigned char *, std::size_t);

void put_le16(std::string &bytes, unsigned value);
void put_be16(std::string &bytes, unsigned value);
void put_be32(std::string &bytes, unsigned long value);

// The check's result on these bytes.
int run_check(CheckFunction check, const std::string &bytes);

// The bytes of a file under tests/fixtures/checks/ (empty if missing).
std::string checks_fixture(const std::string &name);

// Lengths of the proper prefixes of `bytes` (cuts after 0 to size-1 bytes)
// that the check does not refuse as damaged (EINVAL). Every cut of a valid
// file whose end the loader reads should be refused.
std::vector<std::size_t> cuts_not_refused(CheckFunction check, const std::string &bytes);

// A read-only mapping of `head` followed by `tail_size` bytes that are
// mapped without access: a check that reads any of them crashes the test.
// The tail stands for pixel data a check must not read.
struct GuardedBytes {
    unsigned char *data = nullptr;
    std::size_t size = 0;
    GuardedBytes(const std::string &head, std::size_t tail_size);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

private:
    unsigned char *mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
};

#endif
