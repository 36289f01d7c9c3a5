// GoogleTest's XML report (--gtest_output=xml:FILE) read back into one
// outcome per case, for the test kit's tally (run_tests.cpp). Plain C++ with
// no platform call, so that both builds test it.
#pragma once

#include <string>
#include <vector>

enum CaseOutcome { CASE_PASSED, CASE_FAILED, CASE_SKIPPED };

struct CaseResult {
    std::string name;   // "Suite.Case" as GoogleTest prints it (with any instance and parameter)
    CaseOutcome outcome = CASE_PASSED;
    std::string reason; // skipped: why; failed: where and the first line of the first failure
};

// The cases of one report, in its order. False when the text is not a whole
// report (a program that ended before writing it all, or no report at all):
// then the cases read so far prove nothing.
bool read_gtest_report(const std::string& xml, std::vector<CaseResult>* cases);
