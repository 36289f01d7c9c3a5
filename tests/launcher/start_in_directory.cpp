// A program that starts another with a given current directory by
// CreateProcessW and nothing more, so that a test can show what Wine makes of
// a current directory that Windows refuses (launcher_test.cpp). It links
// nothing of the system or of the tests: whatever the call does to it stays
// in this process.
//
//   start_in_directory PROGRAM DIRECTORY
//
// Exits with 10 when CreateProcessW refuses, 20 once the program it started
// has ended, 2 when the arguments are not these two.
#include <string.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);
    if (!CreateProcessW(argv[1], NULL, NULL, NULL, FALSE, 0, NULL, argv[2], &startup, &process))
        return 10;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    return 20;
}
