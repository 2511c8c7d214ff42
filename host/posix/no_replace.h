// A rename that never replaces what stands at the new name.
#pragma once

namespace host::posix {

// Gives oldName the name newName unless newName exists; answers 0, or -1 with
// errno set (EEXIST when newName exists).
int RenameNoReplace(const char* oldName, const char* newName);

// The same with generic POSIX calls only: what RenameNoReplace falls back on.
int GenericRenameNoReplace(const char* oldName, const char* newName);

}  // namespace host::posix
