// DRX_FileTask: the record of one file while it is scanned, matched against rules,
// classified or copied, with the file's data (tagKRL_FILE_INFO) and that of the file it
// is compared with. A plain value object: it owns no list, so it may be copied.
#pragma once

#include <array>
#include <string>

#include "libbase/drx_object.h"

// Times of a file, absolute 100-ns counts. By the platform's convention the scanner fills
// the first with the creation time, the second with the modification time and the third
// with the last access time; SetModificationDate writes the second.
struct tagDRX_FILE_DATE {
  u64 creationTime = 0;
  u64 modificationTime = 0;
  u64 accessTime = 0;
};

inline constexpr u32 KRL_MAX_FILE_NAME = 1024;  // file names, including the terminator
inline constexpr u32 KRL_MAX_SIGNATURE = 260;   // signature bytes

// One file's data inside a file task. Texts keep the limits of the platform (the sizes
// include the terminator); the DRX_FileTask setters enforce them.
struct tagKRL_FILE_INFO {
  std::string fullName;   // full path, below DRX_MAX_PATH bytes
  std::string fileName;   // name only, below KRL_MAX_FILE_NAME bytes
  std::string dirName;    // directory, below DRX_MAX_PATH bytes
  std::string extension;  // without the dot, below DRX_MAX_SHORT bytes
  std::array<u8, KRL_MAX_SIGNATURE> signature{};
  u32 sigLength = 0;
  u32 sigWord = 0;  // cleared with the signature; its meaning belongs to the code that fills it
  u64 size = 0;     // bytes
  tagDRX_FILE_DATE dates;
};

// Task types and their names (GetTaskDescr).
inline constexpr u32 KRL_TASK_CANCEL = 0;
inline constexpr u32 KRL_TASK_SCAN = 1;
inline constexpr u32 KRL_TASK_CRC = 2;
inline constexpr u32 KRL_TASK_SIG = 3;
inline constexpr u32 KRL_TASK_DIR = 6;

// 1 when the file's name marks an archive or compressed stream (zip, 7z, gz, ...), which
// the zip sync modes copy as it is instead of packing it again. Case does not matter.
int KRL_IsCompressedFile(const char* path);

class DRX_FileTask : public DRX_Object {
 public:
  // A task of the given type, as Reset leaves it; id, worker id, worker task id and
  // session id start at 0. A task made without an argument (an array element) scans.
  explicit DRX_FileTask(u32 taskType = KRL_TASK_SCAN);
  DRX_FileTask(const DRX_FileTask& other);
  DRX_FileTask& operator=(const DRX_FileTask& other);
  ~DRX_FileTask() override = default;

  // Makes the task ready for the next file: type = taskType, status 10 (idle), status code
  // 1, hard links 1, action id DRX_INVALID_ID, everything else empty or 0 except the id,
  // worker id, worker task id and session id, which keep their values.
  void Reset(u32 taskType);
  // Empties the texts and signature of one file info and zeroes its numbers.
  static void ResetFileInfo(tagKRL_FILE_INFO* info);
  // The task type's name: "CANCEL", "SCAN", "CRC", "SIG", "DIR", any other "ERR".
  const char* GetTaskDescr() const;
  static const char* GetTaskDescr(u32 taskType);
  // Fills the extension from the file name: the text after the last ".", without the dot.
  // A leading dot (".profile") and a name ending in "." give no extension; neither does a
  // suffix too long for the extension field.
  void ExtractFileExtension();

  // ---- the file ----
  tagKRL_FILE_INFO* GetFileInfo() { return &f_.info; }
  const tagKRL_FILE_INFO* GetFileInfo() const { return &f_.info; }
  // Text setters refuse (report, return 0, keep the old value) a null text or one that does
  // not fit its field.
  const char* GetFullName() const { return f_.info.fullName.c_str(); }
  int SetFullName(const char* path);
  const char* GetFileName() const { return f_.info.fileName.c_str(); }
  int SetFileName(const char* name);
  const char* GetDirName() const { return f_.info.dirName.c_str(); }
  int SetDirName(const char* path);
  const char* GetFileExt() const { return f_.info.extension.c_str(); }
  int SetFileExt(const char* extension);
  const u8* GetSignature() const { return f_.info.signature.data(); }
  // Copies `length` bytes (at most KRL_MAX_SIGNATURE); a longer signature is refused.
  int SetSignature(const void* bytes, u32 length);
  u32 GetSigLength() const { return f_.info.sigLength; }
  u64 GetSize() const { return f_.info.size; }
  void SetSize(u64 size) { f_.info.size = size; }
  tagDRX_FILE_DATE* GetFileDate() { return &f_.info.dates; }
  const tagDRX_FILE_DATE* GetFileDate() const { return &f_.info.dates; }
  void SetFileDate(const tagDRX_FILE_DATE* date);
  void SetFileDate(u64 creationTime, u64 modificationTime, u64 accessTime);
  void SetModificationDate(u64 time) { f_.info.dates.modificationTime = time; }

  // ---- the file it is compared with ----
  tagKRL_FILE_INFO* GetRefFileInfo() { return &f_.refInfo; }
  const tagKRL_FILE_INFO* GetRefFileInfo() const { return &f_.refInfo; }
  const u8* GetRefSignature() const { return f_.refInfo.signature.data(); }
  int SetRefSignature(const void* bytes, u32 length);
  u32 GetRefSigLength() const { return f_.refInfo.sigLength; }

  // ---- the directory ----
  u32 GetDirAttributes() const { return f_.dirAttributes; }
  void SetDirAttributes(u32 attributes) { f_.dirAttributes = attributes; }
  tagDRX_FILE_DATE* GetDirDate() { return &f_.dirDate; }
  const tagDRX_FILE_DATE* GetDirDate() const { return &f_.dirDate; }
  void SetDirDate(const tagDRX_FILE_DATE* date);

  // ---- the task ----
  u32 GetStatus() const { return f_.status; }
  void SetStatus(u32 status) { f_.status = status; }
  u32 GetStatusCode() const { return f_.statusCode; }
  void SetStatusCode(u32 code) { f_.statusCode = code; }
  u32 GetTaskType() const { return f_.taskType; }
  void SetTaskType(u32 type) { f_.taskType = type; }
  u32 GetScanMode() const { return f_.scanMode; }
  void SetScanMode(u32 mode) { f_.scanMode = mode; }
  u32 GetCrc() const { return f_.crc; }
  void SetCrc(u32 crc) { f_.crc = crc; }
  u32 GetId() const { return f_.id; }
  void SetId(u32 id) { f_.id = id; }
  u32 GetWorkerId() const { return f_.workerId; }
  void SetWorkerId(u32 id) { f_.workerId = id; }
  u32 GetWorkerTaskId() const { return f_.workerTaskId; }
  void SetWorkerTaskId(u32 id) { f_.workerTaskId = id; }
  u32 GetSessionId() const { return f_.sessionId; }
  void SetSessionId(u32 id) { f_.sessionId = id; }
  // Attribute bits of the platform (read-only 0x1, hidden 0x2, system 0x4, directory 0x10,
  // reparse point 0x400, compressed 0x800).
  u32 GetAttributes() const { return f_.attributes; }
  void SetAttributes(u32 attributes) { f_.attributes = attributes; }
  // The file's st_mode (type and permission bits), kept for rules and reports.
  u32 GetFileMode() const { return f_.fileMode; }
  void SetFileMode(u32 mode) { f_.fileMode = mode; }
  u32 GetHardLinks() const { return f_.hardLinks; }
  void SetHardLinks(u32 links) { f_.hardLinks = links; }
  int IsLastFileInDirectory() const { return f_.lastFileInDirectory; }
  void SetLastFileInDirectory(int last) { f_.lastFileInDirectory = last; }
  int IsLinkFile() const { return f_.linkFile; }
  void SetLinkFile(int link) { f_.linkFile = link; }
  int IsCompressedFile() const { return f_.compressedFile; }
  void SetCompressedFile(int compressed) { f_.compressedFile = compressed; }
  u32 GetMatchCount() const { return f_.matchCount; }
  void SetMatchCount(u32 count) { f_.matchCount = count; }
  void AddMatch() { ++f_.matchCount; }
  u64 GetSizeOnDisk() const { return f_.sizeOnDisk; }
  void SetSizeOnDisk(u64 size) { f_.sizeOnDisk = size; }
  // Owned by the caller.
  void* GetUserData() const { return f_.userData; }
  void SetUserData(void* data) { f_.userData = data; }
  const char* GetScanRoot() const { return f_.scanRoot.c_str(); }
  int SetScanRoot(const char* path);
  int IsDirectScan() const { return f_.directScan; }
  void SetDirectScan(int direct) { f_.directScan = direct; }
  const char* GetDestFileName() const { return f_.destFileName.c_str(); }
  int SetDestFileName(const char* path);
  const char* GetSourceSignature() const { return f_.sourceSignature.c_str(); }
  int SetSourceSignature(const char* text);
  int IsDestError() const { return f_.destError; }
  void SetDestError(int error) { f_.destError = error; }
  const char* GetErrorObjectName() const { return f_.errorObjectName.c_str(); }
  int SetErrorObjectName(const char* path);
  const char* GetErrorDescription() const { return f_.errorDescription.c_str(); }
  // Display text: a description longer than the field is cut on a character boundary.
  void SetErrorDescription(const char* text);
  // Owner names of the file and of its directory.
  const char* GetUserName() const { return f_.userName.c_str(); }
  int SetUserName(const char* name);
  const char* GetDirUserName() const { return f_.dirUserName.c_str(); }
  int SetDirUserName(const char* name);
  u32 GetActionId() const { return f_.actionId; }
  void SetActionId(u32 id) { f_.actionId = id; }

 private:
  // All members in one value, so that copies can never miss one.
  struct Fields {
    tagKRL_FILE_INFO info;
    tagKRL_FILE_INFO refInfo;
    u32 dirAttributes = 0;
    tagDRX_FILE_DATE dirDate;
    u32 status = 10;
    u32 statusCode = 1;
    u32 taskType = KRL_TASK_SCAN;
    u32 scanMode = 0;
    u32 crc = 0;
    u32 id = 0;
    u32 workerId = 0;
    u32 workerTaskId = 0;
    u32 sessionId = 0;
    u32 attributes = 0;
    u32 fileMode = 0;
    u32 hardLinks = 1;
    i32 lastFileInDirectory = 0;
    i32 linkFile = 0;
    i32 compressedFile = 0;
    u32 matchCount = 0;
    u64 sizeOnDisk = 0;
    void* userData = nullptr;
    std::string scanRoot;
    i32 directScan = 0;
    std::string destFileName;
    std::string sourceSignature;
    i32 destError = 0;
    std::string errorObjectName;
    std::string errorDescription;
    std::string userName;
    std::string dirUserName;
    u32 actionId = DRX_INVALID_ID;
  };

  Fields f_;
};
