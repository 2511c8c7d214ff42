// What a file step may do with an entry, from facts alone: one table for
// both hosts, no file system.
#include "host/entry_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/refusal.h"
#ifndef _WIN32
#include "host/posix/error_table.h"
#endif

namespace {

using host::Basis;
using host::EntryFacts;
using host::EntryKind;
using host::Moment;

TEST(EntryRules, DeleteLeftoverAndListFromTheFacts) {
  struct Row {
    const char* what;
    EntryFacts facts;
    host::Code deleted;   // MayDelete
    host::Code leftover;  // MayRemoveLeftover at the exact spelling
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
    EXPECT_EQ(host::MayRemoveLeftover(row.facts, true, {}), row.leftover) << row.what;
    EXPECT_EQ(host::MayReadAsList(row.facts), row.list) << row.what;
  }
}

// Another spelling of the name the run creates goes only once it is more
// than 10 s old: younger, or stamped in the future, it is another program's
// save in progress. The exact spelling is the run's own, whatever its age.
TEST(EntryRules, AnotherSpellingGoesOnlyWhenNoSaveIsInProgress) {
  const Moment now{1700000000, 500000000};
  struct Row {
    const char* what;
    Moment modified;
    bool exact;
    host::Code code;
  };
  const Row rows[] = {
      {"just written, the exact spelling", now, true, 0},
      {"just written, another spelling", now, false, 5},
      {"10 s before, to the nanosecond", {now.seconds - 10, now.nanoseconds}, false, 5},
      {"a nanosecond more than 10 s", {now.seconds - 10, now.nanoseconds - 1}, false, 0},
      {"9.9 s across a second's turn", {now.seconds - 10, now.nanoseconds + 100000000}, false, 5},
      {"an hour before", {now.seconds - 3600, 0}, false, 0},
      {"stamped a minute in the future", {now.seconds + 60, 0}, false, 5},
      {"stamped in 9999", {253402300799, 999999999}, false, 5},
      {"stamped in 1601", {-11644473600, 0}, false, 0},
      {"the earliest time a stamp can hold", {INT64_MIN, 0}, false, 0},
      {"the latest time a stamp can hold", {INT64_MAX, 0}, false, 5},
  };
  for (const Row& row : rows) {
    EntryFacts facts{EntryKind::kPlainFile, false, true, {1, 2, 3, row.modified, row.modified}};
    EXPECT_EQ(host::MayRemoveLeftover(facts, row.exact, now), row.code) << row.what;
  }
  // What a delete may not take stays, however old.
  EntryFacts directory{EntryKind::kDirectory, false, true, {1, 2, 3, {0, 0}, {0, 0}}};
  EXPECT_EQ(host::MayRemoveLeftover(directory, false, now), 5);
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
  const host::VariantsSeen alone{1, false, false, false};
  struct Row {
    const char* what;
    host::Stamp now;
    host::VariantsSeen variants;
    host::Code code;
  };
  const Row rows[] = {
      {"the list as read", read, alone, 0},
      {"another file at its name", changed([](host::Stamp& s) { s.file = 43; }), alone, 5},
      {"another file system", changed([](host::Stamp& s) { s.device = 8; }), alone, 5},
      {"rewritten longer", changed([](host::Stamp& s) { s.size = 301; }), alone, 5},
      {"rewritten in place, same size, a nanosecond on",
       changed([](host::Stamp& s) { s.modified.nanoseconds -= 1; }), alone, 5},
      {"rewritten in place, same size, a second on",
       changed([](host::Stamp& s) { s.modified.seconds += 1; }), alone, 5},
      {"a link added or its mode changed",
       changed([](host::Stamp& s) { s.changed.nanoseconds += 1; }), alone, 5},
      {"changed a second later, same nanoseconds",
       changed([](host::Stamp& s) { s.changed.seconds += 1; }), alone, 5},
      {"a variant of its name beside it", read, {2, false, false, false}, 5},
      // A file system that ignores case lists the list under its own
      // spelling, which the name given reached.
      {"listed only under another spelling, the same file", read, {1, true, true, true}, 0},
      {"listed only under another spelling, another file", read, {1, true, true, false}, 5},
      {"listed only under another spelling, gone on a look", read, {1, true, false, false}, 0},
      {"not listed at all", read, {0, false, false, false}, 0},
  };
  for (const Row& row : rows) {
    EntryFacts facts{EntryKind::kPlainFile, false, true, row.now};
    EXPECT_EQ(host::MayDeleteReplaced(facts, read, row.variants), row.code) << row.what;
  }
  // Unchanged, but what a delete may never take stays all the same.
  EntryFacts readOnly{EntryKind::kPlainFile, true, true, read};
  EXPECT_EQ(host::MayDeleteReplaced(readOnly, read, alone), 5);
}

// Which variant a name reaches: the exact spelling, else the first in byte
// order (upper case before lower in ASCII).
TEST(EntryRules, ANameReachesItsExactSpellingElseTheFirstVariant) {
  struct Row {
    const char* name;
    std::vector<std::string> variants;
    const char* reached;
  };
  const Row rows[] = {
      {"kalvex3.msg", {"KALVEX3.MSG", "kalvex3.msg", "Kalvex3.msg"}, "kalvex3.msg"},
      {"kalvex3.msg", {"kalvex3.MSG", "Kalvex3.msg", "KALVEX3.MSG"}, "KALVEX3.MSG"},
      {"ZORBAVEN.DAT", {"zorbaven.dat", "ZorBaven.dat"}, "ZorBaven.dat"},
      {"QUELTA1.DAT", {"quelta1.dat"}, "quelta1.dat"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> sorted = row.variants;
    std::sort(sorted.begin(), sorted.end(), [&](const std::string& a, const std::string& b) {
      return host::ReachedBefore(row.name, a, b);
    });
    EXPECT_EQ(sorted.front(), row.reached) << row.name;
    EXPECT_FALSE(host::ReachedBefore(row.name, row.reached, row.reached)) << "not strict";
  }
}

// A rename never replaces; a created file is renamed only as the file made.
TEST(EntryRules, ANewNameMustBeFreeAndTheRunsOwnFileTheOneMade) {
  EXPECT_EQ(host::MayTakeNewName(false), 0);
  EXPECT_EQ(host::MayTakeNewName(true), 5);
  const host::Stamp made{7, 42, 0, {}, {}};
  struct Row {
    const char* what;
    EntryFacts now;
    host::Code code;
  };
  const Row rows[] = {
      {"the file made", {EntryKind::kPlainFile, false, true, {7, 42, 90, {5, 0}, {5, 0}}}, 0},
      {"another file put at its name", {EntryKind::kPlainFile, false, true, {7, 43, 0, {}, {}}}, 5},
      {"the same number on another file system",
       {EntryKind::kPlainFile, false, true, {8, 42, 0, {}, {}}},
       5},
      {"a link put at its name", {EntryKind::kLink, false, true, {7, 42, 0, {}, {}}}, 5},
      {"reached through a hidden link", {EntryKind::kPlainFile, false, false, made}, 5},
  };
  for (const Row& row : rows) EXPECT_EQ(host::MayRenameOwn(row.now, made), row.code) << row.what;
}

// A failed answer is asked once more on a fresh read only where entries kept
// from before may have misled it.
TEST(EntryRules, AFreshLookOnlyWhereKeptEntriesMayExplainTheAnswer) {
  struct Row {
    const char* what;
    host::Code answer;
    Basis basis;
    bool keptFromBefore;
    bool again;
  };
  const Row rows[] = {
      {"done", 0, Basis::kSystem, true, false},
      {"no entry matched, kept from before", 2, Basis::kNoEntry, true, true},
      {"no entry matched, read for this step", 2, Basis::kNoEntry, false, false},
      {"a variant in the way, kept from before", 5, Basis::kVariantInTheWay, true, true},
      {"a variant in the way, read for this step", 5, Basis::kVariantInTheWay, false, false},
      {"the system refused the name", 5, Basis::kSystem, true, false},
      {"a device failed", 162, Basis::kSystem, true, false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(host::FreshLookMayExplain(row.answer, row.basis, row.keptFromBefore), row.again)
        << row.what;
}

// A step the host refuses by a rule of its own, where the system would have
// let the call through, says why in the error line: its own words, kept with
// the code, never those of a system error that only shares the code (a
// read-only file for root is no "Permission denied").
TEST(EntryRules, ARefusalGivesItsOwnCause) {
  const host::Stamp read{7, 42, 300, {1700000000, 0}, {1700000000, 0}};
  const host::VariantsSeen alone{1, false, false, false};
  const Moment now{1700000000, 500000000};
  struct Row {
    const char* what;
    host::Code (*refuse)(const host::Stamp&, const host::VariantsSeen&, Moment);
    const char* words;
  };
  const Row rows[] = {
      {"a read-only file to delete",
       [](const host::Stamp& s, const host::VariantsSeen&, Moment) {
         return host::MayDelete({EntryKind::kPlainFile, true, true, s});
       },
       "the file is read-only"},
      {"a directory to delete",
       [](const host::Stamp& s, const host::VariantsSeen&, Moment) {
         return host::MayDelete({EntryKind::kDirectory, false, true, s});
       },
       "the name is a directory"},
      {"a device by a reserved name",
       [](const host::Stamp& s, const host::VariantsSeen&, Moment) {
         return host::MayDelete({EntryKind::kNotOnDisk, false, true, s});
       },
       "the name is a device"},
      {"a file behind a hidden link",
       [](const host::Stamp& s, const host::VariantsSeen&, Moment) {
         return host::MayDelete({EntryKind::kPlainFile, false, false, s});
       },
       "the name leads to a file elsewhere"},
      {"a FIFO as the list",
       [](const host::Stamp& s, const host::VariantsSeen&, Moment) {
         return host::MayReadAsList({EntryKind::kSpecial, false, true, s});
       },
       "not a plain file of its own"},
      {"another spelling saved just now",
       [](const host::Stamp& s, const host::VariantsSeen&, Moment at) {
         return host::MayRemoveLeftover({EntryKind::kPlainFile, false, true, s}, false, at);
       },
       "another spelling of the name was saved in the last 10 seconds"},
      {"the list saved by the board meanwhile",
       [](const host::Stamp& s, const host::VariantsSeen& v, Moment) {
         host::Stamp saved = s;
         saved.modified.seconds += 1;
         return host::MayDeleteReplaced({EntryKind::kPlainFile, false, true, saved}, s, v);
       },
       "the list changed during the run"},
      {"a second spelling of the list",
       [](const host::Stamp& s, const host::VariantsSeen&, Moment) {
         return host::MayDeleteReplaced({EntryKind::kPlainFile, false, true, s}, s,
                                        {2, false, false, false});
       },
       "another spelling of the name stands beside it"},
      {"a new name taken in another case",
       [](const host::Stamp&, const host::VariantsSeen&, Moment) {
         return host::MayTakeNewName(true);
       },
       "the new name is taken"},
      {"another file at the name of the one made",
       [](const host::Stamp& s, const host::VariantsSeen&, Moment) {
         host::Stamp other = s;
         other.file += 1;
         return host::MayRenameOwn({EntryKind::kPlainFile, false, true, other}, s);
       },
       "the file this run made no longer stands at its name"},
      {"the directory held by another run",
       [](const host::Stamp&, const host::VariantsSeen&, Moment) {
         return host::Refuse(host::Refusal::kDirectoryHeld);
       },
       "another run kept the directory locked for 10 seconds"},
  };
  for (const Row& row : rows) {
    const host::Code code = row.refuse(read, alone, now);
    EXPECT_EQ(code, 5) << row.what;
    EXPECT_STREQ(host::SystemMessage(code), row.words) << row.what;
    // Only for the code it answered.
    EXPECT_STRNE(host::SystemMessage(2), row.words) << row.what;
  }
  // Every refusal has a row of its own.
  for (auto why = static_cast<unsigned>(host::Refusal::kReadOnly);
       why <= static_cast<unsigned>(host::Refusal::kPathTooLong); ++why)
    EXPECT_EQ(static_cast<unsigned>(host::RowOf(static_cast<host::Refusal>(why)).why), why);
#ifndef _WIN32
  // A system error met after a refusal answers in the system's words.
  EXPECT_EQ(host::MayDelete({EntryKind::kPlainFile, true, true, read}), 5);
  EXPECT_EQ(host::posix::CodeOfErrno(EACCES, host::Doing::kNaming), 5);
  EXPECT_STREQ(host::SystemMessage(5), std::strerror(EACCES));
#endif
}

}  // namespace
