#include "tests/support/installation_builder.h"

#include <sodium.h>

#include <algorithm>

std::vector<ReleaseFile> standard_release_files()
{
    return {
        {"Quillarden.exe", "launcher"},
        {"QuillardenCore.exe", "core program"},
        {"qd_verify.dll", "verification library"},
        {"varnel.json", "{\"varnel\": 1}\n"},
        {"osterly.json", "{\"osterly\": 2}\n"},
        {"mql5/Ferrowick.ex5", "expert module"},
        {"_brannock/runtime.py", "print('runtime')\n"},
        {"_brannock/lib/helpers.py", "def helper(): pass\n"},
    };
}

void drop_file(std::vector<ReleaseFile>& files, const std::string& path)
{
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const ReleaseFile& f) { return f.path == path; }),
                files.end());
}

std::string nested_runtime_directory(int level)
{
    std::string path = "_brannock";
    for (int i = 0; i < level; i++)
        path += "/d";
    return path;
}

std::string sha256_hex(const std::string& bytes)
{
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, (const uint8_t*)bytes.data(), bytes.size());
    return encode_hex(digest, sizeof digest);
}

std::string manifest_line(const std::string& digest_hex, const std::string& path)
{
    return digest_hex + " " + path + "\n";
}

std::string manifest_for(const std::vector<ReleaseFile>& files)
{
    std::string manifest = "QUILLARDEN-NATIVE-MANIFEST-1\n";
    for (const ReleaseFile& file : files)
        manifest += manifest_line(sha256_hex(file.contents), file.path);
    return manifest;
}

std::string signature_of(const std::string& manifest, const Ed25519KeyPair& key)
{
    std::vector<uint8_t> signature = sign_message(key, manifest);
    return std::string(signature.begin(), signature.end());
}

void TestInstallation::write()
{
    for (const ReleaseFile& file : files)
        write_file(dir / file.path, file.contents);
    write_manifest(manifest_for(files));
}

void TestInstallation::write_manifest(const std::string& manifest)
{
    write_manifest(manifest, test_release_key_pair());
}

void TestInstallation::write_manifest(const std::string& manifest, const Ed25519KeyPair& key)
{
    write_release_files(manifest, signature_of(manifest, key));
}

void TestInstallation::write_release_files(const std::string& manifest,
                                           const std::string& signature)
{
    write_file(dir / "native-integrity.txt", manifest);
    write_file(dir / "native-integrity.sig", signature);
}
