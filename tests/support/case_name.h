// The names of the cases of every parameterised suite, after the name each
// case carries (a field "name", or the parameter itself when it is a string):
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::ValuesIn(CASES), CaseName());
#pragma once

#include <ctype.h>

#include <string>

#include <gtest/gtest.h>

// A case's name as a test name: letters and digits, '_' for the rest.
inline std::string case_name(const char* name)
{
    std::string out;
    for (const char* c = name; *c != 0; c++)
        out += isalnum((unsigned char)*c) ? *c : '_';
    return out;
}

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return case_name(info.param.name);
    }
    std::string operator()(const ::testing::TestParamInfo<const char*>& info) const
    {
        return case_name(info.param);
    }
};
