// How many descriptors (POSIX) or handles (Windows) the process holds: taken
// before and after a case to prove that nothing it opened stays open.
#pragma once

// -1 when the platform cannot tell.
long count_open_handles();

// Only the handles of files and directories (on POSIX every descriptor).
// Under Wine, threads that contend for the runtime's own locks leave
// semaphores behind, which count_open_handles sees; this count does not.
long count_open_file_handles();
