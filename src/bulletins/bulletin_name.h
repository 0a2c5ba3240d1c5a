// A bulletin's file name: its base, ZANDRIK unless the sysop names another,
// and its layout's extension.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "host_sizes.h"  // the host's own, from its folder

inline constexpr std::string_view DefaultBulletinBase = "ZANDRIK";

/// The characters a bulletin's name may hold besides ASCII letters and digits.
inline constexpr std::string_view OtherNameCharacters = "!#$%&'()-@^_`{}~";

/// Whether `base` may name a pair of bulletins in the board directory: 1 to
/// host::BulletinBaseSize characters, each an ASCII letter, a digit or one of
/// OtherNameCharacters, not beginning with "-" (it would read as an option),
/// and none of DOS's device names. Such a name means the same file on every
/// host and every disk, and can take no path.
[[nodiscard]] bool is_plain_bulletin_base(std::string_view base);

class BulletinFileName {
public:
    /// `base` as is_plain_bulletin_base() allows it, and ".ANS" or ".ASC".
    BulletinFileName(std::string_view base, std::string_view extension) {
        base = {base.data(), std::min(base.size(), host::BulletinBaseSize)};
        extension = {extension.data(), std::min(extension.size(), ExtensionSize)};
        std::memcpy(chars_, base.data(), base.size());
        std::memcpy(chars_ + base.size(), extension.data(), extension.size());
        length_ = base.size() + extension.size();
    }

    [[nodiscard]] std::string_view view() const { return {chars_, length_}; }

private:
    static constexpr std::size_t ExtensionSize = 4;
    char chars_[host::BulletinBaseSize + ExtensionSize];
    std::size_t length_;
};
