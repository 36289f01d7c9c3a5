// The ways the POSIX layer opens a path without following a link: openat2,
// and the walk it falls back on where the system has no openat2, chosen
// through the fault switch. The Windows build has the system's one way.
#pragma once

#include <vector>

#include "tests/support/fault_switch.h"

struct PathOpening {
    const char* name;
    int walk; // 1: as if the system had no openat2
};

inline std::vector<PathOpening> path_openings()
{
    if (FAULT_SWITCH_PRESENT)
        return {{"openat2", 0}, {"walk without openat2", 1}};
    return {{"the system's", 0}};
}

// The layer opens paths the given way while the object lives.
class PathOpeningScope {
public:
    explicit PathOpeningScope(const PathOpening& opening) { set(opening.walk); }
    ~PathOpeningScope() { set(0); }
    PathOpeningScope(const PathOpeningScope&) = delete;
    PathOpeningScope& operator=(const PathOpeningScope&) = delete;

private:
    static void set(int walk)
    {
        qd_fault_set_openat2_missing(walk);
    }
};
