// What a file step may do with an entry, from the entry's facts alone: one
// table for both hosts, no file system.
#include "host/entry_rules.h"

#include <gtest/gtest.h>

namespace {

using host::EntryFacts;
using host::EntryKind;

TEST(EntryRules, DeleteLeftoverAndListFromTheFacts) {
  struct Row {
    const char* what;
    EntryFacts facts;
    host::Code deleted;   // MayDelete
    host::Code leftover;  // MayRemoveLeftover
    host::Code list;      // MayReadAsList
  };
  const Row rows[] = {
      {"a plain file", {EntryKind::kPlainFile, false, true, {}}, 0, 0, 0},
      // No write at all: read-only, also for root.
      {"a read-only file", {EntryKind::kPlainFile, true, true, {}}, 5, 5, 0},
      // Nobody's leftover, and never deleted by a file step.
      {"a directory", {EntryKind::kDirectory, false, true, {}}, 5, 5, 5},
      // The link itself goes, never what it leads to; it is never read.
      {"a link", {EntryKind::kLink, false, true, {}}, 0, 0, 5},
      {"a read-only link (Windows' attribute)", {EntryKind::kLink, true, true, {}}, 5, 5, 5},
      {"a FIFO or device node", {EntryKind::kSpecial, false, true, {}}, 0, 0, 5},
      {"a device by a reserved name", {EntryKind::kNotOnDisk, false, true, {}}, 5, 5, 5},
      // Reached through a link the system resolved without showing it: a
      // removal through the handle would reach the file elsewhere.
      {"a file elsewhere behind a hidden link", {EntryKind::kPlainFile, false, false, {}}, 5, 5, 5},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(host::MayDelete(row.facts), row.deleted) << row.what;
    EXPECT_EQ(host::MayRemoveLeftover(row.facts), row.leftover) << row.what;
    EXPECT_EQ(host::MayReadAsList(row.facts), row.list) << row.what;
  }
}

// The list goes for its replacement only while it is the file read, as it
// stood, and no other case variant of its name would refuse the new list.
TEST(EntryRules, TheReplacedListGoesOnlyUnchangedAndAlone) {
  // Times far from 1970 on both sides, as a file system may keep them: 9999
  // modified, 1601 changed (seconds before 1970).
  const host::Stamp read{7, 42, 300, {253402300799, 999999999}, {-11644473600, 5}};
  auto changed = [&](auto change) {
    host::Stamp stamp = read;
    change(stamp);
    return stamp;
  };
  struct Row {
    const char* what;
    host::Stamp now;
    bool anotherVariant;
    host::Code code;
  };
  const Row rows[] = {
      {"the list as read", read, false, 0},
      {"another file at its name", changed([](host::Stamp& s) { s.file = 43; }), false, 5},
      {"another file system", changed([](host::Stamp& s) { s.device = 8; }), false, 5},
      {"rewritten longer", changed([](host::Stamp& s) { s.size = 301; }), false, 5},
      {"rewritten in place, same size, a nanosecond on",
       changed([](host::Stamp& s) { s.modified.nanoseconds -= 1; }), false, 5},
      {"rewritten in place, same size, a second on",
       changed([](host::Stamp& s) { s.modified.seconds += 1; }), false, 5},
      {"a link added or its mode changed",
       changed([](host::Stamp& s) { s.changed.nanoseconds += 1; }), false, 5},
      {"changed a second later, same nanoseconds",
       changed([](host::Stamp& s) { s.changed.seconds += 1; }), false, 5},
      {"a variant of its name beside it", read, true, 5},
  };
  for (const Row& row : rows) {
    EntryFacts facts{EntryKind::kPlainFile, false, true, row.now};
    EXPECT_EQ(host::MayDeleteReplaced(facts, read, row.anotherVariant), row.code) << row.what;
  }
  // Unchanged, but what a delete may never take stays all the same.
  EntryFacts readOnly{EntryKind::kPlainFile, true, true, read};
  EXPECT_EQ(host::MayDeleteReplaced(readOnly, read, false), 5);
}

}  // namespace
