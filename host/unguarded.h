// The file and directory calls of host.h as each host makes them, before the
// memory guard: host/guarded_files.cpp defines the calls of host.h on top of
// these, so that memory refused inside any of them answers 8 (host/memory.h).
#pragma once

#include "host/host.h"

namespace host::unguarded {

int CurrentDrive();
[[nodiscard]] Code ChangeDirectory(const char* path);
[[nodiscard]] Code DeleteFile(const char* name, char* freed);
[[nodiscard]] Code DeleteReplaced(const char* name, const Stamp& stamp, char* freed);
[[nodiscard]] Code RenameFile(const char* oldName, const char* newName, char* freed);
[[nodiscard]] Code OpenForReading(const char* name, File& file);
[[nodiscard]] Code CreateForWriting(const char* name, File& file);
[[nodiscard]] Code CreateReplacement(const char* name, File model, File& file, Stamp& modelStamp);
[[nodiscard]] Code LookBeforeDelete(const char* name, char* freed);
[[nodiscard]] Code LookBeforeDeleteReplaced(const char* name, char* freed);
[[nodiscard]] Code LookBeforeRename(const char* oldName, const char* newName, const char* vacated,
                                    char* freed);
[[nodiscard]] Code LookBeforeCreate(const char* name);

}  // namespace host::unguarded
