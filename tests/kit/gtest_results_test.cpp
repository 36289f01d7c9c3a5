// The kit's tally reads GoogleTest's own report. The report below is what
// GoogleTest 1.12 wrote for a program of seven cases (timestamps fixed): one
// passing, two failing, two skipping (one with its reason, one that printed
// it instead), one disabled; the first failure's text holds what looks like
// markup, which GoogleTest writes as CDATA and as entities.
#include <gtest/gtest.h>

#include <string.h>

#include "tests/kit/gtest_results.h"

namespace {

const char kReport[] = R"xml(
<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="7" failures="2" disabled="1" errors="0" time="0" timestamp="2024-01-01T00:00:00.000" name="AllTests">
  <testsuite name="Plain" tests="5" failures="1" disabled="1" skipped="2" errors="0" time="0" timestamp="2024-01-01T00:00:00.000">
    <testcase name="Passes" file="sample_test.cpp" line="3" status="run" result="completed" time="0" timestamp="2024-01-01T00:00:00.000" classname="Plain" />
    <testcase name="Fails" file="sample_test.cpp" line="4" status="run" result="completed" time="0" timestamp="2024-01-01T00:00:00.000" classname="Plain">
      <failure message="sample_test.cpp:4&#x0A;Expected equality of these values:&#x0A;  1&#x0A;  2&#x0A;&lt;testcase name=&quot;Ghost&quot; result=&quot;completed&quot; classname=&quot;X&quot; /&gt; &amp; ]]&gt; ä" type=""><![CDATA[sample_test.cpp:4
Expected equality of these values:
  1
  2
<testcase name="Ghost" result="completed" classname="X" /> & ]]>]]&gt;<![CDATA[ ä]]></failure>
    </testcase>
    <testcase name="SkipsWithReason" file="sample_test.cpp" line="5" status="run" result="skipped" time="0" timestamp="2024-01-01T00:00:00.000" classname="Plain">
      <skipped message="sample_test.cpp:5&#x0A;real Windows only"><![CDATA[sample_test.cpp:5
real Windows only]]></skipped>
    </testcase>
    <testcase name="SkipsPrinting" file="sample_test.cpp" line="6" status="run" result="skipped" time="0" timestamp="2024-01-01T00:00:00.000" classname="Plain">
      <skipped message="sample_test.cpp:6&#x0A;"><![CDATA[sample_test.cpp:6
]]></skipped>
    </testcase>
    <testcase name="DISABLED_Off" file="sample_test.cpp" line="7" status="notrun" result="suppressed" time="0" timestamp="2024-01-01T00:00:00.000" classname="Plain" />
  </testsuite>
  <testsuite name="Values/P" tests="2" failures="1" disabled="0" skipped="0" errors="0" time="0" timestamp="2024-01-01T00:00:00.000">
    <testcase name="Each/0" value_param="1" file="sample_test.cpp" line="9" status="run" result="completed" time="0" timestamp="2024-01-01T00:00:00.000" classname="Values/P" />
    <testcase name="Each/1" value_param="2" file="sample_test.cpp" line="9" status="run" result="completed" time="0" timestamp="2024-01-01T00:00:00.000" classname="Values/P">
      <failure message="sample_test.cpp:9&#x0A;Expected: (GetParam()) != (2), actual: 2 vs 2" type=""><![CDATA[sample_test.cpp:9
Expected: (GetParam()) != (2), actual: 2 vs 2]]></failure>
    </testcase>
  </testsuite>
</testsuites>
)xml";

struct Expected {
    const char* name;
    CaseOutcome outcome;
    const char* reason;
};

TEST(GtestReport, GivesEachCaseThatRanWithItsOutcomeAndReason)
{
    const Expected expected[] = {
        {"Plain.Passes", CASE_PASSED, ""},
        {"Plain.Fails", CASE_FAILED, "sample_test.cpp:4: Expected equality of these values:"},
        {"Plain.SkipsWithReason", CASE_SKIPPED, "real Windows only"},
        {"Plain.SkipsPrinting", CASE_SKIPPED, "no reason given (sample_test.cpp:6)"},
        {"Values/P.Each/0", CASE_PASSED, ""},
        {"Values/P.Each/1", CASE_FAILED,
         "sample_test.cpp:9: Expected: (GetParam()) != (2), actual: 2 vs 2"},
    };
    std::vector<CaseResult> cases;
    ASSERT_TRUE(read_gtest_report(kReport + 1, &cases));
    ASSERT_EQ(sizeof expected / sizeof expected[0], cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(expected[i].name, cases[i].name);
        EXPECT_EQ(expected[i].outcome, cases[i].outcome);
        EXPECT_EQ(expected[i].reason, cases[i].reason);
    }
}

// A program that ends early leaves a report cut anywhere, or none: what was
// read of it must not pass for a whole run.
TEST(GtestReport, CutAnywhereIsNoReport)
{
    const std::string whole = kReport + 1;
    const size_t end = whole.find("</testsuites>") + strlen("</testsuites>");
    std::vector<CaseResult> cases;
    for (size_t length = 0; length < end; length++)
        EXPECT_FALSE(read_gtest_report(whole.substr(0, length), &cases)) << "cut at " << length;
}

TEST(GtestReport, RefusesWhatGoogleTestNeverWrites)
{
    const char* const reports[] = {
        // An entity XML has not.
        "<testsuites><testcase name=\"a&nbsp;\" result=\"completed\" classname=\"S\" /></testsuites>",
        // A case inside a case.
        "<testsuites><testcase name=\"a\" result=\"completed\" classname=\"S\">"
        "<testcase name=\"b\" result=\"completed\" classname=\"S\" /></testcase></testsuites>",
        // A failure outside any case.
        "<testsuites><failure message=\"x\" /></testsuites>",
        // An attribute without its quotes.
        "<testsuites><testcase name=a result=\"completed\" classname=\"S\" /></testsuites>",
        // An element after the end.
        "<testsuites></testsuites><testcase name=\"a\" result=\"completed\" classname=\"S\" />",
    };
    for (const char* report : reports) {
        std::vector<CaseResult> cases;
        EXPECT_FALSE(read_gtest_report(report, &cases)) << report;
    }
}

TEST(GtestReport, OfAProgramWithoutCasesHoldsNone)
{
    std::vector<CaseResult> cases(1);
    EXPECT_TRUE(read_gtest_report("<?xml version=\"1.0\"?>\n<testsuites tests=\"0\" name=\"AllTests\">\n"
                                  "</testsuites>\n",
                                  &cases));
    EXPECT_TRUE(cases.empty());
}

} // namespace
