// qd-release verify-message (--pubkey PUBKEY | --deliverable FILE) MESSAGE
// SIGNATURE: the counterpart of sign-message. It answers with the library's
// own rule (api/signature_rule.h), so that a permit or ticket it accepts is
// one that qd_verify.dll of that key accepts.
#include <stdio.h>
#include <string.h>

#include "api/exports.h"
#include "api/signature_rule.h"
#include "tools/qd_release/command_line.h"
#include "tools/qd_release/deliverable_key.h"
#include "tools/qd_release/file_io.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/output.h"
#include "tools/qd_release/release_layout.h"
#include "tools/qd_release/text.h"

const std::string VERIFY_MESSAGE_HELP =
    "Usage: qd-release verify-message (--pubkey PUBKEY | --deliverable FILE) MESSAGE SIGNATURE\n"
    "Checks SIGNATURE, a file holding the 64-byte signature that 'qd-release\n"
    "sign-message' writes, over the bytes of the file MESSAGE, by the rule of the\n"
    "library's three checks (qd_verify_signature, verify_execution_permit,\n"
    "verify_order_ticket): pure Ed25519 over the message exactly as given, which\n"
    "may be empty and holds at most " + number_text(MAX_SIGNED_MESSAGE_BYTES) +
    " bytes, and a signature of exactly 64\n"
    "bytes. Exit status 0 when the signature holds, 1 when it does not (or a file\n"
    "cannot be read). The key is --pubkey's or --deliverable's.\n";

// Beyond its 64 bytes a signature file is only read far enough to say how
// long it is.
static constexpr size_t MAX_SIGNATURE_FILE_BYTES = 4096;

int verify_message_command(const CommandLine& line)
{
    if (line.pubkey_given == line.deliverable_given)
        return usage_error(line.pubkey_given ? "--pubkey and --deliverable contradict each other"
                                             : "verify-message takes --pubkey or --deliverable",
                           VERIFY_MESSAGE_HELP.c_str());
    if (line.operands.size() != 2 || line.operands[0].empty() || line.operands[1].empty())
        return usage_error("verify-message takes MESSAGE and SIGNATURE", VERIFY_MESSAGE_HELP.c_str());
    for (const std::string& operand : line.operands) {
        if (operand == "-")
            return usage_error("verify-message reads MESSAGE and SIGNATURE from files, not from "
                               "standard input",
                               VERIFY_MESSAGE_HELP.c_str());
    }

    uint8_t public_key[ED25519_PUBLIC_KEY_BYTES];
    std::string key_source;
    Failure failure;
    if (line.pubkey_given) {
        if (!read_public_key(line.pubkey, public_key, &failure))
            return fail(failure, VERIFY_MESSAGE_HELP.c_str());
        key_source = "key id " + key_id(public_key) + ", the key given";
    } else {
        DeliverableKey key;
        if (!read_deliverable_key(line.deliverable, &key, &failure))
            return refuse(failure.message);
        memcpy(public_key, key.public_key, ED25519_PUBLIC_KEY_BYTES);
        key_source = describe_key(key) + ", the key of " + line.deliverable;
    }

    std::string message;
    std::string signature;
    if (!read_small_file(line.operands[0], MAX_SIGNED_MESSAGE_BYTES, &message, &failure) ||
        !read_small_file(line.operands[1], MAX_SIGNATURE_FILE_BYTES, &signature, &failure))
        return refuse(failure.message);
    if (signature_is_valid((const uint8_t*)message.data(), message.size(),
                           (const uint8_t*)signature.data(), signature.size(), public_key) == 1) {
        printf("the signature holds for %s\n", key_source.c_str());
        return TOOL_OK;
    }
    // The two files in each other's place: a signature that holds read the
    // other way round says so.
    if (signature.size() != ED25519_SIGNATURE_BYTES && message.size() == ED25519_SIGNATURE_BYTES &&
        signature_is_valid((const uint8_t*)signature.data(), signature.size(),
                           (const uint8_t*)message.data(), message.size(), public_key) == 1)
        return usage_error("the operands are swapped: verify-message takes MESSAGE, then "
                           "SIGNATURE (" + line.operands[1] + " is the message, " +
                           line.operands[0] + " its signature)",
                           VERIFY_MESSAGE_HELP.c_str());
    if (signature.size() != ED25519_SIGNATURE_BYTES)
        return refuse("the signature does not hold: " + line.operands[1] + " holds " +
                      number_text(signature.size()) + " bytes, not the 64 of a signature");
    return refuse("the signature does not hold for " + key_source + ": the message or the "
                  "signature was changed, or it was signed with another key");
}
