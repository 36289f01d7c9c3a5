// qd-release sign-message KEYFILE [FILE|-]: the detached signature of one
// message, for the signed data the library's three checks take (permits,
// tickets) when the core program's developers need some to test with.
#include <sodium.h>
#include <stdio.h>

#include "api/exports.h"
#include "tools/qd_release/command_line.h"
#include "tools/qd_release/file_io.h"
#include "tools/qd_release/host.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/key_options.h"
#include "tools/qd_release/output.h"
#include "tools/qd_release/text.h"

// The help names the checks' own limit.
const std::string SIGN_MESSAGE_HELP =
    "Usage: qd-release sign-message [PASSPHRASE OPTION] KEYFILE [FILE|-]\n"
    "       qd-release sign-message [PASSPHRASE OPTION] (--key-env NAME | --key-fd N) [FILE|-]\n"
    "Signs the bytes of FILE (standard input when FILE is '-' or left out) with\n"
    "the secret key, taken as 'qd-release sign' takes it (see 'qd-release sign\n"
    "--help'), and writes the 64-byte Ed25519 signature to\n"
    "standard output, and nothing else. The message is signed exactly as given,\n"
    "as qd_verify_signature, verify_execution_permit and verify_order_ticket\n"
    "check it: pure Ed25519, no prefix, no hashing. It may be empty; a message\n"
    "over " + number_text(MAX_SIGNED_MESSAGE_BYTES) +
    " bytes is refused, since the checks refuse it. For test\n"
    "permits and tickets, sign with a development key and build with its public\n"
    "key. Standard output must not be a terminal:\n"
    "  qd-release sign-message dev.key permit.bin > permit.sig\n";

// Standard input, whole, if it holds at most limit bytes.
static bool read_standard_input(size_t limit, std::string* bytes, Failure* failure)
{
    bytes->assign(limit, '\0');
    size_t length = 0;
    ReadEnd end = read_to_end(0, &(*bytes)[0], limit, &length);
    bytes->resize(length);
    if (end == ReadEnd::failed)
        failure->message = "cannot read standard input";
    else if (end == ReadEnd::too_long)
        failure->message = "the message on standard input holds more than " +
                           std::to_string(limit) + " bytes, the longest the checks accept";
    return end == ReadEnd::whole;
}

int sign_message_command(const CommandLine& line)
{
    const KeyOptions& options = line.keys;
    const std::vector<std::string>& operands = line.operands;
    size_t key_operands = options.key_given ? 0 : 1;
    if (operands.size() < key_operands || operands.size() > key_operands + 1)
        return usage_error(options.key_given
                               ? "sign-message takes, beside --key-env or --key-fd, FILE or '-' at most"
                               : "sign-message takes KEYFILE and, optionally, FILE or '-'",
                           SIGN_MESSAGE_HELP.c_str());
    SecretSource key_source = options.key_given ? options.key : key_operand_source(operands[0]);
    bool from_input = operands.size() == key_operands || operands[key_operands] == "-";
    SecretSource message_source = key_operand_source("-");
    // The message read from standard input is one more reader of descriptor 0.
    std::vector<const SecretSource*> readers = {&key_source, &options.passphrase};
    if (from_input)
        readers.push_back(&message_source);
    Failure failure;
    if (!sources_apart(readers, &failure))
        return fail(failure, SIGN_MESSAGE_HELP.c_str());
    if (host_is_terminal(1))
        return refuse("standard output is a terminal; redirect the signature to a file");

    std::string message;
    if (from_input ? !read_standard_input(MAX_SIGNED_MESSAGE_BYTES, &message, &failure)
                   : !read_small_file(operands[key_operands], MAX_SIGNED_MESSAGE_BYTES, &message,
                                      &failure))
        return refuse(failure.message);

    uint8_t signature[crypto_sign_BYTES];
    uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
    if (!sign_with_secret_key(key_source, options.passphrase, message, signature, public_key,
                              &failure))
        return fail(failure, SIGN_MESSAGE_HELP.c_str());
    if (fwrite(signature, 1, sizeof signature, stdout) != sizeof signature || fflush(stdout) != 0)
        return refuse("cannot write the signature to standard output");
    return TOOL_OK;
}
