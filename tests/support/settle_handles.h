// Handles that the runtime opens once, on first use, and keeps (GoogleTest's
// per-thread trace, the thread library's first thread, Wine's first use of a
// scratch tree): opened here
// before a test takes its first count, so the counts before and after a case
// compare only what the case itself opened.
#pragma once

void settle_open_handles();
