// The saved state of a stateful sync pair: opening the last and new states, additions,
// the atomic commit (new file synced and renamed over the last one) and the discard.

#include "libcore/state/pairstate.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>
#include <string_view>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_io.h"
#include "libbase/drx_path.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_paths.h"

namespace {

// Each text is a 32-bit length followed by its bytes with no terminator, so "abc" takes 4 + 3 = 7
// bytes. BlockReader::Text reads the same layout, so the two have to change together.
void PutText(std::string* out, const std::string& text) {
  DRX_PutLE32(out, static_cast<u32>(text.size()));
  out->append(text);
}

// Reads the owner block front to back; every read is bounds-checked.
class BlockReader {
 public:
  // Only a reference to the block is kept, so the block must outlive the reader. The decoder's
  // argument does, but a temporary string would not.
  explicit BlockReader(const std::string& block) : block_(block) {}
  bool U32(u32* value) {
    // pos_ never passes the block's size, because it advances only after a length check. The
    // unsigned subtraction therefore cannot wrap, whereas a test of the form pos_ + length could
    // overflow.
    if (block_.size() - pos_ < 4) return false;
    // The value is put together from unsigned bytes, so neither the host's byte order nor
    // alignment matters and no sign bit spreads. The bytes 2A 01 00 00 give 42 + (1 << 8) = 298.
    const auto* p = reinterpret_cast<const unsigned char*>(block_.data() + pos_);
    *value = u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24);
    pos_ += 4;
    return true;
  }
  bool Text(std::string* text) {
    u32 length = 0;
    // The limit on the length is the one DRX_EncodeSyncStateHeader applies when writing. A failure
    // here can leave pos_ behind the length field already, so the caller has to give up the whole
    // block and not try another read.
    if (!U32(&length) || length >= DRX_MAX_PATH || block_.size() - pos_ < length) return false;
    text->assign(block_, pos_, length);
    pos_ += length;
    return true;
  }
  bool U64(u64* value) {
    u32 low = 0, high = 0;
    if (!U32(&low) || !U32(&high)) return false;
    *value = u64{low} | (u64{high} << 32);
    return true;
  }
  bool AtEnd() const { return pos_ == block_.size(); }

 private:
  const std::string& block_;
  size_t pos_ = 0;
};

// The state directory to use: the caller's, or the data root's "state".
std::string ResolveDirectory(const char* directory, bool create) {
  // A directory given by the caller is returned as it stands, without a check that it exists. With
  // `create` 0 the default is only named, which lets CheckSyncState and the kept edits look
  // without making anything. An empty result means that no directory could be had.
  if (directory != nullptr && *directory != '\0') return directory;
  if (!create) return KRL_GetDataPath("state");
  std::string dir;
  return KRL_GetStateDir(&dir) ? dir : std::string();
}

// The "field" a last state of a pair with a stateful second destination lacks when it was
// written while both passes shared sets 0-3: what the second destination's pass added there
// (its copies to the source, its failures) would decide the destination's pass wrongly.
constexpr const char* kNoSecondDestSets = "second destination's sets";

// The level-4 line of a last state that is not this pair's (or not of this pair's layout).
void ReportMismatch(const char* method, const char* mismatch, const char* tail, const std::string& fileName) {
  // This compares pointers, not text: it matches only when LoadLastState handed out this very
  // constant. A copy of the same words would fall through to the "belongs to another pair"
  // message.
  if (mismatch == kNoSecondDestSets) {
    DRX_Report()(DRX_LEVEL_WARNING,
                 "DRX_SyncPairState::%s: Last state file keeps no state of the second destination's own (written "
                 "by an older version)%s - %s",
                 method, tail, fileName.c_str());
    return;
  }
  DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncPairState::%s: Last state file belongs to another pair (%s differs)%s - %s",
               method, mismatch, tail, fileName.c_str());
}

// A file that is already gone counts as deleted. Any other failure is only reported, so callers
// carry on and must not take the file's absence for granted.
void DeleteIfPresent(const std::string& fileName, const char* method) {
  u32 error = 0;
  if (!DRX_DeleteFileEx(fileName.c_str(), DRX_DELETE_ALL, &error) && error != DRX_ERR_NOT_FOUND) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncPairState::%s: Cannot delete state file (%s) - %s", method,
                 DRX_GetErrorText(error).c_str(), fileName.c_str());
  }
}

}  // namespace

// Packs the header into the owner block that is stored in the state file. The version written is
// the current one, whatever header.formatVersion says. Paths and key are held under DRX_MAX_PATH
// because the decoder refuses longer ones, and *block is left alone when 0 is returned. The field
// order is the file format: a change here needs a new version and a matching branch in
// DRX_DecodeSyncStateHeader.
int DRX_EncodeSyncStateHeader(const tagDRX_SYNC_STATE_HEADER& header, std::string* block) {
  if (block == nullptr || header.source.size() >= DRX_MAX_PATH || header.destination.size() >= DRX_MAX_PATH ||
      header.destination2.size() >= DRX_MAX_PATH || header.stateKey.size() >= DRX_MAX_PATH) {
    return 0;
  }
  std::string out;
  DRX_PutLE32(&out, DRX_SYNC_STATE_HEADER_VERSION);
  DRX_PutLE32(&out, header.commandId);
  DRX_PutLE32(&out, header.pairId);
  DRX_PutLE32(&out, header.syncMode);
  DRX_PutLE32(&out, header.dest2Mode);
  PutText(&out, header.source);
  PutText(&out, header.destination);
  PutText(&out, header.destination2);
  PutText(&out, header.stateKey);
  DRX_PutLE64(&out, header.runTime);
  *block = std::move(out);
  return 1;
}

int DRX_DecodeSyncStateHeader(const std::string& block, tagDRX_SYNC_STATE_HEADER* header) {
  if (header == nullptr) return 0;
  // Fields are read into a local header and moved out only at the end, so the caller's header is
  // unchanged when the block is refused.
  tagDRX_SYNC_STATE_HEADER h;
  BlockReader in(block);
  if (!in.U32(&h.formatVersion) || !in.U32(&h.commandId) || !in.U32(&h.pairId) || !in.U32(&h.syncMode) ||
      !in.U32(&h.dest2Mode) || !in.Text(&h.source) || !in.Text(&h.destination) || !in.Text(&h.destination2)) {
    return 0;
  }
  // The fields up to destination2 are common to both formats. A version 1 block ends there, so its
  // key is derived from the command id, for example "0007" for command 7. formatVersion stays 1 in
  // the result, which tells the caller what was read.
  if (h.formatVersion == 1) {
    // Written before states had a key of their own and a run time.
    h.stateKey = DRX_SyncPairState::GetStateKey(h.commandId);
    h.runTime = DRX_SYNC_STATE_NO_RUN_TIME;
  } else if (h.formatVersion != DRX_SYNC_STATE_HEADER_VERSION || !in.Text(&h.stateKey) || !in.U64(&h.runTime)) {
    return 0;
  }
  // Bytes left over mean that the block does not have the layout its version promises, so it is
  // refused although every field could be read.
  if (!in.AtEnd()) return 0;
  *header = std::move(h);
  return 1;
}

const char* DRX_CompareSyncStateHeaders(const tagDRX_SYNC_STATE_HEADER& a, const tagDRX_SYNC_STATE_HEADER& b) {
  // The first difference wins, and its name goes into log lines and refusal reasons. formatVersion
  // and runTime are not compared: an older file can still be this pair's, and the run time differs
  // from run to run.
  if (a.stateKey != b.stateKey) return "state key";
  if (a.commandId != b.commandId) return "command id";
  if (a.pairId != b.pairId) return "pair id";
  if (a.syncMode != b.syncMode) return "sync mode";
  if (a.dest2Mode != b.dest2Mode) return "second destination mode";
  if (a.source != b.source) return "source";
  if (a.destination != b.destination) return "destination";
  if (a.destination2 != b.destination2) return "second destination";
  return nullptr;
}

// Tells a file that was judged unacceptable (damaged, or another pair's) from one that merely
// could not be read, where a later attempt might succeed.
int DRX_IsStateRefusal(u32 code) { return code == DRX_ERR_RECORD_FILE || code == DRX_ERR_STATE_OTHER_PAIR; }

// Makes an existing state file usable under the owner's command id, pair id and key. It loads the
// file, decodes its header, overwrites those three fields, checks that the modes and paths already
// agree, and rewrites the owner block only if something changes. `error` and `reason` may be null.
// Sets in the file are not edited here.
int DRX_RestampSyncStateFile(const char* fileName, const tagDRX_SYNC_STATE_HEADER& owner, DRX_StateFileTime time,
                             u32* error, std::string* reason) {
  u32 ignored = 0;
  if (error == nullptr) error = &ignored;
  std::string unused;
  if (reason == nullptr) reason = &unused;
  DRX_BloomState state;
  if (fileName == nullptr || !state.LoadStateFile(fileName, error, &DRX_SyncPairState::GetLoadLimits())) {
    // With a null name the load is skipped and nothing has set the code, so it is set here before
    // the reason is chosen from it.
    if (fileName == nullptr) *error = DRX_ERR_INVALID_ARGUMENT;
    *reason = *error == DRX_ERR_RECORD_FILE ? "the state file is damaged"
                                            : "the state file cannot be read (" + DRX_GetErrorText(*error) + ")";
    return 0;
  }
  tagDRX_SYNC_STATE_HEADER found;
  if (!DRX_DecodeSyncStateHeader(state.GetOwnerData(), &found)) {
    *error = DRX_ERR_STATE_OTHER_PAIR;
    *reason = "the state file's header is not one this version reads";
    return 0;
  }
  // The ids and the key are the placing side's to give; the rest must already be the pair's.
  tagDRX_SYNC_STATE_HEADER placed = found;
  // The remaining fields still come from the file, so the comparison below can fail only on the
  // two modes or the three paths. The file's run time is carried over unchanged.
  placed.formatVersion = DRX_SYNC_STATE_HEADER_VERSION;
  placed.commandId = owner.commandId;
  placed.pairId = owner.pairId;
  placed.stateKey = owner.stateKey;
  if (const char* field = DRX_CompareSyncStateHeaders(placed, owner); field != nullptr) {
    *error = DRX_ERR_STATE_OTHER_PAIR;
    *reason = std::string("the state belongs to another sync pair (") + field + " differs)";
    return 0;
  }
  std::string block;
  if (!DRX_EncodeSyncStateHeader(placed, &block)) {
    *error = DRX_ERR_INVALID_ARGUMENT;
    *reason = "the state file's header cannot be written";
    return 0;
  }
  u64 stamp = 0;  // the file's own
  if (time == DRX_StateFileTime::kRunTime && found.runTime != DRX_SYNC_STATE_NO_RUN_TIME) {
    // A run time later than the present, as after a clock was set back, is capped at now so that
    // the file is not dated in the future.
    stamp = std::min(found.runTime, DRX_GetAbsTimeNs());
  }
  // Nothing to write: the header is already the wanted one and no new file time was asked for. A
  // version 1 file does not stop here, since its re-encoded block gains a key and a run time.
  if (block == state.GetOwnerData() && stamp == 0) return 1;
  if (!DRX_BloomState::RewriteOwnerData(fileName, state.GetOwnerData(), block, stamp, error)) {
    *reason = "the state file cannot be rewritten (" + DRX_GetErrorText(*error) + ")";
    return 0;
  }
  return 1;
}

int DRX_SyncPairState::IsStatefulPair(u32 syncMode, u32 dest2Mode) { return syncMode == 8 || dest2Mode == 9; }

// Each pass is judged by its own mode. With syncMode 8 and dest2Mode 0 the pair is stateful, yet
// the call for the second destination returns 0.
int DRX_SyncPairState::IsStatefulPass(u32 syncMode, u32 dest2Mode, int secondDest) {
  return secondDest != 0 ? (dest2Mode == 9 ? 1 : 0) : (syncMode == 8 ? 1 : 0);
}

// The precision pads with zeros but does not cut: 7 becomes "0007" and 12345 stays "12345". The
// key is part of the file name and of the header, so another format would orphan the states
// already saved.
std::string DRX_SyncPairState::GetStateKey(u32 commandId) { return DRX_Format("%.4" PRIu32, commandId); }

std::string DRX_SyncPairState::MakeXmlStateKey(const char* absolutePath, const char* commandName) {
  std::string text = absolutePath != nullptr ? absolutePath : "";
  // The zero byte marks where the path ends. Without it "ab" + "c" and "a" + "bc" would give the
  // same text and so the same key.
  text.push_back('\0');
  text += commandName != nullptr ? commandName : "";
  u8 digest[DRX_SHA256_SIZE] = {};
  DRX_CalcSHA256(text.data(), text.size(), digest);
  // Configured commands' keys are all digits: the letter keeps the two kinds apart.
  return "x" + DRX_HexEncode(digest, 8);
}

// Directory "/st", key "0007" and pair 3 give "/st/0007_0003_last_state.bin", or
// "..._new_state.bin" for a new state. Both names lie in one directory, so the commit's rename
// does not cross file systems.
std::string DRX_SyncPairState::GetStateFileName(const char* directory, const std::string& stateKey, u32 pairId,
                                                int newState) {
  return DRX_Format("%s/%s_%.4" PRIu32 "_%s_state.bin", directory != nullptr ? directory : "", stateKey.c_str(),
                    pairId, newState ? "new" : "last");
}

std::string DRX_SyncPairState::GetStateFileName(const char* directory, u32 commandId, u32 pairId, int newState) {
  return GetStateFileName(directory, GetStateKey(commandId), pairId, newState);
}

const tagDRX_BLOOM_LIMITS& DRX_SyncPairState::GetLoadLimits() {
  // Built once, on first use; C++ makes the initialization of a local static safe between threads.
  // The sets of both passes are listed whether or not a pair has a second destination, so one
  // table serves every load, including that of the kept edits.
  static const tagDRX_BLOOM_LIMITS limits = [] {
    tagDRX_BLOOM_LIMITS l;
    for (int secondDest = 0; secondDest < 2; ++secondDest) {
      l.maxCapacity[GetPassSet(DRX_SYNC_STATE_SET_SYNCED, secondDest)] = DRX_SYNC_STATE_CAPACITY_SYNCED;
      l.maxCapacity[GetPassSet(DRX_SYNC_STATE_SET_REMOVED, secondDest)] = DRX_SYNC_STATE_CAPACITY_OTHER;
      l.maxCapacity[GetPassSet(DRX_SYNC_STATE_SET_NOT_COPIED, secondDest)] = DRX_SYNC_STATE_CAPACITY_OTHER;
      l.maxCapacity[GetPassSet(DRX_SYNC_STATE_SET_NOT_DELETED, secondDest)] = DRX_SYNC_STATE_CAPACITY_OTHER;
    }
    l.maxRate = DRX_SYNC_STATE_RATE;
    return l;
  }();
  return limits;
}

int DRX_SyncPairState::SetPairInfo(u32 syncMode, u32 dest2Mode, const char* source, const char* destination,
                                   const char* destination2) {
  std::string src = source ? source : "", dst = destination ? destination : "", dst2 = destination2 ? destination2 : "";
  // All three paths are checked before the first member is assigned, so a refused call leaves the
  // earlier pair information whole.
  if (src.size() >= DRX_MAX_PATH || dst.size() >= DRX_MAX_PATH || dst2.size() >= DRX_MAX_PATH) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncPairState::SetPairInfo: Path too long for pair - %" PRIu32, pair_id_);
    return 0;
  }
  pair_info_.syncMode = syncMode;
  pair_info_.dest2Mode = dest2Mode;
  pair_info_.source = std::move(src);
  pair_info_.destination = std::move(dst);
  pair_info_.destination2 = std::move(dst2);
  return 1;
}

tagDRX_SYNC_STATE_HEADER DRX_SyncPairState::ExpectedHeader(u32 commandId) const {
  tagDRX_SYNC_STATE_HEADER header = pair_info_;
  header.formatVersion = DRX_SYNC_STATE_HEADER_VERSION;
  header.commandId = commandId;
  header.pairId = pair_id_;
  // The key goes through KeyOf, as the file names do in OpenSyncState and CheckSyncState. If the
  // two differed, a state would be found by name and then refused by its header.
  header.stateKey = KeyOf(commandId);
  header.runTime = run_time_;
  return header;
}

// Loads a last-state file and compares its header with the pair. 1 when the file loaded
// (*mismatch then names the first differing field, or is null); 0 with *error otherwise.
int DRX_SyncPairState::LoadLastState(const std::string& fileName, u32 commandId, int forCheck,
                                     std::unique_ptr<DRX_BloomState>* state, const char** mismatch, u64* runTime,
                                     u32* error) {
  state->reset(new (std::nothrow) DRX_BloomState);
  if (!*state || !(*state)->IsValid()) {
    state->reset();
    if (forCheck) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncPairState::CheckSyncState: Cannot create state DRX_BloomSet");
    } else {
      DRX_Report()(DRX_LEVEL_ERROR, "Cannot create last state DRX_BloomSet");
    }
    *error = DRX_ERR_NO_OBJECT;
    return 0;
  }
  if (!(*state)->LoadStateFile(fileName.c_str(), error, &GetLoadLimits())) {
    state->reset();
    return 0;
  }
  tagDRX_SYNC_STATE_HEADER found;
  *runTime = DRX_SYNC_STATE_NO_RUN_TIME;
  if (!DRX_DecodeSyncStateHeader((*state)->GetOwnerData(), &found)) {
    // The file is intact but its header is not one this version reads: not this pair's.
    *mismatch = "header";
  } else {
    *mismatch = DRX_CompareSyncStateHeaders(found, ExpectedHeader(commandId));
    *runTime = found.runTime;
  }
  // Looked at only when the header matched, so a more basic mismatch is reported first. The second
  // destination's synced set stands for all of its sets, as OpenSyncState creates them together.
  if (*mismatch == nullptr && HasSecondDestSets() &&
      (*state)->GetFilter(GetPassSet(DRX_SYNC_STATE_SET_SYNCED, 1)) == nullptr) {
    *mismatch = kNoSecondDestSets;
  }
  return 1;
}

// Loads the last state if there is one, clears away a leftover new file, then creates the new
// state that UpdateState fills. A missing, damaged or mismatched last state does not stop the run;
// one that cannot be read does. A failure late in the method can leave last_state_ set, and the
// check below then refuses another open until CloseSyncState has been called.
int DRX_SyncPairState::OpenSyncState(const char* stateDirectory, u32 commandId) {
  {
    std::lock_guard<std::mutex> lock(update_mutex_);
    if (new_state_ || last_state_) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncPairState::OpenSyncState: State is already open - %s",
                   last_state_file_.c_str());
      return 0;
    }
  }
  // These fields are not guarded by update_mutex_, and IsInLastState reads them without a lock.
  // Opening and closing must therefore not overlap with threads that query the last state.
  last_state_active_ = 0;
  last_state_confirmed_ = 0;
  last_run_time_ = DRX_SYNC_STATE_NO_RUN_TIME;
  last_commit_time_ = DRX_SYNC_STATE_NO_RUN_TIME;

  std::string directory = ResolveDirectory(stateDirectory, true);
  u32 error = 0;
  if (directory.empty() || (!DRX_IsPathExists(directory.c_str()) && !KRL_MakePrivateDir(directory, &error))) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create sync state directory - %s", directory.c_str());
    return 0;
  }
  last_state_file_ = GetStateFileName(directory.c_str(), KeyOf(commandId), pair_id_, 0);
  new_state_file_ = GetStateFileName(directory.c_str(), KeyOf(commandId), pair_id_, 1);
  if (new_state_file_.size() >= DRX_MAX_PATH) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncPairState::OpenSyncState: State file name too long - %s",
                 directory.c_str());
    return 0;
  }

  if (DRX_IsFileExists(last_state_file_.c_str())) {
    // The commit wrote the file's last bytes after every change of its run: its modification
    // time is when that run ended (none when it cannot be read).
    tagDRX_FILE_INFO info;
    const u64 commitTime = DRX_GetFileInfo(last_state_file_.c_str(), DRX_FILEINFO_BASIC, &info, nullptr) != 0
                               ? info.modificationTimeNs
                               : DRX_SYNC_STATE_NO_RUN_TIME;
    std::unique_ptr<DRX_BloomState> last;
    const char* mismatch = nullptr;
    u64 lastRunTime = DRX_SYNC_STATE_NO_RUN_TIME;
    error = 0;
    if (!LoadLastState(last_state_file_, commandId, 0, &last, &mismatch, &lastRunTime, &error)) {
      if (error != DRX_ERR_RECORD_FILE) {
        // Not damaged, only unreadable now (permissions, I/O, memory): kept, and the run
        // does not start rather than run without it.
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncPairState::OpenSyncState: Cannot load last state file (%s) - %s",
                     DRX_GetErrorText(error).c_str(), last_state_file_.c_str());
        return 0;
      }
      // A damaged state tells nothing, and nothing is deleted on its word: the run goes on
      // without a last state (a merge), and the file is kept for whoever wants to look.
      KeepDamagedFile();
    } else if (mismatch != nullptr) {
      ReportMismatch("OpenSyncState", mismatch, ", state not used", last_state_file_);
      // The mismatched state stays loaded but unconfirmed: IsInLastState answers 0, and
      // SetLastStateActive(1) is refused.
      last_state_ = std::move(last);
    } else {
      last_state_confirmed_ = 1;
      last_state_active_ = 1;
      last_run_time_ = lastRunTime;
      // The commit time is kept only together with a run time. A version 1 file has none, so both
      // stay at DRX_SYNC_STATE_NO_RUN_TIME.
      last_commit_time_ = lastRunTime != DRX_SYNC_STATE_NO_RUN_TIME ? commitTime : DRX_SYNC_STATE_NO_RUN_TIME;
      last_state_ = std::move(last);
    }
  }

  // A new-state file on disk is left from an interrupted run.
  DeleteIfPresent(new_state_file_, "OpenSyncState");

  // The new state is prepared in a local and reaches new_state_ only once its file exists. Threads
  // calling UpdateState see either no state or a complete one.
  std::unique_ptr<DRX_BloomState> state(new (std::nothrow) DRX_BloomState);
  if (!state || !state->IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create new state DRX_BloomSet");
    return 0;
  }
  std::string block;
  error = 0;
  bool made = true;
  // One round of four sets is made when HasSecondDestSets() is 0, and two rounds, eight sets, when
  // it is 1. The sizes and rate equal those in GetLoadLimits; raising them here alone would
  // produce files that exceed the limits given to the next load.
  for (int secondDest = 0; made && secondDest <= HasSecondDestSets(); ++secondDest) {
    made = state->AddSet(GetPassSet(DRX_SYNC_STATE_SET_SYNCED, secondDest), DRX_SYNC_STATE_CAPACITY_SYNCED,
                         DRX_SYNC_STATE_RATE) &&
           state->AddSet(GetPassSet(DRX_SYNC_STATE_SET_REMOVED, secondDest), DRX_SYNC_STATE_CAPACITY_OTHER,
                         DRX_SYNC_STATE_RATE) &&
           state->AddSet(GetPassSet(DRX_SYNC_STATE_SET_NOT_COPIED, secondDest), DRX_SYNC_STATE_CAPACITY_OTHER,
                         DRX_SYNC_STATE_RATE) &&
           state->AddSet(GetPassSet(DRX_SYNC_STATE_SET_NOT_DELETED, secondDest), DRX_SYNC_STATE_CAPACITY_OTHER,
                         DRX_SYNC_STATE_RATE);
  }
  if (!made || !DRX_EncodeSyncStateHeader(ExpectedHeader(commandId), &block) || !state->SetOwnerData(block) ||
      !state->CreateStateFile(new_state_file_.c_str(), &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create new state file - %s", new_state_file_.c_str());
    return 0;
  }
  std::lock_guard<std::mutex> lock(update_mutex_);
  new_state_ = std::move(state);
  return 1;
}

void DRX_SyncPairState::KeepDamagedFile() {
  std::string movedTo;
  u32 error = 0;
  if (DRX_MoveRecordFileAside(last_state_file_.c_str(), &movedTo, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR,
                 "DRX_SyncPairState::OpenSyncState: Damaged last state file kept as %s, the run merges both sides - %s",
                 movedTo.c_str(), last_state_file_.c_str());
  } else {
    DRX_Report()(DRX_LEVEL_ERROR,
                 "DRX_SyncPairState::OpenSyncState: Damaged last state file cannot be moved aside (%s), the run "
                 "merges both sides - %s",
                 DRX_GetErrorText(error).c_str(), last_state_file_.c_str());
  }
}

// Ends the run's state: the last state is released, then the new one is either discarded or closed
// and moved into the last one's place. It may be called after a failed open or a second time.
// Pointers obtained from GetNewState are invalid afterwards.
int DRX_SyncPairState::CloseSyncState(int commit) {
  last_state_.reset();
  last_run_time_ = DRX_SYNC_STATE_NO_RUN_TIME;
  last_commit_time_ = DRX_SYNC_STATE_NO_RUN_TIME;
  last_state_active_ = 0;
  last_state_confirmed_ = 0;
  std::unique_ptr<DRX_BloomState> state;
  {
    std::lock_guard<std::mutex> lock(update_mutex_);
    // Taking the state out under the lock cuts off late callers: UpdateState then finds none and
    // returns 1 without adding. The slow file work below runs without the lock.
    state = std::move(new_state_);
  }
  // No new state is open, so there is nothing to commit, and that counts as success. When
  // discarding, a file that an earlier step left on disk is still removed.
  if (!state) {
    if (!commit && !new_state_file_.empty()) DeleteIfPresent(new_state_file_, "CloseSyncState");
    return 1;
  }
  if (!commit) {
    if (!state->DiscardStateFile()) DeleteIfPresent(new_state_file_, "CloseSyncState");
    return 1;
  }
  u32 error = 0;
  // The file must be closed successfully before it may replace the last state. On failure it is
  // deleted and the last state file is not touched, so the next run starts from the older state.
  if (!state->CloseStateFile(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncPairState::CloseSyncState: Cannot close new state file (%s) - %s",
                 DRX_GetErrorText(error).c_str(), new_state_file_.c_str());
    DeleteIfPresent(new_state_file_, "CloseSyncState");
    return 0;
  }
  // When the move fails the new file stays on disk; the next OpenSyncState for the same directory,
  // key and pair deletes it.
  if (!DRX_BloomState::MoveStateFile(new_state_file_.c_str(), last_state_file_.c_str(), &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot rename sync state file - %s", new_state_file_.c_str());
    return 0;
  }
  return 1;
}

// Answers whether a usable last state exists without opening it for a run: no member is changed,
// no directory is made, and a damaged file is left in place. An absent, unreadable or mismatched
// file gives 0, and only the absent one does so silently.
int DRX_SyncPairState::CheckSyncState(const char* stateDirectory, u32 commandId) {
  std::string directory = ResolveDirectory(stateDirectory, false);
  if (directory.empty() || !DRX_IsPathExists(directory.c_str())) return 0;
  std::string fileName = GetStateFileName(directory.c_str(), KeyOf(commandId), pair_id_, 0);
  if (!DRX_IsFileExists(fileName.c_str())) return 0;
  std::unique_ptr<DRX_BloomState> state;
  const char* mismatch = nullptr;
  u64 runTime = DRX_SYNC_STATE_NO_RUN_TIME;
  u32 error = 0;
  if (!LoadLastState(fileName, commandId, 1, &state, &mismatch, &runTime, &error)) {
    // LoadLastState has already reported DRX_ERR_NO_OBJECT itself, so it is not logged twice.
    if (error != DRX_ERR_NO_OBJECT) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncPairState::CheckSyncState: Cannot load last state file (%s) - %s",
                   DRX_GetErrorText(error).c_str(), fileName.c_str());
    }
    return 0;
  }
  if (mismatch != nullptr) {
    ReportMismatch("CheckSyncState", mismatch, "", fileName);
    return 0;
  }
  return 1;
}

// The lock covers only the reading of the pointer. Ownership stays here, and the caller must be
// done with the state before CloseSyncState runs.
DRX_BloomState* DRX_SyncPairState::GetNewState() const {
  std::lock_guard<std::mutex> lock(update_mutex_);
  return new_state_.get();
}

int DRX_SyncPairState::UpdateState(u32 set, const char* path) {
  if (path == nullptr || *path == '\0') return 1;
  // The hash outside the lock: scan threads add every path they pass.
  const tagDRX_BLOOM_HASH hash = DRX_CalcBloomHash(path, std::strlen(path));
  std::lock_guard<std::mutex> lock(update_mutex_);
  // Without an open state there is nothing to record, and that is reported as success, as is an
  // empty path. A 0 therefore means that the add itself failed.
  if (!new_state_) return 1;
  return new_state_->AddItem(set, hash);
}

// The sets are Bloom filters, so a 1 can now and then be wrong for a path that was not added,
// while a 0 from an active state is certain. A 0 also comes back when no state is active, so it
// does not by itself prove that the path was absent.
int DRX_SyncPairState::IsInLastState(u32 set, const char* path) const {
  if (!last_state_active_ || !last_state_ || path == nullptr) return 0;
  return last_state_->IsItemExists(set, path);
}

int DRX_SyncPairState::SetLastStateActive(int active) {
  // Switching on needs a loaded state whose header matched the pair; switching off succeeds in any
  // case.
  if (active && (!last_state_ || !last_state_confirmed_)) return 0;
  last_state_active_ = active ? 1 : 0;
  return 1;
}

// ---- edits kept from a deletion (SYNC-TWO-WAY) ----

namespace {

// Close writes this set and IsKept reads it, so the number is part of the file format. With
// another number, lists already saved would no longer be found.
constexpr u32 kKeptSet = 0;

}  // namespace

int DRX_SyncKeptEdits::IsKeptEditsPair(u32 syncMode, u32 dest2Mode) { return syncMode == 3 || dest2Mode == 4; }

std::string DRX_SyncKeptEdits::GetFileName(const char* directory, const std::string& stateKey, u32 pairId) {
  return DRX_Format("%s/%s_%.4" PRIu32 "_kept.bin", directory != nullptr ? directory : "", stateKey.c_str(), pairId);
}

// Loads the list the previous run saved, for IsKept to query. An absent, damaged or foreign list
// still gives 1 and simply answers nothing; 0 is returned when the pair's header cannot be encoded
// or an undamaged list cannot be loaded.
int DRX_SyncKeptEdits::Open(const char* stateDirectory, const tagDRX_SYNC_STATE_HEADER& pair) {
  last_.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    added_.clear();
  }
  header_.clear();
  // The block is encoded now and kept for Close, which stores it as the owner data of the new
  // list.
  if (!DRX_EncodeSyncStateHeader(pair, &header_)) return 0;
  directory_ = ResolveDirectory(stateDirectory, false);
  file_ = GetFileName(directory_.c_str(), pair.stateKey, pair.pairId);
  if (directory_.empty() || file_.size() >= DRX_MAX_PATH) {
    // Nothing can have been kept there: the run goes on; what it keeps cannot be listed.
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncKeptEdits::Open: no usable state directory - %s", file_.c_str());
    // The empty name is the sign to Close that there is nowhere to save.
    file_.clear();
    return 1;
  }
  if (!DRX_IsFileExists(file_.c_str())) return 1;
  auto loaded = std::make_unique<DRX_BloomState>();
  u32 error = 0;
  if (!loaded->IsValid() || !loaded->LoadStateFile(file_.c_str(), &error, &DRX_SyncPairState::GetLoadLimits())) {
    if (error != DRX_ERR_RECORD_FILE) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncKeptEdits::Open: Cannot load the kept edits (%s) - %s",
                   DRX_GetErrorText(error).c_str(), file_.c_str());
      return 0;
    }
    std::string movedTo;
    DRX_MoveRecordFileAside(file_.c_str(), &movedTo, &error);
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncKeptEdits::Open: Damaged list of kept edits kept as %s - %s",
                 movedTo.empty() ? "it is" : movedTo.c_str(), file_.c_str());
    return 1;
  }
  tagDRX_SYNC_STATE_HEADER found;
  // The starting value stands when the header cannot be decoded, so an unknown header is treated
  // like another pair's.
  const char* mismatch = "header";
  if (DRX_DecodeSyncStateHeader(loaded->GetOwnerData(), &found)) mismatch = DRX_CompareSyncStateHeaders(found, pair);
  if (mismatch != nullptr) {
    DRX_Report()(DRX_LEVEL_WARNING,
                 "DRX_SyncKeptEdits::Open: List of kept edits belongs to another pair (%s differs) - %s", mismatch,
                 file_.c_str());
    return 1;
  }
  last_ = std::move(loaded);
  return 1;
}

int DRX_SyncKeptEdits::IsKept(const char* path) const {
  if (!last_ || path == nullptr) return 0;
  // The path itself, then each directory above it.
  std::string_view text(path);
  // For "a/b/c.txt" this looks up "a/b/c.txt", "a/b" and "a", then stops because no slash is left.
  // For "/a/b" it looks up "/a/b" and "/a", not the root. One kept directory thus covers
  // everything beneath it.
  while (!text.empty()) {
    if (last_->IsItemExists(kKeptSet, DRX_CalcBloomHash(text.data(), text.size()))) return 1;
    const size_t slash = text.rfind('/');
    if (slash == std::string_view::npos || slash == 0) break;
    text = text.substr(0, slash);
  }
  return 0;
}

// The path is only collected until Close. IsKept does not see it during this run, since it asks
// the list loaded by Open.
void DRX_SyncKeptEdits::Add(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  added_.push_back(path);
}

// The saved list is replaced, not extended: it holds only what this run added, so an edit that is
// still kept has to be added again in each run. Without `commit` the earlier file stays as it was.
int DRX_SyncKeptEdits::Close(int commit) {
  last_.reset();
  std::vector<std::string> added;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    added.swap(added_);
  }
  if (!commit) return 1;
  if (file_.empty()) {
    if (!added.empty()) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncKeptEdits::Close: Cannot save %zu kept edits (no state directory)",
                   added.size());
    }
    return added.empty() ? 1 : 0;
  }
  // A committed run that kept nothing removes the old list, so its entries do not affect the next
  // run.
  if (added.empty()) {
    DeleteIfPresent(file_, "CloseKeptEdits");
    return 1;
  }
  u32 error = 0;
  // The list is written under a second name and moved over the old one only when complete, so an
  // interrupted save does not leave half a list under the real name.
  const std::string fresh = file_ + ".new";
  DRX_BloomState state;
  std::string dir = directory_;
  bool ok = state.IsValid() && (DRX_IsPathExists(dir.c_str()) || KRL_MakePrivateDir(dir, &error)) &&
            state.AddSet(kKeptSet, DRX_SYNC_STATE_CAPACITY_OTHER, DRX_SYNC_STATE_RATE) && state.SetOwnerData(header_);
  // The first path that cannot be added stops the save, because a list lacking entries would look
  // complete to the next run.
  for (size_t i = 0; ok && i < added.size(); ++i) ok = state.AddItem(kKeptSet, added[i].c_str()) != 0;
  if (ok) {
    // A file of this name can remain from an interrupted save and is cleared before the new one is
    // created.
    DeleteIfPresent(fresh, "CloseKeptEdits");
    ok = state.CreateStateFile(fresh.c_str(), &error) && state.CloseStateFile(&error) &&
         DRX_BloomState::MoveStateFile(fresh.c_str(), file_.c_str(), &error);
  }
  if (!ok) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncKeptEdits::Close: Cannot save %zu kept edits (%s) - %s", added.size(),
                 DRX_GetErrorText(error).c_str(), file_.c_str());
    DeleteIfPresent(fresh, "CloseKeptEdits");
    return 0;
  }
  return 1;
}
