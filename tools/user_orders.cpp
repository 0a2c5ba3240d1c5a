#include "user_orders.h"

#include <cmath>
#include <string>

std::optional<Order> order_named(std::string_view name) {
    // The position found is cast to an Order, so the names must stay in the enumerators' sequence.
    for (std::size_t i = 0; i < order_names.size(); ++i)
        if (order_names[i] == name) return static_cast<Order>(i);
    return std::nullopt;
}

TotalsInOrder::TotalsInOrder(Order order, std::int64_t count, std::uint64_t seed)
    : order_(order), count_(count), random_(seed) {}

std::int32_t TotalsInOrder::next() {
    const std::int64_t i = index_++;
    switch (order_) {
    case Order::Random: return static_cast<std::int32_t>(random_() % 1'000'001);
    case Order::Rising: return static_cast<std::int32_t>(i + 1);
    case Order::Falling: return static_cast<std::int32_t>(count_ - i);
    case Order::Equal: return 100;
    case Order::Skew: {
        // A Pareto tail: half the users under 4 calls, one in ten thousand over 10,000.
        const double u = static_cast<double>(random_() >> 11) * 0x1.0p-53;
        return static_cast<std::int32_t>(std::min(1.0 / ((1.0 - u) * (1.0 - u)), 2e9));
    }
    case Order::Adversarial:
        // 99 leaders far above everyone; then each later user just above rank 100's total.
        return static_cast<std::int32_t>(i < 99 ? 2'000'000'000 - i : i - 98);
    case Order::MiddlePeak: return static_cast<std::int32_t>(i < count_ - i ? i + 1 : count_ - i);
    case Order::Zipf: {
        // Rank k with a chance of about 1/k among a million: k = a million to the power of a uniform draw.
        const double u = static_cast<double>(random_() >> 11) * 0x1.0p-53;
        return static_cast<std::int32_t>(1e6 / std::floor(std::pow(1e6, u)));
    }
    }
    return 0;
}

UserRow generated_user(std::int64_t index, std::int32_t total) {
    return {"User " + std::to_string(index), "Place " + std::to_string(index % 50), total,
            static_cast<std::int32_t>(index % 40), static_cast<std::uint8_t>(index % 1009 == 1008)};
}
