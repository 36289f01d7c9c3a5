// Progress of long work (hashing a large tree: manifest, check) on standard
// error. On a terminal it is one line, rewritten in place; with --verbose it
// is shown also where standard error is no terminal, as lines of their own
// at every tenth of the work; --quiet shows none. Without --verbose only
// large work shows it: from PROGRESS_FROM_FILES files or PROGRESS_FROM_BYTES
// bytes on.
//
// manifest counts the files it has hashed; check counts the bytes the
// verification tells its observer it has read, against the sizes of the
// release files and of the files the manifest lists.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/qd_release/command_line.h"

static constexpr uint64_t PROGRESS_FROM_FILES = 1000;
static constexpr uint64_t PROGRESS_FROM_BYTES = 256ull << 20;

struct Progress {
    bool shown = false;
    bool terminal = false;
    std::string done_word; // "hashed", "read"
    std::string unit;      // "files", "bytes"
    uint64_t total = 0;
    uint64_t steps_shown = 0; // tenths (lines) or hundredths (terminal) of the work shown
};

// Starts the progress of work of total units (large: past the thresholds),
// and shows first_line when it is shown at all. Each later line says
// "<done_word> <done> of <total> <unit> (<percent>%)".
void progress_begin(Progress* progress, OutputLevel level, bool large,
                    const std::string& first_line, const std::string& done_word, uint64_t total,
                    const std::string& unit);
// Shows how far the work is, when that is a step further than shown.
void progress_update(Progress* progress, uint64_t done);
// Shows the last line; afterwards standard error is free for messages.
void progress_end(Progress* progress, uint64_t done);
