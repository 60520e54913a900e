// DRX_PrivateTempDir: a directory of the process's own for files that must not be seen by
// other accounts while they exist (a mail attachment made for one send). Made with mkdtemp
// (mode 0700) under the system's temporary directory, removed with its files when it goes.
#pragma once

#include <string>

#include "libbase/drx_types.h"

class DRX_PrivateTempDir {
 public:
  DRX_PrivateTempDir() = default;
  // Removes the directory and everything in it (Remove).
  ~DRX_PrivateTempDir();
  DRX_PrivateTempDir(const DRX_PrivateTempDir&) = delete;
  DRX_PrivateTempDir& operator=(const DRX_PrivateTempDir&) = delete;

  // Makes "<TMPDIR or /tmp>/<prefix>XXXXXX" (prefix: a plain name part). 0 with DRX_ERR_* in
  // *error (optional) when it cannot be made; a directory made earlier is removed first.
  int Create(const char* prefix, u32* error = nullptr);
  // The directory's path; empty before Create and after Remove.
  const std::string& GetPath() const { return path_; }
  // Gives a file of the directory the mode 0600 (only the owner reads and writes it).
  int MakeFilePrivate(const char* path, u32* error = nullptr);
  // Deletes the directory with what it holds (links are removed, never followed). 1 when
  // nothing is left (also when there was nothing to remove).
  int Remove(u32* error = nullptr);

 private:
  std::string path_;
};
