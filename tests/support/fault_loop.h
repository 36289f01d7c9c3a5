// The one loop that drives a fault point of the POSIX layer, in the manner of
// SQLite's fault simulation: the 1st, 2nd, ... call of the point fails, until
// a run in which the armed call is never reached. A transient fault fails that
// call only; a persistent one fails every call of the point from it on, as a
// resource that has run out stays out.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fault_switch.h"

enum FaultPersistence { FAULT_TRANSIENT, FAULT_PERSISTENT };

inline const char* fault_persistence_name(FaultPersistence persistence)
{
    return persistence == FAULT_TRANSIENT ? "transient" : "persistent";
}

// Far more calls than any operation of the tests makes of one point: a run
// that still fires beyond it means the count never ends.
static const unsigned MAX_FAULTED_CALLS = 100000;

// Runs run() with the point armed at its nth call, nth = 1, 2, ..., and hands
// every outcome to check(outcome, nth, fired); the last run is the first in
// which the armed call was not reached (fired false). prepare() runs before
// each run with nothing armed, for what the run needs but must not be failed
// itself. Returns the number of faulted runs. Stops early once a check has
// failed fatally.
template <typename Prepare, typename Run, typename Check>
unsigned drive_fault_point(QdFaultPoint point, FaultPersistence persistence, Prepare prepare,
                           Run run, Check check)
{
    for (unsigned nth = 1;; nth++) {
        if (nth > MAX_FAULTED_CALLS) {
            ADD_FAILURE() << "fault point " << point << " still fires at call " << nth;
            return nth - 1;
        }
        qd_fault_reset();
        prepare();
        if (persistence == FAULT_TRANSIENT)
            qd_fault_arm(point, nth);
        else
            qd_fault_arm_from(point, nth);
        auto outcome = run();
        const bool fired = qd_fault_fired() != 0;
        qd_fault_reset();
        {
            SCOPED_TRACE(std::string(fault_persistence_name(persistence)) + " fault at call " +
                         std::to_string(nth) + (fired ? "" : " (not reached)"));
            check(outcome, nth, fired);
        }
        if (!fired || ::testing::Test::HasFatalFailure())
            return fired ? nth : nth - 1;
    }
}

template <typename Run, typename Check>
unsigned drive_fault_point(QdFaultPoint point, FaultPersistence persistence, Run run, Check check)
{
    return drive_fault_point(point, persistence, [] {}, run, check);
}
