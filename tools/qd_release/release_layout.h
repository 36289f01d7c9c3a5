// The names of a release, in the tool's terms (UTF-8 strings), taken from
// the verification's own (verify/verify.h).
#pragma once

#include <string>
#include <vector>

std::string manifest_file_name();  // "native-integrity.txt"
std::string signature_file_name(); // "native-integrity.sig"
std::string runtime_dir_name();    // "_brannock", which must exist
std::string data_dir_name();       // "ravelwood", scanned when present
std::vector<std::string> required_entries();
