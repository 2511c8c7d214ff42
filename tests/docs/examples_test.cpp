// Every command example of the README, docs/ and the manual pages' EXAMPLES,
// run as written.
//
// In Markdown each fenced block follows a comment that says what it is:
//   <!-- example: samples -->            a console session: its "$ " lines run
//   <!-- example: samples; before: CMD -->   on a fresh copy of samples/text at
//                                         /srv/bbs/text, each command's output
//                                         compared with the lines below it
//   <!-- example: cron -->               the cron line the package ships
//   <!-- example: source (...) -->       commands run in a copy of the source tree
//   <!-- example: ci (...) -->           run by a CI step
//   <!-- example: not run (...) -->      with the reason it cannot run here
// A manual page marks the .nf block of its EXAMPLES the same way, with a
// comment line `.\" example: samples`.
#include <dirent.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/docs/board.h"

namespace {

using namespace docs_testing;

struct Command {
  std::string text;      // the command as written, continuation lines joined
  std::string expected;  // the lines written below it, each ended by LF
};

struct Example {
  std::string file;
  int line = 0;  // of the block's first line
  std::string kind;
  std::string detail;  // the reason, or the `before` command
  std::vector<std::string> lines;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The marker's text after "example:", split into the kind and its detail.
void ReadMarker(const std::string& marker, Example& example) {
  std::smatch match;
  static const std::regex form(R"(^\s*(samples|cron)(?:;\s*before:\s*(.*\S))?\s*$|)"
                               R"(^\s*(source|ci|not run)\s*\((.+)\)\s*$)");
  if (!std::regex_match(marker, match, form)) {
    example.kind = "unknown marker: " + marker;
  } else if (match[1].matched) {
    example.kind = match[1];
    example.detail = match[2];
  } else {
    example.kind = match[3];
    example.detail = match[4];
  }
}

std::vector<Example> MarkdownExamples(const std::string& relative) {
  std::vector<Example> examples;
  std::vector<std::string> lines = Lines(ReadFile(Source(relative)));
  static const std::regex marker(R"(^<!-- example:(.*)-->\s*$)");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("```", 0) != 0) continue;
    Example example{relative, static_cast<int>(i + 1), "", "", {}};
    std::smatch match;
    if (i > 0 && std::regex_match(lines[i - 1], match, marker))
      ReadMarker(match[1], example);
    else
      example.kind = "no example marker";
    for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i)
      example.lines.push_back(lines[i]);
    examples.push_back(example);
  }
  return examples;
}

// Plain text of a roff line inside .nf: the escapes the pages use.
std::string Unroff(const std::string& line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 >= line.size()) {
      text += line[i];
      continue;
    }
    char next = line[++i];
    if (next == '-')
      text += '-';
    else if (next == 'e')
      text += '\\';
    else if (next == '&')
      continue;
    else if (next == '(' && i + 2 < line.size()) {
      std::string name = line.substr(i + 1, 2);
      i += 2;
      text += name == "aq" ? "'" : name == "dq" ? "\"" : "?";
    } else
      text += "\\" + std::string(1, next);
  }
  return text;
}

std::vector<Example> ManualExamples(const std::string& relative) {
  std::vector<Example> examples;
  std::vector<std::string> lines = Lines(ReadFile(Source(relative)));
  bool inExamples = false;
  static const std::regex marker(R"(^\.\\" example:(.*)$)");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(".SH", 0) == 0) inExamples = lines[i] == ".SH EXAMPLES";
    if (!inExamples || lines[i] != ".nf") continue;
    Example example{relative, static_cast<int>(i + 1), "", "", {}};
    std::smatch match;
    std::size_t back = i;
    while (back > 0 && (lines[back - 1] == ".RS" || lines[back - 1] == ".PP")) --back;
    if (back > 0 && std::regex_match(lines[back - 1], match, marker))
      ReadMarker(match[1], example);
    else
      example.kind = "no example marker";
    for (++i; i < lines.size() && lines[i] != ".fi"; ++i) example.lines.push_back(Unroff(lines[i]));
    examples.push_back(example);
  }
  return examples;
}

std::vector<Example> AllExamples() {
  std::vector<Example> all;
  std::vector<std::string> markdown = {"README.md"};
  // docs/release.md is the release's own document; its commands run in the
  // release's CI steps.
  if (DIR* dir = opendir(Source("docs").c_str())) {
    while (const dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 3 && name.substr(name.size() - 3) == ".md" && name != "release.md")
        markdown.push_back("docs/" + name);
    }
    closedir(dir);
  }
  for (const std::string& file : markdown)
    for (Example& example : MarkdownExamples(file)) all.push_back(example);
  for (const char* page : {"man/kalvex.1.in", "man/listtrim.1.in"})
    for (Example& example : ManualExamples(page)) all.push_back(example);
  return all;
}

std::vector<Command> Commands(const Example& example) {
  std::vector<Command> commands;
  bool continued = false;
  for (const std::string& line : example.lines) {
    if (continued) {
      commands.back().text += "\n" + line;
    } else if (line.rfind("$ ", 0) == 0) {
      commands.push_back({line.substr(2), ""});
    } else if (!commands.empty()) {
      commands.back().expected += line + "\n";
      continue;
    }
    continued = !line.empty() && line.back() == '\\';
  }
  return commands;
}

std::string Where(const Example& example) {
  return example.file + ":" + std::to_string(example.line);
}

// Each command's output between separators that no command writes.
const char kSeparator = '\036';

void RunSession(const Example& example) {
  std::vector<Command> commands = Commands(example);
  ASSERT_FALSE(commands.empty()) << Where(example) << ": a session without a \"$ \" line";
  std::string script = BoardSetUp(Source("samples/text"), example.detail);
  for (const Command& command : commands)
    script += "printf '\\036'\n{\n" + command.text + "\n} 2>&1\n";
  RunResult run = RunInNamespace(script);
  ASSERT_EQ(run.exitCode, 0) << Where(example) << ": the session did not end normally\n"
                             << run.output << run.errors;
  std::vector<std::string> outputs;
  std::istringstream in(run.output);
  std::string piece;
  std::getline(in, piece, kSeparator);
  EXPECT_EQ(piece, "") << Where(example) << ": output before the first command";
  while (std::getline(in, piece, kSeparator)) outputs.push_back(AsShown(piece));
  ASSERT_EQ(outputs.size(), commands.size()) << Where(example) << "\n" << run.errors;
  for (std::size_t i = 0; i < commands.size(); ++i)
    EXPECT_EQ(outputs[i], commands[i].expected)
        << Where(example) << ": the output of\n  $ " << commands[i].text;
}

void RunInSourceCopy(const Example& example) {
  TempDir copy;
  std::string script = "set -e\nmount --make-rprivate /\n";
  // The tree without its builds (a build folder inside it, as a Debian build
  // keeps one, included), copied before /usr/local and /opt are hidden, where
  // the clone itself may live.
  std::string exclude = "--exclude=./build --exclude=./.git";
  const std::string source = BBS_SOURCE_DIR, binary = BBS_BINARY_DIR;
  if (binary.rfind(source + "/", 0) == 0)
    exclude += " --exclude=" + Quoted("./" + binary.substr(source.size() + 1));
  script += "cd " + Quoted(source) + " && tar " + exclude + " -cf - . | tar -C " +
            Quoted(copy.path()) + " -xf -\ncd " + Quoted(copy.path()) + "\n";
  script += "mount -t tmpfs tmpfs /usr/local\nmount -t tmpfs tmpfs /opt\n";
  for (const std::string& line : example.lines) script += line + "\n";
  RunResult run = RunInNamespace(script);
  EXPECT_EQ(run.exitCode, 0) << Where(example) << "\n" << run.output << run.errors;
}

const std::vector<Example>& Examples() {
  static const std::vector<Example> examples = AllExamples();
  return examples;
}

TEST(DocumentExamples, EveryBlockSaysHowItIsRun) {
  ASSERT_FALSE(Examples().empty());
  for (const Example& example : Examples()) {
    EXPECT_TRUE(example.kind == "samples" || example.kind == "cron" || example.kind == "source" ||
                example.kind == "ci" || example.kind == "not run")
        << Where(example) << ": " << example.kind;
  }
}

// The console sessions, each on its own copy of the sample directory.
TEST(DocumentExamples, SessionsGiveTheOutputShown) {
  if (std::string why = WhyNoBoard(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(Stage::Get().failure(), "");
  int sessions = 0;
  for (const Example& example : Examples()) {
    if (example.kind != "samples") continue;
    ++sessions;
    RunSession(example);
  }
  EXPECT_GT(sessions, 0);
}

// The build from the source, in a copy of the tree, installing below
// /usr/local and /opt of the namespace alone.
TEST(DocumentExamples, SourceBuildsRun) {
  if (std::string why = testing_support::WhyNoMountNamespace(); !why.empty()) GTEST_SKIP() << why;
  for (const Example& example : Examples())
    if (example.kind == "source") RunInSourceCopy(example);
}

// A cron line shown is the one the package installs, which the scheduling
// tests parse and run.
TEST(DocumentExamples, CronLinesAreTheShippedOne) {
  std::string shipped;
  for (const std::string& line : Lines(ReadFile(Source("examples/bbs-listtrim.cron"))))
    if (!line.empty() && line[0] != '#') shipped = line;
  ASSERT_NE(shipped, "");
  for (const Example& example : Examples()) {
    if (example.kind != "cron") continue;
    ASSERT_EQ(example.lines.size(), 1u) << Where(example);
    EXPECT_EQ(example.lines[0], shipped) << Where(example);
  }
}

// The lines that CI steps run as written must stand in the README as they are.
TEST(DocumentExamples, ReadmeHoldsTheLinesCiRuns) {
  std::string readme = ReadFile(Source("README.md"));
  for (const char* line :
       {"apt-get build-dep -y -Pnocheck ./ && DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -us -uc "
        "-b -Pnocheck && apt-get install -y ../bbs-text-tools_*.deb",
        "git archive --format=tar --prefix=bbs-text-tools-1.0.0/ HEAD | gzip -9n",
        "scripts/demo.sh", "scripts/test.sh"})
    EXPECT_NE(readme.find(line), std::string::npos) << line;
  std::size_t lines = 0;
  for (char c : readme) lines += c == '\n';
  EXPECT_LE(lines, 300u) << "the README is the sysop's first screens";
}

// The README is installed with the pages and examples it links to, so that
// its links work in the documentation folder too.
TEST(DocumentExamples, ReadmeLinksWorkWhereItIsInstalled) {
  ASSERT_EQ(Stage::Get().failure(), "");
  const std::string doc = Stage::Get().usr() + "/share/doc/bbs-text-tools";
  EXPECT_EQ(ReadFile(doc + "/README.md"), ReadFile(Source("README.md")));
  const std::string readme = ReadFile(Source("README.md"));
  const std::regex link(R"(\]\(([^)#:]+)[)#])");
  int links = 0;
  for (std::sregex_iterator at(readme.begin(), readme.end(), link), end; at != end; ++at) {
    ++links;
    struct stat status;
    EXPECT_EQ(stat((doc + "/" + (*at)[1].str()).c_str(), &status), 0) << (*at)[1];
  }
  EXPECT_GT(links, 0);
}

}  // namespace
