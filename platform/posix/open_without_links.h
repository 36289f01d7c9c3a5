// Opening a path without following a symbolic link anywhere in it.
#pragma once

// A descriptor of path (UTF-8 with '/' separators; absolute, or relative to
// the current directory), opened with flags | O_NOFOLLOW | O_CLOEXEC, where
// no component was reached through a symbolic link: a link before the last
// component fails the open with ELOOP; a link as the last component is
// opened itself under O_PATH and fails with ELOOP otherwise. "." and ".."
// are taken as they stand. -1 with errno set on failure.
//
// openat2 with RESOLVE_NO_SYMLINKS does this in one call. Where the system
// has no openat2 (before Linux 5.6, or under a seccomp filter that answers
// ENOSYS or EPERM) the path is walked instead, one O_PATH | O_NOFOLLOW open
// per component from "/" or the current directory, each tested on its
// descriptor before the next is looked up in it.
int qd_open_without_links(const char* path, int flags);
