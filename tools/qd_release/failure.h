// The tool's exit statuses, and the one record of why a step failed: every
// step that can fail fills a Failure, and only the command prints it.
#pragma once

#include <string>

// 0: done (or "verified"); 1: refused, a failed check or a failed operation;
// 2: the command line was wrong: an unknown or malformed option, a wrong
// number of operands, sources that contradict each other, or a key of the
// wrong kind where a key file belongs (a public key given as the secret one,
// or the reverse). The same kind of mistake gives the same status in every
// command.
enum ToolExit { TOOL_OK = 0, TOOL_REFUSED = 1, TOOL_USAGE = 2 };

// Why a step of a command did not get done, and which exit status that is:
// TOOL_REFUSED, or TOOL_USAGE for a mistake of the command line that only
// the step itself can see (a key file of the wrong kind).
struct Failure {
    std::string message;
    ToolExit status = TOOL_REFUSED;
};
