#include "tools/qd_release/sha256_file.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

bool sha256_file(const std::string& path, uint8_t digest[SHA256_BYTES], std::string* why)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ELOOP ? path + " is a symbolic link"
                              : "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = path + " is not a regular file";
        close(fd);
        return false;
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context != NULL && EVP_DigestInit_ex(context, EVP_sha256(), NULL) == 1;
    std::vector<uint8_t> buffer(1 << 16);
    while (ok) {
        ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        ok = EVP_DigestUpdate(context, buffer.data(), (size_t)got) == 1;
    }
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1 && length == SHA256_BYTES;
    if (!ok)
        *why = "cannot read " + path;
    EVP_MD_CTX_free(context);
    close(fd);
    return ok;
}
