// How many descriptors (POSIX) or handles (Windows) the process holds: taken
// before and after a case to prove that nothing it opened stays open.
#pragma once

// -1 when the platform cannot tell.
long count_open_handles();
