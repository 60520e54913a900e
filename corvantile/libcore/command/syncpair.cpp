// DRX_SyncPair: setters with their limits, copies through records, the record form, the
// checks (Validate, CrossCheckDirs, Compare) and the printed form. The XML element of a
// pair is written and read by the XML module.
#include "libcore/command/syncpair.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

#include "libbase/drx_dirprobe.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/command/keywords.h"
#include "libcore/command/recordreader.h"

namespace {

// Largest path a pair keeps, in bytes (the terminator of the 4096-byte buffers excluded).
constexpr u32 kMaxPathBytes = DRX_MAX_PATH - 1;

// The mode is unsigned, so one upper bound covers the whole range, and the unknown code that
// Deserialize stores for a damaged mode falls outside it.
bool IsSyncMode(u32 mode) { return mode <= DRX_SYNC_MODE_MAX; }
// Values here are a sync mode plus one, with 0 kept for "no second destination", so the limit of 9
// stands for sync mode 8.
bool IsDest2Mode(u32 mode) { return mode <= DRX_DEST2_MODE_TWO_WAY_STATE; }

// A path normalised for comparisons; the text itself when it cannot be normalised.
std::string Normalized(const char* path) {
  std::string out;
  // Falling back to the raw text overwrites whatever the failed call left in out, so two paths
  // that cannot be normalised are still compared by their bytes.
  if (DRX_NormalizePath(path, &out, DRX_NORMALIZE_ABSOLUTE) != 1) out = path;
  return out;
}

// Shared body of the three path setters. The member is assigned only after both checks pass, so a
// refused path leaves the old value in place; method only names the caller in the report.
int SetPath(const char* method, const char* path, std::string* member) {
  if (path == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncPair::%s: no path given", method);
    return 0;
  }
  const size_t length = std::strlen(path);
  // With the 4096-byte buffers, 4095 bytes are accepted and 4096 refused, because the terminator
  // needs the last byte.
  if (length > kMaxPathBytes) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncPair::%s: path too long - %zu bytes", method, length);
    return 0;
  }
  member->assign(path, length);
  return 1;
}

// Always returns 0, so a check can deliver its message and fail in a single return statement.
int Refuse(char* message, u32 size, const char* text) {
  DRX_RecordReader::CopyMessage(text, message, size);
  return 0;
}

}  // namespace

int DRX_SyncPair::SetSyncMode(u32 mode) {
  if (!IsSyncMode(mode)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncPair::SetSyncMode: invalid sync mode - %" PRIu32, mode);
    return 0;
  }
  sync_mode_ = mode;
  return 1;
}

int DRX_SyncPair::SetDest2Mode(u32 mode) {
  if (!IsDest2Mode(mode)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncPair::SetDest2Mode: invalid second destination mode - %" PRIu32, mode);
    return 0;
  }
  dest2_mode_ = mode;
  return 1;
}

int DRX_SyncPair::SetSource(const char* path) { return SetPath("SetSource", path, &source_); }
int DRX_SyncPair::SetDest(const char* path) { return SetPath("SetDest", path, &dest_); }
int DRX_SyncPair::SetDest2(const char* path) { return SetPath("SetDest2", path, &dest2_); }

// ---- copies ----

int DRX_SyncPair::SetContent(DRX_SyncPair* source) {
  if (source == nullptr) return 0;
  // The copy carries exactly what Serialize writes and Deserialize reads, the id included. A new
  // field has to be added to both or copies will silently lose it. The target keeps its own state
  // pointer.
  DRX_ConfigObj record("SyncPair");
  if (source->Serialize(&record) != 1) return 0;
  // This is the repairing read, so an unknown mode in the source stays unknown in the copy instead
  // of failing it.
  return Deserialize(&record);
}

DRX_SyncPair* DRX_SyncPair::Clone() {
  DRX_SyncPair* pair = new (std::nothrow) DRX_SyncPair();
  if (pair == nullptr || !pair->IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create sync pair object");
    DRX_Destroy(pair);
    return nullptr;
  }
  if (pair->SetContent(this) != 1) DRX_Destroy(pair);
  return pair;
}

// ---- record ----

int DRX_SyncPair::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  int ok = record->AddField("Id", id_);
  // The results are joined with &=, which does not short-circuit: the remaining fields are still
  // added after one fails, and the failure stays in ok.
  ok &= record->AddField("SyncMode", sync_mode_);
  ok &= record->AddField("Recursive", static_cast<int>(recursive_));
  ok &= record->AddField("Source", source_);
  ok &= record->AddField("Dest", dest_);
  ok &= record->AddField("Dest2", dest2_);
  ok &= record->AddField("Dest2Mode", dest2_mode_);
  return ok;
}

int DRX_SyncPair::Deserialize(DRX_ConfigObj* record) { return Deserialize(record, DRX_READ_REPAIR, nullptr, 0); }

int DRX_SyncPair::Deserialize(DRX_ConfigObj* record, DRX_RecordReadMode mode, char* message, u32 size) {
  if (record == nullptr) return 0;
  DRX_RecordReader in(record, mode, "DRX_SyncPair::Deserialize", "pair");
  // The id is read first because the context set on the next line uses it to tell which pair a bad
  // value belongs to.
  in.U32("Id", "pair id", &id_);
  in.SetContext("pair " + std::to_string(id_));
  // An unknown mode becomes the unknown code itself, which Validate refuses to run: a
  // damaged mode must never turn into a mode that deletes files.
  auto unknown = [](u32) { return DRX_INVALID_ID; };
  in.U32("SyncMode", "sync mode", &sync_mode_, IsSyncMode, unknown);
  in.Flag("Recursive", "recursive flag", &recursive_, 1);
  in.Text("Source", "source directory", &source_, kMaxPathBytes, "");
  in.Text("Dest", "destination directory", &dest_, kMaxPathBytes, "");
  in.Text("Dest2", "second destination directory", &dest2_, kMaxPathBytes, "");
  in.U32("Dest2Mode", "second destination mode", &dest2_mode_, IsDest2Mode, unknown);
  if (!in.Ok()) {
    DRX_RecordReader::CopyMessage(in.Message(), message, size);
    return 0;
  }
  return 1;
}

// ---- checks ----

int DRX_SyncPair::Validate(char* message, u32 size) {
  // The order decides which reason the user sees. Empty source and destination must be refused
  // here, since CheckDistinctDirs skips empty directories and would let them pass.
  if (source_.empty()) return Refuse(message, size, "The source directory is empty");
  if (dest_.empty()) return Refuse(message, size, "The destination directory is empty");
  if (!CheckDistinctDirs(message, size)) return 0;
  if (!IsSyncMode(sync_mode_)) return Refuse(message, size, "Invalid sync mode");
  // Without a second destination the pair is complete at this point, and a leftover second path is
  // ignored. The unknown code is not 0, so it goes on to the next check and is refused there.
  if (dest2_mode_ == 0) return 1;
  if (!IsDest2Mode(dest2_mode_)) return Refuse(message, size, "Invalid second destination sync mode");
  if (dest2_.empty()) return Refuse(message, size, "The second destination directory is empty");
  return 1;
}

int DRX_SyncPair::CheckDistinctDirs(char* message, u32 size) const {
  // Works on the text alone, without touching the disk: "/data/x/../docs" and "/data/docs" get the
  // same name and are refused.
  return CheckDirs([](const std::string& path) { return Normalized(path.c_str()); }, message, size);
}

std::string DRX_SyncPair::FindRelativeDir() const {
  for (const std::string* dir : {&source_, &dest_, dest2_mode_ != 0 ? &dest2_ : nullptr}) {
    // Empty directories are skipped, so an empty result can only mean that no relative path was
    // found.
    if (dir != nullptr && !dir->empty() && (*dir)[0] != '/') return *dir;
  }
  return {};
}

int DRX_SyncPair::CheckDistinctRoots(char* message, u32 size) const {
  // A directory that is there is named by its device and inode (a link or a bind mount
  // leads to the same ones); one that is not cannot be another.
  return CheckDirs(
      [](const std::string& path) {
        tagDRX_FILE_INFO info;
        DRX_ProbeDirectory(path.c_str(), &info, nullptr);
        // Both numbers are needed because an inode is unique only within its device. The colon
        // keeps them apart: device 1, inode 23 gives "1:23", while device 12, inode 3 gives
        // "12:3".
        return info.isDirectory != 0 ? std::to_string(info.device) + ":" + std::to_string(info.inode) : std::string();
      },
      message, size);
}

int DRX_SyncPair::CheckDirs(const std::function<std::string(const std::string&)>& identify, char* message,
                            u32 size) const {
  // Source, destination and second destination (with its mode); empty ones, and those
  // `identify` names with nothing, are not compared.
  const std::string* dirs[3] = {&source_, &dest_, dest2_mode_ != 0 ? &dest2_ : nullptr};
  struct Pairing {
    size_t first;
    size_t second;
    const char* message;
  };
  // The table order sets which message wins: when all three directories are the same, source
  // against destination is reported.
  static constexpr Pairing kPairings[] = {
      {0, 1, "The source and destination directories are identical"},
      {0, 2, "The source and the second destination directories are identical"},
      {1, 2, "The specified destination directories are identical"},
  };
  std::string ids[3];
  for (size_t i = 0; i < 3; ++i) {
    // Each directory is identified once and the result reused in the comparisons below; a skipped
    // one keeps an empty id.
    if (dirs[i] != nullptr && !dirs[i]->empty()) ids[i] = identify(*dirs[i]);
  }
  for (const Pairing& pairing : kPairings) {
    // Testing only the first id for emptiness is enough, since an id equal to a non-empty one is
    // not empty either.
    if (!ids[pairing.first].empty() && ids[pairing.first] == ids[pairing.second]) {
      return Refuse(message, size, pairing.message);
    }
  }
  return 1;
}

// Directories are the same only when their normalised paths are equal byte for byte: on
// Linux "/data/Docs" and "/DATA/docs" are two directories.
int DRX_SyncPair::CrossCheckDirs(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 1;
  return Normalized(a) == Normalized(b) ? 0 : 1;
}

int DRX_SyncPair::CrossCheckDirs(DRX_SyncPair* other) {
  if (other == nullptr) return 1;
  // A second path whose mode is 0 is not in use, so it becomes null and cannot cause a conflict;
  // the other pair is treated alike.
  const char* mine[3] = {source_.c_str(), dest_.c_str(), dest2_mode_ != 0 ? dest2_.c_str() : nullptr};
  const char* theirs[3] = {other->source_.c_str(), other->dest_.c_str(),
                           other->dest2_mode_ != 0 ? other->dest2_.c_str() : nullptr};
  for (const char* a : mine) {
    if (a == nullptr) continue;
    for (const char* b : theirs) {
      if (b != nullptr && CrossCheckDirs(a, b) == 0) return 0;
    }
  }
  return 1;
}

int DRX_SyncPair::Compare(DRX_SyncPair* other) {
  if (other == nullptr) return 0;
  // Paths are compared as stored, not normalised, so "/data" and "/data/" differ. The id and the
  // recursive flag do not take part.
  return source_ == other->source_ && dest_ == other->dest_ && dest2_ == other->dest2_ &&
         sync_mode_ == other->sync_mode_ && dest2_mode_ == other->dest2_mode_;
}

int DRX_SyncPair::CompareNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  return std::strlen(a) == std::strlen(b) && DRX_StrCompareNoCase(a, b) == 0;
}

int DRX_SyncPair::ProcessesNetworkLocations() {
  // rfind with position 0 can match only at the start, so backslashes further along the path do
  // not count.
  auto network = [](const std::string& path) { return path.rfind("\\\\", 0) == 0; };
  return network(source_) || network(dest_) || (dest2_mode_ != 0 && network(dest2_));
}

int DRX_SyncPair::ExpandEnvStrings() {
  // The second path is expanded even when its mode is 0.
  for (std::string* path : {&source_, &dest_, &dest2_}) *path = ExpandEnvPath(*path);
  return 1;
}

std::string DRX_SyncPair::ExpandEnvPath(const std::string& path) {
  if (path.find('%') == std::string::npos) return path;
  char buffer[DRX_MAX_PATH];
  u32 length = 0;
  // An empty expansion counts as a failure, so a path that was set never turns into an empty one
  // here.
  if (DRX_ExpandEnvStrings(path.c_str(), buffer, sizeof(buffer), &length) == 1 && buffer[0] != '\0') return buffer;
  return path;
}

// ---- printing ----

std::string DRX_SyncPair::BuildInfoText() {
  std::string text;
  text += DRX_Format("%-25s %s\n", "Source Directory:", source_.c_str());
  text += DRX_Format("%-25s %s\n", "Destination Directory:", dest_.c_str());
  text += DRX_Format("%-25s %" PRIu32 " (%s)\n", "File Sync Mode:", sync_mode_, DRX_GetSyncModeName(sync_mode_));
  // This line follows the path and the next one the mode, so a path stored with mode 0 is printed
  // together with "NA".
  text += DRX_Format("%-25s %s\n", "Second Destination:", dest2_.empty() ? "Disabled" : dest2_.c_str());
  if (dest2_mode_ == 0) {
    text += DRX_Format("%-25s %s\n", "Second Dest Mode:", "NA");
  } else {
    // The stored number is printed as it is, but the name is looked up one lower: mode 9 shows 9
    // with the name of sync mode 8.
    text += DRX_Format("%-25s %" PRIu32 " (%s)\n", "Second Dest Mode:", dest2_mode_,
                       DRX_GetSyncModeName(dest2_mode_ - 1));
  }
  text += DRX_Format("%-25s %" PRIu32 "\n", "File Sync Pair ID:", id_);
  text += DRX_Format("%-25s %s\n", "Sync Sub Directories:", recursive_ ? "Yes" : "No");
  return text;
}

int DRX_SyncPair::ShowInfo() {
  std::fputs(BuildInfoText().c_str(), stdout);
  return 1;
}
