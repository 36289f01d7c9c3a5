// What a release may hold, in the tool's terms (UTF-8 strings), taken from
// the verification's own names, rules and limits (verify/verify.h), and the
// conversions between the tool's strings and the verification's.
#pragma once

#include <string>
#include <vector>

#include "verify/verify.h"

std::string manifest_file_name();  // "native-integrity.txt"
std::string signature_file_name(); // "native-integrity.sig"
std::string runtime_dir_name();    // "_brannock", which must exist
std::string data_dir_name();       // "ravelwood", scanned when present
std::vector<std::string> required_entries();

// Folds ASCII a-z to A-Z only, as every path comparison of the verification.
std::string fold_ascii(const std::string& path);
bool equal_ascii_fold(const std::string& a, const std::string& b);

// The path as a message shows it: in double quotes, with bytes that are not
// printable ASCII written as \xNN.
std::string quoted(const std::string& path);

// directory as an absolute path without a trailing '/' (the root as the
// verification takes it); "" when the working directory cannot be read.
std::string absolute_root(const std::string& directory);

// UTF-8 into out (PATH_BUFFER_UNITS units, terminated) through the layer's
// strict conversion; false when it is not valid UTF-8 or does not fit.
bool to_wide_path(const std::string& utf8, qd_wchar out[PATH_BUFFER_UNITS]);
// UTF-16 as UTF-8, through the layer's encoder; an unpaired surrogate, which
// has no UTF-8 form, shows as U+FFFD.
std::string utf8_of(const qd_wchar* wide);

// "" when the entry path passes the verification's whole rule set
// (accept_entry_path decides); otherwise why not, in words that name it,
// and (when reason is not null) the reason the verification noted.
std::string entry_path_problem(const std::string& path, RefusalReason* reason = nullptr);
