// The steps that put a new bulletin in place of the old one on DOS, apart
// from DOS itself, so that they are tested on any machine against a model of
// DOS's rules: a file cannot be renamed over another, and a file that is
// read-only, hidden or system cannot be created over or deleted as it is.
//
// The new bulletin is written to its own name (ZANDRIK.AN$), closed, and
// given the old one's hidden and system attributes; the old one steps aside
// (to ZANDRIK.AN~), the new one takes its name, and the old one goes. So the
// bulletin under its name has its attributes at every moment. Whatever a
// power cut leaves at any step, the next run finds and replaces: a leftover
// is cleared of its attributes before it is created over or deleted, and
// where a cut between the two renames left no bulletin under its name, the
// next run puts one back there first (the whole new one, else the old one),
// so that even a run that then fails leaves a bulletin in place.
//
// `Disk` carries out one DOS call each, returning the run's code for its
// failure (0 when done):
//   int attributes_of(const char* name, std::uint16_t& attributes);  // 2 when there is no such file
//   int set_attributes(const char* name, std::uint16_t attributes);
//   int rename(const char* from, const char* to);
//   int remove(const char* name);
#pragma once

#include <cstdint>

namespace host::dos {

inline constexpr std::uint16_t ReadOnly = 0x01;
inline constexpr std::uint16_t Hidden = 0x02;
inline constexpr std::uint16_t System = 0x04;
inline constexpr std::uint16_t VolumeLabel = 0x08;
inline constexpr std::uint16_t Directory = 0x10;
inline constexpr std::uint16_t Archive = 0x20;

/// DOS error numbers the steps meet by name; they are the run's codes too.
inline constexpr std::uint16_t FileNotFound = 2;
inline constexpr std::uint16_t AccessDenied = 5;

/// The three names of one replacement.
struct ReplacementNames {
    const char* bulletin;       // ZANDRIK.ANS
    const char* temporary;      // ZANDRIK.AN$: the new bulletin until it is whole
    const char* old_aside;  // ZANDRIK.AN~: the old one while the new one takes its name
};

/// What the steps learn of the old bulletin before the new one is written.
struct OldBulletin {
    bool in_place = false;       // under the bulletin's own name
    std::uint16_t kept = 0;      // the hidden and system attributes the new one takes
};

namespace replacement_steps {

// Clears what would refuse a create or a delete; read-only and directories stay refused.
template <typename Disk>
int clear_leftover(Disk& disk, const char* name, bool& exists) {
    std::uint16_t attributes = 0;
    const int code = disk.attributes_of(name, attributes);
    exists = code == 0;
    if (code == FileNotFound) return 0;
    if (code != 0) return code;
    if (attributes & (ReadOnly | Directory | VolumeLabel)) return AccessDenied;
    return attributes & (Hidden | System) ? disk.set_attributes(name, 0) : 0;
}

template <typename Disk>
int remove_leftover(Disk& disk, const char* name) {
    bool exists = false;
    if (const int code = clear_leftover(disk, name, exists)) return code;
    return exists ? disk.remove(name) : 0;
}

}  // namespace replacement_steps

/// Before the new bulletin is created: puts a bulletin back under its name
/// where a cut or a failure between the two renames left none, checks that
/// the old one may be replaced, notes its attributes, and clears a leftover
/// new one so that it can be created over. Returns the run's code for a
/// failure, 0 when done.
template <typename Disk>
int prepare_replacement(Disk& disk, const ReplacementNames& names, OldBulletin& old) {
    std::uint16_t attributes = 0;
    int code = disk.attributes_of(names.bulletin, attributes);
    if (code == FileNotFound) {
        // The old bulletin stands aside, and it says what the new one keeps. A
        // new one beside it is whole: it was closed before the old one stepped
        // aside. That one, else the old one, goes back under the bulletin's
        // name before anything else can fail.
        code = disk.attributes_of(names.old_aside, attributes);
        if (code == 0) {
            code = disk.rename(names.temporary, names.bulletin);
            if (code == FileNotFound) code = disk.rename(names.old_aside, names.bulletin);
            if (code != 0) return code;
        } else if (code == FileNotFound) {
            attributes = 0;
        }
    }
    old.in_place = code == 0;
    if (code != 0 && code != FileNotFound) return code;
    if (attributes & (ReadOnly | Directory | VolumeLabel)) return AccessDenied;
    old.kept = attributes & (Hidden | System);
    bool exists = false;
    return replacement_steps::clear_leftover(disk, names.temporary, exists);
}

/// Once the new bulletin is whole and closed under its temporary name: puts
/// it in the old one's place. A failure puts the old one back under its own
/// name. Returns the run's code for a failure, 0 when done.
template <typename Disk>
int put_in_place(Disk& disk, const ReplacementNames& names, const OldBulletin& old) {
    if (old.kept != 0) {
        if (const int code = disk.set_attributes(names.temporary, old.kept | Archive)) return code;
    }
    if (old.in_place) {
        // A cut after the new one took its name left the old one aside: it goes first.
        if (const int code = replacement_steps::remove_leftover(disk, names.old_aside)) return code;
        if (const int code = disk.rename(names.bulletin, names.old_aside)) return code;
    }
    if (const int code = disk.rename(names.temporary, names.bulletin)) {
        if (old.in_place) (void)disk.rename(names.old_aside, names.bulletin);
        return code;
    }
    return replacement_steps::remove_leftover(disk, names.old_aside);
}

}  // namespace host::dos
