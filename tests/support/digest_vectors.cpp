#include "tests/support/digest_vectors.h"

#include <stdlib.h>

#include <algorithm>

#include "tests/support/test_signing.h"

std::string pattern_bytes(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; i++)
        bytes[i] = (char)((i * 31 + 7) & 0xFF);
    return bytes;
}

Digest digest_from_hex(const char* hex)
{
    std::vector<uint8_t> bytes = decode_hex(hex);
    Digest digest{};
    if (bytes.size() != digest.size())
        abort();
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}

const char* const SHA256_EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

const PatternDigest PATTERN_DIGESTS[5] = {
    {1, "ca358758f6d27e6cf45272937977a748fd88391db679ceda7dc7bf1f005ee879"},
    {65535, "91d0a03af0efeeb5568bbdcf2bd7fe1c9d932c4d22db3643c7586c1bd1afbeb1"},
    {65536, "ef4636928161808e87035fa51983821677527ccd9661991c5d0126a778b2268a"},
    {65537, "74f3260f4a9adaf7271c910ba2d111dbae7a176afb487e1b7f655897eadf1093"},
    {200000, "8f9d1bf454d63cd9fc6edbe8f3f2331cc1f9b195c7ec90533717bf243ae966c7"},
};
