// The DOS replacement's steps against a small model of DOS's rules, for every
// state a leftover or a power cut can leave: DOSBox keeps no attributes and
// has no power to cut, so this is where those cases run.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/dos/replacement_steps.h"

namespace {

using namespace host::dos;

constexpr int PowerCut = 162;  // what every call answers once the power is gone

struct ModelFile {
    std::uint16_t attributes = 0;
    std::string text;
    bool operator==(const ModelFile&) const = default;
};

// DOS's rules as the steps meet them: no rename over a file, no create over
// or delete of a read-only, hidden or system file. A cut after `calls_left`
// calls that change the disk leaves it as it stands; a refusal of the call
// `refused` (counted from 0) fails that one call, and the calls after it work.
struct ModelDisk {
    std::map<std::string, ModelFile> files;
    int calls_left = -1;  // no cut
    int refused = -1;     // no refusal
    int calls = 0;        // calls that change the disk, so far

    // 0 where the next call that changes the disk may go ahead, else what it answers.
    int gate() {
        if (calls_left == 0) return PowerCut;
        if (calls_left > 0) --calls_left;
        return calls++ == refused ? AccessDenied : 0;
    }
    int attributes_of(const char* name, std::uint16_t& attributes) {
        if (calls_left == 0) return PowerCut;
        const auto found = files.find(name);
        if (found == files.end()) return FileNotFound;
        attributes = found->second.attributes;
        return 0;
    }
    int set_attributes(const char* name, std::uint16_t attributes) {
        if (const int code = gate()) return code;
        if (!files.contains(name)) return FileNotFound;
        files[name].attributes = attributes;
        return 0;
    }
    int rename(const char* from, const char* to) {
        if (const int code = gate()) return code;
        if (!files.contains(from)) return FileNotFound;
        if (files.contains(to)) return AccessDenied;
        files[to] = files[from];
        files.erase(from);
        return 0;
    }
    int remove(const char* name) {
        if (const int code = gate()) return code;
        if (!files.contains(name)) return FileNotFound;
        if (files[name].attributes & (ReadOnly | Hidden | System)) return AccessDenied;
        files.erase(name);
        return 0;
    }
    // Creating, writing, committing and closing the new bulletin, as one step.
    int create(const char* name, const std::string& text) {
        if (const int code = gate()) return code;
        if (files.contains(name) && (files[name].attributes & (ReadOnly | Hidden | System | Directory)))
            return AccessDenied;
        files[name] = {Archive, text};
        return 0;
    }
};

const ReplacementNames names{"ZANDRIK.ANS", "ZANDRIK.AN$", "ZANDRIK.AN~"};

// A run's replacement of the colour bulletin with `text`.
int replace(ModelDisk& disk, const std::string& text) {
    OldBulletin old;
    if (const int code = prepare_replacement(disk, names, old)) return code;
    if (const int code = disk.create(names.temporary, text)) return code;
    return put_in_place(disk, names, old);
}

// A run that stops once it has begun its new bulletin (its header is
// missing, say): the new one goes as it stops, if DOS lets it.
void fail_after_beginning(ModelDisk& disk) {
    OldBulletin old;
    if (prepare_replacement(disk, names, old) != 0) return;
    if (disk.create(names.temporary, "partial") == 0) (void)disk.remove(names.temporary);
}

// The disk after a complete replacement: the new bulletin with `kept` attributes, and nothing beside it.
std::map<std::string, ModelFile> replaced(std::uint16_t kept, const std::string& text = "new") {
    return {{names.bulletin, {static_cast<std::uint16_t>(Archive | kept), text}}};
}

TEST(ReplacementSteps, EveryLeftoverIsReplacedAndTheAttributesKept) {
    const std::uint16_t attributes[] = {0, Hidden, Hidden | System};
    for (const int bulletin : {-1, 0, 1, 2}) {         // none, or of these attributes
        for (const int temporary : {-1, 0, 1}) {
            for (const int old_aside : {-1, 0, 2}) {
                ModelDisk disk;
                if (bulletin >= 0) disk.files[names.bulletin] = {attributes[bulletin], "old"};
                if (temporary >= 0) disk.files[names.temporary] = {attributes[temporary], "half"};
                if (old_aside >= 0) disk.files[names.old_aside] = {attributes[old_aside], "older"};
                const std::string what = std::to_string(bulletin) + " " + std::to_string(temporary) + " " +
                                         std::to_string(old_aside);
                ASSERT_EQ(replace(disk, "new"), 0) << what;
                // The old bulletin's attributes, or those of the one a cut left aside.
                const std::uint16_t kept = bulletin >= 0 ? attributes[bulletin]
                                           : old_aside >= 0 ? attributes[old_aside]
                                                                : 0;
                EXPECT_EQ(disk.files, replaced(kept)) << what;
            }
        }
    }
}

TEST(ReplacementSteps, WhateverAPowerCutLeavesTheNextRunReplaces) {
    for (const std::uint16_t kept : {std::uint16_t{0}, Hidden, std::uint16_t(Hidden | System)}) {
        for (int calls = 0;; ++calls) {
            ModelDisk disk;
            disk.files[names.bulletin] = {static_cast<std::uint16_t>(Archive | kept), "old"};
            disk.calls_left = calls;
            const bool cut = replace(disk, "new") == PowerCut;
            const std::string what = "kept " + std::to_string(kept) + ", cut after " + std::to_string(calls) + " calls";
            if (!cut) {
                EXPECT_EQ(disk.files, replaced(kept)) << what;
                break;
            }
            // A whole bulletin under its name, but for the one moment between the renames.
            const bool between_renames = !disk.files.contains(names.bulletin);
            std::string shown_before_failing;
            if (between_renames) {
                EXPECT_EQ(disk.files[names.old_aside].text, "old") << what;
                EXPECT_EQ(disk.files[names.temporary].text, "new") << what;
            } else {
                shown_before_failing = disk.files[names.bulletin].text;
                EXPECT_TRUE(shown_before_failing == "old" || shown_before_failing == "new") << what;
            }
            disk.calls_left = -1;
            // A run that fails after the cut still leaves a bulletin under its name: the new one where it was whole.
            fail_after_beginning(disk);
            ASSERT_TRUE(disk.files.contains(names.bulletin)) << what;
            EXPECT_EQ(disk.files[names.bulletin].text, between_renames ? "new" : shown_before_failing) << what;
            ASSERT_EQ(replace(disk, "next"), 0) << what;
            EXPECT_EQ(disk.files, replaced(kept, "next")) << what;
        }
    }
}

TEST(ReplacementSteps, ARefusedCallLeavesABulletinInPlaceAndTheNextRunReplaces) {
    for (const std::uint16_t kept : {std::uint16_t{0}, Hidden, std::uint16_t(Hidden | System)}) {
        for (int refused = 0;; ++refused) {
            ModelDisk disk;
            disk.files[names.bulletin] = {static_cast<std::uint16_t>(Archive | kept), "old"};
            disk.refused = refused;
            const std::string what = "kept " + std::to_string(kept) + ", call " + std::to_string(refused) + " refused";
            if (replace(disk, "new") == 0) {
                EXPECT_EQ(disk.files, replaced(kept)) << what;
                break;
            }
            // The run stops: its new bulletin goes, if DOS lets it, and a bulletin is under its name: the old
            // one put back, or the new one where only the old one's removal was refused.
            (void)disk.remove(names.temporary);
            ASSERT_TRUE(disk.files.contains(names.bulletin)) << what;
            const std::string shown = disk.files[names.bulletin].text;
            EXPECT_TRUE(shown == "old" || (shown == "new" && !disk.files.contains(names.temporary))) << what;
            ASSERT_EQ(replace(disk, "next"), 0) << what;
            EXPECT_EQ(disk.files, replaced(kept, "next")) << what;
        }
    }
}

TEST(ReplacementSteps, AReadOnlyOrDirectoryLeftoverStopsWithAccessDenied) {
    for (const char* leftover : {names.temporary, names.old_aside}) {
        for (const std::uint16_t attributes : {ReadOnly, Directory}) {
            ModelDisk disk;
            disk.files[names.bulletin] = {Archive, "old"};
            disk.files[leftover] = {attributes, ""};
            const auto before = disk.files;
            EXPECT_EQ(replace(disk, "new"), AccessDenied) << leftover << " " << attributes;
            // The new bulletin goes as the run stops; the old one is in place.
            disk.files.erase(names.temporary);
            if (std::string(leftover) == names.temporary) disk.files[names.temporary] = before.at(names.temporary);
            EXPECT_EQ(disk.files, before) << leftover << " " << attributes;
        }
    }
}

}  // namespace
