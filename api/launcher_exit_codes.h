// The launcher's exit codes besides the core program's own: the one list,
// below the launcher so that the release tool names them too.
#pragma once

enum LauncherExit {
    EXIT_VERIFIED_ONLY = 0, // --verify-only, and the installation verified
    EXIT_NO_DIRECTORY = 71, // own directory or the core program's command line not established
    EXIT_NOT_VERIFIED = 72, // the installation failed verification
    EXIT_NOT_STARTED = 73,  // the core program could not be started
    EXIT_NO_EXIT_CODE = 74, // the core program's end or exit code could not be read
};
