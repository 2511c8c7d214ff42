// The sysop's machine as the documents describe it, made for one test inside
// unshare -m: the package's files at their own paths (/usr/bin/kalvex,
// /usr/libexec/bbs-text-tools/trim-due, /usr/share/doc/bbs-text-tools/...),
// laid over the system's directories from a staged `cmake --install`, a copy
// of a text directory at /srv/bbs/text, and an empty /var/log. Nothing of it
// is seen outside the namespace, and it goes away with the shell that runs in it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/mount_namespace.h"
#include "tests/support/run_program.h"

#ifndef BBS_SOURCE_DIR
#error "BBS_SOURCE_DIR must name the source tree"
#endif
#ifndef BBS_BINARY_DIR
#error "BBS_BINARY_DIR must name the build tree"
#endif
#ifndef BBS_CMAKE_COMMAND
#error "BBS_CMAKE_COMMAND must name cmake"
#endif

namespace docs_testing {

using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDir;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline std::string Source(const std::string& relative) {
  return std::string(BBS_SOURCE_DIR) + "/" + relative;
}

// Single quotes for the shell.
inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The package installed into a folder of its own, once per test program: with
// DESTDIR, as a package build installs it, so that a destination the build
// gives as an absolute path (a Debian build's /lib/systemd/system) lands in
// the folder too and never in the system's own.
class Stage {
 public:
  static const Stage& Get() {
    static Stage stage;
    return stage;
  }
  const std::string& usr() const { return usr_; }
  // Where the systemd units are, as the build's unit directory places them.
  const std::string& units() const { return units_; }
  const std::string& failure() const { return failure_; }

 private:
  Stage()
      : usr_(dir_ / "usr"),
        units_(std::string(BBS_SYSTEMD_UNIT_DIR).starts_with('/')
                   ? dir_.path() + BBS_SYSTEMD_UNIT_DIR
                   : usr_ + "/" + BBS_SYSTEMD_UNIT_DIR) {
    RunResult install = RunProgram("env", {"DESTDIR=" + dir_.path(), BBS_CMAKE_COMMAND, "--install",
                                           BBS_BINARY_DIR, "--prefix", "/usr"});
    if (install.exitCode != 0)
      failure_ = "cmake --install failed:\n" + install.output + install.errors;
  }
  TempDir dir_;
  std::string usr_;
  std::string units_;
  std::string failure_;
};

// Why the board cannot be made here, or empty when it can.
inline std::string WhyNoBoard() {
  if (std::string why = testing_support::WhyNoMountNamespace(); !why.empty()) return why;
  if (ReadFile("/proc/filesystems").find("\toverlay\n") == std::string::npos)
    return "the kernel has no overlay file system, which lays the package over /usr";
  struct stat status;
  for (const char* dir : {"/srv", "/usr/libexec", "/usr/share/doc", "/var/log"})
    if (stat(dir, &status) != 0 || !S_ISDIR(status.st_mode))
      return std::string("this system has no ") + dir + " to mount over";
  return "";
}

// The shell lines that make the board, with the text directory copied from
// fixture (a directory), then `before` run in it.
inline std::string BoardSetUp(const std::string& fixture, const std::string& before = "") {
  const std::string usr = Stage::Get().usr();
  std::string lines = "set -e\nmount --make-rprivate /\n";
  for (const char* dir : {"bin", "libexec", "share/doc"})
    lines += "mount -t overlay overlay -o " +
             Quoted("lowerdir=" + usr + "/" + dir + ":/usr/" + dir) + " /usr/" + dir + "\n";
  // A fresh /srv, with what the test reads from below the system's own /srv
  // (a clone kept at /srv/project, say) bound back at its path.
  std::string kept;
  for (const std::string& path :
       {std::string(BBS_SOURCE_DIR), std::string(BBS_BINARY_DIR), fixture, usr})
    if (path.starts_with("/srv/")) kept += " " + Quoted(path.substr(5));
  if (!kept.empty()) {
    lines += "srv=$(mktemp -d)\nmount --rbind /srv \"$srv\"\n";
    lines += "mount -t tmpfs tmpfs /srv\n";
    lines += "for path in" + kept +
             "; do mkdir -p \"/srv/$path\"; mount --rbind \"$srv/$path\" \"/srv/$path\"; done\n";
    lines += "umount -R \"$srv\"\nrmdir \"$srv\"\n";
  } else {
    lines += "mount -t tmpfs tmpfs /srv\n";
  }
  lines += "mount -t tmpfs tmpfs /var/log\n";
  lines += "mkdir -p /srv/bbs/text\ncp -a " + Quoted(fixture + "/.") + " /srv/bbs/text/\n";
  lines += "export LC_ALL=C COLUMNS=80 PATH=/usr/bin:/bin:/usr/sbin:/sbin\n";
  lines += "cd /srv/bbs\n";
  if (!before.empty()) lines += before + "\n";
  lines += "set +e\n";
  return lines;
}

// Runs a bash script inside a mount namespace of its own.
inline RunResult RunInNamespace(const std::string& script) {
  TempDir dir;
  std::ofstream(dir / "script.sh") << script;
  return RunProgram("unshare", {"-m", "bash", dir / "script.sh"});
}

// The output with every CR LF as a terminal shows it: LF.
inline std::string AsShown(std::string text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) shown += text[i];
  return shown;
}

}  // namespace docs_testing
