// Throughput of the buffered file records on the access pattern they exist for:
// many small records written and read in sequence.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/utils/buffered_file.h"
#include "platform/text.h"

namespace {

// Builds a path that holds the process id, so runs going on at the same time don't share a file.
// An unset or empty TMPDIR gives /tmp.
std::wstring benchFile() {
    const char* tmp = getenv("TMPDIR");
    return plat::wideFromUtf8(std::string(tmp && *tmp ? tmp : "/tmp") + "/kxr-bench-" + std::to_string(getpid()) + ".bin");
}

constexpr int kRecords = 1 << 18;  // 4 MB of 16-byte records

// Times whole saves: the open, 262144 small writes and the close with its final flush all lie
// inside the loop, and each pass replaces the file of the one before.
void BM_OutFileSmallWrites(benchmark::State& state) {
    const std::wstring path = benchFile();
    const char record[16] = "0123456789abcde";
    for (auto _ : state) {
        OutFileRec out;
        OutFileOpen(&out, int(state.range(0)), path.c_str(), kOutFileCreate, 0);
        for (int i = 0; i < kRecords; ++i) OutFileWrite(&out, record, sizeof record);
        benchmark::DoNotOptimize(OutFileClose(&out));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRecords * int64_t(sizeof record));
    std::remove(plat::utf8FromWide(path).c_str());
}
// Sizes in KB. 8192 has room for all 4 MB of records at once, while 32 holds 2048 of them.
BENCHMARK(BM_OutFileSmallWrites)->Arg(32)->Arg(1024)->Arg(8192);

void BM_InpFileSmallReads(benchmark::State& state) {
    const std::wstring path = benchFile();
    {
        // Prepares 4 MB of zeros outside the timed loop. The close must come before the first
        // read, as it writes what is still in the buffer.
        OutFileRec out;
        OutFileOpen(&out, 1024, path.c_str(), kOutFileCreate, 0);
        OutFileWrite(&out, nullptr, int64_t(kRecords) * 16);
        OutFileClose(&out);
    }
    char record[16];
    for (auto _ : state) {
        InpFileRec in;
        InpFileOpen(&in, int(state.range(0)), path.c_str(), 0, 0);
        for (int i = 0; i < kRecords; ++i) benchmark::DoNotOptimize(InpFileRead(record, sizeof record, &in));
        InpFileClose(&in);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRecords * int64_t(sizeof record));
    std::remove(plat::utf8FromWide(path).c_str());
}
BENCHMARK(BM_InpFileSmallReads)->Arg(32)->Arg(1024)->Arg(32768);

}  // namespace
