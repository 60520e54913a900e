// Tree signatures and tree comparison. Both walks turn each entry into the same "facts"
// bytes (kind, name, and what the comparison rules select), so a signature and a side-by-side
// comparison can never disagree. The hashed stream is unambiguous: every text carries its
// length, a directory's entries are closed by an end mark, and file contents follow facts
// that hold their size.

#include "libbase/drx_dirsignature.h"

#include <cstring>
#include <vector>

#include "libbase/drx_crypto.h"
#include "libbase/drx_dir.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_file.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_report.h"

namespace {

// Each read asks for this many bytes, and the buffers are sized to match. It shapes only the
// reads: the hash sees the same bytes in the same order whatever the chunk size.
constexpr u32 kChunkSize = 131072;  // file contents are read in 128 KiB chunks
// Must differ from each Kind value: after a directory's last entry, the next byte is either this
// mark or the kind byte of another entry. Without it, an empty directory followed by a sibling
// file would hash like that directory with the file inside it.
constexpr char kEndOfDirectory = 'E';

// The values go into the hashed stream as the first byte of an entry's facts, so changing one
// changes the signatures of trees that hold such an entry.
enum class Kind : char { kFile = 'F', kDirectory = 'D', kLink = 'L' };

// One entry as the listing saw it. File reads are checked later against the size kept here.
struct Entry {
  std::string name;
  Kind kind = Kind::kFile;
  u64 size = 0;
  u64 modificationTime = 0;
  u32 mode = 0;
};

int CollectEntry(tagDRX_DIR_ENTRY* entry, u32* /*error*/, void* param1, void* /*param2*/) {
  auto* entries = static_cast<std::vector<Entry>*>(param1);
  Entry e;
  e.name = entry->name;
  // The link test comes first, so an entry flagged as both link and directory is recorded as a
  // link and the walk doesn't descend into it.
  e.kind = entry->isLink ? Kind::kLink : (entry->isDirectory ? Kind::kDirectory : Kind::kFile);
  e.size = entry->size;
  e.modificationTime = entry->modificationTime;
  e.mode = entry->extAttributes;
  entries->push_back(std::move(e));
  return 1;
}

// Low byte first through shifts, so the stream doesn't depend on the byte order of the machine:
// 0x01020304 becomes 04 03 02 01.
void AppendU32(std::string* out, u32 value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void AppendU64(std::string* out, u64 value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The length goes first so that neighbouring texts can't run together: a link "a" to "bc" and a
// link "ab" to "c" would otherwise give the same bytes. "ab" becomes 02 00 00 00 61 62.
void AppendText(std::string* out, const std::string& text) {
  AppendU32(out, static_cast<u32>(text.size()));
  out->append(text);
}

// A root given as "/" or with a trailing slash gets no second one.
std::string JoinPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// Builds the path shown in a difference, relative to the roots. It is empty at the top level, so
// names there get no leading slash.
std::string JoinRelative(const std::string& relative, const std::string& name) {
  return relative.empty() ? name : relative + "/" + name;
}

}  // namespace

// The state of one walk: where reports say they come from, and the read buffers.
struct DRX_DirSignature::Walker {
  Walker(u32 attributes, u32 dirTimes) : compareAttributes(attributes), compareDirTimes(dirTimes) {}

  u32 compareAttributes;
  u32 compareDirTimes;
  // The name of the running public method, set before each walk because the reports print it.
  const char* where = "";
  // Both buffers are shared by the whole recursion. That works because a file is read to its end
  // before the walk moves on, and it means one object can run only one call at a time.
  std::vector<u8> first;
  std::vector<u8> second;

  // The entries directly inside one directory, sorted by name in byte order.
  int List(const std::string& directory, std::vector<Entry>* entries, u32* error) {
    entries->clear();
    u32 parseError = 0;
    // A failure must leave a nonzero code, hence the fallback: the comparison tells "unreadable"
    // from "different" by *error alone.
    if (!DRX_ParseDirEx(directory.c_str(), "*", DRX_PARSE_FILES | DRX_PARSE_DIRECTORIES, 0, &parseError, CollectEntry,
                        entries, nullptr)) {
      *error = parseError != 0 ? parseError : DRX_ERR_DIR_READ;
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_DirSignature::%s: Cannot parse directory (ERR:%" PRIu32 ") - %s", where,
                   *error, directory.c_str());
      return 0;
    }
    return 1;
  }

  // The bytes that stand for one entry under the comparison rules (contents excluded).
  int Facts(const std::string& path, const Entry& entry, std::string* facts, u32* error) {
    // Callers reuse one string for many entries. A file "a" without the attributes switch gives 22
    // bytes: kind 1, length 4, name 1, size 8, time 8.
    facts->clear();
    facts->push_back(static_cast<char>(entry.kind));
    AppendText(facts, entry.name);
    switch (entry.kind) {
      case Kind::kFile:
        AppendU64(facts, entry.size);
        AppendU64(facts, entry.modificationTime);
        // The mask drops the file type bits, since the kind byte already carries the type.
        if (compareAttributes) AppendU32(facts, entry.mode & 07777);
        break;
      case Kind::kDirectory:
        if (compareAttributes) AppendU32(facts, entry.mode & 07777);
        if (compareDirTimes) AppendU64(facts, entry.modificationTime);
        break;
      case Kind::kLink: {
        tagDRX_FILE_INFO info;
        u32 infoError = 0;
        // The listing doesn't supply the target, so the link is looked up again by path. If
        // something else has taken its place since, the walk fails rather than using an empty or
        // foreign target.
        if (!DRX_GetFileInfoEx(path.c_str(), 0, &info, &infoError) || !info.isLink) {
          *error = infoError != 0 ? infoError : DRX_ERR_SIG_OPEN;
          DRX_Report()(DRX_LEVEL_ERROR, "DRX_DirSignature::%s: Cannot read link (ERR:%" PRIu32 ") - %s", where, *error,
                       path.c_str());
          return 0;
        }
        AppendText(facts, info.linkTarget);
        break;
      }
    }
    return 1;
  }

  int OpenFile(const std::string& path, DRX_File* file, u32* error) {
    u32 openError = 0;
    // Without following links, a link that replaced the file after the listing isn't read as if it
    // were that file.
    if (!file->Open(path.c_str(), DRX_FILE_MODE_READ | DRX_FILE_NO_FOLLOW | DRX_FILE_SEQUENTIAL, &openError)) {
      *error = openError != 0 ? openError : DRX_ERR_SIG_OPEN;
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_DirSignature::%s: Cannot open file (ERR:%" PRIu32 ") - %s", where, *error,
                   path.c_str());
      return 0;
    }
    return 1;
  }

  // Success with *done 0 means end of file, which is how both content loops stop.
  int ReadChunk(const std::string& path, DRX_File* file, std::vector<u8>* buffer, u32* done, u32* error) {
    buffer->resize(kChunkSize);
    u32 readError = 0;
    if (!file->Read(buffer->data(), kChunkSize, done, &readError)) {
      *error = readError != 0 ? readError : DRX_ERR_IO;
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_DirSignature::%s: Cannot read file (ERR:%" PRIu32 ") - %s", where, *error,
                   path.c_str());
      return 0;
    }
    return 1;
  }

  // Returns 0 in every case, so callers can return its result directly as their own failure.
  int SizeChanged(const std::string& path, u32* error) {
    *error = DRX_ERR_SIG_SIZE;
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_DirSignature::%s: File size changed while it was read - %s", where,
                 path.c_str());
    return 0;
  }

  // ---- signature ----

  int HashContent(const std::string& path, u64 size, DRX_SHA256* sha, u32* error) {
    DRX_File file;
    if (!OpenFile(path, &file, error)) return 0;
    u64 total = 0;
    for (;;) {
      u32 done = 0;
      if (!ReadChunk(path, &file, &first, &done, error)) return 0;
      if (done == 0) break;
      total += done;
      // Stops before hashing bytes beyond the listed size, so a file that keeps growing can't keep
      // the loop going. With a listed size of 5, a read of 7 bytes fails here, while a total of 3
      // at end of file fails at the return below.
      if (total > size) return SizeChanged(path, error);
      sha->Update(first.data(), done);
    }
    return total == size ? 1 : SizeChanged(path, error);
  }

  // Order matters: facts, then content or children, then the end mark. The root gets no facts and
  // no mark, as the end of the stream closes it.
  int HashDirectory(const std::string& directory, DRX_SHA256* sha, u32* error) {
    std::vector<Entry> entries;
    if (!List(directory, &entries, error)) return 0;
    std::string facts;
    for (const Entry& entry : entries) {
      const std::string path = JoinPath(directory, entry.name);
      if (!Facts(path, entry, &facts, error)) return 0;
      sha->Update(facts.data(), facts.size());
      if (entry.kind == Kind::kFile && !HashContent(path, entry.size, sha, error)) return 0;
      if (entry.kind == Kind::kDirectory) {
        if (!HashDirectory(path, sha, error)) return 0;
        sha->Update(&kEndOfDirectory, 1);
      }
    }
    return 1;
  }

  // ---- comparison: 1 equal; 0 with *error 0 for a difference (in *difference), else a failure ----

  static const char* DescribeDifference(const Entry& a, const Entry& b, u32 compareAttributes) {
    if (a.kind != b.kind) return "kind differs";
    switch (a.kind) {
      case Kind::kFile:
        if (a.size != b.size) return "size differs";
        if (a.modificationTime != b.modificationTime) return "last-write time differs";
        if (compareAttributes && (a.mode & 07777) != (b.mode & 07777)) return "permissions differ";
        break;
      case Kind::kDirectory:
        if (compareAttributes && (a.mode & 07777) != (b.mode & 07777)) return "permissions differ";
        return "directory time differs";
      case Kind::kLink:
        return "link target differs";
    }
    return "attributes differ";
  }

  // Returns 1 whenever the comparison could be carried out, with the verdict in *equal. 0 is kept
  // for failures, so different content isn't taken for a read error.
  int CompareContent(const std::string& pathA, const std::string& pathB, u64 size, int* equal, u32* error) {
    DRX_File fileA;
    DRX_File fileB;
    if (!OpenFile(pathA, &fileA, error) || !OpenFile(pathB, &fileB, error)) return 0;
    u64 total = 0;
    *equal = 1;
    for (;;) {
      u32 doneA = 0;
      u32 doneB = 0;
      if (!ReadChunk(pathA, &fileA, &first, &doneA, error) || !ReadChunk(pathB, &fileB, &second, &doneB, error)) {
        return 0;
      }
      // Both sizes were equal when listed: chunks of equal files line up exactly.
      if (doneA != doneB) return SizeChanged(doneA < doneB ? pathA : pathB, error);
      if (doneA == 0) break;
      total += doneA;
      // Both totals are the same at this point, so one counter serves both files.
      if (total > size) return SizeChanged(pathA, error);
      if (std::memcmp(first.data(), second.data(), doneA) != 0) {
        *equal = 0;
        return 1;
      }
    }
    return total == size ? 1 : SizeChanged(pathA, error);
  }

  // Merges two sorted listings. With a, c against a, b, c, the pair a matches, then b sorts before
  // c and is reported as only in the second tree. The order used here must be the listing's byte
  // order, or matching names would be missed.
  int CompareDirectory(const std::string& dirA, const std::string& dirB, const std::string& relative,
                       std::string* difference, u32* error) {
    std::vector<Entry> a;
    std::vector<Entry> b;
    if (!List(dirA, &a, error) || !List(dirB, &b, error)) return 0;
    size_t i = 0;
    size_t j = 0;
    std::string factsA;
    std::string factsB;
    while (i < a.size() || j < b.size()) {
      // The end test on b comes first, so b[j] is read only while it exists. When b is used up,
      // the loop condition guarantees that a[i] does.
      if (j == b.size() || (i < a.size() && a[i].name < b[j].name)) {
        *difference = JoinRelative(relative, a[i].name) + ": only in the first tree";
        return 0;
      }
      if (i == a.size() || b[j].name < a[i].name) {
        *difference = JoinRelative(relative, b[j].name) + ": only in the second tree";
        return 0;
      }
      const Entry& ea = a[i++];
      const Entry& eb = b[j++];
      const std::string pathA = JoinPath(dirA, ea.name);
      const std::string pathB = JoinPath(dirB, eb.name);
      const std::string name = JoinRelative(relative, ea.name);
      if (!Facts(pathA, ea, &factsA, error) || !Facts(pathB, eb, &factsB, error)) return 0;
      // Facts come before content, so a differing size or time is found without opening the files.
      // Equal facts also mean equal listed sizes, so ea.size below holds for both.
      if (factsA != factsB) {
        *difference = name + ": " + DescribeDifference(ea, eb, compareAttributes);
        return 0;
      }
      if (ea.kind == Kind::kFile) {
        int equal = 0;
        if (!CompareContent(pathA, pathB, ea.size, &equal, error)) return 0;
        if (!equal) {
          *difference = name + ": content differs";
          return 0;
        }
      } else if (ea.kind == Kind::kDirectory) {
        // A 0 from below is passed up unchanged, whether difference or failure: *difference
        // already holds the full relative path, and *error tells the two apart.
        if (!CompareDirectory(pathA, pathB, name, difference, error)) return 0;
      }
    }
    return 1;
  }
};

// Any nonzero switch becomes 1. The walker copies the members, which works because they are
// declared, and so initialised, before it.
DRX_DirSignature::DRX_DirSignature(u32 compareAttributes, u32 compareDirTimes)
    : compare_attributes_(compareAttributes != 0 ? 1 : 0),
      compare_dir_times_(compareDirTimes != 0 ? 1 : 0),
      walker_(std::make_unique<Walker>(compare_attributes_, compare_dir_times_)) {}

// Defined here because destroying the unique_ptr needs the complete Walker type, which the header
// only declares.
DRX_DirSignature::~DRX_DirSignature() = default;

int DRX_DirSignature::CalcSignature(const char* root, std::string* signature, u32* error) {
  u32 ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  if (root == nullptr || *root == '\0' || signature == nullptr) {
    *error = DRX_ERR_INVALID_ARGUMENT;
    return 0;
  }
  walker_->where = "CalcSignature";
  DRX_SHA256 sha;
  // On any failure *signature keeps its earlier value, as it is assigned only at the end.
  if (!walker_->HashDirectory(root, &sha, error)) return 0;
  u8 digest[DRX_SHA256_SIZE];
  if (!sha.Final(digest)) {
    *error = DRX_ERR_SIGNATURE;
    return 0;
  }
  std::string hex = DRX_HexEncode(digest, sizeof(digest));
  // Only a to f are shifted to upper case; digits stay as they are.
  for (char& c : hex) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  *signature = std::move(hex);
  return 1;
}

int DRX_DirSignature::CompareDirectories(const char* first, const char* second, std::string* difference, u32* error) {
  u32 ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  std::string found;
  if (first == nullptr || *first == '\0' || second == nullptr || *second == '\0') {
    *error = DRX_ERR_INVALID_ARGUMENT;
    return 0;
  }
  walker_->where = "CompareDirectories";
  const int equal = walker_->CompareDirectory(first, second, "", &found, error);
  // The text is handed out only for a real difference. Equal trees and failures clear it, so a
  // caller never sees one left from an earlier call.
  if (difference != nullptr) *difference = equal || *error != 0 ? std::string() : found;
  return equal;
}
