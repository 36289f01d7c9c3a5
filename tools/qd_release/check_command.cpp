// qd-release check DIR PUBKEY: the deliverables' verification of DIR, with
// the public key given here instead of the compiled-in one. The verification
// itself notes why it refused; this command only puts that into words.
#include <stdio.h>

#include "tools/qd_release/commands.h"
#include "tools/qd_release/deliverable_key.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/refusal_text.h"
#include "tools/qd_release/release_layout.h"
#include "tools/qd_release/tool_output.h"
#include "verify/verify.h"

static const char CHECK_HELP[] =
    "Usage: qd-release check DIR PUBKEY\n"
    "Verifies the installation in DIR with the launcher's own verification code,\n"
    "against PUBKEY (a .pub file or its 64 hexadecimal digits), and reads the key\n"
    "compiled into DIR's Quillarden.exe and qd_verify.dll: it refuses, naming the\n"
    "file, when either trusts another key (or is a test-key build), since the\n"
    "launcher would then refuse the release. Prints \"verified\", or tells on\n"
    "standard error which check failed first, as the verification noted it: the\n"
    "manifest line and its rule, the file whose digest differs, the unlisted file,\n"
    "the missing entry, with the check's name in brackets. The launcher and the\n"
    "library run the same checks and never say why.\n";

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
    qd_wchar wide_root[PATH_BUFFER_UNITS];
    if (!to_wide_path(root, wide_root))
        return refuse("the path " + quoted(root) + " is not valid UTF-8 or too long");

    Refusal refusal = {};
    PinnedRelease* record = verify_installation_with_key(wide_root, public_key, &refusal);
    const bool verified = record != NULL;
    if (verified)
        unpin_release(record);
    else
        refuse("not verified: " + refusal_words(refusal, root, public_key) + " [" +
               refusal_reason_name(refusal.reason) + "]");
    // The other half of what the launcher will do: the files hold what the
    // key signed, and the launcher and library must trust that key.
    const bool trusted = deliverables_trust_key(root, public_key);
    if (!verified || !trusted)
        return TOOL_REFUSED;
    printf("verified\n");
    return TOOL_OK;
}
