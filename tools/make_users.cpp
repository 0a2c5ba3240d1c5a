// make_users: builds a USERS.DAT from a readable table of users, or a generated board.
//
//   make_users TABLE USERS.DAT
//   make_users --generate ORDER COUNT USERS.DAT [--record-writes | --dropped]
//
// The table's format is described in user_table.h; the orders in user_orders.h.
// A generated board is written in large blocks; with --record-writes one record
// per write, as a board updates its user file; with --dropped in large blocks,
// then dropped from the page cache and read back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "user_orders.h"
#include "user_table.h"

namespace {

void write_all(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written <= 0) throw std::runtime_error(std::string("write failed: ") + std::strerror(errno));
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void generate(Order order, std::int64_t count, const char* path, std::string_view how) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error(std::string("cannot create ") + path);
    constexpr std::size_t BlockRecords = 1024;
    std::vector<unsigned char> block(BlockRecords * 1000);
    TotalsInOrder totals(order, count);
    for (std::int64_t first = 0; first < count; first += BlockRecords) {
        const auto records = static_cast<std::size_t>(std::min<std::int64_t>(BlockRecords, count - first));
        for (std::size_t r = 0; r < records; ++r) {
            const std::int64_t index = first + static_cast<std::int64_t>(r);
            fill_user_record(generated_user(index, totals.next()), static_cast<std::size_t>(index),
                             std::span<unsigned char, 1000>{block.data() + r * 1000, 1000});
        }
        if (how == "--record-writes")
            for (std::size_t r = 0; r < records; ++r) write_all(fd, block.data() + r * 1000, 1000);
        else
            write_all(fd, block.data(), records * 1000);
    }
    if (how == "--dropped") {
        // Out of the page cache, then back in the way a reader brings it.
        ::fsync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        const int in = ::open(path, O_RDONLY);
        while (::read(in, block.data(), 128 * 1024) > 0) {
        }
        ::close(in);
    }
    if (::close(fd) != 0) throw std::runtime_error(std::string("cannot write ") + path);
}

void from_table(const char* table_path, const char* path) {
    std::ifstream in(table_path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + table_path);
    std::ostringstream table;
    table << in.rdbuf();
    const std::string file = build_user_file(parse_user_table(table.str()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    out.close();
    if (!out) throw std::runtime_error(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] != "--generate") {
            from_table(argv[1], argv[2]);
            return 0;
        }
        if ((args.size() == 4 || args.size() == 5) && args[0] == "--generate") {
            const std::optional<Order> order = order_named(args[1]);
            const std::string_view how = args.size() == 5 ? args[4] : "";
            if (order && (how.empty() || how == "--record-writes" || how == "--dropped")) {
                generate(*order, std::atoll(argv[3]), argv[4], how);
                return 0;
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "make_users: " << error.what() << '\n';
        return 1;
    }
    std::cerr << "usage: make_users TABLE USERS.DAT\n"
                 "       make_users --generate ORDER COUNT USERS.DAT [--record-writes | --dropped]\n"
                 "ORDER: random, rising, falling, equal, skew, adversarial, middle-peak or zipf\n";
    return 2;
}
