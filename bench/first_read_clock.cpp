// Preloaded into the launcher by time_to_first_read.py: takes the
// CLOCK_MONOTONIC time of the process's first read(2) through the C
// library, which in Quillarden.exe is the read of native-integrity.txt (the
// loader reads the libraries through calls of its own), and writes it, with
// the name of the file read, to the descriptor that QD_FIRST_READ_FD names.
// The time is taken before anything else happens in the call.
//
// Built by bench/run as a shared library; used for nothing but timing.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

int reported = 0;

void report(const struct timespec& at, int fd)
{
    const char* out = getenv("QD_FIRST_READ_FD");
    if (out == nullptr)
        return;
    char link[64];
    char name[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, name, sizeof name - 1);
    name[length < 0 ? 0 : length] = 0;
    char line[4200];
    int size = snprintf(line, sizeof line, "%lld%09ld %s\n", (long long)at.tv_sec, at.tv_nsec, name);
    if (size > 0 && (size_t)size < sizeof line && write(atoi(out), line, (size_t)size) < 0)
        return;
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t bytes)
{
    struct timespec at;
    int first = !reported;
    if (first) {
        clock_gettime(CLOCK_MONOTONIC, &at);
        reported = 1;
    }
    typedef ssize_t (*Read)(int, void*, size_t);
    static Read next = nullptr;
    if (next == nullptr)
        next = (Read)dlsym(RTLD_NEXT, "read");
    if (first)
        report(at, fd);
    return next == nullptr ? -1 : next(fd, buffer, bytes);
}
