// SHA-256 of an open file through the system provider, compared with the
// expected digest.
#include <gtest/gtest.h>

#include <stdio.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/digest_vectors.h"
#include "tests/support/handle_counted_test.h"
#include "tests/support/temp_tree.h"
#include "verify/verify_internal.h"

#include "tests/support/fault_switch.h"

namespace fs = std::filesystem;

namespace {

// Exercises file_digest_matches, which hashes an open handle from its current position to the end
// and answers 1 when the result equals the expected digest. The fixture creates the files and
// keeps their handles until teardown, so a test can open as many as it needs. Sizes around 65536
// bytes, a moved position, an unreadable handle and parallel calls are tried directly. Failures
// and short reads are injected through a process-wide switch, which has to be reset and armed
// before the call and reset again after it.
class FileDigest : public HandleCountedTest {
protected:
    void TearDown() override
    {
        // The test's own handles are closed before the base class's teardown, so they are no
        // longer open when it runs.
        for (HANDLE file : files_)
            CloseHandle(file);
        HandleCountedTest::TearDown();
    }

    // A read-only handle at the start of a new file with these bytes.
    HANDLE file_with(const std::string& bytes)
    {
        // The number of handles kept so far names the file, giving f0, f1 and so on. Every new
        // file passes through keep, so names do not repeat within a test.
        fs::path path = tree_ / ("f" + std::to_string(files_.size()));
        write_file(path, bytes);
        return keep(CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                OPEN_EXISTING, 0, NULL));
    }
    HANDLE keep(HANDLE file)
    {
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        files_.push_back(file);
        return file;
    }
    static int matches(HANDLE file, const Digest& expected)
    {
        return file_digest_matches(file, expected.data());
    }

    TempDir tree_;
    std::vector<HANDLE> files_;
};

// The digest opens nothing of its own: the files are what threads of it
// could leave open.
class FileDigestInThreads : public FileDigest {
protected:
    long counted_handles() override { return count_open_file_handles(); }
};

} // namespace

TEST_F(FileDigest, EmptyFileHasTheDigestOfEmptyInput)
{
    EXPECT_EQ(matches(file_with(""), digest_from_hex(SHA256_EMPTY)), 1);
    EXPECT_EQ(matches(file_with(""), digest_from_hex(PATTERN_DIGESTS[0].sha256)), 0);
}

TEST_F(FileDigest, WholeContentsAcrossReadBoundaries)
{
    for (const PatternDigest& vector : PATTERN_DIGESTS) {
        SCOPED_TRACE(std::to_string(vector.size) + " bytes");
        const std::string bytes = pattern_bytes(vector.size);
        const Digest right = digest_from_hex(vector.sha256);
        // Each check gets a new file, since a call leaves its handle at the end and a second call
        // on it would hash nothing.
        EXPECT_EQ(matches(file_with(bytes), right), 1);

        Digest first = right;
        // One bit is flipped at each end of the digest, the lowest of the first byte here and the
        // highest of the last byte below, so a comparison that skips either end is caught.
        first[0] ^= 0x01;
        EXPECT_EQ(matches(file_with(bytes), first), 0);
        Digest last = right;
        last[SHA256_DIGEST_BYTES - 1] ^= 0x80;
        EXPECT_EQ(matches(file_with(bytes), last), 0);
    }
}

TEST_F(FileDigest, OneByteMoreOrLessIsAnotherDigest)
{
    // The neighbours of a full read: a loop that stops at a short read, or
    // feeds the whole buffer, gives one of the others.
    const Digest full = digest_from_hex(PATTERN_DIGESTS[2].sha256); // 65536
    EXPECT_EQ(matches(file_with(pattern_bytes(65535)), full), 0);
    EXPECT_EQ(matches(file_with(pattern_bytes(65537)), full), 0);
    const Digest one_more = digest_from_hex(PATTERN_DIGESTS[3].sha256); // 65537
    EXPECT_EQ(matches(file_with(pattern_bytes(65536)), one_more), 0);
}

TEST_F(FileDigest, ReadsFromThePositionOnward)
{
    const PatternDigest& vector = PATTERN_DIGESTS[4];
    HANDLE file = file_with(pattern_bytes(vector.size));
    // One byte larger than the file, so a single read that returns exactly vector.size has reached
    // the end.
    std::vector<char> sink(vector.size + 1);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file, sink.data(), (DWORD)sink.size(), &read, NULL));
    ASSERT_EQ(read, (DWORD)vector.size);
    // At its end already: nothing is hashed, whatever the file holds.
    EXPECT_EQ(matches(file, digest_from_hex(vector.sha256)), 0);
    // Matching the digest of empty input proves that the function does not rewind the handle.
    EXPECT_EQ(matches(file, digest_from_hex(SHA256_EMPTY)), 1);
}

TEST_F(FileDigest, RefusesAHandleThatCannotRead)
{
    fs::path path = tree_ / "attributes-only";
    write_file(path, "x");
    HANDLE file = keep(CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL));
    EXPECT_EQ(matches(file, digest_from_hex(PATTERN_DIGESTS[0].sha256)), 0);
    // This is the telling check: if a failed first read were taken for the end of the file,
    // nothing would be hashed and the empty digest would match.
    EXPECT_EQ(matches(file, digest_from_hex(SHA256_EMPTY)), 0);
}

TEST_F(FileDigestInThreads, ManyThreadsAtOnce)
{
    const PatternDigest& vector = PATTERN_DIGESTS[3];
    std::vector<HANDLE> files;
    // The files are opened before any thread starts, because file_with changes files_ without a
    // lock.
    for (int i = 0; i < 8; i++)
        files.push_back(file_with(pattern_bytes(vector.size)));
    const Digest right = digest_from_hex(vector.sha256);
    // Each thread writes only its own element, so no lock is needed, and -1 marks a result that
    // was never written.
    std::vector<int> results(files.size(), -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < files.size(); i++)
        threads.emplace_back([&, i] { results[i] = file_digest_matches(files[i], right.data()); });
    for (std::thread& thread : threads)
        thread.join();
    for (int result : results)
        EXPECT_EQ(result, 1);
}

TEST_F(FileDigest, EveryFailingCallGivesNoMatch)
{
    SKIP_WITHOUT_FAULT_SWITCH();
    struct FaultCase {
        const char* what;
        QdFaultPoint point;
        unsigned nth;
    };
    // The nth values follow from 65537 bytes: the reads give 65536, 1 and 0 bytes, so there are
    // three reads but only two chunks to hash.
    const FaultCase cases[] = {
        {"opening the algorithm", QD_FAULT_HASH_OPEN, 1},
        {"creating the hash", QD_FAULT_HASH_CREATE, 1},
        {"hashing the first chunk", QD_FAULT_HASH_DATA, 1},
        {"hashing the second chunk", QD_FAULT_HASH_DATA, 2},
        {"finishing", QD_FAULT_HASH_FINISH, 1},
        {"the first read", QD_FAULT_READ_FILE, 1},
        {"the second read", QD_FAULT_READ_FILE, 2},
        {"the read of nothing at the end", QD_FAULT_READ_FILE, 3},
    };
    const PatternDigest& vector = PATTERN_DIGESTS[3]; // 65537: two chunks, then the end
    const Digest right = digest_from_hex(vector.sha256);
    const std::string bytes = pattern_bytes(vector.size);
    ASSERT_EQ(matches(file_with(bytes), right), 1); // the provider is loaded
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE file = file_with(bytes);
        // Resetting after the file is made lets nth count from the digest's own calls.
        qd_fault_reset();
        qd_fault_arm(c.point, c.nth);
        EXPECT_EQ(matches(file, right), 0);
        EXPECT_TRUE(qd_fault_fired());
        qd_fault_reset();
    }
}

TEST_F(FileDigest, AShortReadIsNoEnd)
{
    SKIP_WITHOUT_FAULT_SWITCH();
    const PatternDigest& vector = PATTERN_DIGESTS[3];
    const Digest right = digest_from_hex(vector.sha256);
    const std::string bytes = pattern_bytes(vector.size);
    for (unsigned nth = 1; nth <= 2; nth++) {
        SCOPED_TRACE("short read " + std::to_string(nth));
        HANDLE file = file_with(bytes);
        qd_fault_reset();
        qd_fault_arm(QD_FAULT_READ_FILE_SHORT, nth);
        // Reading has to go on until a read returns nothing; stopping at the shortened one would
        // leave bytes out and change the digest.
        EXPECT_EQ(matches(file, right), 1);
        // Without this check the test would also pass if the short read had never happened.
        EXPECT_TRUE(qd_fault_fired());
        qd_fault_reset();
    }
}
