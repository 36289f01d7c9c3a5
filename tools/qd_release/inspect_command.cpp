// qd-release inspect FILE: what a deliverable trusts and what it says it is.
#include <stdio.h>
#include <string.h>

#include "tools/qd_release/command_line.h"
#include "tools/qd_release/deliverable_key.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/output.h"
#include "tools/qd_release/pe_version.h"
#include "tools/qd_release/text.h"

const char INSPECT_HELP[] =
    "Usage: qd-release inspect [--json] FILE\n"
    "       qd-release inspect [--expect-key PUBKEY] [--require-release-key] FILE...\n"
    "Reads a deliverable (Quillarden.exe or qd_verify.dll, ELF or PE) and prints\n"
    "the public key compiled into it, its key id, whether it is a test-key build\n"
    "(one that trusts the test key, whose secret half is public: never ship it),\n"
    "and for a PE file the ProductName, FileDescription and FileVersion of its\n"
    "version resource. The key is read from the file's .qdkey section, where the\n"
    "loader maps it from; a file without one, or one whose record a reader could\n"
    "find elsewhere (a misaligned or overlapping section table, a second record),\n"
    "is refused. Several files are shown one after another; --json takes one.\n";

// The gates of --require-release-key and --expect-key (expected null when
// not given), once the file is shown: whether the file passes, with each
// failure told.
static bool passes_gates(const CommandLine& line, const uint8_t* expected, const std::string& path,
                         const DeliverableKey& key, bool tell)
{
    // Both gates are tested with no early return, so a test-key build that also has the wrong key
    // gets two refusals. With tell false the same verdict is reached and nothing is printed, which
    // lets the JSON branch ask for it first.
    bool passes = true;
    if (line.require_release_key && key.test_key) {
        passes = false;
        if (tell)
            refuse(path + " is a test-key build: it trusts the test key, whose secret half is "
                          "public; never ship it");
    }
    if (expected != NULL && memcmp(expected, key.public_key, ED25519_PUBLIC_KEY_BYTES) != 0) {
        passes = false;
        if (tell)
            refuse(path + " trusts " + describe_key(key) + ", not key id " + key_id(expected) +
                   ", the key expected (--expect-key)");
    }
    return passes;
}

// Shows one file and returns TOOL_OK only when it was read whole and passes the gates. A file that
// cannot be read prints no partial report: the three reads all finish before the first field is
// written.
static int inspect_file(const CommandLine& line, const uint8_t* expected, const std::string& path)
{
    ExecutableFile file;
    DeliverableKey key;
    VersionStrings version;
    Failure failure;
    // The chain stops at the first step that fails, so failure holds that step's message, and key
    // and version are complete only when ok is true.
    bool ok = open_executable(path, &file, &failure) && read_key_record(file, &key, &failure) &&
              read_version_strings(file, &version, &failure);
    // Whatever is still needed of file is taken before it is closed; nothing below touches it. The
    // close also runs after a failed open, so close_executable has to accept a file that
    // open_executable gave up on.
    std::string format = file.format_name;
    const bool pe = ok && file.format == ExecutableFormat::pe;
    close_executable(&file);
    if (!ok)
        return refuse_run(line.json, "inspect", path + ": " + failure.message,
                          {{"file", json_string(path)}});

    if (line.json) {
        std::vector<JsonField> fields = json_head("inspect");
        fields.push_back({"file", json_string(path)});
        fields.push_back({"format", json_string(format)});
        fields.push_back({"public_key", json_string(to_hex(key.public_key, sizeof key.public_key))});
        fields.push_back({"key_id", json_string(key_id(key.public_key))});
        fields.push_back({"test_key", json_bool(key.test_key)});
        fields.push_back({"key_flags", json_number(key.flags)});
        // The field is present in every object: null stands for a file without a version resource,
        // so a reader need not test for a missing name.
        fields.push_back(
            {"version_resource",
             version.present ? json_object({{"product_name", json_string(version.product_name)},
                                            {"file_description",
                                             json_string(version.file_description)},
                                            {"file_version", json_string(version.file_version)}})
                             : json_null()});
        // The verdict is needed inside the object, before the refusals are told. The gates
        // therefore run silently here and once more after printing, with the same arguments and so
        // the same result.
        fields.push_back({"ok", json_bool(passes_gates(line, expected, path, key, false))});
        print_json(json_object(fields));
        return passes_gates(line, expected, path, key, true) ? TOOL_OK : TOOL_REFUSED;
    }
    printf("file:            %s\n", path.c_str());
    printf("format:          %s\n", format.c_str());
    printf("public key:      %s\n", to_hex(key.public_key, sizeof key.public_key).c_str());
    printf("key id:          %s\n", key_id(key.public_key).c_str());
    printf("test-key build:  %s\n",
           key.test_key ? "YES: it trusts the test key, whose secret half is public; never ship it"
                        : "no");
    // A PE file without the resource is told so; for an ELF file its absence is normal and no line
    // is printed.
    if (version.present) {
        printf("ProductName:     %s\n", version.product_name.c_str());
        printf("FileDescription: %s\n", version.file_description.c_str());
        printf("FileVersion:     %s\n", version.file_version.c_str());
    } else if (pe) {
        printf("version:         no version resource\n");
    }
    return passes_gates(line, expected, path, key, true) ? TOOL_OK : TOOL_REFUSED;
}

int inspect_command(const CommandLine& line)
{
    if (line.operands.empty())
        return usage_error("inspect takes a FILE", INSPECT_HELP);
    // Each file prints an object of its own with a blank line between files, so several would not
    // make one JSON document.
    if (line.json && line.operands.size() != 1)
        return usage_error("inspect --json takes one FILE", INSPECT_HELP);
    // All names are checked before the first file is opened, so a usage error never follows half a
    // report.
    for (const std::string& path : line.operands) {
        if (path.empty())
            return usage_error("inspect takes FILE names, not an empty word", INSPECT_HELP);
    }
    // Filled only when --expect-key is given; otherwise it stays uninitialised, and the loop
    // passes NULL in its place to switch that gate off.
    uint8_t expected[ED25519_PUBLIC_KEY_BYTES];
    if (line.expect_key_given) {
        Failure failure;
        // Read once, ahead of the loop: a key that cannot be read ends the run before any file is
        // shown.
        if (!read_public_key(line.expect_key, expected, &failure))
            return fail(failure, INSPECT_HELP, line.json, "inspect");
    }
    // A refusal is remembered but does not end the loop. With three files of which the second
    // fails, all three are shown and the run still returns TOOL_REFUSED.
    int status = TOOL_OK;
    for (size_t i = 0; i < line.operands.size(); i++) {
        if (i > 0)
            printf("\n");
        if (inspect_file(line, line.expect_key_given ? expected : NULL, line.operands[i]) != TOOL_OK)
            status = TOOL_REFUSED;
    }
    return status;
}
