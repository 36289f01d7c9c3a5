#include "tests/support/temp_tree.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

WideString to_wide(const std::string& utf8)
{
    WideString out;
    size_t i = 0;
    while (i < utf8.size()) {
        uint32_t c = (uint8_t)utf8[i];
        size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        c = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k <= extra && i + k < utf8.size(); k++)
            c = (c << 6) | ((uint8_t)utf8[i + k] & 0x3F);
        i += extra + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back((qd_wchar)(0xD800 + (c >> 10)));
            out.push_back((qd_wchar)(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back((qd_wchar)c);
        }
    }
    return out;
}

std::string from_wide(const qd_wchar* wide)
{
    std::string out;
    for (size_t i = 0; wide[i] != 0; i++) {
        uint32_t c = (uint16_t)wide[i];
        if (c >= 0xD800 && c < 0xDC00 && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + ((uint16_t)wide[i + 1] - 0xDC00);
            i++;
        }
        if (c < 0x80) {
            out.push_back((char)c);
        } else if (c < 0x800) {
            out.push_back((char)(0xC0 | (c >> 6)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back((char)(0xE0 | (c >> 12)));
            out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        } else {
            out.push_back((char)(0xF0 | (c >> 18)));
            out.push_back((char)(0x80 | ((c >> 12) & 0x3F)));
            out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

WideString wide_path(const fs::path& path)
{
#ifdef _WIN32
    std::wstring native = fs::path(path).make_preferred().wstring();
    return WideString(native.begin(), native.end());
#else
    return to_wide(path.string());
#endif
}

size_t ancestor_count(const fs::path& path)
{
    size_t count = 0;
    for (fs::path above = path; above != above.root_path(); above = above.parent_path())
        count++;
    return count;
}

fs::path path_of_units(const fs::path& base, size_t units)
{
    fs::path path = base;
    size_t have = wide_path(base).size();
    while (have < units) {
        size_t remaining = units - have;
        size_t part = remaining - 1 < 200 ? remaining - 1 : 200;
        // A separator alone cannot fill a last unit.
        if (remaining - 1 - part == 1)
            part--;
        path /= std::string(part, 'r');
        have += 1 + part;
    }
    return path;
}

TempDir::TempDir()
{
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    fs::path base = fs::temp_directory_path();
    for (;;) {
        char name[64];
        snprintf(name, sizeof name, "qd-test-%08x-%u", (unsigned)random(), counter++);
        std::error_code error;
        if (fs::create_directory(base / name, error)) {
            path_ = fs::canonical(base / name);
            return;
        }
        // false without an error only when the name is taken: the next one
        // is tried. Any other failure would fail every name alike.
        if (error) {
            fprintf(stderr, "cannot make a scratch directory in %s: %s\n", base.string().c_str(),
                    error.message().c_str());
            abort();
        }
    }
}

TempDir::~TempDir()
{
    std::error_code error;
    fs::remove_all(path_, error);
}

WideString TempDir::root() const
{
    return wide_path(path_);
}

fs::path TempDir::operator/(const std::string& relative) const
{
    return path_ / fs::u8path(relative);
}

void write_file(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

static bool make_symlink(const fs::path& target, const fs::path& link, bool directory,
                         std::string* why)
{
    std::error_code error;
    if (directory)
        fs::create_directory_symlink(target, link, error);
    else
        fs::create_symlink(target, link, error);
    if (error) {
        if (why != nullptr)
            *why = "cannot make a symbolic link here: " + error.message();
        return false;
    }
    return true;
}

bool make_file_symlink(const fs::path& target, const fs::path& link, std::string* why)
{
    return make_symlink(target, link, false, why);
}

bool make_directory_symlink(const fs::path& target, const fs::path& link, std::string* why)
{
    return make_symlink(target, link, true, why);
}

bool try_delete(const fs::path& path)
{
    std::error_code error;
    return fs::remove(path, error) && !error;
}

bool try_rename(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::rename(from, to, error);
    return !error;
}

bool try_overwrite(const fs::path& path)
{
#ifdef _WIN32
    HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, "x", 1, &written, NULL);
    CloseHandle(file);
    return ok && written == 1;
#else
    FILE* file = fopen(path.c_str(), "ab");
    if (file == nullptr)
        return false;
    bool ok = fputc('x', file) != EOF;
    return fclose(file) == 0 && ok;
#endif
}

bool running_on_windows()
{
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}
