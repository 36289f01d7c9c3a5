// The tool's own rules for names, beyond the verification's (which stay as
// they are, verify/manifest_path_rules.cpp): what Windows, and Wine, make of
// names that the path rules let pass. Under Wine the launcher refuses a
// release that breaks them, and on Windows another file, or a device, would
// be opened, so manifest refuses to make one. They are kept here and nowhere
// else.
#pragma once

#include <string>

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
