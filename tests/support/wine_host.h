// Which kind of Windows the Windows build of the tests is running on.
#pragma once

// True when the Windows build runs under Wine, which keeps the share modes of
// files and of directories opened with data access (a handle with attribute
// access only takes no part in share checks, there as on Windows) but reports
// no reparse point through a handle. False on the POSIX build.
bool running_under_wine();
