// Zip destinations: a source file written as a one-entry zip archive at the destination.
// The archive is staged beside the destination and renamed over it when complete, so an
// older archive there is replaced whole or stays as it was.

#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_io.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_path.h"
#include "libbase/drx_zip.h"
#include "libcore/command/keywords.h"
#include "libcore/engine/copymodes.h"

namespace {

constexpr u32 kZipLevel = 6;
constexpr u32 kZipBuffer = 49152;

// Carries a job through the zip service's progress function.
struct ZipProgress {
  DRX_CopyEnv* env;
  DRX_CopyJob* job;
  bool stopped = false;
};

// Counts the source bytes read as synchronized bytes and waits and pauses as after a copied
// block. A stop ends the archive (the service then leaves nothing behind).
int OnZipStep(void* data, u64 stepBytes, u64 doneBytes, u64 totalBytes) {
  auto* progress = static_cast<ZipProgress*>(data);
  progress->job->completed = doneBytes;
  if (progress->env->OnBlock(stepBytes, totalBytes > doneBytes ? totalBytes - doneBytes : 0)) return 1;
  progress->stopped = true;
  return 0;
}

int Fail(DRX_CopyEnv* env, DRX_CopyJob* job, const char* message, const char* path, u32 error) {
  job->error = error;
  env->ReportError(message, path, error);
  return 0;
}

}  // namespace

int DRX_CompressFileToZip(DRX_CopyEnv* env, DRX_CopyJob* job) {
  job->ResetResults();
  const char* source = job->source.c_str();
  const char* dest = job->dest.c_str();
  u32 error = 0;
  // The source's directory is reached below its pair's root and the file read through that
  // descriptor, so a source directory swapped for a link meanwhile is refused, never read
  // through. A path that no pair root holds is refused as one leading outside them.
  DRX_DirRef sourceDir;
  std::string sourceLeaf;
  DRX_RootedTree* sourceTree = env->GetTreeOf(job->source);
  if (sourceTree == nullptr) return Fail(env, job, "Cannot Compress File", source, DRX_ERR_PATH_LINK);
  if (!sourceTree->OpenDirectoryOf(source, &sourceDir, &sourceLeaf, &error)) {
    return Fail(env, job, "Cannot Compress File", source, error);
  }
  const std::string from = sourceDir.PathOf(sourceLeaf);

  // The archive's directory is resolved once below the pair's root; the archive is staged,
  // renamed and marked through that descriptor, so a directory swapped for a link meanwhile
  // never leads the writes elsewhere.
  DRX_RootedTree* tree = env->GetTreeOf(job->dest);
  if (tree == nullptr) return Fail(env, job, "Cannot Create ZIP File", dest, DRX_ERR_PATH_LINK);
  DRX_DirRef directory;
  std::string leaf;
  if (!tree->OpenDirectoryOf(dest, &directory, &leaf, &error)) return Fail(env, job, "Cannot Create ZIP File", dest, error);
  const std::string at = directory.PathOf(leaf);

  // With IPCF an archive being replaced carries the partial mark until the new one is in
  // place; it stays whole all the time, so a crash costs one more compression, nothing else.
  const bool mark = (job->copyFlags & DRX_COPY_FLAG_IPCF) != 0;
  tagDRX_FILE_INFO destInfo;
  const bool marked = mark && DRX_GetFileInfo(at.c_str(), DRX_FILEINFO_BASIC, &destInfo, nullptr) &&
                      DRX_IsRegularFile(destInfo) && DRX_SetPartialMark(at.c_str());
  auto failed = [&](const char* message, const char* path, u32 code) {
    if (marked) DRX_ClearPartialMark(at.c_str());  // the old archive is untouched
    return Fail(env, job, message, path, code);
  };

  DRX_ZipFile zip(kZipLevel, kZipBuffer, 0);
  if (!zip.Create(at.c_str(), &error)) return failed("Cannot Create ZIP File", dest, error);
  // Before it takes its name the archive gets the source's metadata as the flags ask, and
  // where they carry no permission bits the source's less the umask, as a new copy does: it
  // holds the source's data. Its times are the source's as they were before the data were
  // read; a source whose size or times (the change time too) moved by the last byte read
  // fails the archive (drx_sourcecheck.h), so it never takes its name with a mix of two
  // contents and the times of one.
  if (!zip.SetMetaDataFrom(from.c_str(), job->metaFlags | DRX_META_NEW_MODE, &error)) {
    return failed("Cannot Compress File", source, error);
  }
  ZipProgress progress{env, job};
  u64 byteCount = 0;
  if (!zip.AddFile(from.c_str(), DRX_GetFileName(source), env->GetCopyStopEvent(), OnZipStep, &progress, &byteCount,
                   &error)) {
    return failed("Cannot Compress File", source, error);
  }
  // The data are read and compressed while the archive is written: a failure before the
  // last source byte is the compression's, after it the archive's.
  if (!zip.Close(&error)) {
    if (progress.stopped || error == DRX_ERR_STOPPED) {
      if (marked) DRX_ClearPartialMark(at.c_str());
      job->stopped = 1;
      job->error = 0;
      return 0;
    }
    // A source that changed while it was read leaves the old archive as it was; the try is
    // reported as a copy's would be, and the worker tries again.
    if (error == DRX_ERR_SOURCE_CHANGED) return failed("Source File Changed During Copy", source, error);
    if (job->completed < byteCount) return failed("Cannot Compress File", source, error);
    return failed("Cannot Close ZIP File", dest, error);
  }
  job->completed = byteCount;
  job->destTouched = 1;
  if (marked) DRX_ClearPartialMark(at.c_str());  // the new archive is another file; no mark is left
  u32 failedSteps = 0;
  // An archive whose times could not be set reports them as its metadata ("Cannot Copy File
  // Meta Data"); the other steps keep their own texts.
  if (!zip.GetMetaDataResult(&error, &failedSteps)) {
    DRX_ReportMetaDataFailure(env, dest, error, failedSteps & ~DRX_META_TIME);
  }
  return 1;
}
