#include "tests/support/case_twin.h"

#include "tests/support/temp_tree.h"
#include "tests/support/wine_host.h"

bool make_case_twin(const std::filesystem::path& dir, const std::string& name, bool directory,
                    const std::string& contents, std::string* why)
{
#ifdef _WIN32
    if (!running_under_wine()) {
        *why = "a directory on Windows holds names that differ in case only when its case "
               "sensitivity is switched on, which these tests do not do";
        return false;
    }
    // Wine's own calls would find the existing name: the twin is made by the host.
    return directory ? make_host_directory(dir, name, why)
                     : make_host_file(dir, name, contents, why);
#else
    (void)why;
    if (directory)
        std::filesystem::create_directory(dir / std::filesystem::u8path(name));
    else
        write_file(dir / std::filesystem::u8path(name), contents);
    return true;
#endif
}
