// What both hashing floors share (hash_loop.cpp on the host, bcrypt_loop.cpp
// under Wine): the list of files they hash (make_installation.py's
// ROOT.files: absolute paths, NUL-separated), their command line
// (LIST [--print]) and their digest lines.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>

static const unsigned SHA256_BYTES = 32;

// The whole list into text; false when it cannot be read.
inline bool read_hash_list(const char* path, std::string* text)
{
    FILE* f = fopen(path, "rb");
    if (f == nullptr)
        return false;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        text->append(chunk, n);
    bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

// Runs a floor: hash(path, digest) for each listed path, in the list's
// order, one after the other; with --print each digest in hex, one line per
// file. Exit status 0 when every file was hashed, 1 at the first that could
// not be, 2 on a usage error or an unreadable list.
template <typename Hash> int hash_listed_files(int argc, char** argv, Hash hash)
{
    int print = argc == 3 && strcmp(argv[2], "--print") == 0;
    if (argc != 2 && !print) {
        fprintf(stderr, "usage: %s LIST [--print]\n", argv[0]);
        return 2;
    }
    std::string list;
    if (!read_hash_list(argv[1], &list)) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    for (size_t at = 0; at < list.size(); at += strlen(list.c_str() + at) + 1) {
        unsigned char digest[SHA256_BYTES];
        if (!hash(list.c_str() + at, digest)) {
            fprintf(stderr, "cannot hash %s\n", list.c_str() + at);
            return 1;
        }
        if (print) {
            for (unsigned char byte : digest)
                printf("%02x", byte);
            printf("\n");
        }
    }
    return 0;
}
