// The POSIX layer's test-only fault switch (platform/posix/fault_switch.h) as
// every test reaches it. The Windows test build calls the Windows API itself
// and has no switch: it links fault_switch_stub.cpp instead, whose points are
// never reached and whose counters stay zero, so that the same sources build
// there. A case that needs the switch begins with SKIP_WITHOUT_FAULT_SWITCH(),
// which skips it there with the reason, and a check that reads the switch's
// counters is made only where FAULT_SWITCH_PRESENT.
#pragma once

#include <gtest/gtest.h>

#include "platform/posix/fault_switch.h"

#ifdef QD_FAULT_INJECTION
constexpr bool FAULT_SWITCH_PRESENT = true;
#else
constexpr bool FAULT_SWITCH_PRESENT = false;
#endif

#define SKIP_WITHOUT_FAULT_SWITCH()                                                          \
    do {                                                                                     \
        if (!FAULT_SWITCH_PRESENT)                                                           \
            GTEST_SKIP() << "the fault switch is part of the POSIX layer's test build only; " \
                            "this build calls the Windows API itself";                       \
    } while (0)
