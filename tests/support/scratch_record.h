// A PinnedRelease for tests, made as the driver makes one (zero-filled) and
// released with unpin_release when the object dies.
#pragma once

#include <string>

#include "tests/support/temp_tree.h"
#include "verify/verify_internal.h"

class ScratchRecord {
public:
    ScratchRecord();
    ~ScratchRecord();
    ScratchRecord(const ScratchRecord&) = delete;
    ScratchRecord& operator=(const ScratchRecord&) = delete;

    PinnedRelease* get() const { return record_; }
    PinnedRelease* operator->() const { return record_; }

    // Records an entry path (UTF-8 here, UTF-16 in the record).
    void add_entry(const std::string& utf8);
    void add_entry(const WideString& wide);
    // Appends a handle that open_anchored returned, as the driver does; an
    // invalid handle is not kept. Returns whether it was kept.
    bool keep(HANDLE file);
    // unpin_release now rather than at the end of the scope.
    void release();

private:
    PinnedRelease* record_;
};

// The path of dir as a root string of at least units UTF-16 units: dir
// followed by "." segments, which lengthen the string the system handles
// without lengthening the path the file system walks. Length bounds can so be
// tested where no real path of that length could be made (PATH_MAX, or Wine
// keeping its files under a longer Unix path than the Windows one).
WideString padded_root(const std::filesystem::path& dir, size_t units);
// The same padding for a path relative to the root, with '/' as manifest
// paths have it: relative, then "/." segments.
WideString padded_relative(const std::string& relative, size_t units);
