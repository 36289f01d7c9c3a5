// The second SHA-256 bound: what hashing alone costs here. It opens each
// listed file, reads it in 64 KiB requests and feeds every block to one
// OpenSSL EVP SHA-256 context of its own, one file after the other in the
// list's (the manifest's) order, on one thread. Nothing else: no type test,
// no size query, no path rules, no lookups.
//
//   hash_loop LIST [--print]
//
// LIST holds the files' absolute paths, NUL-separated (make_installation.py's
// ROOT.files). --print writes each digest in hex, one line per file, so that
// bench/run can check once, outside the timing, that the loop hashed exactly
// the bytes the manifest lists.
//
// A regular file's read returns fewer bytes than asked only at its end, so
// the first short read ends a file: no zero-byte read follows it (a file
// that is a multiple of 64 KiB long still ends with one).
//
// Exit status 0 when every file was hashed, 1 when one could not be opened
// or read, 2 on a usage or set-up error.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "hash_list.h"

namespace {

const size_t READ_BYTES = 64 * 1024;

alignas(64) unsigned char buffer[READ_BYTES];

// 1 when the file was read to its end and its digest taken.
int hash_file(const char* path, const EVP_MD* sha256, unsigned char digest[SHA256_BYTES])
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    int ok = context != nullptr && EVP_DigestInit_ex(context, sha256, nullptr) == 1;
    while (ok) {
        ssize_t n = read(fd, buffer, READ_BYTES);
        if (n < 0) {
            ok = 0;
            break;
        }
        if (n > 0 && EVP_DigestUpdate(context, buffer, (size_t)n) != 1)
            ok = 0;
        if ((size_t)n < READ_BYTES)
            break;
    }
    unsigned int written = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest, &written) == 1 && written == SHA256_BYTES;
    EVP_MD_CTX_free(context);
    close(fd);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // One fetch of the implementation for the whole run.
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (sha256 == nullptr) {
        fprintf(stderr, "no SHA256 in this OpenSSL\n");
        return 2;
    }
    int status = hash_listed_files(argc, argv, [sha256](const char* path, unsigned char* digest) {
        return hash_file(path, sha256, digest);
    });
    EVP_MD_free(sha256);
    return status;
}
