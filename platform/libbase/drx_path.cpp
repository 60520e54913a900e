// Path helpers: lexical normalisation, joining, splitting, short names, environment
// expansion, file-name checks and the small file-system calls (exists, mkdir -p, unlink).

#include "libbase/drx_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_text.h"

namespace {

// Turns path and name text into normalised, joined, split, shortened or expanded forms, and
// checks, creates, deletes or replaces entries in the file system. Several operations exist twice:
// one form works on std::string, the other calls it and copies the result into a caller's bounded
// buffer. Functions that return int give 1 for success and 0 for failure, and many also pass a
// code through an optional error pointer. Nothing is kept between calls, but results can depend on
// the process's working directory, its environment and the disk. Normalisation is purely textual,
// so links are followed only by the functions that resolve or test a path on disk.
constexpr size_t kMaxFileName = 255;

// Null becomes an empty view here, so the buffer forms treat a null text as "" instead of testing
// for it themselves.
std::string_view View(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// Stores the code and yields the matching return value, so callers can end with `return
// SetError(...)` on success and failure alike.
int SetError(u32* error, u32 code) {
  if (error) *error = code;
  return code == DRX_ERR_NONE ? 1 : 0;
}

int FailWithEmpty(char* buffer, u32 size, u32* error, u32 code) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return SetError(error, code);
}

// Copies a path whole or not at all: a path is never cut.
int EmitPath(const std::string& text, char* buffer, u32 size, u32* error) {
  if (buffer == nullptr || size == 0) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  // The general path limit is tested before the buffer size, so a path that no buffer may hold is
  // not reported as merely needing a larger one.
  if (text.size() >= DRX_MAX_PATH) return FailWithEmpty(buffer, size, error, DRX_ERR_PATH_TOO_LONG);
  // Equality fails too, because the terminator needs a byte: a size of 4 holds "/ab" but not
  // "/abc".
  if (text.size() >= size) return FailWithEmpty(buffer, size, error, DRX_ERR_BUFFER_TOO_SMALL);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return SetError(error, DRX_ERR_NONE);
}

// Copies a part into an optional bounded buffer; 0 when it does not fit.
int EmitPart(const std::string& text, char* buffer, u32 size) {
  // A null buffer means the caller does not want this part, which counts as success.
  if (buffer == nullptr) return 1;
  if (size == 0) return 0;
  if (text.size() >= size) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return 1;
}

// Position of the extension's dot in a file name, or npos when the name has none.
size_t ExtensionDot(std::string_view name) {
  size_t dot = name.rfind('.');
  // A leading dot marks a hidden name and a trailing dot has nothing after it, so ".profile" and
  // "file." have no extension. "a.tar.gz" gives position 5, the last dot.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::string_view::npos;
  return dot;
}

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

bool IsShellName(std::string_view name) {
  if (name.empty() || !IsNameStart(name[0])) return false;
  for (char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

// Looser than the shell rule, since names between percent signs may hold spaces or parentheses.
// Refusing '/' keeps plain text such as "10%/20%" from being read as a variable called "/20".
bool IsPercentName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c == '/' || c == '=' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// Appends the value of the variable, or `written` (the reference as the text had it) when
// the variable is not set.
void AppendVariable(std::string* out, std::string_view name, std::string_view written) {
  // getenv needs a terminated string, which a view into the text is not, hence the copy. A
  // variable that is set but empty expands to nothing; only an unset one leaves its reference in
  // the text.
  const char* value = std::getenv(std::string(name).c_str());
  if (value != nullptr) {
    out->append(value);
  } else {
    out->append(written);
  }
}

// Byte offsets of the start of every character, and the text length at the end.
std::vector<size_t> CharacterStarts(std::string_view text) {
  // The result has one entry more than there are characters, so the count is size() - 1 and an
  // empty text gives {0}. For "aé", where the second character takes two bytes, it is {0, 1, 3}.
  std::vector<size_t> starts;
  size_t i = 0;
  while (i < text.size()) {
    starts.push_back(i);
    size_t next = i + 1;
    // A lead byte claims the continuation bytes that follow it (at most three).
    while (next < text.size() && next - i < 4 && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    i = next;
  }
  starts.push_back(text.size());
  return starts;
}

// Keeps the start and end of the text around "..." within `chars` characters, cutting only at
// offsets from `starts`. With "abcdefghij" and 8, five characters are kept, two in front and three
// behind: "ab...hij". Below 5 there is no room for dots with a character on each side, so the text
// is simply cut.
std::string ShortNameOf(std::string_view text, const std::vector<size_t>& starts, size_t chars) {
  const size_t count = starts.size() - 1;
  if (chars >= count) return std::string(text);
  if (chars < 5) return std::string(text.substr(0, starts[chars]));
  const size_t keep = chars - 3;
  const size_t head = keep / 2;
  const size_t tail = keep - head;
  std::string result(text.substr(0, starts[head]));
  result += "...";
  result.append(text.substr(starts[count - tail]));
  return result;
}

// Works on single bytes; those of 0x80 and above pass, so multi-byte UTF-8 characters stay whole.
bool IsForbiddenInSafeName(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::strchr("/\\:*?<>\"|", c) != nullptr;
}

}  // namespace

// ---- Normalisation and joining ----

int DRX_NormalizePath(std::string_view path, std::string* out, u32 flags, u32* error) {
  if (out == nullptr) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  // The output is cleared before the path is read, so `path` must not be a view of *out. Failures
  // after this point leave *out empty.
  out->clear();
  if (path.empty()) return SetError(error, DRX_ERR_NONE);

  std::string full;
  bool absolute = path.front() == '/';
  if (!absolute && (flags & DRX_NORMALIZE_ABSOLUTE) != 0) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return SetError(error, DRX_TranslateOsError(ec.value()));
    full = cwd.string() + "/" + std::string(path);
    absolute = true;
  } else {
    full = std::string(path);
  }

  // The parts are views into `full`, which must stay unchanged until the result has been built.
  std::vector<std::string_view> parts;
  std::string_view rest(full);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the part before it unless that is itself a kept "..". Thus "a/../../b"
      // becomes "../b", while in an absolute path a ".." at the root is dropped and "/../b"
      // becomes "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }

  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += '/';
    result.append(parts[i]);
  }
  // Only a relative path can cancel out completely: "a/.." becomes ".", because an empty result
  // would no longer name the current directory.
  if (result.empty()) result = ".";
  if (result.size() >= DRX_MAX_PATH) return SetError(error, DRX_ERR_PATH_TOO_LONG);
  *out = std::move(result);
  return SetError(error, DRX_ERR_NONE);
}

// Accepts only a regular file that lies directly in `directory` once links are resolved. A link to
// a file elsewhere is refused; a link to a neighbour is accepted, and *path then names that
// neighbour. *path is written only on success.
int DRX_ResolvePlainName(const std::string& directory, const std::string& name, std::string* path) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxFileName) return 0;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return 0;
  }
  char realDir[PATH_MAX];
  char realFile[PATH_MAX];
  if (directory.empty() || ::realpath(directory.c_str(), realDir) == nullptr) return 0;
  const std::string candidate = directory + "/" + name;
  if (::realpath(candidate.c_str(), realFile) == nullptr) return 0;
  // The added slash makes the prefix test stop at a whole component: with "/srv/data" as the
  // directory, "/srv/data-old/x" does not match. Searching for another slash after the prefix
  // rules out subdirectories.
  const std::string inside = std::string(realDir) + "/";
  const std::string resolved = realFile;
  if (resolved.compare(0, inside.size(), inside) != 0 || resolved.find('/', inside.size()) != std::string::npos) {
    return 0;
  }
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  *path = resolved;
  return 1;
}

// Follows links in the part of the path that exists and keeps the rest as text, so the target need
// not exist yet. Links are resolved before the textual pass, since removing "link/.." as text
// could lead to a different directory.
int DRX_ResolvePath(std::string_view path, std::string* out, u32* error) {
  if (out == nullptr) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  out->clear();
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
  if (ec) return SetError(error, DRX_TranslateFileError(ec.value()));
  // The result can still be relative when not even the first component exists, so it is then
  // placed under the working directory.
  const std::filesystem::path absolute = resolved.is_absolute() ? resolved : std::filesystem::absolute(resolved, ec);
  if (ec) return SetError(error, DRX_TranslateFileError(ec.value()));
  return DRX_NormalizePath(absolute.string(), out, 0, error);
}

int DRX_NormalizePath(const char* path, char* buffer, u32 size, u32 flags, u32* error) {
  std::string result;
  if (!DRX_NormalizePath(View(path), &result, flags, error)) {
    // Without an error pointer the real cause is unknown here; any failure code will do, as it
    // only makes the call return 0.
    u32 code = error ? *error : DRX_ERR_INVALID_ARGUMENT;
    return FailWithEmpty(buffer, size, error, code);
  }
  return EmitPath(result, buffer, size, error);
}

std::string DRX_JoinPath(std::string_view directory, std::string_view name) {
  // An empty directory returns the name unchanged, leading slashes included. Otherwise exactly one
  // slash separates the two: "a//" and "/b" give "a/b", and "/" with "b" gives "/b". Dots are not
  // resolved.
  if (directory.empty()) return std::string(name);
  while (directory.size() > 1 && directory.back() == '/') directory.remove_suffix(1);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string result(directory);
  if (result != "/") result += '/';
  result.append(name);
  return result;
}

int DRX_JoinPath(const char* directory, const char* name, char* buffer, u32 size, u32* error) {
  return EmitPath(DRX_JoinPath(View(directory), View(name)), buffer, size, error);
}

// ---- Parts of a path ----

const char* DRX_GetFileName(const char* path) {
  if (path == nullptr) return nullptr;
  const char* slash = std::strrchr(path, '/');
  // The result points into the caller's text and lives as long as it does; a path ending in a
  // slash gives "".
  return slash ? slash + 1 : path;
}

const char* DRX_GetExtension(const char* path) {
  if (path == nullptr) return nullptr;
  const char* name = DRX_GetFileName(path);
  size_t dot = ExtensionDot(name);
  // With no extension the result is the terminator of `path`, so a non-null path always yields a
  // usable string.
  return dot == std::string_view::npos ? name + std::strlen(name) : name + dot + 1;
}

DRX_PathParts DRX_SplitFileName(std::string_view path) {
  DRX_PathParts parts;
  size_t slash = path.rfind('/');
  std::string_view file = path;
  if (slash != std::string_view::npos) {
    // The slash is dropped from the directory except at the root, so "/x" keeps "/" while a bare
    // "x" leaves the directory empty.
    parts.directory = slash == 0 ? "/" : std::string(path.substr(0, slash));
    file = path.substr(slash + 1);
  }
  size_t dot = ExtensionDot(file);
  if (dot == std::string_view::npos) {
    parts.name = std::string(file);
  } else {
    parts.name = std::string(file.substr(0, dot));
    parts.extension = std::string(file.substr(dot + 1));
  }
  return parts;
}

int DRX_SplitFileName(const char* path, char* directory, u32 directorySize, char* name, u32 nameSize,
                      char* extension, u32 extensionSize) {
  DRX_PathParts parts = DRX_SplitFileName(View(path));
  int ok = EmitPart(parts.directory, directory, directorySize);
  // `&=` does not short-circuit, so the remaining buffers are still filled when an earlier part
  // did not fit.
  ok &= EmitPart(parts.name, name, nameSize);
  ok &= EmitPart(parts.extension, extension, extensionSize);
  return ok;
}

// ---- Display names ----

std::string DRX_BuildShortName(std::string_view text, u32 maxChars) {
  return ShortNameOf(text, CharacterStarts(text), maxChars);
}

int DRX_BuildShortName(const char* text, u32 maxChars, char* buffer, u32 size) {
  if (buffer == nullptr || size == 0) return 0;
  std::string_view source = View(text);
  std::vector<size_t> starts = CharacterStarts(source);
  // `maxChars` counts characters while `size` counts bytes, so the text is shortened one character
  // at a time until its bytes and the terminator fit. At zero characters the result is empty, so
  // the loop ends with something that fits even a one-byte buffer.
  size_t chars = std::min<size_t>(maxChars, starts.size() - 1);
  std::string result = ShortNameOf(source, starts, chars);
  while (result.size() >= size && chars > 0) result = ShortNameOf(source, starts, --chars);
  std::memcpy(buffer, result.data(), result.size());
  buffer[result.size()] = '\0';
  return 1;
}

// ---- Environment ----

std::string DRX_ExpandEnvStrings(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '%') {
      size_t close = text.find('%', i + 1);
      // On a match the scan resumes after the closing sign, so a value that itself contains
      // references is not expanded again. Without a match only this '%' is copied, and the next
      // one may still open a reference.
      if (close != std::string_view::npos && IsPercentName(text.substr(i + 1, close - i - 1))) {
        AppendVariable(&out, text.substr(i + 1, close - i - 1), text.substr(i, close - i + 1));
        i = close + 1;
        continue;
      }
    } else if (c == '$' && i + 1 < text.size()) {
      if (text[i + 1] == '{') {
        size_t close = text.find('}', i + 2);
        if (close != std::string_view::npos && IsShellName(text.substr(i + 2, close - i - 2))) {
          AppendVariable(&out, text.substr(i + 2, close - i - 2), text.substr(i, close - i + 1));
          i = close + 1;
          continue;
        }
      } else if (IsNameStart(text[i + 1])) {
        size_t end = i + 1;
        while (end < text.size() && IsNameChar(text[end])) ++end;
        AppendVariable(&out, text.substr(i + 1, end - i - 1), text.substr(i, end - i));
        i = end;
        continue;
      }
    }
    // Anything that forms no reference is copied as it stands, such as "$5" or an unclosed "${A".
    out += c;
    ++i;
  }
  return out;
}

int DRX_ExpandEnvStrings(const char* text, char* buffer, u32 size, u32* length, u32* error) {
  std::string result = DRX_ExpandEnvStrings(View(text));
  // The length excludes the terminator and is stored before the buffer is checked, so a caller can
  // learn it from a failed call and retry with length + 1 bytes.
  if (length) *length = static_cast<u32>(std::min<size_t>(result.size(), 0xFFFFFFFFu));
  if (buffer == nullptr || size == 0) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  if (result.size() >= size) return FailWithEmpty(buffer, size, error, DRX_ERR_BUFFER_TOO_SMALL);
  std::memcpy(buffer, result.data(), result.size());
  buffer[result.size()] = '\0';
  return SetError(error, DRX_ERR_NONE);
}

// ---- File names ----

int DRX_ValidateFileName(const char* name) {
  std::string_view text = View(name);
  if (text.empty() || text.size() > kMaxFileName) return 0;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // The dot is among the refused characters, so this accepts a base name without extension:
    // "report" passes and "report.txt" does not.
    if (c < 0x20 || c == 0x7F || std::strchr("\\/.:*?<>\"", c) != nullptr) return 0;
  }
  return 1;
}

// Replaces each forbidden byte with '_', so "a/b:c" becomes "a_b_c" at the same length. The return
// value reports only whether the name was kept at full length: 1 even if characters were replaced,
// 0 if it was cut, with the shortened name in the buffer.
int DRX_NormalizeFileName(const char* name, char* buffer, u32 size) {
  if (buffer == nullptr || size == 0) return 0;
  std::string result(View(name));
  for (char& ch : result) {
    if (IsForbiddenInSafeName(static_cast<unsigned char>(ch))) ch = '_';
  }
  // An empty name cannot name a file, and "." and ".." name directories, so these become "_".
  if (result.empty() || result == "." || result == "..") result = "_";
  size_t limit = std::min<size_t>(kMaxFileName, size - 1);
  size_t keep = DRX_Utf8CutLength(result, limit);
  std::memmove(buffer, result.data(), keep);
  buffer[keep] = '\0';
  return keep == result.size() ? 1 : 0;
}

int DRX_ValidateSafeFileName(char* name, u32 size) {
  if (name == nullptr || size == 0) return 0;
  // `name` is both input and output, so its text is copied first. strnlen stops at `size` when
  // there is no terminator; such a name then loses at least its last byte to one and the call
  // returns 0.
  std::string copy(name, strnlen(name, size));
  return DRX_NormalizeFileName(copy.c_str(), name, size);
}

// ---- File system ----

int DRX_IsFileExists(const char* path) {
  // stat follows links, so a link to a regular file counts and a dangling link does not.
  struct stat info {};
  return path != nullptr && *path != '\0' && stat(path, &info) == 0 && S_ISREG(info.st_mode) ? 1 : 0;
}

// True only for directories, or links to them; a regular file gives 0.
int DRX_IsPathExists(const char* path) {
  struct stat info {};
  return path != nullptr && *path != '\0' && stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? 1 : 0;
}

int DRX_CreateDirectory(const char* path, u32 mode, u32* error) {
  std::string target(View(path));
  if (target.empty()) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  if (target.size() >= DRX_MAX_PATH) return SetError(error, DRX_ERR_PATH_TOO_LONG);
  while (target.size() > 1 && target.back() == '/') target.pop_back();

  // Create each missing level from the top; a level made meanwhile by someone else is fine
  // as long as it is a directory.
  size_t next = 0;
  // Searching from next + 1 skips a leading slash, so "/a/b" tries "/a" and then "/a/b". The last
  // level is the round where no slash is found, which also ends the loop. Levels already made stay
  // if a later one fails.
  while (next != std::string::npos) {
    next = target.find('/', next + 1);
    std::string level = target.substr(0, next);
    if (mkdir(level.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    // Saved now because the stat in the directory check below may overwrite errno.
    int code = errno;
    // An existing level may also answer EACCES or EROFS: what counts is that it is a directory.
    if (DRX_IsPathExists(level.c_str())) continue;
    // EEXIST at this point means that something other than a directory holds the name, so it is
    // reported as "not a directory".
    return SetError(error, DRX_TranslateFileError(code == EEXIST ? ENOTDIR : code));
  }
  return SetError(error, DRX_ERR_NONE);
}

int DRX_DeleteFileEx(const char* path, u32 flags, u32* error) {
  if (path == nullptr || *path == '\0') return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  struct stat info {};
  // lstat: a symbolic link is judged (and removed) as itself, never as its target.
  if (lstat(path, &info) != 0) return SetError(error, DRX_TranslateFileError(errno));
  if (S_ISDIR(info.st_mode)) return SetError(error, DRX_ERR_ACCESS_DENIED);
  // unlink depends on the permissions of the containing directory, not the file's own, so a
  // read-only file would otherwise be removed without the flag. Links are not regular files here
  // and skip this test.
  if (S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0 && (flags & DRX_DELETE_READONLY) == 0) {
    return SetError(error, DRX_ERR_ACCESS_DENIED);
  }
  if (unlink(path) != 0) {
    int code = errno;
    // The path may have become a directory since lstat; the answer is then the same as for one
    // found above.
    return SetError(error, code == EISDIR ? DRX_ERR_ACCESS_DENIED : DRX_TranslateFileError(code));
  }
  return SetError(error, DRX_ERR_NONE);
}

int DRX_DeleteFile(const char* path) { return DRX_DeleteFileEx(path, 0, nullptr); }

// Puts a finished temporary file in place of `path`. Both must be on the same file system, since
// rename cannot cross to another. On failure the temporary file is removed, `path` keeps its
// former content, and *error receives the plain errno value rather than a translated code.
int DRX_CommitTempFile(const char* tempPath, const char* path, u32* error) {
  if (tempPath == nullptr || path == nullptr) {
    if (error != nullptr) *error = EINVAL;
    return 0;
  }
  int code = 0;
  const int fd = ::open(tempPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    code = errno;
  } else {
    // The data is flushed before the rename, so that a crash cannot leave the final name pointing
    // at content that never reached the disk. The errno is kept at once, before close can change
    // it.
    if (::fsync(fd) != 0) code = errno;
    ::close(fd);
  }
  // rename replaces an existing file in one step, so readers see either the old content or the
  // new, and it runs only if the flush succeeded.
  if (code == 0 && ::rename(tempPath, path) != 0) code = errno;
  if (code == 0) return 1;
  ::unlink(tempPath);
  if (error != nullptr) *error = static_cast<u32>(code);
  return 0;
}
