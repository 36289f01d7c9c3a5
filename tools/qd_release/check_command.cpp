// qd-release check DIR PUBKEY: the deliverables' verification of DIR, with
// the public key given here instead of the compiled-in one.
#include <stdio.h>
#include <unistd.h>

#include <filesystem>

#include "tools/qd_release/check_diagnosis.h"
#include "tools/qd_release/commands.h"
#include "tools/qd_release/deliverable_key.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/tool_output.h"
#include "tools/qd_release/utf8_to_utf16.h"
#include "verify/verify.h"

static const char CHECK_HELP[] =
    "Usage: qd-release check DIR PUBKEY\n"
    "Verifies the installation in DIR with the launcher's own verification code,\n"
    "against PUBKEY (a .pub file or its 64 hexadecimal digits) instead of the key\n"
    "compiled into the deliverables. Prints \"verified\", or tells on standard\n"
    "error which check failed first: the manifest line and its rule, the file\n"
    "whose digest differs, the unlisted file, the missing entry. That explanation\n"
    "comes from this tool; the launcher and the library never say why.\n";

// The root as the verification takes it: absolute, no trailing separator.
static std::string absolute_root(const std::string& directory)
{
    std::filesystem::path path(directory);
    if (path.is_relative()) {
        char here[4096];
        if (getcwd(here, sizeof here) == NULL)
            return "";
        path = std::filesystem::path(here) / path;
    }
    std::string root = path.lexically_normal().string();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

int check_command(const Arguments& args)
{
    if (asks_for_help(args))
        return print_help(CHECK_HELP);
    if (args.size() != 2 || args[0].empty())
        return usage_error("check takes DIR and PUBKEY", CHECK_HELP);

    uint8_t public_key[PUBLIC_KEY_BYTES];
    std::string why;
    if (!read_public_key(args[1], public_key, &why))
        return usage_error(why, CHECK_HELP);
    std::string root = absolute_root(args[0]);
    if (root.empty() || root == "/")
        return refuse("cannot verify " + args[0] + " as an installation directory");
    Utf16 wide_root;
    if (!utf8_to_utf16(root, &wide_root))
        return refuse("the path " + root + " is not valid UTF-8");

    if (!deliverables_trust_key(root, public_key))
        return TOOL_REFUSED;
    PinnedRelease* record = verify_installation_with_key(wide_root.c_str(), public_key);
    if (record != NULL) {
        unpin_release(record);
        printf("verified\n");
        return TOOL_OK;
    }
    return refuse("not verified: " + diagnose_refusal(root, public_key));
}
