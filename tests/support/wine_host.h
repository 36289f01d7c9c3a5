// Which kind of Windows the Windows build of the tests is running on.
#pragma once

// True when the Windows build runs under Wine, which keeps share modes for
// files but pins no directory and reports no reparse point through a handle.
// False on the POSIX build.
bool running_under_wine();
