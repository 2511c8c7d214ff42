// A rename that never replaces what stands at the new name.
#pragma once

namespace host::posix {

// Gives oldName, in the directory at descriptor from, the name newName in the
// directory at descriptor to, unless newName exists; answers 0, or -1 with
// errno set (EEXIST when newName exists).
int RenameNoReplace(int from, const char* oldName, int to, const char* newName);

// The same with generic POSIX calls only: what RenameNoReplace falls back on.
int GenericRenameNoReplace(int from, const char* oldName, int to, const char* newName);

}  // namespace host::posix
