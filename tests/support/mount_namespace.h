// Real faults are made inside a mount namespace of their own (unshare -m), so
// nothing a test mounts outlives it. These say whether that can be done here
// and whether a mount was left behind, and make the media the tests run on.
#pragma once

#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace testing_support {

// Why mounts cannot be made inside unshare -m here, or empty when they can.
inline std::string WhyNoPrivateMounts() {
  if (geteuid() != 0) return "needs root to mount inside unshare -m";
  if (RunProgram("unshare", {"-m", "true"}).exitCode != 0)
    return "unshare -m is not available here";
  return "";
}

// The same for a test whose script inside the namespace starts the program by
// its path alone, which a build for another CPU cannot.
inline std::string WhyNoMountNamespace() {
  if (std::string emulator = Emulator(); !emulator.empty())
    return "the programs run under " + emulator + ", which the mount scripts do not start";
  return WhyNoPrivateMounts();
}

// Whether path is a mount point in this process's namespace.
inline bool StillMounted(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str().find(" " + path + " ") != std::string::npos;
}

// ---- Runs on a medium of their own -------------------------------------------
//
// Every medium a test mounts is made by one script, inside unshare -m: the
// medium's own lines make it at "$m" (a scratch directory "$w" beside it) and
// put the files from "$seed" on it; then the lines before the run, the run,
// the lines after it; then every plain file left on the medium is copied out.
// A medium that cannot be made here ends the script with 120, one that lacks
// what the case needs with 121: the test then skips with the medium's reason.

struct Medium {
  const char* what;
  const char* make;      // shell lines; exit 120 when it cannot be made, 121 when it lacks
  const char* lacking;   // why a 121 skips
  const char* at = "m";  // the medium's directory "$m", under "$w"
};

// The media of the tests, one row each.
enum class MediumKind { kSmallTmpfs, kReadOnlyBind, kExt4Image, kOverlayLargeInodes, kFatImage };
inline const Medium kMedia[] = {
    // 64 KiB of memory: a file that fills it leaves the medium full.
    {"a tmpfs of 64 KiB",
     "mkdir \"$m\" && mount -t tmpfs -o size=64k bbs-small \"$m\" || exit 120\n"
     "cp -p \"$seed\"/* \"$m\"/ || exit 122",
     ""},
    // The files in place, then the directory bound onto itself read-only.
    {"a read-only bind mount",
     "mkdir \"$m\" && cp -p \"$seed\"/* \"$m\"/ || exit 122\n"
     "mount --bind \"$m\" \"$m\" && mount -o remount,bind,ro \"$m\" || exit 120",
     ""},
    // A fresh ext4 image, 1 KiB blocks, nothing reserved, at "$img".
    {"an ext4 image on a loop device",
     "img=$w/image\n"
     "mkdir \"$m\" && truncate -s 8M \"$img\" && mkfs.ext4 -q -F -b 1024 -m 0 \"$img\" "
     ">/dev/null 2>&1 && mount -o loop \"$img\" \"$m\" 2>/dev/null || exit 120\n"
     "rmdir \"$m/lost+found\"; cp -p \"$seed\"/* \"$m\"/ && sync || exit 122",
     ""},
    // An overlay of two tmpfs layers with xino=on, as container hosts have.
    {"an overlay with xino=on",
     "cd \"$w\" && mkdir lower upper merged || exit 120\n"
     "mount -t tmpfs bbs-lower lower && mount -t tmpfs bbs-upper upper || exit 120\n"
     "mkdir lower/text upper/data upper/work && cp -p \"$seed\"/* lower/text/ || exit 122\n"
     "mount -t overlay bbs-overlay -o lowerdir=lower,upperdir=upper/data,"
     "workdir=upper/work,xino=on merged || exit 120\n"
     "stat -c %i \"$m\" | awk '{ exit !($1 > 4294967295) }' || exit 121",
     "this kernel's overlay gives no inode numbers above 2^32", "merged/text"},
    // A fresh FAT image, through the kernel's vfat where it has one, else
    // through fusefat: neither keeps owners, and FAT keeps no modes.
    {"a FAT image (the kernel's vfat or fusefat; dosfstools and fusefat)",
     "img=$w/image\n"
     "mkdir \"$m\" && truncate -s 8M \"$img\" && mkfs.vfat \"$img\" >/dev/null 2>&1 || exit 120\n"
     "mount -t vfat -o loop \"$img\" \"$m\" 2>/dev/null ||\n"
     "  fusefat -o rw+ \"$img\" \"$m\" >/dev/null 2>&1 || exit 120\n"
     "cp \"$seed\"/* \"$m\"/ || exit 122",
     ""},
};

// What the script does around the run: shell lines before it (the files in
// place), the run itself ("$@" is the program's command with the medium's
// directory and the arguments) and lines after it (before the files are
// copied out). "$tool" is the tool the test names.
struct Around {
  std::string before;
  std::string run = "\"$@\"";
  std::string after;
  std::string tool;
};

struct OnMedium {
  RunResult result;
  std::map<std::string, std::string> after;  // the files the run left on the medium
  std::string skip;                          // why the test skips, or empty
};

// Runs program with the medium's directory and args on the files, placed on
// a fresh medium of that kind in a mount namespace of its own.
inline OnMedium RunOnMedium(MediumKind kind, const std::string& program,
                            const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& files,
                            const Around& around = {}) {
  const Medium& medium = kMedia[static_cast<int>(kind)];
  TempDir seed;
  TempDir work;
  TempDir out;
  for (const auto& [name, bytes] : files) seed.Write(name, bytes);
  const std::string at = work / medium.at;
  const std::string script =
      "w=$1 seed=$2 out=$3 tool=$4; shift 4; m=$w/" + std::string(medium.at) + "\n" + medium.make +
      "\n" + around.before + "\n" + around.run + "\nrc=$?\n" + around.after +
      "\nfor f in \"$m\"/*; do [ -f \"$f\" ] && cp -p \"$f\" \"$out\"/; done\n"
      "umount \"$m\" 2>/dev/null || umount -l \"$m\" 2>/dev/null\n"
      "exit $rc\n";
  RunOptions options;
  options.wrapper = {"unshare", "-m",     "--propagation", "private",   "sh",       "-c",
                     script,    "medium", work.path(),     seed.path(), out.path(), around.tool};
  std::vector<std::string> all{at};
  all.insert(all.end(), args.begin(), args.end());
  OnMedium outcome{RunProgram(program, all, options), out.Contents(), ""};
  if (outcome.result.exitCode == 120)
    outcome.skip = std::string("cannot make ") + medium.what + " here";
  if (outcome.result.exitCode == 121) outcome.skip = medium.lacking;
  EXPECT_FALSE(StillMounted(at)) << medium.what << " is still mounted";
  return outcome;
}

}  // namespace testing_support
