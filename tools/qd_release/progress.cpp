#include "tools/qd_release/progress.h"

#include <stdio.h>
#include <string.h>

#include <chrono>

#include "tools/qd_release/host.h"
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
    progress->terminal = host_is_terminal(2);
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
