// The directories a server's sync commands may reach: the product configuration's
// "AllowedRoots" (directories separated by ':'; empty allows anywhere). Paths are compared
// resolved, so that neither "..", nor a symbolic link, leads outside.
#pragma once

#include <string>
#include <vector>

#include "libbase/drx_rooted.h"

class DRX_AllowedRoots {
 public:
  // Reads the setting; each root is resolved now. A root that cannot be resolved allows
  // nothing, and a setting with no usable root at all still restricts (it allows nothing).
  explicit DRX_AllowedRoots(const char* setting);
  // The roots of a limit already read (a run's, so that every thread judges by one reading).
  explicit DRX_AllowedRoots(const DRX_LinkLimit& limit) : limit_(limit) {}

  bool IsRestricted() const { return limit_.IsRestricted(); }
  // The same roots as the bound of the links a rooted tree follows (drx_rooted.h).
  const DRX_LinkLimit& GetLinkLimit() const { return limit_; }
  // True when the directory is absolute and, resolved, is an allowed root or lies below one.
  bool Allows(const char* directory) const;
  // True when what the symbolic link at linkPath leads to (its target text, taken from the
  // link's directory when relative, then resolved as far as it exists) is allowed. A link
  // that cannot be read is not allowed.
  bool AllowsLinkTarget(const char* linkPath) const;

 private:
  DRX_LinkLimit limit_;  // the roots, resolved
};
