// qd-release's reading of a deliverable: the section table (ELF and PE), the
// key record where the loader maps it from, and a PE file's version resource,
// on a fuzzed file. Each input is written to one scratch file, made once per
// process, and read as inspect reads it. Beyond crashes and the sanitizers'
// findings, it aborts on a descriptor left open, on an accepted PE section
// whose bytes lie outside the file, and on a record accepted anywhere but at
// the one place in the input that holds the record's magic (found here by a
// plain search of the input, apart from the tool's own).
//
// fuzz/make_seeds.py writes the seed corpus: small ELF and PE files with and
// without a record, and the faults the reader refuses.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "tools/qd_release/deliverable_key.h"
#include "tools/qd_release/executable_file.h"
#include "tools/qd_release/pe_version.h"
#include "verify/release_public_key.h"

namespace {

std::string g_path;

void remove_scratch_file()
{
    unlink(g_path.c_str());
}

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "fuzz_executable_file: %s\n", what);
    abort();
}

// Every offset in the input where the record's magic begins.
size_t magic_count(const uint8_t* data, size_t size, size_t* first)
{
    size_t count = 0;
    for (size_t at = 0; at + RELEASE_KEY_MAGIC_BYTES <= size; at++) {
        if (memcmp(data + at, RELEASE_KEY_MAGIC, RELEASE_KEY_MAGIC_BYTES) == 0) {
            if (count == 0)
                *first = at;
            count++;
        }
    }
    return count;
}

// The lowest descriptor free now; a reading that leaves one open moves it.
int lowest_free_descriptor()
{
    int fd = dup(0);
    if (fd < 0)
        fail("cannot duplicate a descriptor");
    close(fd);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char name[] = "/tmp/qd-fuzz-executable-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        fail("cannot make the scratch file");
    close(fd);
    g_path = name;
    atexit(remove_scratch_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* out = fopen(g_path.c_str(), "wb");
    if (out == NULL || fwrite(data, 1, size, out) != size || fclose(out) != 0)
        fail("cannot write the scratch file");

    const int free_before = lowest_free_descriptor();
    ExecutableFile file;
    DeliverableKey key;
    VersionStrings version;
    Failure why;
    bool opened = open_executable(g_path, &file, &why);
    bool keyed = false;
    if (opened) {
        for (const ExecutableSection& section : file.sections) {
            if (file.format == ExecutableFormat::pe &&
                (section.file_offset > size || section.file_size > size - section.file_offset))
                fail("a PE section accepted with bytes outside the file");
        }
        const std::vector<const ExecutableSection*> found = sections_named(file, RELEASE_KEY_SECTION);
        keyed = read_key_record(file, &key, &why);
        if (keyed) {
            size_t first = 0;
            if (found.size() != 1 || magic_count(data, size, &first) != 1)
                fail("a record accepted beside another one");
            if (memcmp(key.public_key, data + first + offsetof(ReleaseKeyRecord, public_key),
                       sizeof key.public_key) != 0)
                fail("a key accepted from elsewhere than the one record");
        }
        if (file.format == ExecutableFormat::pe)
            read_version_strings(file, &version, &why);
    }
    close_executable(&file);
    if (lowest_free_descriptor() != free_before)
        fail("a descriptor left open");
    return 0;
}
