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
      {"a plain file", {EntryKind::kPlainFile, false, true}, 0, 0, 0},
      // No write at all: read-only, also for root.
      {"a read-only file", {EntryKind::kPlainFile, true, true}, 5, 5, 0},
      // Nobody's leftover, and never deleted by a file step.
      {"a directory", {EntryKind::kDirectory, false, true}, 5, 5, 5},
      // The link itself goes, never what it leads to; it is never read.
      {"a link", {EntryKind::kLink, false, true}, 0, 0, 5},
      {"a read-only link (Windows' attribute)", {EntryKind::kLink, true, true}, 5, 5, 5},
      {"a FIFO or device node", {EntryKind::kSpecial, false, true}, 0, 0, 5},
      {"a device by a reserved name", {EntryKind::kNotOnDisk, false, true}, 5, 5, 5},
      // Reached through a link the system resolved without showing it: a
      // removal through the handle would reach the file elsewhere.
      {"a file elsewhere behind a hidden link", {EntryKind::kPlainFile, false, false}, 5, 5, 5},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(host::MayDelete(row.facts), row.deleted) << row.what;
    EXPECT_EQ(host::MayRemoveLeftover(row.facts), row.leftover) << row.what;
    EXPECT_EQ(host::MayReadAsList(row.facts), row.list) << row.what;
  }
}

}  // namespace
