// A release made, signed and checked by the tool itself, for the tests of
// the commands that read releases.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_tree.h"
#include "tests/tools/executable_fixture.h"
#include "tests/tools/release_tool_runner.h"

// A release signed with a fresh key by the tool itself. Its launcher and
// library trust that key, or trusted_key when given.
class SignedRelease {
public:
    explicit SignedRelease(const std::string& trusted_key = "")
    {
        make_key_pair(keys / "vendor");
        files = release_files_trusting(trusted_key.empty() ? read_file(keys / "vendor.pub")
                                                           : trusted_key);
        write_release_files(release.path(), files);
        manifest_ok = run_tool({"manifest", dir()}).status == 0;
        sign();
    }
    void sign() { signed_ok = run_tool({"sign", dir(), key()}).status == 0; }
    std::string dir() const { return release.path().string(); }
    std::string key() const { return (keys / "vendor.key").string(); }
    std::string public_key() const { return (keys / "vendor.pub").string(); }
    ToolRun check() const { return run_tool({"check", dir(), public_key()}); }

    TempDir keys;
    TempDir release;
    std::vector<ReleaseFile> files;
    bool manifest_ok = false;
    bool signed_ok = false;
};
