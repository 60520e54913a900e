// The intent file of in-place writes: before a file is changed in place (the bit-level
// copy), its root and path are appended and flushed to a file in the state directory; once
// its final times are set the entry is cleared. A run that was killed leaves the file
// behind; the next run sets every file still listed to the modification time 0 (so that no
// sync mode takes a mixed file for a current copy) before it scans. Each run writes its
// own file ("<kind>_<pid>_<random>.bin", kind "intent") and holds an OFD lock on it, so a
// recovery never takes the file of a run still going. Other kinds of intent keep their own
// files the same way, an entry carrying a number where they need one (the directories whose
// permission bits a run holds back, kind "dirmodes", with the bits to give them).
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "libbase/drx_types.h"

class DRX_IntentFile {
 public:
  // `kind` names the files (letters and digits; "intent": in-place writes).
  explicit DRX_IntentFile(const char* kind = "intent") : kind_(kind) {}
  ~DRX_IntentFile();  // Close()
  DRX_IntentFile(const DRX_IntentFile&) = delete;
  DRX_IntentFile& operator=(const DRX_IntentFile&) = delete;

  // Creates this run's file in `directory` (created when missing). 0 with *error.
  int Open(const char* directory, u32* error = nullptr);
  // Records that `path` below `root` is about to be changed in place; flushed to the
  // device before it returns. 0 when it could not be recorded (the change must not start).
  int Add(const std::string& root, const std::string& path, u32* error = nullptr);
  // The same with a number the recovery gets back with the entry (Add gives 0).
  int Add(const std::string& root, const std::string& path, u32 value, u32* error);
  // Clears the entry of `path` (not flushed: a lost clear costs one more copy).
  void Remove(const std::string& path);
  // Removes the file (the run ended; nothing is left mixed that it does not know of).
  void Close();
  int IsOpen() const;

 private:
  const std::string kind_;
  mutable std::mutex mutex_;  // guards fd_ and path_ (workers add and remove at once)
  int fd_ = -1;               // guarded by mutex_
  std::string path_;          // guarded by mutex_
};

// Reads every intent file in `directory` that no running process holds and that belongs to
// the effective user (the files of anyone else are left as they are: they name nothing this
// user's runs changed), calls `leftover(root, path)` for each entry never cleared, then
// removes the file. Returns the number of entries passed on.
u32 DRX_RecoverIntentFiles(const char* directory,
                           const std::function<void(const std::string& root, const std::string& path)>& leftover);
// The same for the files of another kind, each entry with its number.
u32 DRX_RecoverIntentFiles(
    const char* directory, const char* kind,
    const std::function<void(const std::string& root, const std::string& path, u32 value)>& leftover);
