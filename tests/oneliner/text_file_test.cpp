// TextFile on real files: line reading wherever the 128-byte blocks fall, and
// writing that hands the bytes over in whole blocks.
#include "oneliner/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/run.h"
#include "tests/support/in_temp_dir.h"
#include "tests/support/run_program.h"

namespace {

std::string A(std::size_t count) { return std::string(count, 'a'); }

class TextFileTest : public testing_support::InTempDir {
 protected:
  // The first count lines that ReadTextLine yields from a file of these bytes.
  std::vector<std::string> Lines(const std::string& bytes, std::size_t count) {
    dir_.Write("LIST.DAT", bytes);
    TextFile file;
    BindTextFile(file, "list.dat");
    OpenTextForReading(file);
    EXPECT_EQ(PendingFailure(), 0);
    std::vector<std::string> lines;
    String255 line;
    for (std::size_t i = 0; i < count; ++i) {
      ReadTextLine(file, line);
      lines.emplace_back(line.View());
    }
    CloseTextFile(file);
    EXPECT_EQ(PendingFailure(), 0);
    return lines;
  }

  static off_t SizeOf(const char* name) {
    struct stat status;
    return stat(name, &status) == 0 ? status.st_size : -1;
  }
};

struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST_F(TextFileTest, LineEndsCutsAndTheEndOfDataAtBlockBoundaries) {
  const ReadCase cases[] = {
      {"empty file", "", {"", ""}},
      {"CR at 127, LF at 128", A(127) + "\r\nb\r\n", {A(127), "b", ""}},
      {"CR at 128, LF at 129", A(128) + "\r\nb", {A(128), "b", ""}},
      {"CR at 127, no LF after it", A(127) + "\rb\r", {A(127), "b", ""}},
      {"CR at 127 ends the data", A(127) + "\r", {A(127), ""}},
      {"only one LF belongs to the line end", A(127) + "\r\n\nb\r\n", {A(127), "\nb", ""}},
      {"LF alone at 127 is an ordinary byte", A(127) + "\nb\rc", {A(127) + "\nb", "c", ""}},
      {"CR CR is an empty line", "a\r\r\nb", {"a", "", "b"}},
      {"data ends at 128 without a line end", A(128), {A(128), ""}},
      {"1Ah at 127",
       A(127) + "\x1A"
                "b\r\nc",
       {A(127), "", ""}},
      {"1Ah at 128", A(128) + "\x1A\r\nc", {A(128), "", ""}},
      {"1Ah at the start",
       "\x1A"
       "a\r\n",
       {"", ""}},
      {"255 bytes, CR at 255, LF at 256", A(255) + "\r\nb\r\n", {A(255), "b", ""}},
      {"256 bytes are cut to 255", A(256) + "\r\nb\r\n", {A(255), "b", ""}},
      {"254 bytes go whole", A(254) + "\r\nb", {A(254), "b"}},
      {"300 bytes: the rest is skipped up to the line end",
       A(255) + std::string(45, 'z') + "\r\nb\r\n",
       {A(255), "b", ""}},
      {"cut line, CR at 383 and LF at 384 in the skipped part", A(383) + "\r\nb", {A(255), "b"}},
      {"cut line, CR at 384 opens the fourth block", A(384) + "\r\nb", {A(255), "b"}},
      {"1Ah at 255 stops the skipping",
       A(255) + "\x1A"
                "b\r\nc",
       {A(255), "", ""}},
      {"1Ah at 256 in the skipped part",
       A(256) + "\x1A"
                "b\r\nc",
       {A(255), "", ""}},
      {"data ends in the skipped part", A(300), {A(255), ""}},
      {"LF-only lines are one line, cut at 255",
       [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "line " + std::to_string(i) + "\n";
         return s;
       }(),
       {[] {
          std::string s;
          for (int i = 0; i < 40; ++i) s += "line " + std::to_string(i) + "\n";
          return s.substr(0, 255);
        }(),
        ""}},
      {"bytes are carried as they are",
       std::string("\x00\xFF\x7F\x1B\r\n\x80", 7),
       {std::string("\x00\xFF\x7F\x1B", 4), "\x80"}},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(Lines(c.bytes, c.lines.size()), c.lines) << c.what;
  }
}

TEST_F(TextFileTest, WritingHandsOverWholeBlocksAndTheRestOnClose) {
  TextFile file;
  BindTextFile(file, "zoRbaven.tmp");
  CreateTextForWriting(file);
  ASSERT_EQ(PendingFailure(), 0);
  WriteTextLine(file, A(100));  // 102 bytes: all still in the buffer
  EXPECT_EQ(SizeOf("zoRbaven.tmp"), 0);
  WriteTextLine(file, A(150));  // 254 bytes: one block handed over
  EXPECT_EQ(SizeOf("zoRbaven.tmp"), 128);
  WriteTextLine(file, A(0));  // 256 bytes: the second block, at once
  EXPECT_EQ(SizeOf("zoRbaven.tmp"), 256);
  WriteTextLine(file, "x");
  EXPECT_EQ(SizeOf("zoRbaven.tmp"), 256);
  CloseTextFile(file);
  ASSERT_EQ(PendingFailure(), 0);
  EXPECT_EQ(dir_.Read("zoRbaven.tmp"), A(100) + "\r\n" + A(150) + "\r\n\r\nx\r\n");
}

}  // namespace

namespace {

// A name is taken through the core's one checked copy: one that a file name
// cannot hold is refused with 3, reported by the open's check, never cut to
// a name that could reach another file. The longest that fits reaches the
// host (no such file: 2).
void OpenNamed(std::size_t length) {
  TextFile file;
  BindTextFile(file, std::string(length, 'n'));
  OpenTextForReading(file);
  CheckIo(site::kOpenList);
  std::_Exit(0);
}

TEST(TextFileNames, ANameLongerThanAFileNameHoldsIsRefusedWith3) {
  EXPECT_EXIT(OpenNamed(kFileNameCapacity + 1), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(OpenNamed(kFileNameCapacity), ::testing::ExitedWithCode(2), "");
}

}  // namespace
