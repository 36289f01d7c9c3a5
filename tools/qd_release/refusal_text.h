// Refusals in words. The verification notes why it refused in a Refusal
// (verify/verify.h); the words for each reason and each path rule come from
// the same tables, and this file only fills in their places.
#pragma once

#include <stdint.h>

#include <string>

#include "verify/verify.h"

// The refusal as a sentence: the manifest line when it names one, the failed
// check with its path and limit, then the system error in words. root (UTF-8)
// stands for an empty path (the root, or a path of the tool's own that the
// note does not hold); public_key is the key verified against (null
// where no signature was checked).
std::string describe_refusal(const Refusal& refusal, const std::string& root,
                             const uint8_t* public_key);

// "line N of the manifest: " before the words of line N; "" for line 0.
std::string manifest_line_words(uint32_t line);

// The noted path in UTF-8, relative to the root ("" for the root or none);
// a path refused before its conversion to UTF-16 is given as its bytes.
std::string refusal_path(const Refusal& refusal);

const char* refusal_reason_name(RefusalReason reason);

// A system error code (the layer's GetLastError) in words, with its number.
std::string describe_system_error(DWORD error);

// "" when the entry path, listed at line (0 for none), passes the
// verification's whole rule set (accept_entry_path decides); otherwise why
// not, in words that name it, and (when reason is not null) the reason the
// verification noted.
std::string entry_path_problem(const std::string& path, uint32_t line,
                               RefusalReason* reason = nullptr);
