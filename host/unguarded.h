// The file and directory calls of host.h as each host makes them, before the
// memory guard: host/guarded_files.cpp defines the calls of host.h on top of
// these, so that memory refused inside any of them answers 8 (host/memory.h).
#pragma once

#include "host/host.h"

namespace host::unguarded {

int CurrentDrive();
Code ChangeDirectory(const char* path);
Code DeleteFile(const char* name, char* freed);
Code DeleteReplaced(const char* name, const Stamp& stamp, char* freed);
Code RenameFile(const char* oldName, const char* newName, char* freed);
Code OpenForReading(const char* name, File& file);
Code CreateForWriting(const char* name, File& file);
Code CreateReplacement(const char* name, File model, File& file, Stamp& modelStamp);

}  // namespace host::unguarded
