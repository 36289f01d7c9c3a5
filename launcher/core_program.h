// Starting the core program from a verified root and waiting for it.
#pragma once

#include "api/launcher_exit_codes.h"
#include "platform/platform.h"

// Failed waits for the core program in a row after which the launcher gives
// up with EXIT_NO_EXIT_CODE. A failed wait says nothing of the program, which
// may well run on, so one failure is no reason to let the pin go; but a wait
// that has failed this often in a row will not start to work, and trying on
// without end would only spin on one core.
static constexpr unsigned MAX_FAILED_WAITS = 8;

// Starts root\QuillardenCore.exe with the command line "<core path>" + ' ' +
// tail, the root as its current directory (the drive's root directory when
// the root is a bare drive), the launcher's environment less PYTHONPATH and
// PYTHONHOME and no inherited handle, waits for it without a time limit and
// returns its exit code once both of its handles are closed.
// EXIT_NO_DIRECTORY when the root is too long to name the core program or
// the command line cannot be allocated, EXIT_NOT_STARTED when the start
// fails or the root is too long for CreateProcessW to take (then without
// the call), EXIT_NO_EXIT_CODE when waiting keeps failing or the exit code
// cannot be read.
int run_core_program(const qd_wchar* root, const qd_wchar* tail);
