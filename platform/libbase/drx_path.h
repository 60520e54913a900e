// Path helpers for "/" paths: normalisation, joining and splitting, display short names,
// environment expansion, file-name checks, and the few file-system calls that the records,
// logs and engine need now (exists, create a directory tree, delete a file).
// Paths are UTF-8 byte strings below DRX_MAX_PATH (4096) bytes; "\" is an ordinary
// character here. Directory walks, copies, moves and metadata live elsewhere.
#pragma once

#include <string>
#include <string_view>

#include "libbase/drx_types.h"

// Flags of DRX_NormalizePath.
enum : u32 {
  // A relative path is first put below the current working directory, so the result is
  // absolute. Without it a relative path stays relative.
  DRX_NORMALIZE_ABSOLUTE = 0x1,
};

// Normalises a path lexically (symbolic links are not resolved, nothing is looked up):
// runs of "/" become one, "." parts are dropped, ".." removes the part before it; ".." at
// the root stays at the root; in a relative path the leading ".." that have nothing to
// remove are kept ("a/../../b" -> "../b"); a relative path that reduces to nothing is ".";
// a trailing "/" is dropped except for "/" itself. An empty path gives an empty result.
// Refused (result 0, buffer empty): a result of DRX_MAX_PATH bytes or more
// (DRX_ERR_PATH_TOO_LONG), or one that does not fit the buffer (DRX_ERR_BUFFER_TOO_SMALL);
// with DRX_NORMALIZE_ABSOLUTE also a working directory that cannot be read.
int DRX_NormalizePath(const char* path, char* buffer, u32 size, u32 flags, u32* error = nullptr);
int DRX_NormalizePath(std::string_view path, std::string* out, u32 flags, u32* error = nullptr);

// The absolute path with the symbolic links, "." and ".." of its existing leading part
// resolved (looked up) and the rest appended lexically, so that two names of one directory
// give the same text (what a check of overlapping trees compares). 0 with *error (optional)
// when the existing part cannot be resolved (a loop of links, no access) or the working
// directory cannot be read.
int DRX_ResolvePath(std::string_view path, std::string* out, u32* error = nullptr);

// A file served by its name from one directory: `name` must be a plain name (letters,
// digits, ".", "_" and "-", at most 255 bytes, not "." or ".."), and the file it resolves
// to, after every link is followed, must be a regular file directly inside the directory
// (the directory itself resolved the same way). *path receives that resolved path. 0 for
// anything else (a link that leads elsewhere, a subdirectory, a missing file).
int DRX_ResolvePlainName(const std::string& directory, const std::string& name, std::string* path);

// Joins a directory and a name with exactly one "/" between them (an empty directory gives
// the name alone). Refused when the result reaches DRX_MAX_PATH bytes or does not fit.
int DRX_JoinPath(const char* directory, const char* name, char* buffer, u32 size, u32* error = nullptr);
std::string DRX_JoinPath(std::string_view directory, std::string_view name);

// The file-name part of a path: the text after the last "/" (the whole text when there
// is none; empty when the path ends with "/"). Points into the given text.
const char* DRX_GetFileName(const char* path);
// The extension of the file-name part, without its dot: the text after the last "." when
// that dot is neither the first nor the last character of the name (".profile" and
// "name." have none). Points into the given text; an empty text when there is none.
const char* DRX_GetExtension(const char* path);

// The three parts of a path. directory is the text before the last "/" ("/" for a file at
// the root, empty when the path has no "/"); name + "." + extension (or name alone when
// the extension is empty) is the file-name part.
struct DRX_PathParts {
  std::string directory;
  std::string name;
  std::string extension;
};
DRX_PathParts DRX_SplitFileName(std::string_view path);
// The same into bounded buffers; any buffer may be null to skip that part. 0 when a part
// does not fit its buffer (that buffer is then empty).
int DRX_SplitFileName(const char* path, char* directory, u32 directorySize, char* name, u32 nameSize,
                      char* extension, u32 extensionSize);

// Shortens a text for display to at most maxChars characters by putting "..." in place of
// its middle; texts that fit are copied unchanged. Never splits a UTF-8 character, and
// shortens further when the result would not fit the buffer. With maxChars below 5 the
// text is simply cut to maxChars characters. 0 only when size is 0.
int DRX_BuildShortName(const char* text, u32 maxChars, char* buffer, u32 size);
std::string DRX_BuildShortName(std::string_view text, u32 maxChars);

// Expands environment variables written %NAME%, ${NAME} or $NAME (NAME of letters, digits
// and "_", not starting with a digit; %NAME% also accepts other characters except "%",
// "/" and "="). A variable that is not set is left as written; values are inserted as
// they are and not expanded again. *length receives the length of the result without the
// terminator, also when it did not fit (then the result is 0, the buffer empty and the
// error DRX_ERR_BUFFER_TOO_SMALL).
int DRX_ExpandEnvStrings(const char* text, char* buffer, u32 size, u32* length, u32* error = nullptr);
std::string DRX_ExpandEnvStrings(std::string_view text);

// 1 when the text can be used as a file name on every system the product talks to: not
// empty, at most 255 bytes, and none of \ / . : * ? < > " or control characters (so "."
// and ".." are refused too).
int DRX_ValidateFileName(const char* name);
// Makes a text usable as a file name: / \ : * ? < > " | and control characters become
// "_", a name that is empty, "." or ".." becomes "_", and the name is cut to 255 bytes
// and to the buffer on a UTF-8 boundary. Periods are kept ("name.xml" stays).
int DRX_NormalizeFileName(const char* name, char* buffer, u32 size);
// The same in place on a buffer of the given size.
int DRX_ValidateSafeFileName(char* name, u32 size);

// 1 when the path names a regular file (a symbolic link counts as what it points to).
int DRX_IsFileExists(const char* path);
// 1 when the path names a directory (a symbolic link counts as what it points to).
int DRX_IsPathExists(const char* path);

// Creates a directory and any missing parents, each with the given mode (before the
// umask). An existing directory is success; an existing non-directory is not.
int DRX_CreateDirectory(const char* path, u32 mode = 0700, u32* error = nullptr);

// Flags of DRX_DeleteFileEx: the attributes the caller allows to be cleared so that the
// file can go. 0xFFFFFFFF allows all.
enum : u32 {
  // Delete a read-only file too (one whose owner has no write permission). Without it such
  // a file is refused with DRX_ERR_ACCESS_DENIED.
  DRX_DELETE_READONLY = 0x1,
  DRX_DELETE_ALL = 0xFFFFFFFF,
};

// Deletes one file. A symbolic link is removed itself and never followed, whatever it
// points to; a directory is refused (DRX_ERR_ACCESS_DENIED); a missing file is
// DRX_ERR_NOT_FOUND. *error (optional) receives the platform error code.
int DRX_DeleteFileEx(const char* path, u32 flags, u32* error);
// DRX_DeleteFileEx without flags.
int DRX_DeleteFile(const char* path);
// For a writer that filled a temporary file beside `path` itself (a library that writes by
// name): flushes the temporary to disk and renames it over `path`. On failure the temporary
// is removed, `path` is untouched, 0 is returned and *error holds errno.
int DRX_CommitTempFile(const char* tempPath, const char* path, u32* error = nullptr);
