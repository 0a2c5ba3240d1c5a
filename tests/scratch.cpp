#include "scratch.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

ScratchDir::ScratchDir() {
    static std::mt19937_64 names{std::random_device{}()};
    for (int tries = 0;; ++tries) {
        path_ = fs::temp_directory_path() / ("mervolt-test-" + std::to_string(names() % 1'000'000'000));
        if (fs::create_directory(path_)) break;
        if (tries == 100) throw std::runtime_error("cannot make a scratch directory");
    }
    // Other users (the unprivileged runs) must be able to reach it.
    fs::permissions(path_, fs::perms::all);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Tests take write and search rights away: give them back so everything can go.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void ScratchDir::write(std::string_view name, std::string_view bytes) const {
    {
        std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + std::string(name));
    }
    // Written an hour ago, as a board's files mostly are when the nightly run
    // comes: a file written in the last two seconds is read again once it has
    // been quiet that long, which the tests of a live board see for themselves.
    std::error_code ignored;
    fs::last_write_time(path_ / name, fs::file_time_type::clock::now() - std::chrono::hours(1), ignored);
}

std::string ScratchDir::read(std::string_view name) const { return read_file(path_ / name); }

bool ScratchDir::exists(std::string_view name) const {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path_ / name, ignored));
}

std::vector<std::string> ScratchDir::names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string users(std::string_view table) { return build_user_file(parse_user_table(table)); }
