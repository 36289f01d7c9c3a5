#include "tests/support/scratch_record.h"

#include <stdlib.h>

ScratchRecord::ScratchRecord() : record_((PinnedRelease*)qd_calloc(1, sizeof(PinnedRelease)))
{
    if (record_ == nullptr)
        abort();
}

ScratchRecord::~ScratchRecord()
{
    release();
}

void ScratchRecord::add_entry(const std::string& utf8)
{
    add_entry(to_wide(utf8));
}

void ScratchRecord::add_entry(const WideString& wide)
{
    append_entry_path(record_, wide_dup(wide.c_str()));
}

bool ScratchRecord::keep(HANDLE file)
{
    if (file == INVALID_HANDLE_VALUE)
        return false;
    record_->handles[record_->handle_count++] = file;
    return true;
}

void ScratchRecord::release()
{
    if (record_ != nullptr)
        unpin_release(record_);
    record_ = nullptr;
}

static WideString pad(WideString path, qd_wchar separator, size_t units)
{
    while (path.size() < units) {
        path.push_back(separator);
        path.push_back('.');
    }
    return path;
}

WideString padded_root(const std::filesystem::path& dir, size_t units)
{
#ifdef _WIN32
    return pad(wide_path(dir), '\\', units);
#else
    return pad(wide_path(dir), '/', units);
#endif
}

WideString padded_relative(const std::string& relative, size_t units)
{
    return pad(to_wide(relative), '/', units);
}
