/*
 * Splits a tree's entries by the --exclude patterns and picks out the names that deserve a
 * warning. Patterns are checked one by one as they are collected, then applied together in a
 * single pass over the tree. The search for leftovers is a pass of its own that changes nothing in
 * the entries it is given, and each find can be turned into a sentence whose advice depends on
 * where in the tree it lies.
 */
#include "tools/qd_release/manifest_selection.h"

#include <set>

#include "tools/qd_release/release_layout.h"
#include "tools/qd_release/shell_pattern.h"
#include "tools/qd_release/text.h"

static const char PYCACHE[] = "__pycache__";

bool take_exclude_pattern(const std::string& pattern, std::vector<std::string>* patterns,
                          Failure* failure)
{
    if (pattern.empty() || pattern[0] == '/') {
        failure->message = pattern.empty() ? "--exclude takes a shell pattern, not an empty word"
                                           : "--exclude " + pattern +
                                                 ": the patterns match paths relative to DIR, "
                                                 "which never begin with '/'";
        return false;
    }
    patterns->push_back(pattern);
    return true;
}

std::vector<TreeEntry> leave_out_excluded(const std::vector<std::string>& patterns,
                                          std::vector<TreeEntry>* entries,
                                          std::vector<std::string>* unused)
{
    std::vector<TreeEntry> left_out;
    std::vector<TreeEntry> kept;
    std::vector<bool> used(patterns.size(), false);
    // Each directory comes before its contents: the last one left out is
    // the only one that can hold the entries that follow it.
    std::string left_out_directory;
    for (const TreeEntry& entry : *entries) {
        // What lies below a left out directory goes into neither list, so the directory alone
        // stands for its contents in the result.
        if (!left_out_directory.empty() && lies_below(entry.path, left_out_directory))
            continue;
        bool matched = false;
        for (size_t i = 0; i < patterns.size(); i++) {
            if (shell_pattern_matches(patterns[i], entry.path)) {
                used[i] = true;
                matched = true;
            }
        }
        if (!matched) {
            kept.push_back(entry);
            continue;
        }
        left_out.push_back(entry);
        if (entry.kind == EntryKind::directory)
            left_out_directory = entry.path;
    }
    // The caller's vector now holds the kept entries, still in the tree's order; unused below is
    // appended to, not cleared.
    entries->swap(kept);
    for (size_t i = 0; i < patterns.size(); i++) {
        if (!used[i])
            unused->push_back(patterns[i]);
    }
    return left_out;
}

bool in_scanned_directory(const std::string& path)
{
    const std::string first = first_segment(path);
    return equal_ascii_fold(first, runtime_dir_name()) || equal_ascii_fold(first, data_dir_name());
}

// The innermost __pycache__ directory on the way to path, or "".
static std::string pycache_of(const std::string& path)
{
    std::string found;
    // Only segments that end in '/' are compared, so a plain file named __pycache__ is no cache. A
    // later match overwrites an earlier one, which leaves the innermost. For "a/__pycache__/b.pyc"
    // the second segment runs from 2 to 13 and found becomes "a/__pycache__".
    for (size_t start = 0, slash; (slash = path.find('/', start)) != std::string::npos;
         start = slash + 1) {
        if (path.compare(start, slash - start, PYCACHE) == 0)
            found = path.substr(0, slash);
    }
    return found;
}

std::vector<LeftBehind> usually_left_behind(const std::vector<TreeEntry>& entries)
{
    std::vector<LeftBehind> found;
    std::vector<std::string> caches;
    std::set<std::string> cache_seen;
    bool other_bytecode = false;
    for (const TreeEntry& entry : entries) {
        if (entry.kind != EntryKind::file)
            continue;
        // Without a '/' rfind gives npos, and npos + 1 wraps to 0, so the name is the whole path.
        const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
        const std::string cache = pycache_of(entry.path);
        // The set lets each cache in once, however many files it holds; the vector keeps the order
        // in which they were met.
        if (!cache.empty() && cache_seen.insert(cache).second)
            caches.push_back(cache);
        if (cache.empty() && (ends_with(name, ".pyc") || ends_with(name, ".pyo")))
            other_bytecode = true;
        // The size test for swap files asks for at least one character between the first dot and
        // ".swp": ".a.swp" has 6 and counts, "..swp" has 5 and does not.
        if (name == ".DS_Store")
            found.push_back({entry.path, "a macOS Finder file"});
        else if (equal_ascii_fold(name, "Thumbs.db"))
            found.push_back({entry.path, "a Windows Explorer thumbnail cache"});
        else if (ends_with(name, "~"))
            found.push_back({entry.path, "an editor's backup"});
        else if (name.size() > 5 && name[0] == '.' && ends_with(name, ".swp"))
            found.push_back({entry.path, "a vim swap file"});
    }
    // This can be decided only after the loop, as a single .pyc outside a cache, even the last
    // entry, drops the warnings for all caches.
    if (!other_bytecode) {
        for (const std::string& cache : caches)
            found.push_back({cache, "Python's bytecode cache, in a tree that ships no other bytecode"});
    }
    return found;
}

std::string left_behind_words(const LeftBehind& left)
{
    // In a scanned directory --exclude would not help: the file would stay there unlisted, and the
    // verification refuses that.
    return quoted(left.path) + " is listed, but is usually left behind by accident (" + left.what +
           "): " +
           (in_scanned_directory(left.path) ? "remove it and run 'qd-release manifest' again"
                                            : "remove it, or leave it out with --exclude");
}
