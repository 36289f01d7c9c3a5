"""The one way the build checks run a tool (objdump, a built program)."""

import subprocess
import sys


def run(command):
    """The command's standard output; the check ends, saying why, when it fails."""
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return result.stdout
