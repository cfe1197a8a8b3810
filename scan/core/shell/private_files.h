#pragma once
// Files that hold a unit's data (backups, pending marks, scratch copies): a folder only the
// owner can enter (0700), files only the owner can read (0600) created with that mode, and
// writes that are complete or absent after a cut (temporary file, fsync, rename, fsync of the
// folder). No Qt: the upgrade, the base page jobs and the tool share it.
#include <cstdint>
#include <string>
#include <vector>

namespace cloudwend {

// Creates `dir` (and missing parents) with mode 0700; an existing folder is narrowed to
// 0700. False with *error (errno text) when it cannot be made or is not a folder.
bool ensurePrivateDir(const std::string& dir, std::string* error);

// Writes `bytes` to `path` through `path`.tmp-<pid> (O_EXCL|O_NOFOLLOW, mode 0600), syncs the
// file, renames it over `path` and syncs the folder. When it returns true the new content is
// on disk; when it fails, `path` still holds its old content (or does not exist).
bool writePrivateFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
bool writePrivateFileAtomic(const std::string& path, const std::string& text, std::string* error);

// Removes `path` and syncs its folder, so a removed mark stays removed after a cut.
// A file that is already gone is no error.
bool removeFileDurably(const std::string& path, std::string* error = nullptr);

}  // namespace cloudwend
