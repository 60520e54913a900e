// DRX_FileTask: resetting, bounded text setters, signatures and the extension of a file,
// and the compressed-file test of the zip sync modes.

#include "libkrl/krl_filetask.h"

#include <cstring>
#include <string_view>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"

namespace {

// Stores `text` in `field` when it is not null and shorter than `size` bytes; otherwise
// reports and keeps the old value.
int SetBounded(std::string* field, const char* text, u32 size, const char* method) {
  if (text == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_FileTask::%s: null text", method);
    return 0;
  }
  size_t length = std::strlen(text);
  // The size counts a terminator, so with KRL_MAX_FILE_NAME (1024) a name of 1023 bytes fits and
  // one of 1024 is refused. Refusing instead of cutting matters for paths, since a shortened path
  // would name another file.
  if (length >= size) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_FileTask::%s: text of %zu bytes does not fit in %" PRIu32 " bytes",
                 method, length, size);
    return 0;
  }
  field->assign(text, length);
  return 1;
}

// Shared by the file's own signature and the reference one. All KRL_MAX_SIGNATURE (260) bytes may
// be used, as there is no terminator; null bytes are accepted only with length 0, which empties
// the signature.
int CopySignature(tagKRL_FILE_INFO* info, const void* bytes, u32 length, const char* method) {
  if (length > KRL_MAX_SIGNATURE || (bytes == nullptr && length != 0)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_FileTask::%s: invalid signature length - %" PRIu32, method, length);
    return 0;
  }
  // memcpy must not get a null pointer even for 0 bytes. Bytes past the new length keep their old
  // content, so readers must stop at sigLength.
  if (length != 0) std::memcpy(info->signature.data(), bytes, length);
  info->sigLength = length;
  return 1;
}

// Extensions of archives and compressed streams, upper-case.
constexpr std::string_view kCompressedExtensions[] = {
    "7Z",  "ARJ", "BZ2", "CAB",  "GZ",  "JAR", "LZ",  "LZ4", "LZH", "LZMA", "RAR",
    "TBZ", "TBZ2", "TGZ", "TLZ", "TXZ", "TZ",  "XZ",  "Z",   "ZIP", "ZIPX", "ZST",
};

// The extension of a name as ExtractFileExtension defines it (may be empty).
std::string_view ExtensionOf(std::string_view name) {
  // The directory part goes first, or "/a.b/readme" would yield "b/readme" as its extension. The
  // returned view points into the caller's text and must not outlive it.
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  // Only the last suffix counts: "a.tar.gz" gives "gz". For "name." the substring starts at the
  // end and is empty.
  return name.substr(dot + 1);
}

}  // namespace

int KRL_IsCompressedFile(const char* path) {
  if (path == nullptr) return 0;
  std::string_view extension = ExtensionOf(path);
  // The longest entries in the table have 4 characters, so longer suffixes skip the upper-casing
  // and search. Adding a longer extension to the table means raising this bound too.
  if (extension.empty() || extension.size() > 4) return 0;
  std::string upper = DRX_StrToUpper(extension);
  for (std::string_view known : kCompressedExtensions) {
    if (upper == known) return 1;
  }
  return 0;
}

// The remaining values come from the member initializers in Fields, which must agree with what
// Reset sets.
DRX_FileTask::DRX_FileTask(u32 taskType) { f_.taskType = taskType; }

// The base is built fresh and only its valid flag is carried over. The userData pointer is copied
// as it is, so both tasks then refer to the same caller-owned object.
DRX_FileTask::DRX_FileTask(const DRX_FileTask& other) : DRX_Object(), f_(other.f_) { SetValid(other.IsValid()); }

DRX_FileTask& DRX_FileTask::operator=(const DRX_FileTask& other) {
  if (this != &other) {
    f_ = other.f_;
    SetValid(other.IsValid());
  }
  return *this;
}

// Works field by field, so a member added to Fields must be added here as well, or its value leaks
// from one file into the next. The id, worker and session numbers are left out on purpose to keep
// the task's identity.
void DRX_FileTask::Reset(u32 taskType) {
  f_.taskType = taskType;
  f_.status = 10;
  f_.statusCode = 1;
  f_.hardLinks = 1;
  f_.actionId = DRX_INVALID_ID;
  f_.scanMode = 0;
  f_.matchCount = 0;
  f_.crc = 0;
  // Only forgets the pointer; the caller still has to release the object.
  f_.userData = nullptr;
  f_.scanRoot.clear();
  f_.destFileName.clear();
  f_.sourceSignature.clear();
  f_.lastFileInDirectory = 0;
  f_.destError = 0;
  f_.directScan = 0;
  f_.linkFile = 0;
  f_.compressedFile = 0;
  f_.attributes = 0;
  f_.fileMode = 0;
  f_.errorObjectName.clear();
  f_.errorDescription.clear();
  f_.userName.clear();
  f_.dirUserName.clear();
  f_.sizeOnDisk = 0;
  ResetFileInfo(&f_.info);
  ResetFileInfo(&f_.refInfo);
  f_.dirAttributes = 0;
  f_.dirDate = tagDRX_FILE_DATE{};
}

void DRX_FileTask::ResetFileInfo(tagKRL_FILE_INFO* info) {
  if (info == nullptr) return;
  info->fullName.clear();
  info->fileName.clear();
  info->dirName.clear();
  info->extension.clear();
  // Clearing the first byte and the length is enough to mark the signature empty; the other bytes
  // of the array stay as they were.
  info->signature[0] = 0;
  info->sigLength = 0;
  info->sigWord = 0;
  info->size = 0;
  info->dates = tagDRX_FILE_DATE{};
}

const char* DRX_FileTask::GetTaskDescr(u32 taskType) {
  switch (taskType) {
    case KRL_TASK_CANCEL: return "CANCEL";
    case KRL_TASK_SCAN: return "SCAN";
    case KRL_TASK_CRC: return "CRC";
    case KRL_TASK_SIG: return "SIG";
    case KRL_TASK_DIR: return "DIR";
    // Covers the unassigned numbers 4 and 5 as well as anything above 6.
    default: return "ERR";
  }
}

const char* DRX_FileTask::GetTaskDescr() const { return GetTaskDescr(f_.taskType); }

void DRX_FileTask::ExtractFileExtension() {
  // Reads fileName, not fullName, so SetFileName has to come first. A name without an extension
  // overwrites the old value with an empty one, so nothing stays from the previous file.
  std::string_view extension = ExtensionOf(f_.info.fileName);
  // A suffix that is too long is dropped whole, since a cut one could pass for a different, known
  // extension.
  if (extension.size() >= DRX_MAX_SHORT) extension = {};
  f_.info.extension.assign(extension);
}

int DRX_FileTask::SetFullName(const char* path) { return SetBounded(&f_.info.fullName, path, DRX_MAX_PATH, "SetFullName"); }
int DRX_FileTask::SetFileName(const char* name) { return SetBounded(&f_.info.fileName, name, KRL_MAX_FILE_NAME, "SetFileName"); }
int DRX_FileTask::SetDirName(const char* path) { return SetBounded(&f_.info.dirName, path, DRX_MAX_PATH, "SetDirName"); }
int DRX_FileTask::SetFileExt(const char* extension) {
  // Stores the text as given: a leading dot is not removed, and the file name is not consulted.
  return SetBounded(&f_.info.extension, extension, DRX_MAX_SHORT, "SetFileExt");
}
int DRX_FileTask::SetScanRoot(const char* path) { return SetBounded(&f_.scanRoot, path, DRX_MAX_PATH, "SetScanRoot"); }
int DRX_FileTask::SetDestFileName(const char* path) {
  return SetBounded(&f_.destFileName, path, DRX_MAX_PATH, "SetDestFileName");
}
int DRX_FileTask::SetSourceSignature(const char* text) {
  return SetBounded(&f_.sourceSignature, text, DRX_MAX_NAME, "SetSourceSignature");
}
int DRX_FileTask::SetErrorObjectName(const char* path) {
  return SetBounded(&f_.errorObjectName, path, DRX_MAX_PATH, "SetErrorObjectName");
}
int DRX_FileTask::SetUserName(const char* name) { return SetBounded(&f_.userName, name, DRX_MAX_NAME, "SetUserName"); }
int DRX_FileTask::SetDirUserName(const char* name) {
  return SetBounded(&f_.dirUserName, name, DRX_MAX_NAME, "SetDirUserName");
}

void DRX_FileTask::SetErrorDescription(const char* text) {
  std::string_view view = text != nullptr ? std::string_view(text) : std::string_view();
  // Unlike the bounded setters this one cannot refuse: null empties the field, and long text is
  // cut to at most DRX_MAX_NAME - 1 bytes, leaving room for a terminator.
  f_.errorDescription.assign(view.substr(0, DRX_Utf8CutLength(view, DRX_MAX_NAME - 1)));
}

int DRX_FileTask::SetSignature(const void* bytes, u32 length) {
  // Sets the bytes and the length only; sigWord keeps its value until the file info is reset.
  return CopySignature(&f_.info, bytes, length, "SetSignature");
}
int DRX_FileTask::SetRefSignature(const void* bytes, u32 length) {
  return CopySignature(&f_.refInfo, bytes, length, "SetRefSignature");
}

void DRX_FileTask::SetFileDate(const tagDRX_FILE_DATE* date) {
  // Null leaves the stored dates unchanged and is not reported.
  if (date != nullptr) f_.info.dates = *date;
}

void DRX_FileTask::SetFileDate(u64 creationTime, u64 modificationTime, u64 accessTime) {
  // Filled by position in the order creation, modification, access. All three are u64, so swapped
  // arguments would compile without complaint.
  f_.info.dates = tagDRX_FILE_DATE{creationTime, modificationTime, accessTime};
}

void DRX_FileTask::SetDirDate(const tagDRX_FILE_DATE* date) {
  if (date != nullptr) f_.dirDate = *date;
}
