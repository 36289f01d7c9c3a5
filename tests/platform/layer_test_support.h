// Small helpers the platform tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/temp_tree.h"

// path joined under the directory, in the UTF-16 form the calls take.
inline WideString wide_under(const TempDir& dir, const std::string& relative)
{
    return wide_path(dir / relative);
}

inline HANDLE open_for_reading(const WideString& path, DWORD flags)
{
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, flags,
                       NULL);
}

inline HANDLE open_directory(const WideString& path)
{
    return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

// The attributes GetFileInformationByHandleEx reports (FileBasicInfo, the
// class the verification asks), or INVALID_FILE_ATTRIBUTES; a failure of the
// test when GetFileInformationByHandle or FileAttributeTagInfo report others.
inline DWORD handle_attributes(HANDLE handle)
{
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return INVALID_FILE_ATTRIBUTES;
    BY_HANDLE_FILE_INFORMATION info;
    EXPECT_TRUE(GetFileInformationByHandle(handle, &info));
    EXPECT_EQ(basic.FileAttributes, info.dwFileAttributes);
    FILE_ATTRIBUTE_TAG_INFO tagged;
    EXPECT_TRUE(GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tagged, sizeof tagged));
    EXPECT_EQ(basic.FileAttributes, tagged.FileAttributes);
    return basic.FileAttributes;
}

const DWORD KIND_BITS = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
