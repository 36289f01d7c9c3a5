// The manifest's line format on every input: each line read from the input
// (as lines after a header), and every line accepted in its form written
// back by write_manifest_line to exactly the bytes it was read from. Beyond
// the sanitizers' findings (a read past the input), a line that does not
// come back, or a next line that does not move forward within the input,
// aborts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "verify/manifest_format.h"
#include "verify/verify.h"

namespace {

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "fuzz_manifest_lines: %s\n", what);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t entries = 0;
    for (size_t at = 0; at < size;) {
        ManifestLine line;
        RefusalReason form = read_manifest_line(data, size, at, entries, &line);
        if (form == REFUSED_LINE_WITHOUT_LF) {
            if (memchr(data + at, '\n', size - at) != nullptr)
                fail("a line with its LF refused for its LF");
            break;
        }
        if (line.next <= at || line.next > size || data[line.next - 1] != '\n')
            fail("the next line does not begin just past this one's LF");
        if (form == NOT_REFUSED) {
            std::string written(manifest_line_bytes(line.path_bytes), '\0');
            if (write_manifest_line(line.digest, line.path, line.path_bytes, &written[0]) !=
                    line.next - at ||
                memcmp(written.data(), data + at, written.size()) != 0)
                fail("a line accepted in its form does not come back as it was read");
            entries++;
        }
        at = line.next;
    }
    return 0;
}
