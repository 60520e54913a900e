// The copy kinds of the copy worker and the table that picks one per file. The copying is
// the file layer's (libbase/drx_copyfile.h); this file chooses the kind and its options and
// turns the step that failed into the process log's message.
#include "libcore/engine/copymodes.h"

#include "libbase/drx_errors.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_path.h"
#include "libbase/drx_rooted.h"
#include "libcore/command/keywords.h"
#include "libcore/command/syncpair.h"

namespace {

int Fail(DRX_CopyEnv* env, DRX_CopyJob* job, const char* message, const char* path, u32 error) {
  job->error = error;
  env->ReportError(message, path, error);
  return 0;
}

// The message of each failed step, and whether it names the source (else the destination).
struct StepMessage {
  DRX_CopyStep step;
  const char* message;
  bool onSource;
};
constexpr StepMessage kStepMessages[] = {
    {DRX_CopyStep::kOpenSource, "Cannot Open File", true},
    {DRX_CopyStep::kSourceSize, "Cannot Get File Size", true},
    {DRX_CopyStep::kCreate, "Cannot Create File", false},
    {DRX_CopyStep::kRead, "Error Reading File", true},
    {DRX_CopyStep::kReadDest, "Error Reading File", false},
    {DRX_CopyStep::kWrite, "Error Writing File", false},
    {DRX_CopyStep::kSetSize, "Cannot Set File Size", false},
    {DRX_CopyStep::kSetTime, "Cannot Set File Time", false},
    {DRX_CopyStep::kVerifySource, "Cannot Calc Source File Signature", true},
    {DRX_CopyStep::kVerifyDest, "Cannot Calc Dest File Signature", false},
    {DRX_CopyStep::kVerifyMismatch, "Cannot Verify Destination File", false},
    {DRX_CopyStep::kRename, "Cannot Rename Dest File", false},
    {DRX_CopyStep::kDestChanged, "Destination File Changed", false},
    {DRX_CopyStep::kSourceChanged, "Source File Changed During Copy", true},
    {DRX_CopyStep::kNoMemory, "Cannot Copy File", false},
};

}  // namespace

void DRX_ReportMetaDataFailure(DRX_CopyEnv* env, const char* dest, u32 error, u32 failed) {
  struct Step {
    u32 flags;
    const char* message;
  };
  static constexpr Step kSteps[] = {
      {DRX_META_OWNER, "Cannot Copy Security Attributes"},
      {DRX_META_ATTR | DRX_META_PERM, "Cannot Set File Attributes"},
      {DRX_META_DACL, "Cannot Copy Security Attributes"},
      {DRX_META_TIME, "Cannot Copy File Timestamps"},
  };
  const char* message = "Cannot Copy File Meta Data";
  for (const Step& step : kSteps) {
    if ((failed & step.flags) != 0) {
      message = step.message;
      break;
    }
  }
  env->ReportError(message, dest, error);
}

namespace {

// Passes the file layer's progress to the worker.
class Progress final : public DRX_CopyProgress {
 public:
  explicit Progress(DRX_CopyEnv* env) : env_(env) {}
  int OnCopyBlock(u64 written, u64 compared, u64 remaining) override {
    return env_->OnCompareBlock(written, compared, remaining);
  }
  DRX_Event* GetCopyStopEvent() override { return env_->GetCopyStopEvent(); }

 private:
  DRX_CopyEnv* env_;
};

DRX_CopyFileSpec SpecOf(DRX_CopyEnv* env, const DRX_CopyJob* job, u32 data, u32 extraOptions, Progress* progress) {
  DRX_CopyFileSpec spec;
  spec.source = job->source.c_str();
  spec.sourceTree = env->GetTreeOf(job->source);
  spec.dest = job->dest.c_str();
  spec.tree = env->GetTreeOf(job->dest);
  spec.data = data;
  spec.options = extraOptions;
  if ((job->copyFlags & DRX_COPY_FLAG_WRITE_THROUGH) != 0) spec.options |= DRX_COPYOPT_WRITE_THROUGH;
  if ((job->copyFlags & DRX_COPY_FLAG_VERIFY) != 0) spec.options |= DRX_COPYOPT_VERIFY;
  if (job->checkDest != 0) spec.options |= DRX_COPYOPT_CHECK_DEST;
  spec.metaFlags = job->metaFlags;
  spec.verifyType = job->verifyType;
  spec.buffer = env->GetBuffer();
  spec.bufferSize = env->GetBufferSize();
  spec.expected = job->expected;
  spec.progress = progress;
  return spec;
}

// The job's results and the report of a copy the file layer made.
int Finish(DRX_CopyEnv* env, DRX_CopyJob* job, const DRX_CopyFileResult& result, int ok) {
  job->completed = result.completed;
  job->destTouched = result.destReplaced;
  job->left = result.left;
  if (result.metaFailedSteps != 0) DRX_ReportMetaDataFailure(env, job->dest.c_str(), result.metaError, result.metaFailedSteps);
  if (ok) return 1;
  if (result.stopped != 0) {
    job->stopped = 1;
    return 0;
  }
  for (const StepMessage& entry : kStepMessages) {
    if (entry.step == result.step) {
      return Fail(env, job, entry.message, entry.onSource ? job->source.c_str() : job->dest.c_str(), result.error);
    }
  }
  return Fail(env, job, "Cannot Copy File", job->dest.c_str(), result.error);
}

int CopyReplacing(DRX_CopyEnv* env, DRX_CopyJob* job, u32 data, u32 options) {
  Progress progress(env);
  const DRX_CopyFileSpec spec = SpecOf(env, job, data, options, &progress);
  DRX_CopyFileResult result;
  const int ok = DRX_CopyFileReplace(spec, &result);
  // A link found where the scan saw a file is copied as the link it is, never read through.
  if (!ok && result.sourceIsLink != 0) return DRX_CopySymlink(env, job);
  return Finish(env, job, result, ok);
}

const DRX_CopyKindEntry kCopyKinds[] = {
    {DRX_CopyKind::kDirect, "direct", DRX_CopyFileDirect},
    {DRX_CopyKind::kUnbuffered, "unbuffered", DRX_CopyFileUnbuffered},
    {DRX_CopyKind::kBitLevel, "bit-level", DRX_CopyFileBitLevel},
    {DRX_CopyKind::kNative, "native", DRX_CopyFileNative},
    {DRX_CopyKind::kFaultTolerant, "fault-tolerant", DRX_CopyFileFaultTolerant},
    {DRX_CopyKind::kLink, "link", DRX_CopySymlink},
};
static_assert(sizeof(kCopyKinds) / sizeof(kCopyKinds[0]) == static_cast<size_t>(DRX_CopyKind::kCount));

}  // namespace

DRX_PairTrees::DRX_PairTrees() = default;
DRX_PairTrees::~DRX_PairTrees() = default;

void DRX_PairTrees::Clear() { trees_.clear(); }

void DRX_PairTrees::Configure(u32 copyFlags, const DRX_LinkLimit& limit,
                              std::shared_ptr<DRX_RootIdentities> identities) {
  Clear();
  copy_flags_ = copyFlags;
  limit_ = limit.IsRestricted() ? std::make_unique<DRX_LinkLimit>(limit) : nullptr;
  identities_ = std::move(identities);
}

u32 DRX_PairTrees::SourceOptions(u32 copyFlags) {
  return (copyFlags & DRX_COPY_FLAG_PDL) != 0 ? static_cast<u32>(DRX_ROOTED_FOLLOW_LINKS) : 0u;
}

DRX_RootedTree* DRX_PairTrees::Find(const DRX_SyncPair* pair, const std::string& path) {
  DRX_RootedTrees* trees = TreesOf(pair);
  return trees != nullptr ? trees->Find(path) : nullptr;
}

DRX_RootedTree* DRX_PairTrees::RootTree(const DRX_SyncPair* pair, const char* root) {
  DRX_RootedTrees* trees = TreesOf(pair);
  std::string normal;
  if (trees == nullptr || root == nullptr || !DRX_NormalizePath(root, &normal, DRX_NORMALIZE_ABSOLUTE)) return nullptr;
  for (size_t i = 0; i < trees->GetCount(); ++i) {
    if (trees->At(i)->GetRoot() == normal) return trees->At(i);
  }
  return nullptr;
}

DRX_RootedTrees* DRX_PairTrees::TreesOf(const DRX_SyncPair* pair) {
  if (pair == nullptr) return nullptr;
  std::unique_ptr<DRX_RootedTrees>& trees = trees_[pair];
  if (!trees) {
    trees = std::make_unique<DRX_RootedTrees>();
    trees->Add(pair->GetSource(), SourceOptions(copy_flags_), nullptr, limit_.get(), identities_);
    // A destination never takes a link for a directory, whatever the flags; its root, like
    // the source's, is the run's directory for it and, under allowed roots, is taken only
    // while it leads inside them when it is opened (a root moved, or swapped for a link or
    // another directory, after the run's start leads nowhere).
    trees->Add(pair->GetDest(), 0, nullptr, limit_.get(), identities_);
    if (pair->GetDest2Mode() != 0) trees->Add(pair->GetDest2(), 0, nullptr, limit_.get(), identities_);
  }
  return trees.get();
}

const DRX_CopyKindEntry* DRX_GetCopyKindEntry(DRX_CopyKind kind) {
  for (const DRX_CopyKindEntry& entry : kCopyKinds) {
    if (entry.kind == kind) return &entry;
  }
  return &kCopyKinds[0];
}

DRX_CopyKind DRX_ChooseCopyKind(u32 copyMode, u32 copyFlags, u64 size, u32 lfThreshold, int destExists,
                                int sourceIsLink) {
  if (sourceIsLink != 0) return DRX_CopyKind::kLink;
  if ((copyFlags & DRX_COPY_FLAG_BLSYNC) != 0 && destExists != 0) return DRX_CopyKind::kBitLevel;
  switch (copyMode) {
    case DRX_COPY_MODE_NATIVE: return DRX_CopyKind::kNative;
    case DRX_COPY_MODE_DIRECT: return DRX_CopyKind::kDirect;
    case DRX_COPY_MODE_FAULT_TOLERANT: return DRX_CopyKind::kFaultTolerant;
    default: return size < lfThreshold ? DRX_CopyKind::kDirect : DRX_CopyKind::kUnbuffered;
  }
}

namespace {

// How a buffered copy moves its data: the kernel copies them (no pass through the worker's
// buffer, one call per block instead of a read and a write) unless verification has to see
// every byte on its way.
u32 BufferedData(const DRX_CopyJob* job) {
  return (job->copyFlags & DRX_COPY_FLAG_VERIFY) != 0 ? DRX_COPYDATA_BUFFERED : DRX_COPYDATA_KERNEL;
}

}  // namespace

int DRX_CopyFileDirect(DRX_CopyEnv* env, DRX_CopyJob* job) { return CopyReplacing(env, job, BufferedData(job), 0); }

int DRX_CopyFileNative(DRX_CopyEnv* env, DRX_CopyJob* job) { return CopyReplacing(env, job, DRX_COPYDATA_KERNEL, 0); }

int DRX_CopyFileUnbuffered(DRX_CopyEnv* env, DRX_CopyJob* job) {
  return CopyReplacing(env, job, DRX_COPYDATA_UNBUFFERED, 0);
}

int DRX_CopyFileFaultTolerant(DRX_CopyEnv* env, DRX_CopyJob* job) {
  return CopyReplacing(env, job, BufferedData(job), DRX_COPYOPT_SYNC);
}

int DRX_CopySymlink(DRX_CopyEnv* env, DRX_CopyJob* job) {
  Progress progress(env);
  DRX_CopyFileSpec spec = SpecOf(env, job, DRX_COPYDATA_BUFFERED, 0, &progress);
  // On a link only the owner and the times mean anything.
  spec.metaFlags = job->metaFlags & (DRX_META_OWNER | DRX_META_TIME);
  DRX_CopyFileResult result;
  const int ok = DRX_CopyLinkReplace(spec, &result);
  if (ok) env->OnBlock(result.completed, 0);
  if (!ok && result.step != DRX_CopyStep::kOpenSource && result.step != DRX_CopyStep::kDestChanged) {
    result.step = DRX_CopyStep::kNone;  // "Cannot Copy File"
  }
  return Finish(env, job, result, ok);
}

int DRX_CopyFileBitLevel(DRX_CopyEnv* env, DRX_CopyJob* job) {
  Progress progress(env);
  const u32 mark = (job->copyFlags & DRX_COPY_FLAG_IPCF) != 0 ? DRX_COPYOPT_PARTIAL_MARK : 0u;
  DRX_CopyFileSpec spec = SpecOf(env, job, DRX_COPYDATA_BUFFERED, mark, &progress);
  if (!env->GetBitLevelBuffers(&spec.sourceBlock, &spec.destBlock, &spec.blockSize)) {
    spec.sourceBlock = spec.destBlock = nullptr;  // the layer makes its own
    spec.blockSize = 0;
  }
  if (!env->BeginInPlace(job->dest)) return Fail(env, job, "Cannot Create File", job->dest.c_str(), DRX_ERR_IO);
  DRX_CopyFileResult result;
  const int ok = DRX_CopyFileInPlace(spec, &result);
  // Final times are set, or a failed try has left the mixed file with the time 0 already:
  // either way the record can go. Only a killed run leaves it.
  env->EndInPlace(job->dest);
  if (!ok && result.notAFile != 0) return DRX_CopyFileDirect(env, job);
  return Finish(env, job, result, ok);
}

