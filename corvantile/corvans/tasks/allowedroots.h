// The server's allowed pair roots: the product configuration's "AllowedRoots" (directories
// separated by ':'; empty allows anywhere), and the check of a pair directory against them
// on resolved paths, so that neither "..", nor a symbolic link, leads a command outside.
#pragma once

#include <string>
#include <vector>

class DRX_SyncCommand;

class DRX_AllowedRoots {
 public:
  // Reads the setting; each root is resolved now. A root that cannot be resolved allows
  // nothing, and a setting with no usable root at all still restricts (it allows nothing).
  explicit DRX_AllowedRoots(const char* setting);

  bool IsRestricted() const { return restricted_; }
  // True when the directory is absolute and, resolved, is an allowed root or lies below one.
  bool Allows(const char* directory) const;

 private:
  bool restricted_ = false;
  std::vector<std::string> roots_;  // resolved
};

// 1 when every source, destination and second destination of the command is allowed by the
// setting (or the setting restricts nothing); otherwise reports "<method>: <command> - the
// directory <path> is outside the allowed roots (AllowedRoots)" and returns 0.
int DRX_CheckCommandRoots(const char* setting, DRX_SyncCommand* command, const char* method);
