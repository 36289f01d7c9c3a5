@echo off
rem The Quillarden tests on this machine: every test program of the kit, one
rem after the other, then the tally (programs\run-tests.exe). Skipped cases
rem are listed with their reasons; the last line is "N passed, N failed", and
rem the exit status is 0 only when nothing failed.
"%~dp0programs\run-tests.exe"
exit /b %errorlevel%
