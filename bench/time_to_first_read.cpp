// Process start to the first manifest read of Quillarden.exe, without perf.
//
//   time_to_first_read CLOCK.so LAUNCHER RUNS
//
// Starts LAUNCHER --verify-only RUNS times, each from a fresh child of this
// small process that takes CLOCK_MONOTONIC, writes it to a pipe and calls
// execve at once; the launcher runs with CLOCK.so (first_read_clock.cpp)
// preloaded, which writes the time of its first read(2) and the name of the
// file read to the same pipe. Prints one line a start: the nanoseconds from
// the execve to that read and the file, or "-" when no read was seen
// (startup_report.py sums them up). The span holds the child's one write and
// the loading of the small preloaded library, a few microseconds each.
//
// Built by bench/run; used for nothing but timing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

long long now_ns()
{
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return (long long)at.tv_sec * 1000000000LL + at.tv_nsec;
}

// Nanoseconds from the execve to the first read, or -1; name gets the file.
long long one_start(const char* clock, const char* launcher, std::string* name)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return -1;
    char fd_text[16];
    snprintf(fd_text, sizeof fd_text, "%d", pipe_fds[1]);
    std::string preload = std::string("LD_PRELOAD=") + clock;
    std::string out = std::string("QD_FIRST_READ_FD=") + fd_text;
    char* env[] = {&preload[0], &out[0], nullptr};
    char verify_only[] = "--verify-only";
    char* argv[] = {(char*)launcher, verify_only, nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        char line[32];
        int size = snprintf(line, sizeof line, "%lld exec\n", now_ns());
        if (write(pipe_fds[1], line, (size_t)size) == size)
            execve(launcher, argv, env);
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, (size_t)n);
    close(pipe_fds[0]);
    if (pid < 0)
        return -1;
    waitpid(pid, nullptr, 0);
    size_t first_end = text.find('\n');
    if (first_end == std::string::npos || first_end + 1 >= text.size())
        return -1;
    long long start = atoll(text.c_str());
    const char* second = text.c_str() + first_end + 1;
    long long read_at = atoll(second);
    const char* space = strchr(second, ' ');
    const char* end = strchr(second, '\n');
    if (space != nullptr && end != nullptr && space < end)
        name->assign(space + 1, end);
    return read_at - start;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s CLOCK.so LAUNCHER RUNS\n", argv[0]);
        return 2;
    }
    int runs = atoi(argv[3]);
    for (int i = 0; i < runs; i++) {
        std::string name;
        long long span = one_start(argv[1], argv[2], &name);
        if (span >= 0)
            printf("%lld %s\n", span, name.c_str());
        else
            printf("-\n");
    }
    return 0;
}
