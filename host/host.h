// The narrow interface between the programs and the operating system they run on.
//
// The programs' own code reaches the system only through these calls. Each
// operating system has one realisation of them (host/posix, host/windows), and
// nothing outside host/ knows which one is linked.
//
// Contract, for every call below that returns a Code: it returns 0 when the
// service succeeded and otherwise the failure code of the run's exit-code table
// (2 file not found, 3 path not found, 5 access denied, 8 not enough memory,
// 101 write fell short, 150 and up device failures, ...), already mapped from
// the system's own error.
// No call here ends the process except EndProcess and a break that ends at once.
//
// Names are NUL-terminated byte strings handed over exactly as the programs
// give them. A name's last component is matched without regard to ASCII letter
// case within its directory, as the programs' original platform does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

using Code = std::uint16_t;

// A file opened by OpenForReading, CreateForWriting or CreateReplacement.
struct File {
  std::intptr_t value = -1;
};

// A time as the file system keeps it: whole seconds and the part of a second
// in nanoseconds (0 to 999,999,999), counted from a fixed moment of each host's
// own (POSIX: 1970; Windows: 1601). Kept as the pair, never one product, so
// any time a file system holds, from 1601 to 9999 and beyond, compares
// without overflow.
struct Moment {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
};

constexpr bool operator==(Moment a, Moment b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

// A file as it stood when it was stamped: which file it is, its size, and
// the times of its last modification and last change, as the file system
// keeps them (a rewrite of the same size within one tick of its clock does
// not show).
struct Stamp {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::int64_t size = -1;
  Moment modified;
  Moment changed;
};

// ---- Process -------------------------------------------------------------

// Takes over what the process was started with. Called once, first thing in main.
void BindProcess(int argc, char** argv);

// The command tail: the text after the program's name, as the system hands it
// over. The programs split it into words themselves.
struct Text {
  const char* data;
  std::size_t size;
};
Text CommandTail();

// What a break by the user (Ctrl-C) does once it is handled.
enum class BreakAction {
  kEndProcess,  // end the process at once with exit code 255, writing nothing
  kSetFlag,     // only note it; TakeBreak reports it later
};

// Installs the run's handling of the break, of a broken output pipe and of a
// write beyond the file-size limit (both then fail as writes instead of ending
// the process). A break that the system ignored when the process started stays
// ignored. Whether a break can arrive yet is left to ListenForBreak.
void InstallBreak(BreakAction action);
// Lets a break arrive from now on; one that was held back arrives at once.
void ListenForBreak();
// Whether a break was noted since the last call; clears the note.
bool TakeBreak();
// Gives back the break handling that was in place when the process started,
// and lets a break arrive: from here on a break takes that handling's effect
// (by default the process ends by the signal). One that arrived before is
// still noted for TakeBreak, so a look at it right after this misses none.
void RestoreBreak();

// Writes bytes straight to standard output, unbuffered. A failure is ignored:
// the run is ending and has nowhere else to report.
void WriteStandardOutput(const char* data, std::size_t size);

// Writes bytes straight to standard error, as WriteStandardOutput does to
// standard output.
void WriteStandardError(const char* data, std::size_t size);

// For a run that writes lines of its own as it goes: gives standard output
// and standard error something to write to where they were closed at start,
// so that no file the run opens later takes their place and receives the
// lines. A run that writes no such lines does not call it.
void KeepStandardStreams();

// The host's own word for asking a program for help besides --help ("/?" on
// Windows), or nullptr where there is none.
const char* HostHelpWord();

// The system's own words for a failure code a call above just answered, as
// "Permission denied": those of the system error it came from, or else those
// of the system error that usually means it. Never null.
const char* SystemMessage(Code code);

// Ends the process with the exit code. Writes nothing.
[[noreturn]] void EndProcess(std::uint8_t code);

// A failure met in a call that answers no code (memory refused while taking
// over the command line or opening the screen: 8), or 0 when none; the call
// clears it. The check after every step takes it, so it is reported at the
// place of the step it happened in, and one from before the first step at
// the first step's place.
[[nodiscard]] Code TakeNotedFailure();

// ---- Drives and directories ------------------------------------------------

// Drives are numbered 0 for A to 25 for Z. A host without drive letters has no
// current drive: CurrentDrive then answers kNoDrive and SelectDrive does nothing.
inline constexpr int kNoDrive = -1;
void SelectDrive(int drive);
int CurrentDrive();
// Makes path the text directory: it is opened once, and every file call below
// acts inside it, on what its handle reaches, whatever happens to the path
// afterwards. Until then the text directory is the process's current one.
// How each host keeps that: POSIX names every file relative to the
// directory's descriptor (openat, unlinkat, renameat2), so a directory moved
// or replaced at its path meanwhile is not followed. Win32 opens nothing
// relative to a handle: the directory is made the current one, whose names
// the system resolves through its own handle, and the host's handle of it
// shares no delete access, so the directory cannot be renamed or removed
// while the run works in it and its path cannot come to reach another one.
// A directory that cannot be opened so fails the change with its reason.
[[nodiscard]] Code ChangeDirectory(const char* path);

// ---- Files -------------------------------------------------------------------
//
// The rules both hosts keep, on any file system:
// - A name reaches the entry of its directory spelled exactly so, otherwise
//   the case variant (ASCII letters folded) first in byte order. A name is
//   looked up in the directory as it stands; entries a host keeps from an
//   earlier look never make a call fail that a fresh look would let pass.
// - Deleting and renaming give back the exact spelling of the name they
//   freed (the name given, its last part as the directory spelled it): it is
//   as long as the name given, and freed must have room for that and a NUL.
//   A rename takes its new name exactly as given; which spelling a renumbering
//   keeps is its caller's choice.
// - A rename never replaces anything: a new name that exists in any letter
//   case is 5.
// - A directory is never deleted, and nothing is removed through a name that
//   leads out of its own directory (5). A plain file that allows no write at
//   all is read-only, also for root: it is neither deleted nor replaced (5).
// - A file is read only when it is a plain file standing at its own name: a
//   link, a directory, a device or a pipe is 5.
// - A file is written only when the call creating it made it, afresh and
//   exclusively: whatever stood at its name in any letter case is a leftover,
//   removed first (the entry, never what a link leads to).
// The rules decided from an entry's facts are in host/entry_rules.h. Where the
// system lets a host act through the handle it inspected, it does (Windows
// deletes and removes leftovers so). POSIX has no delete or rename through a
// descriptor: it looks (fstatat, no link followed) and acts by name right
// after (unlinkat, renameat2), so an entry another account puts at the name
// between the two is what the call reaches; docs/host-rules.md says why that
// gives no account more than it has.

[[nodiscard]] Code DeleteFile(const char* name, char* freed);
[[nodiscard]] Code RenameFile(const char* oldName, const char* newName, char* freed);
[[nodiscard]] Code OpenForReading(const char* name, File& file);
// Creates the file afresh after removing the leftovers at its name; it
// replaces nothing, so it takes the permissions a new file of the run gets.
[[nodiscard]] Code CreateForWriting(const char* name, File& file);
// Creates, as CreateForWriting does, the file that is to replace model (a
// file open for reading), given whatever of model's protection the host can
// copy, so that it is never more open than model and its owners keep their
// access: each host says what it copies. modelStamp is model as it stands
// once the new file is made, before anything of model is read.
[[nodiscard]] Code CreateReplacement(const char* name, File model, File& file, Stamp& modelStamp);
// Deletes the file a replacement is to take the place of, as DeleteFile does,
// only when its name still reaches the file stamped, unchanged, and, on a
// fresh look at the directory as it stands (the one look not taken from
// entries kept), no other case variant of the name is there to refuse the
// replacement that name; otherwise 5, nothing deleted.
[[nodiscard]] Code DeleteReplaced(const char* name, const Stamp& stamp, char* freed);
// ---- A dry run's looks ------------------------------------------------------
//
// Each answers what the change it is named after would answer, on a look at
// the directory as it stands, and changes nothing: the entry is found and
// judged by the rules the change keeps, and freed gets the spelling the
// change would free. vacated is the name that the plan's step before would
// have freed, as that step spelled it (empty for none): it counts as gone.
// What only the change itself can meet (a full disk, a change by another
// program between a look and its change) is not foreseen.
[[nodiscard]] Code LookBeforeDelete(const char* name, char* freed);
// As DeleteReplaced, for the file the list is now: it counts as unchanged.
[[nodiscard]] Code LookBeforeDeleteReplaced(const char* name, char* freed);
// oldName null: a file the plan would have created; only newName is looked
// at, and freed is left as it is.
[[nodiscard]] Code LookBeforeRename(const char* oldName, const char* newName, const char* vacated,
                                    char* freed);
// As CreateForWriting: whether the leftovers at the name would let the
// creation go on.
[[nodiscard]] Code LookBeforeCreate(const char* name);

// Reads up to capacity bytes; got is 0 at the end of the data.
[[nodiscard]] Code ReadFile(File file, void* buffer, std::size_t capacity, std::size_t& got);
// Moves the read position past a hole that begins there: a stretch of a sparse
// file that holds no data and reads as NUL bytes. The next read then starts at
// the next data, or finds the end of the file when only a hole follows. Where
// the system cannot tell holes from data, or refuses to say, nothing moves and
// reading goes on as before; so this never fails.
void PassHole(File file);
// Stores all size bytes or fails; a medium that takes fewer is 101.
[[nodiscard]] Code WriteFile(File file, const void* data, std::size_t size);
// Puts what was written on stable storage.
[[nodiscard]] Code CommitFile(File file);
// Puts the run's changes to the text directory's entries (every delete,
// rename and creation since the change of directory) on stable storage, so
// that a run's exit code 0 also holds after a power cut right after it. A run
// that changed nothing there syncs nothing. A file system that cannot sync a
// directory has nothing waiting (0). Each host says what it can do; changes
// through a name with a directory part of its own are that directory's, not
// covered here (the programs name files in the text directory alone).
[[nodiscard]] Code CommitDirectory();
// Closes the file; it is closed afterwards whatever the answer.
[[nodiscard]] Code CloseFile(File file);

// Calls visit with the name of every entry of the text directory, NUL
// terminated, on a fresh look at the directory as it stands; changes nothing.
// 0, or the code of the failing read.
using EntryVisit = void (*)(const char* name, void* context);
[[nodiscard]] Code ListEntries(EntryVisit visit, void* context);

// ---- Runs side by side -----------------------------------------------------

// Waits until no other run holds the text directory, then holds it until the
// process ends. The wait is bounded: a directory still held after 10 s
// answers 5, not held. Best effort otherwise: where the system cannot lock the
// directory, the run goes on without holding it (0).
inline constexpr int kHoldWaitSeconds = 10;
[[nodiscard]] Code HoldCurrentDirectory();

// ---- Screen --------------------------------------------------------------------
//
// The text screen the rumor purger draws on, as the PC's video services give it:
// cells of a character and an attribute byte (bits 0-3 foreground, 4-6
// background, 7 blink), rows and columns counted from 1. The console in rumor/
// keeps the cursor and the output rules; the host only puts cells on the screen.
// Without a screen (no terminal) every call here does nothing.

struct ScreenArea {
  int columns;
  int rows;
};

// Opens the screen without drawing or changing anything; answers its size.
// Where the cursor stands is not asked: a terminal cannot tell without being
// written to. From the first drawing that reaches the screen until
// RestoreScreen, keys typed do not echo over the drawing, and a break does not
// throw away what was drawn; every signal that ends or stops the process and
// can be caught gives the screen back first. A run that draws nothing leaves
// the screen's modes untouched throughout.
ScreenArea OpenScreen();
void PutCell(int row, int column, std::uint8_t character, std::uint8_t attribute);
// Writes the bytes at the cursor wherever it stands, by the screen's own rules
// (carriage return, line feed, backspace and bell act; every other byte shows
// its glyph), in the attribute. For a console that has not placed the cursor.
void WriteAtCursor(const char* data, std::size_t size, std::uint8_t attribute);
// Fills the whole area with blanks in the attribute.
void ClearArea(std::uint8_t attribute);
// Moves every row up by one; the new bottom row is blank in the attribute.
void ScrollAreaUp(std::uint8_t attribute);
void PlaceCursor(int row, int column);
void SoundBell();
// Makes everything put so far visible.
void ShowScreen();
// Throws away the keys typed ahead.
void DiscardTypeAhead();
// Whether the break just taken already shows where the cursor stands: the
// terminal echoed its key itself (as "^C"), and nothing was drawn since. The
// notice is then not written a second time.
bool BreakShownByTerminal();
// Gives the screen back as the user's session expects it: its colours reset
// when something was drawn, the terminal's own modes as they were, and the
// signals that end or stop the process handled as at start. The screen stays
// open: what is drawn after this still shows, with the terminal's modes as
// they are, and a second call gives back what that changed.
void RestoreScreen();
// Gives the screen back as RestoreScreen does, then closes it.
void CloseScreen();

}  // namespace host
