// The floor of the Windows build: what hashing alone costs through the
// system's SHA-256 provider. Compiled with mingw-w64 by bench/run --wine and
// run under the same Wine as the verification. It opens each listed file
// with CreateFileW, reads it with ReadFile in 64 KiB requests and feeds every
// block to BCryptHashData, one hash object per file, one file after the other
// in the list's (the manifest's) order, on one thread. The algorithm provider
// is opened once for the whole run. Nothing else: no type test, no size
// query, no path rules, no lookups.
//
//   bcrypt_loop.exe LIST [--print]
//
// LIST holds the files' absolute paths, NUL-separated (make_installation.py's
// ROOT.files). A path that starts with '/' is a host path and is reached
// through Wine's drive Z:, which maps the host's root. --print writes each
// digest in hex, one line per file, so that the script can check once,
// outside the timing, that the loop hashed exactly the bytes the manifest
// lists.
//
// A disk file's read returns fewer bytes than asked only at its end, so the
// first short read ends a file, as in hash_loop.cpp.
//
// Exit status 0 when every file was hashed, 1 when one could not be opened
// or read, 2 on a usage or set-up error.
#include <windows.h>

#include <bcrypt.h>

#include "hash_list.h"

namespace {

const DWORD READ_BYTES = 64 * 1024;

alignas(64) unsigned char buffer[READ_BYTES];

// The Windows form of one listed path (ASCII, as the benchmark's are).
std::wstring windows_path(const char* path)
{
    std::wstring out = path[0] == '/' ? L"Z:" : L"";
    for (const char* c = path; *c != 0; c++)
        out += *c == '/' ? L'\\' : (wchar_t)(unsigned char)*c;
    return out;
}

// 1 when the file was read to its end and its digest taken.
int hash_file(const std::wstring& path, BCRYPT_ALG_HANDLE algorithm,
              unsigned char digest[SHA256_BYTES])
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BCRYPT_HASH_HANDLE hash = NULL;
    int ok = BCryptCreateHash(algorithm, &hash, NULL, 0, NULL, 0, 0) >= 0;
    while (ok) {
        DWORD read = 0;
        if (!ReadFile(file, buffer, READ_BYTES, &read, NULL)) {
            ok = 0;
            break;
        }
        if (read > 0 && BCryptHashData(hash, buffer, read, 0) < 0)
            ok = 0;
        if (read < READ_BYTES)
            break;
    }
    ok = ok && BCryptFinishHash(hash, digest, SHA256_BYTES, 0) >= 0;
    if (hash != NULL)
        BCryptDestroyHash(hash);
    CloseHandle(file);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    BCRYPT_ALG_HANDLE algorithm = NULL;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, NULL, 0) < 0) {
        fprintf(stderr, "no SHA256 provider\n");
        return 2;
    }
    int status = hash_listed_files(argc, argv, [algorithm](const char* path, unsigned char* digest) {
        return hash_file(windows_path(path), algorithm, digest);
    });
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return status;
}
