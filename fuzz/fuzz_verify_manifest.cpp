// The whole verification with a fuzzed manifest body. One scratch
// installation (the required entries, "_brannock" and "ravelwood" with files
// in them) is written once per process; each input becomes the manifest
// after the header, signed with the test key so that every input reaches the
// line rules, and is verified. Beyond crashes and the sanitizers' findings
// (libFuzzer's leak check runs per input), a descriptor left open aborts.
//
// fuzz/make_seeds.py writes the seed corpus against the same files.
#include <dirent.h>
#include <sanitizer/common_interface_defs.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <string>
#include <vector>

#include "tests/support/test_signing.h"
#include "verify/pinned_release.h"

namespace {

// Keep in step with INSTALLATION in fuzz/make_seeds.py.
const char* const INSTALLATION[][2] = {
    {"Quillarden.exe", "launcher"},
    {"QuillardenCore.exe", "core program"},
    {"qd_verify.dll", "verification library"},
    {"varnel.json", "{\"varnel\": 1}\n"},
    {"osterly.json", "{\"osterly\": 2}\n"},
    {"mql5/Ferrowick.ex5", "expert module"},
    {"_brannock/runtime.py", "print('runtime')\n"},
    {"_brannock/lib/helpers.py", "def helper(): pass\n"},
    {"ravelwood/settings.json", "{}\n"},
};

std::string g_root_utf8;
std::vector<qd_wchar> g_root; // UTF-16, terminated
Ed25519KeyPair g_key;

// The scratch tree is removed at a normal end, on the harness's own failures
// and on a sanitizer's report; a leak report (libFuzzer exits at once) leaves
// it behind in /tmp.
void remove_tree(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (struct dirent* entry = readdir(dir)) {
                if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                    remove_tree(path + "/" + entry->d_name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void remove_scratch_installation()
{
    remove_tree(g_root_utf8);
}

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "fuzz_verify_manifest: %s\n", what);
    remove_scratch_installation();
    abort();
}

void write_whole(const std::string& path, const void* bytes, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("cannot write a file of the scratch installation");
    const char* p = (const char*)bytes;
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0)
            fail("cannot write a file of the scratch installation");
        p += n;
        size -= (size_t)n;
    }
    close(fd);
}

void make_parents(const std::string& relative)
{
    for (size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', slash + 1))
        mkdir((g_root_utf8 + "/" + relative.substr(0, slash)).c_str(), 0755);
}

long open_descriptors()
{
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        fail("cannot list /proc/self/fd");
    long count = 0;
    while (readdir(dir) != nullptr)
        count++;
    closedir(dir);
    return count;
}

int verify_manifest_body(const uint8_t* body, size_t size)
{
    std::string manifest(MANIFEST_HEADER, MANIFEST_HEADER_BYTES);
    manifest.append((const char*)body, size);
    std::vector<uint8_t> signature = sign_message(g_key, manifest);
    write_whole(g_root_utf8 + "/native-integrity.txt", manifest.data(), manifest.size());
    write_whole(g_root_utf8 + "/native-integrity.sig", signature.data(), signature.size());

    long before = open_descriptors();
    PinnedRelease* record = verify_installation(g_root.data());
    int verified = record != nullptr;
    if (record != nullptr)
        unpin_release(record);
    if (open_descriptors() != before)
        fail("a descriptor of the verification stayed open");
    return verified;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char scratch[] = "/tmp/qd-fuzz-verify-XXXXXX";
    if (mkdtemp(scratch) == nullptr)
        fail("cannot make the scratch directory");
    g_root_utf8 = scratch;
    for (char c : g_root_utf8)
        g_root.push_back((qd_wchar)(unsigned char)c); // mkdtemp's names are ASCII
    g_root.push_back(0);
    atexit(remove_scratch_installation);
    __sanitizer_set_death_callback(remove_scratch_installation);

    std::string intact_body;
    for (const auto& file : INSTALLATION) {
        make_parents(file[0]);
        write_whole(g_root_utf8 + "/" + file[0], file[1], strlen(file[1]));
        uint8_t digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, (const uint8_t*)file[1], strlen(file[1]));
        intact_body += encode_hex(digest, sizeof digest) + " " + file[0] + "\n";
    }
    g_key = test_release_key_pair();

    // The intact body proves the scratch installation right, and loads the
    // hash provider once for the whole process before any descriptor count.
    if (!verify_manifest_body((const uint8_t*)intact_body.data(), intact_body.size()))
        fail("the intact scratch installation does not verify");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    verify_manifest_body(data, size);
    return 0;
}
