// The allowed roots of the product configuration (see krl_allowedroots.h).
#include "libkrl/krl_allowedroots.h"

#include <string_view>

#include "libbase/drx_fileinfo.h"
#include "libbase/drx_path.h"

// Turns the configured text into resolved root directories once, at construction, and judges later
// paths against them. Both questions end in Allows, which resolves a path before the limit sees
// it; AllowsLinkTarget first turns the link's text into a path. Without a restriction both answer
// true before they look at their argument.
DRX_AllowedRoots::DRX_AllowedRoots(const char* setting) {
  std::string_view rest = setting != nullptr ? setting : "";
  bool restricted = false;
  std::vector<std::string> roots;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Empty pieces do not restrict: ":" alone leaves everything allowed, while ":/srv:" names one
    // root.
    if (entry.empty()) continue;
    // Set before the entry is resolved, so a relative entry restricts too, though it adds no root.
    restricted = true;
    std::string resolved;
    if (entry.front() == '/' && DRX_ResolvePath(entry, &resolved)) roots.push_back(std::move(resolved));
  }
  if (restricted) limit_ = DRX_LinkLimit(std::move(roots));
}

bool DRX_AllowedRoots::Allows(const char* directory) const {
  if (!IsRestricted()) return true;
  std::string resolved;
  if (directory == nullptr || directory[0] != '/' || !DRX_ResolvePath(directory, &resolved)) return false;
  return limit_.Allows(resolved) != 0;
}

bool DRX_AllowedRoots::AllowsLinkTarget(const char* linkPath) const {
  if (!IsRestricted()) return true;
  tagDRX_FILE_INFO info;
  if (linkPath == nullptr || !DRX_GetFileInfoEx(linkPath, DRX_FILEINFO_BASIC, &info, nullptr) || info.isLink == 0) {
    return false;
  }
  const std::string_view link(linkPath);
  const size_t slash = link.rfind('/');
  // For a link "/a/b/l" with the text "../c", the path judged is "../c" taken from "/a/b".
  const std::string target = !info.linkTarget.empty() && info.linkTarget.front() == '/'
                                 ? info.linkTarget
                                 : DRX_JoinPath(slash == std::string_view::npos ? std::string_view() : link.substr(0, slash),
                                                info.linkTarget);
  return Allows(target.c_str());
}
