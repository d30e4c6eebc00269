// File and folder functions of the updater. Folder texts end in "/"; relative
// paths use "/" and end in "/" when they name a folder.
#pragma once

#include <string>

// The program folder (platform::process::ProgramFolder()) with a trailing "/".
std::string GetExeFolder();
// The running executable's file name (from /proc/self/exe).
std::string GetExeFileName();

// Creates base + name as a folder unless something of that name exists;
// false only when that creation fails.
bool CreateSubFolder(const std::string& base, const std::string& name);
// Creates, from left to right, every folder that the relative path names
// before one of its "/" below base; false at the first creation that fails
// (also when a file stands in the way). An empty relative path gives true.
bool CreateFolderPath(const std::string& base, const std::string& relativePath);
// True when a file, folder or link of exactly that name exists.
bool FileExists(const std::string& path);
// The lower-case MD5 of the file's contents, read in blocks; empty when it
// cannot be read.
std::string GetFileMd5(const std::string& path);
// Deletes the file when it exists; true when nothing of that name is left.
bool DeleteFileIfExists(const std::string& path);
// Deletes everything below the folder and the folder itself; links are
// removed, never followed. False when the folder itself could not be removed
// (or the text is empty).
bool DeleteFolderTree(const std::string& folder);
