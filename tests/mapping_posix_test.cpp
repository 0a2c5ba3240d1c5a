// The chunk arithmetic of the mapped user file, for the page sizes hosts have,
// and the judgement of mapping against reading over the page cache's layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/posix/mapping_judgement.h"
#include "platform/posix/posix_host.h"

namespace {

using host::posix::page_start;
using host::posix::chunk_size;

TEST(Mapping, ChunksAreWholePagesOfAbout2MiB) {
    for (const std::size_t page : {4096u, 16384u, 65536u}) {
        EXPECT_EQ(chunk_size(page), 2u * 1024 * 1024) << page;
        EXPECT_EQ(chunk_size(page) % page, 0u) << page;
    }
    EXPECT_EQ(chunk_size(3000), 2'100'000u);        // no page size is that, but the rounding holds
    EXPECT_EQ(chunk_size(4u << 20), 4u << 20);      // a page larger than the chunk is the chunk
}

TEST(Mapping, AFaultIsMendedFromTheStartOfItsPage) {
    struct Case {
        std::size_t page, offset, start;
    };
    for (const Case& c : {Case{4096, 0, 0}, Case{4096, 4095, 0}, Case{4096, 4096, 4096}, Case{16384, 20000, 16384},
                          Case{65536, 65535, 0}, Case{65536, 2 * 1024 * 1024 - 1, 2 * 1024 * 1024 - 65536}})
        EXPECT_EQ(page_start(c.offset, c.page), c.start) << c.page << " " << c.offset;
}

// What the scan would do over a file of `chunks` chunks of 2 MiB whose
// chunk i costs faults(i) page faults to map (a probe its share, at least
// one): how many chunks' worth it maps and reads.
struct Split {
    double mapped = 0;
    double read = 0;
};

template <typename Faults>
Split judge_along(int chunks, Faults faults, bool cached = true) {
    constexpr double ProbeShare = static_cast<double>(host::posix::ProbeLength) / (2 * 1024 * 1024);
    host::posix::MappingJudgement judgement;
    Split split;
    double at = 0;  // in chunks
    while (at < chunks) {
        const int run = judgement.next_mapped_run();
        const double end = std::min<double>(chunks, run == 0 ? at + ProbeShare : static_cast<int>(at) + run);
        long cost = 0;
        for (double w = at; w < end;) {
            const double next = std::min(end, static_cast<double>(static_cast<int>(w) + 1));
            cost += std::max(1L, std::lround(faults(static_cast<int>(w)) * (next - w)));
            w = next;
        }
        const auto bytes = static_cast<std::uint64_t>((end - at) * 2 * 1024 * 1024);
        split.mapped += end - at;
        at = end;
        const int reading = judgement.judge(bytes, cost, cached);
        const double read_end = std::min<double>(chunks, static_cast<int>(at) + reading);
        if (reading > 0) {
            split.read += read_end - at;
            at = read_end;
        }
    }
    return split;
}

TEST(MappingJudgement, MapsWhatIsCheapAndReadsWhatIsNot) {
    constexpr int Windows = 500;  // a board of a million users
    // Pieces of 2 MiB, as a file read back whole leaves them: all mapped.
    Split split = judge_along(Windows, [](int) { return 1; });
    EXPECT_EQ(split.read, 0);
    // Large blocks, about ten faults a chunk: all mapped.
    split = judge_along(Windows, [](int) { return 10; });
    EXPECT_EQ(split.read, 0);
    // Written a record at a time, 32 faults a chunk everywhere: read, but for a probe now and then.
    split = judge_along(Windows, [](int) { return 32; });
    EXPECT_LT(split.mapped, 2.0);
    // Read once by another program: readahead's small pieces first, large ones after.
    split = judge_along(Windows, [](int window) { return window < 8 ? 32 : 1; });
    EXPECT_LT(split.read, 16);
    EXPECT_GT(split.mapped, Windows - 16);
    // Large pieces, then small ones (the board rewrote the end of its file a record at a time).
    split = judge_along(Windows, [](int window) { return window < 250 ? 1 : 32; });
    EXPECT_GT(split.mapped, 248);
    EXPECT_GT(split.read, 200);
    // Not in the page cache: the faults wait for the disk, which reads ahead for a mapping too.
    split = judge_along(Windows, [](int) { return 32; }, false);
    EXPECT_EQ(split.read, 0);
    // A run that cost no fault at all (its pages mapped by an earlier one) is the cheapest there is.
    split = judge_along(Windows, [](int) { return 0; });
    EXPECT_EQ(split.read, 0);
    host::posix::MappingJudgement judgement;
    EXPECT_EQ(judgement.judge(host::posix::ProbeLength, 0, true), 0);
}

TEST(MappingJudgement, LargePiecesAreAFaultAMiBAtMost) {
    // The scan's own first touch of its buffer is one fault more.
    constexpr std::uint64_t Chunk = 2 * 1024 * 1024;
    struct Case {
        std::uint64_t bytes;
        long faults;
        bool large;
    };
    const Case cases[] = {{Chunk, 1, true},      {Chunk, 3, true},          {Chunk, 4, false},
                          {32 * Chunk, 33, true}, {32 * Chunk, 200, false}, {host::posix::ProbeLength, 1, true},
                          {host::posix::ProbeLength, 2, false}, {Chunk, 0, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(host::posix::faults_as_large_pieces(c.bytes, c.faults), c.large) << c.bytes << " bytes, " << c.faults;
    }
}

}  // namespace
