#include "tools/qd_release/progress.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>

#include "tools/qd_release/text.h"

static void show_line(const Progress& progress, uint64_t done, bool last)
{
    unsigned percent = progress.total == 0 ? 100 : (unsigned)(done * 100 / progress.total);
    fprintf(stderr, "%sqd-release: %s %s of %s %s (%u%%)%s", progress.terminal ? "\r" : "",
            progress.done_word.c_str(), number_text(done).c_str(),
            number_text(progress.total).c_str(), progress.unit.c_str(), percent,
            progress.terminal && !last ? "" : "\n");
    fflush(stderr);
}

void progress_begin(Progress* progress, OutputLevel level, bool large,
                    const std::string& first_line, const std::string& done_word, uint64_t total,
                    const std::string& unit)
{
    progress->terminal = isatty(STDERR_FILENO) != 0;
    progress->shown = level == OutputLevel::verbose ||
                      (level == OutputLevel::normal && large && progress->terminal);
    progress->done_word = done_word;
    progress->unit = unit;
    progress->total = total;
    progress->steps_shown = 0;
    if (!progress->shown)
        return;
    fprintf(stderr, "qd-release: %s\n", first_line.c_str());
    fflush(stderr);
}

void progress_update(Progress* progress, uint64_t done)
{
    if (!progress->shown || progress->total == 0)
        return;
    if (done > progress->total)
        done = progress->total;
    const uint64_t parts = progress->terminal ? 100 : 10;
    uint64_t step = done * parts / progress->total;
    if (step <= progress->steps_shown || step >= parts)
        return;
    progress->steps_shown = step;
    show_line(*progress, done, false);
}

void progress_end(Progress* progress, uint64_t done)
{
    if (!progress->shown)
        return;
    show_line(*progress, done, true);
    progress->shown = false;
}

// Bytes this process has read through read(2) and its kin, or false where
// the system does not tell.
static bool bytes_read(uint64_t* bytes)
{
    FILE* io = fopen("/proc/self/io", "re");
    if (io == NULL)
        return false;
    char line[128];
    bool found = false;
    while (!found && fgets(line, sizeof line, io) != NULL) {
        unsigned long long value = 0;
        if (sscanf(line, "rchar: %llu", &value) == 1) {
            *bytes = value;
            found = true;
        }
    }
    fclose(io);
    return found;
}

static void watch_reads(ReadWatch* watch)
{
    std::unique_lock<std::mutex> held(watch->lock);
    while (!watch->wake.wait_for(held, std::chrono::milliseconds(200),
                                 [watch] { return watch->stopping; })) {
        uint64_t now = 0;
        if (bytes_read(&now) && now >= watch->start_bytes)
            progress_update(watch->progress, now - watch->start_bytes);
    }
}

void read_watch_start(ReadWatch* watch, Progress* progress)
{
    watch->progress = progress;
    if (!progress->shown || !bytes_read(&watch->start_bytes))
        return;
    watch->thread = std::thread(watch_reads, watch);
    watch->thread_started = true;
}

void read_watch_stop(ReadWatch* watch)
{
    if (watch->thread.joinable()) {
        {
            std::lock_guard<std::mutex> held(watch->lock);
            watch->stopping = true;
        }
        watch->wake.notify_one();
        watch->thread.join();
    }
    if (watch->progress == nullptr)
        return;
    uint64_t now = 0;
    uint64_t done = watch->progress->total;
    if (watch->thread_started && bytes_read(&now) && now >= watch->start_bytes &&
        now - watch->start_bytes < done)
        done = now - watch->start_bytes;
    progress_end(watch->progress, done);
}
