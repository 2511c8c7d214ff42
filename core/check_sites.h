// Every check step of both programs and the failure location it reports.
//
// A failure report names the check step that found the failure by a
// segment:offset pair. Each step has one fixed pair; no two steps of one
// program share a pair (checked below), so a report line tells the sysop
// exactly which step failed. Segment 0001 is the shared core, 0002 the
// one-liner purger, 0003 the rumor purger and its console.
#pragma once

#include <cstddef>
#include <cstdint>

struct FailureLocation {
  std::uint16_t segment;
  std::uint16_t offset;
};

constexpr bool operator==(FailureLocation a, FailureLocation b) {
  return a.segment == b.segment && a.offset == b.offset;
}

namespace site {

// The shared core: the checks built into the named file operations.
inline constexpr FailureLocation kEraseFile{0x0001, 0x0010};
inline constexpr FailureLocation kRenameFile{0x0001, 0x0020};
inline constexpr FailureLocation kChangeDir{0x0001, 0x0030};
// The directory's changes put on stable storage at the end of a complete run.
inline constexpr FailureLocation kCommitDirectory{0x0001, 0x0040};

// listtrim: the checks after its text-file steps.
inline constexpr FailureLocation kOpenList{0x0002, 0x0030};
inline constexpr FailureLocation kCreateTemporary{0x0002, 0x0040};
inline constexpr FailureLocation kReadFirstLine{0x0002, 0x0050};
inline constexpr FailureLocation kWriteFirstLine{0x0002, 0x0058};
inline constexpr FailureLocation kReadDroppedLine{0x0002, 0x0060};
inline constexpr FailureLocation kReadCarriedLine{0x0002, 0x0070};
inline constexpr FailureLocation kWriteCarriedLine{0x0002, 0x0078};
inline constexpr FailureLocation kCloseTemporary{0x0002, 0x0080};
inline constexpr FailureLocation kCloseList{0x0002, 0x0090};

// kalvex: the checks after its console writes.
inline constexpr FailureLocation kUsageBlankLine{0x0003, 0x0010};
inline constexpr FailureLocation kUsageSeparatorPiece{0x0003, 0x0020};
inline constexpr FailureLocation kUsageSeparatorEnd{0x0003, 0x0028};
inline constexpr FailureLocation kUsageTitle{0x0003, 0x0030};
inline constexpr FailureLocation kUsageTitleGap{0x0003, 0x0038};
inline constexpr FailureLocation kUsageText{0x0003, 0x0040};
inline constexpr FailureLocation kUsageExample{0x0003, 0x0048};

inline constexpr FailureLocation kListtrimSites[] = {
    kEraseFile,        kRenameFile,     kChangeDir,      kCommitDirectory, kOpenList,
    kCreateTemporary,  kReadFirstLine,  kWriteFirstLine, kReadDroppedLine, kReadCarriedLine,
    kWriteCarriedLine, kCloseTemporary, kCloseList};
inline constexpr FailureLocation kKalvexSites[] = {
    kEraseFile,      kRenameFile,          kChangeDir,         kCommitDirectory,
    kUsageBlankLine, kUsageSeparatorPiece, kUsageSeparatorEnd, kUsageTitle,
    kUsageTitleGap,  kUsageText,           kUsageExample};

template <std::size_t N>
constexpr bool AllDistinct(const FailureLocation (&sites)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j)
      if (sites[i] == sites[j]) return false;
  return true;
}
static_assert(AllDistinct(kListtrimSites), "two listtrim check steps share a location");
static_assert(AllDistinct(kKalvexSites), "two kalvex check steps share a location");

}  // namespace site
