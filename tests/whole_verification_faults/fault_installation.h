// The installation that the fault programs verify over and over: the
// required entries and a few dozen files in nested directories, "_brannock"
// and "ravelwood" both present, some files empty and some taking several
// 64 KiB reads, so every layer call of a whole verification is made.
#pragma once

#include <string>

#include "tests/support/installation_builder.h"

inline std::string fault_file_contents(size_t bytes, unsigned seed)
{
    std::string out(bytes, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : out) {
        state = state * 1103515245u + 12345u;
        c = (char)(state >> 24);
    }
    return out;
}

inline void add_fault_files(TestInstallation& installation)
{
    static const char* const DIRECTORIES[] = {
        "_brannock/lib", "_brannock/lib/encodings", "_brannock/lib/site/pkg",
        "ravelwood", "ravelwood/charts/daily", "mql5/include"};
    unsigned seed = 1;
    for (const char* directory : DIRECTORIES) {
        for (int i = 0; i < 5; i++, seed++) {
            // Empty, small, exactly one read, one read and a byte, several reads.
            static const size_t SIZES[] = {0, 700, 65536, 65537, 200000};
            installation.files.push_back(
                {std::string(directory) + "/file" + std::to_string(i) + ".bin",
                 fault_file_contents(SIZES[i], seed)});
        }
    }
}

// Written and ready to verify.
struct FaultInstallation : TestInstallation {
    FaultInstallation()
    {
        add_fault_files(*this);
        write();
    }
};
