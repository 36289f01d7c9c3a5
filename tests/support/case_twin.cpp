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
    // Wine's own calls always find the existing name: the host makes the twin.
    std::string host_dir = host_path_of(dir);
    if (host_dir.empty()) {
        *why = "Wine gave no host name for " + dir.string();
        return false;
    }
    std::string host_path = host_dir + "/" + name;
    bool made = directory ? host_mkdir(host_path) : host_create_file(host_path, contents);
    if (!made)
        *why = "the host could not make " + host_path;
    return made;
#else
    (void)why;
    if (directory)
        std::filesystem::create_directory(dir / std::filesystem::u8path(name));
    else
        write_file(dir / std::filesystem::u8path(name), contents);
    return true;
#endif
}
