// The one way a table's case becomes a test's name, for every
// parameterised test: the words that PrintTo gives the case, each run of
// characters other than letters and digits made one '_' ("8-bit, RLE"
// gives "8_bit_RLE"). The build lists tests by these names alone (no
// "# GetParam() = ..." after them), so the words should be short.
#ifndef LUMITRIO_TESTS_TEST_NAME_H
#define LUMITRIO_TESTS_TEST_NAME_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

inline std::string test_name(const std::string &words)
{
    std::string name;
    for (const char c : words) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

// For INSTANTIATE_TEST_SUITE_P: the case's name from its PrintTo.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case> &info)
{
    return test_name(::testing::PrintToString(info.param));
}

#endif
