// The input checks' unit tests: tables of built bytes, each with the
// result the library's loader calls for, run as one parameterised test;
// cuts of valid files; data whose unread part cannot be touched.
#ifndef LUMITRIO_TESTS_CHECK_CASES_H
#define LUMITRIO_TESTS_CHECK_CASES_H

#include <gtest/gtest.h>

#include "test_name.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

using CheckFunction = int (*)(const unsigned char *, std::size_t);

// One file's bytes and the check's expected result: 0, EINVAL, ENOTSUP or
// EOVERFLOW.
struct CheckCase {
    std::string what;
    std::string bytes;
    int expected;
    CheckFunction check = nullptr; // set by cases_for
};

inline void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.what; }

// The cases, each to be run through `check`.
std::vector<CheckCase> cases_for(CheckFunction check, std::vector<CheckCase> cases);

// The parameterised test of every table: each case runs its check on its
// bytes and expects its result.
class CheckBytes : public ::testing::TestWithParam<CheckCase> {};

// One group of a format's cases, each its own test named after its words:
//   CHECK_CASES(PcxHeader, check_pcx, header_cases());
// gives PcxHeader/CheckBytes.GivesTheExpectedReason/uncompressed and so on.
#define CHECK_CASES(group, check, cases)                                  \
    INSTANTIATE_TEST_SUITE_P(group, CheckBytes,                           \
                             ::testing::ValuesIn(cases_for(check, cases)),        \
                             case_name<CheckCase>)

// The check's result on these bytes, run on a copy of exactly their
// length, so that memory checkers see a read past the end.
int run_check(CheckFunction check, const std::string &bytes);

// Lengths of the cuts of `bytes` (its first 0 to size - unread_tail - 1
// bytes) that the check does not refuse as damaged (EINVAL). Every cut of
// a valid file that keeps less than all the loader reads should be
// refused; `unread_tail` bytes at the end are bytes the loader never
// reads.
std::vector<std::size_t> cuts_not_refused(CheckFunction check, const std::string &bytes,
                                          std::size_t unread_tail = 0);

// `fields` describing a width x height image.
template <typename Fields>
Fields sized(Fields fields, decltype(Fields::width) width, decltype(Fields::height) height)
{
    fields.width = width;
    fields.height = height;
    return fields;
}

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
