#include "tools/qd_release/release_layout.h"

#include "tools/qd_release/text.h"
#include "verify/verify.h"

std::string manifest_file_name() { return utf8_of(MANIFEST_FILE_NAME); }
std::string signature_file_name() { return utf8_of(SIGNATURE_FILE_NAME); }
std::string runtime_dir_name() { return utf8_of(RUNTIME_DIR_NAME); }
std::string data_dir_name() { return utf8_of(DATA_DIR_NAME); }

std::vector<std::string> required_entries()
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < REQUIRED_ENTRY_COUNT; i++)
        names.push_back(utf8_of(REQUIRED_ENTRIES[i]));
    return names;
}
