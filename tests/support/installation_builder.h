// Signed test installations: the required entries and a small "_brannock",
// their manifest in the exact format and its signature by the test key. A
// test edits the description, writes it, then tampers with what it wrote.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_tree.h"
#include "tests/support/test_signing.h"

struct ReleaseFile {
    std::string path; // relative, '/' between segments, UTF-8
    std::string contents;
};

// The required entries, two files in "_brannock" (one nested) and nothing else.
std::vector<ReleaseFile> standard_release_files();
// Removes the file of that path from the description.
void drop_file(std::vector<ReleaseFile>& files, const std::string& path);
// "_brannock/d/d/...": the path of a directory at that level below "_brannock".
std::string nested_runtime_directory(int level);

std::string sha256_hex(const std::string& bytes);
std::string manifest_line(const std::string& digest_hex, const std::string& path);
// The header, then one line per file in the given order.
std::string manifest_for(const std::vector<ReleaseFile>& files);
std::string signature_of(const std::string& manifest, const Ed25519KeyPair& key);

class TestInstallation {
public:
    TestInstallation() : files(standard_release_files()) {}

    std::vector<ReleaseFile> files;

    // Writes every file, the manifest of files and its signature by the test key.
    void write();
    // Replaces the manifest, signed by key (the test key by default).
    void write_manifest(const std::string& manifest);
    void write_manifest(const std::string& manifest, const Ed25519KeyPair& key);
    // Replaces both release files with exactly these bytes.
    void write_release_files(const std::string& manifest, const std::string& signature);

    WideString root() const { return dir.root(); }
    std::filesystem::path operator/(const std::string& relative) const { return dir / relative; }
    const TempDir& directory() const { return dir; }

private:
    TempDir dir;
};
