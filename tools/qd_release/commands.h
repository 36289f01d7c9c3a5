// The commands of qd-release. Each takes the arguments after its own
// name and returns the tool's exit status (tool_output.h).
#pragma once

#include <string>
#include <vector>

typedef std::vector<std::string> Arguments;

int keygen_command(const Arguments& args);
int manifest_command(const Arguments& args);
int sign_command(const Arguments& args);
int check_command(const Arguments& args);
int sign_message_command(const Arguments& args);
int inspect_command(const Arguments& args);
int passphrase_command(const Arguments& args);
int diff_command(const Arguments& args);
int verify_message_command(const Arguments& args);
int release_command(const Arguments& args);
