// qd-release inspect FILE: what a deliverable trusts and what it says it is.
#include <stdio.h>

#include "tools/qd_release/commands.h"
#include "tools/qd_release/deliverable_key.h"
#include "tools/qd_release/hex_text.h"
#include "tools/qd_release/key_id.h"
#include "tools/qd_release/pe_version.h"
#include "tools/qd_release/tool_output.h"

static const char INSPECT_HELP[] =
    "Usage: qd-release inspect FILE\n"
    "Reads a deliverable (Quillarden.exe or qd_verify.dll, ELF or PE) and prints\n"
    "the public key compiled into it, its key id, whether it is a test-key build\n"
    "(one that trusts the test key, whose secret half is public: never ship it),\n"
    "and for a PE file the ProductName, FileDescription and FileVersion of its\n"
    "version resource. The key is read from the file's .qdkey section; a file\n"
    "without one is refused.\n";

int inspect_command(const Arguments& args)
{
    if (asks_for_help(args))
        return print_help(INSPECT_HELP);
    if (args.size() != 1 || args[0].empty())
        return usage_error("inspect takes one FILE", INSPECT_HELP);
    const std::string& path = args[0];

    ExecutableFile file;
    DeliverableKey key;
    VersionStrings version;
    std::string why;
    bool ok = open_executable(path, &file, &why) && read_key_record(file, &key, &why) &&
              read_version_strings(file, &version, &why);
    std::string format = file.format_words;
    close_executable(&file);
    if (!ok)
        return refuse(path + ": " + why);

    printf("file:            %s\n", path.c_str());
    printf("format:          %s\n", format.c_str());
    printf("public key:      %s\n", to_hex(key.public_key, sizeof key.public_key).c_str());
    printf("key id:          %s\n", key_id(key.public_key).c_str());
    printf("test-key build:  %s\n",
           key.test_key ? "YES: it trusts the test key, whose secret half is public; never ship it"
                        : "no");
    if (version.present) {
        printf("ProductName:     %s\n", version.product_name.c_str());
        printf("FileDescription: %s\n", version.file_description.c_str());
        printf("FileVersion:     %s\n", version.file_version.c_str());
    } else if (file.format == ExecutableFormat::pe) {
        printf("version:         no version resource\n");
    }
    return TOOL_OK;
}
