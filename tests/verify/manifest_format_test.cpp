// The manifest's format on its own: the sizes that refuse a manifest, the
// header, each refusal of a line's form in the order the checks are made,
// and a written line read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/installation_builder.h"
#include "verify/manifest_format.h"
#include "verify/verify.h"

namespace {

// Pins down the manifest format from the outside in: first the total size, then the header, then
// single lines. read_manifest_line takes the whole buffer, an offset and the number of entries
// already read; it returns a reason and fills a ManifestLine, whose next field is the offset of
// the following line. The last test sends a line through write_manifest_line and back, so writer
// and reader must agree.
TEST(ManifestFormat, RefusesEachSizeOutsideItsBounds)
{
    EXPECT_EQ(manifest_size_refused(0), REFUSED_MANIFEST_EMPTY);
    // A header with nothing after it is too short, yet one more byte passes, because only the size
    // is judged here.
    EXPECT_EQ(manifest_size_refused(MANIFEST_HEADER_BYTES), REFUSED_MANIFEST_TOO_SHORT);
    EXPECT_EQ(manifest_size_refused(MANIFEST_HEADER_BYTES + 1), NOT_REFUSED);
    EXPECT_EQ(manifest_size_refused(2097152), NOT_REFUSED);
    EXPECT_EQ(manifest_size_refused(2097153), REFUSED_MANIFEST_TOO_LARGE);
    EXPECT_EQ(MANIFEST_HEADER_BYTES, 29u);
}

TEST(ManifestFormat, MatchesTheWholeHeaderOnly)
{
    const std::string header = "QUILLARDEN-NATIVE-MANIFEST-1\n";
    const uint8_t* bytes = (const uint8_t*)header.data();
    EXPECT_EQ(manifest_header_matches(bytes, header.size()), 1);
    EXPECT_EQ(manifest_header_matches(bytes, header.size() - 1), 0);
    for (const std::string& other :
         {std::string("quillarden-native-manifest-1\n"), std::string("QUILLARDEN-NATIVE-MANIFEST-1\r\n")})
        EXPECT_EQ(manifest_header_matches((const uint8_t*)other.data(), other.size()), 0) << other;
}

struct LineCase {
    const char* name;
    std::string text; // the manifest's bytes from the line on
    uint32_t entries_before;
    RefusalReason reason;
};

// The rows also fix the order of the checks. A digest, a space and LF make 66 bytes, too short for
// a path, while "ab" makes 67 and so reaches the space check. The row with two faults must report
// the entry count before the digest digits.
std::vector<LineCase> line_cases()
{
    const std::string digest = sha256_hex("");
    // The digest of empty input begins with e, so this changes only the letter's case and not its
    // value.
    std::string capitals = digest;
    capitals[0] = 'E';
    return {
        {"an entry line", digest + " a\n", 0, NOT_REFUSED},
        {"the last entry a manifest holds", digest + " a\n", MAX_MANIFEST_ENTRIES - 1, NOT_REFUSED},
        {"no LF", digest + " a", 0, REFUSED_LINE_WITHOUT_LF},
        {"too short for a path", digest + " \n", 0, REFUSED_LINE_TOO_SHORT},
        {"no space after the digest", digest + "ab\n", 0, REFUSED_NO_SPACE_AFTER_DIGEST},
        {"one entry too many, its digest wrong too", capitals + " a\n", MAX_MANIFEST_ENTRIES,
         REFUSED_TOO_MANY_ENTRIES},
        {"a capital digit", capitals + " a\n", 0, REFUSED_DIGEST_DIGITS},
    };
}

TEST(ManifestFormat, ReadsEachLineInItsForm)
{
    for (const LineCase& c : line_cases()) {
        SCOPED_TRACE(c.name);
        // The line at an offset, with another line after it where it has its LF.
        const std::string next = c.text.back() == '\n' ? sha256_hex("") + " next\n" : "";
        // The three bytes in front catch a reader that counts from the start of the buffer.
        const std::string manifest = "xyz" + c.text + next;
        ManifestLine line;
        EXPECT_EQ(read_manifest_line((const uint8_t*)manifest.data(), manifest.size(), 3,
                                     c.entries_before, &line),
                  c.reason);
        if (c.reason != REFUSED_LINE_WITHOUT_LF) {
            // Refused lines with an LF must set next too. For a 67-byte line it is 3 + 67 = 70.
            EXPECT_EQ(line.next, 3 + c.text.size());
        }
    }
}

TEST(ManifestFormat, AWrittenLineReadsBack)
{
    uint8_t digest[SHA256_DIGEST_BYTES];
    // The product wraps at 256, so byte 7 is 259 - 256 = 3; the 32 values all differ, which
    // exposes swapped bytes.
    for (size_t i = 0; i < sizeof digest; i++)
        digest[i] = (uint8_t)(i * 37);
    const std::string path = "_brannock/lib/h\xC3\xA9lpers.py";
    std::string written(manifest_line_bytes(path.size()), '?');
    ASSERT_EQ(write_manifest_line(digest, (const uint8_t*)path.data(), path.size(), &written[0]),
              written.size());
    // Comparing with the line from the test support code catches a mistake that writer and reader
    // share.
    EXPECT_EQ(written, manifest_line(encode_hex(digest, sizeof digest), path));

    ManifestLine line;
    ASSERT_EQ(read_manifest_line((const uint8_t*)written.data(), written.size(), 0, 0, &line),
              NOT_REFUSED);
    EXPECT_EQ(std::string((const char*)line.path, line.path_bytes), path);
    EXPECT_EQ(std::string((const char*)line.digest, sizeof digest),
              std::string((const char*)digest, sizeof digest));
    EXPECT_EQ(line.next, written.size());
}

} // namespace
