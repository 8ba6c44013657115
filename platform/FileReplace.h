#pragma once

#include "core/DateTime.h"

#include <string>
#include <string_view>

// What replacing a group of files needs beyond plain file access: names for
// temporary files beside their targets, flushing to the medium, setting a
// file's time and moving a file over another within one folder. Paths are
// device paths.
namespace vexlor::platform {

// A name beside DevicePath that no file or folder has yet: ".NAME.Tag.XXXXXX",
// a dot name so that a walk skips it. Nothing is created.
std::string TemporaryNameBeside(std::string_view devicePath, std::string_view tag);

// Writes a file's data and attributes through to the medium; false on failure.
bool FlushFileBuffers(std::string_view devicePath);

// Sets the last-write time (local time); false on failure.
bool SetFileLastWriteTime(std::string_view devicePath, TDateTime time);

// Renames From to To, replacing a file To in one step; both must lie in the
// same folder. False on failure, with errno telling why.
bool MoveFileReplacing(std::string_view from, std::string_view to);

// Flushes a folder's entries (names just created, renamed or removed) to the medium.
void FlushFolder(std::string_view deviceFolder);

// Test seam: the host rename that MoveFileReplacing goes through. Installs
// Call (nullptr: the host's own) and returns the one that was in place.
using TRenameCall = int (*)(const char* from, const char* to);
TRenameCall SetRenameCall(TRenameCall call);

} // namespace vexlor::platform
