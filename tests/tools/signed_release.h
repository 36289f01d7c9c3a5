// A release made, signed and checked by the tool itself, for the tests of
// the commands that read releases.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_tree.h"
#include "tests/tools/executable_fixture.h"
#include "tests/tools/release_tool_runner.h"

// A release signed with a fresh key by the tool itself. Its launcher and
// library trust that key, or trusted_key when given (then signed with
// --allow-other-key).
class SignedRelease {
public:
    explicit SignedRelease(const std::string& trusted_key = "") : other_key(!trusted_key.empty())
    {
        make_key_pair(keys / "vendor");
        files = release_files_trusting(trusted_key.empty() ? read_file(keys / "vendor.pub")
                                                           : trusted_key);
        write_release_files(release.path(), files);
        manifest_ok = run_tool({"manifest", dir()}).status == 0;
        sign();
    }
    void sign()
    {
        std::vector<std::string> args = {"sign", dir(), key()};
        if (other_key)
            args.insert(args.begin() + 1, "--allow-other-key");
        signed_ok = run_tool(args).status == 0;
    }
    // A manifest written by hand, which the tool refuses to sign.
    void sign_as_written() { sign_as_it_stands(release.path(), keys / "vendor.key"); }
    std::string dir() const { return release.path().string(); }
    std::string key() const { return (keys / "vendor.key").string(); }
    std::string public_key() const { return (keys / "vendor.pub").string(); }
    ToolRun check() const { return run_tool({"check", dir(), public_key()}); }

    TempDir keys;
    TempDir release;
    std::vector<ReleaseFile> files;
    bool other_key;
    bool manifest_ok = false;
    bool signed_ok = false;
};
