// Generated boards for benchmarks and tests: many users whose totals come in a chosen order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>

#include "user_table.h"

enum class Order {
    Random,       // totals spread evenly over 0 to a million
    Rising,       // 1, 2, 3, ...: every user enters at rank 1
    Falling,      // from the count of users down to 1: almost every user is turned away
    Equal,        // all the same: ties from start to end
    Skew,         // most users have few calls, a few have very many, as on a real board
    Adversarial,  // after 99 leaders every user enters at rank 100
    MiddlePeak,   // rising to the middle of the file, then falling: the first half enters at rank 1
    Zipf,         // a user's calls a million over its popularity's rank, the ranks drawn as Zipf's law has them
};

inline constexpr std::array<std::string_view, 8> order_names = {"random", "rising",      "falling",     "equal",
                                                                "skew",   "adversarial", "middle-peak", "zipf"};

std::optional<Order> order_named(std::string_view name);

/// The totals of `count` users in `order`, one at a time; the same seed gives the same board.
class TotalsInOrder {
public:
    TotalsInOrder(Order order, std::int64_t count, std::uint64_t seed = 1);
    std::int32_t next();

private:
    Order order_;
    std::int64_t count_;
    std::int64_t index_ = 0;
    std::mt19937_64 random_;
};

/// The user of a generated board at `index`, with `total` calls.
UserRow generated_user(std::int64_t index, std::int32_t total);
