// The window arithmetic of the mapped user file, for the page sizes hosts have.
#include <gtest/gtest.h>

#include "platform/posix/posix_host.h"

namespace {

using host::posix::page_start;
using host::posix::window_size;

TEST(Mapping, WindowsAreWholePagesOfAbout2MiB) {
    for (const std::size_t page : {4096u, 16384u, 65536u}) {
        EXPECT_EQ(window_size(page), 2u * 1024 * 1024) << page;
        EXPECT_EQ(window_size(page) % page, 0u) << page;
    }
    EXPECT_EQ(window_size(3000), 2'100'000u);        // no page size is that, but the rounding holds
    EXPECT_EQ(window_size(4u << 20), 4u << 20);      // a page larger than the window is the window
}

TEST(Mapping, AFaultIsMendedFromTheStartOfItsPage) {
    struct Case {
        std::size_t page, offset, start;
    };
    for (const Case& c : {Case{4096, 0, 0}, Case{4096, 4095, 0}, Case{4096, 4096, 4096}, Case{16384, 20000, 16384},
                          Case{65536, 65535, 0}, Case{65536, 2 * 1024 * 1024 - 1, 2 * 1024 * 1024 - 65536}})
        EXPECT_EQ(page_start(c.offset, c.page), c.start) << c.page << " " << c.offset;
}

}  // namespace
