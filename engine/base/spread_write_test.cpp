#include "engine/base/spread_write.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace kxr {
namespace {

struct SpreadFile : ::testing::Test {
    void SetUp() override { plat::setProcessorCountOverride(4); }
    void TearDown() override { plat::setProcessorCountOverride(0); }
    plat::test::TempDir dir;
    const uint64_t page = plat::MappedFileWriter::windowAlignment();
};

// Every byte of the file is filled once, by the window that holds it, whatever the
// window size (a size that is no multiple of the page is taken down to one).
TEST_F(SpreadFile, EachWindowFillsItsOwnBytes) {
    const uint64_t total = 5 * page + 123;
    for (const uint64_t window : {page, 2 * page + 7, 64 * page}) {
        SCOPED_TRACE(window);
        std::atomic<uint64_t> filled{0};
        int closeFailure = -1;
        ASSERT_TRUE(writeFileSpread(dir.wideFile("f.bin").c_str(), total, window,
                                    [&](unsigned char* to, uint64_t at, uint64_t bytes) {
                                        for (uint64_t i = 0; i < bytes; ++i) to[i] = uint8_t((at + i) * 7 + 1);
                                        filled += bytes;
                                    },
                                    closeFailure));
        EXPECT_EQ(closeFailure, 0);
        EXPECT_EQ(filled.load(), total);
        const std::string bytes = plat::test::readBytes(dir.file("f.bin"));
        ASSERT_EQ(bytes.size(), total);
        for (uint64_t i = 0; i < total; ++i) ASSERT_EQ(uint8_t(bytes[i]), uint8_t(i * 7 + 1)) << i;
    }
}

// A file that cannot be made is left to the stream (false, nothing filled, no file);
// a fill that throws leaves no file half written behind.
TEST_F(SpreadFile, AFileThatCannotBeMadeOrFilledLeavesNothing) {
    int closeFailure = -1;
    bool filled = false;
    const std::wstring missing = dir.wideFile("no folder/f.bin");
    EXPECT_FALSE(writeFileSpread(missing.c_str(), 10 * page, page,
                                 [&](unsigned char*, uint64_t, uint64_t) { filled = true; }, closeFailure));
    EXPECT_FALSE(filled);
    EXPECT_EQ(closeFailure, 0);

    const std::wstring path = dir.wideFile("thrown.bin");
    EXPECT_THROW(writeFileSpread(path.c_str(), 10 * page, page,
                                 [&](unsigned char* to, uint64_t at, uint64_t bytes) {
                                     if (at == 3 * page) throw std::runtime_error("no memory");
                                     std::memset(to, 1, bytes);
                                 },
                                 closeFailure),
                 std::runtime_error);
    EXPECT_FALSE(plat::fileExists(path.c_str()));
}

// Under a batch the file's write-back is the batch's: the write returns at once with
// its bytes in the file, and the batch's wait says a write-back that failed, with
// the file's path; a second batch made meanwhile takes nothing, and after the
// batch's finish (or with none) the write itself says the failure.
TEST_F(SpreadFile, ABatchWaitsForTheWriteBacksAndSaysTheirFailures) {
    const auto fill = [](unsigned char* to, uint64_t at, uint64_t bytes) {
        for (uint64_t i = 0; i < bytes; ++i) to[i] = uint8_t(at + i);
    };
    const std::wstring good = dir.wideFile("good.bin"), bad = dir.wideFile("bad.bin");
    int closeFailure = -1;
    {
        WriteBackBatch batch;
        WriteBackBatch inner;
        EXPECT_EQ(WriteBackBatch::active(), &batch);
        ASSERT_TRUE(writeFileSpread(good.c_str(), 3 * page + 5, page, fill, closeFailure));
        EXPECT_EQ(closeFailure, 0);
        EXPECT_TRUE(batch.wait().empty());
        const std::string bytes = plat::test::readBytes(dir.file("good.bin"));
        ASSERT_EQ(bytes.size(), 3 * page + 5);
        EXPECT_EQ(uint8_t(bytes[page + 1]), uint8_t(page + 1));

        plat::MappedFileWriter::failWriteBackForTests(EIO);
        ASSERT_TRUE(writeFileSpread(bad.c_str(), 2 * page, page, fill, closeFailure));
        EXPECT_EQ(closeFailure, 0) << "the batch says it";
        const std::vector<WriteBackBatch::Failure> failures = batch.wait();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].path, bad);
        EXPECT_EQ(failures[0].code, EIO);
        EXPECT_TRUE(batch.finish().empty()) << "said once";
        EXPECT_EQ(WriteBackBatch::active(), nullptr) << "a finished batch takes no more files";
    }
    EXPECT_EQ(WriteBackBatch::active(), nullptr);
    plat::MappedFileWriter::failWriteBackForTests(EIO);
    ASSERT_TRUE(writeFileSpread(bad.c_str(), 2 * page, page, fill, closeFailure));
    EXPECT_EQ(closeFailure, EIO);
}

TEST_F(SpreadFile, OnlyLargeFilesOnSeveralProcessorsAreSpread) {
    const SpreadWrite spread{1000, 4096};
    EXPECT_TRUE(spreadsWrite(1000, spread));
    EXPECT_FALSE(spreadsWrite(999, spread));
    plat::setProcessorCountOverride(1);
    EXPECT_FALSE(spreadsWrite(1000, spread));
}

}  // namespace
}  // namespace kxr
