// What a release may hold, in the tool's terms (UTF-8 strings), taken from
// the verification's own names and limits (verify/verify.h) and
// explained in words.
#pragma once

#include <string>
#include <vector>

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

// "" when the entry path passes every path rule of the verification (its
// own functions and the strict UTF-8 conversion decide); otherwise why not,
// in words.
std::string entry_path_problem(const std::string& path);
