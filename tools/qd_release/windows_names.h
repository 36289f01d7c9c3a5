// The tool's own rules for names, beyond the verification's (which stay as
// they are, verify/manifest_path_rules.cpp): what Windows, and Wine, make of
// names that the path rules let pass. Under Wine the launcher refuses a
// release that breaks them, and on Windows another file, or a device, would
// be opened, so manifest refuses to make one and check fails one. They are
// kept here, in one wording for both, and nowhere else.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

// A name that Windows makes its own.
struct WindowsNameProblem {
    const char* code; // "WINDOWS_DEVICE_NAME" or "SAME_NAME_ON_WINDOWS"
    std::string path;
    uint32_t line;       // of the manifest; 0 for a tree not listed yet
    std::string message; // naming the path, its line and the name it clashes with
};

// The names taken so far: each case key with the first path (and line) that has it.
typedef std::map<std::string, std::pair<std::string, uint32_t>> WindowsNamesSeen;

// Adds to problems what Windows makes of path (UTF-8, '/'), listed at line
// (0 for none), beside the names seen before it, and takes its name. false
// when it cannot be compared as Windows compares names (windows_case_key).
bool add_windows_name_problems(const std::string& path, uint32_t line, WindowsNamesSeen* seen,
                               std::vector<WindowsNameProblem>* problems);

// The form under which Windows takes two paths for one name. NTFS compares
// names through its upcase table ($UpCase, written when the volume is
// formatted, and Wine's own table of the same kind): every UTF-16 code unit
// is mapped to its upper-case unit, one unit for one, and the results are
// compared unit by unit. Here each unit of the BMP is mapped by Unicode's
// simple upper-case mapping (towupper in the C.UTF-8 locale), which is what
// those tables are made from; surrogates, and so every character beyond the
// BMP, stay as they are, as in the tables. The tables are frozen at the
// Unicode version of the Windows that formatted the volume, so where the
// host's Unicode data is newer a few recently added letters may be folded
// here that an older volume tells apart: such names are refused too, the
// safe side. false when the path is not valid UTF-8 or no UTF-8 locale can
// be had (the caller refuses).
bool windows_case_key(const std::string& path, std::string* key);

// The first segment of path (UTF-8, '/' between segments) that Windows
// opens as a device, or "" for none: a segment whose base name (up to its
// first '.') is CON, PRN, AUX, NUL, COM0-9, LPT0-9 (or COM and LPT with a
// superscript 1, 2 or 3), CONIN$ or CONOUT$ once the blanks at its end are
// cut off, in any ASCII letter case. The path rules already refuse the plain
// names; what only this rule refuses is a reserved name followed by blanks
// before its extension ("nul .txt", "COM1 .log"), which Windows cuts off,
// and the console names CONIN$ and CONOUT$.
std::string windows_device_segment(const std::string& path);
