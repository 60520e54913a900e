// Test helpers for access lists and file systems without them: set and read an ACL as text,
// and run a check in a child process where a directory is a private mount (a ramfs has no
// extended attributes, hence no ACLs; a small tmpfs fills up quickly). Tests that include
// this link libacl (drxbase does).
#pragma once

#include <acl/libacl.h>
#include <sched.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace drx_test {

// Sets an ACL given as text; false when the file system refuses ACLs.
inline bool SetAcl(const std::string& path, acl_type_t type, const char* text) {
  acl_t acl = acl_from_text(text);
  if (acl == nullptr) return false;
  const int rc = acl_set_file(path.c_str(), type, acl);
  acl_free(acl);
  return rc == 0;
}

// The ACL as "user::rw-,..." text; "<error>" when it cannot be read.
inline std::string AclText(const std::string& path, acl_type_t type) {
  acl_t acl = acl_get_file(path.c_str(), type);
  if (acl == nullptr) return "<error>";
  char* text = acl_to_any_text(acl, nullptr, ',', 0);
  std::string result = text != nullptr ? text : "<error>";
  acl_free(text);
  acl_free(acl);
  return result;
}

// Runs `body` in a child process with a mount namespace of its own, in which a file system
// of `type` (with the mount `options`, may be null) is mounted on `dir`. The child's failed
// checks come back as text (empty: all passed); "skip: ..." when the mount cannot be made
// (not root).
inline std::string RunOnPrivateMount(const std::string& dir, const char* type, const char* options,
                                     const std::function<std::string()>& body) {
  int channel[2];
  if (pipe(channel) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    close(channel[0]);
    std::string result;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(type, dir.c_str(), type, 0, options) != 0) {
      result = std::string("skip: no private ") + type + " mount here (" + std::strerror(errno) + ")";
    } else {
      result = body();
    }
    const ssize_t written = write(channel[1], result.data(), result.size());
    _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  close(channel[1]);
  std::string result;
  char chunk[512];
  for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) > 0;) result.append(chunk, static_cast<size_t>(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += "child ended abnormally";
  return result;
}

// RunOnPrivateMount with a ramfs (no extended attributes, hence no ACLs).
inline std::string RunOnRamfs(const std::string& dir, const std::function<std::string()>& body) {
  return RunOnPrivateMount(dir, "ramfs", nullptr, body);
}

}  // namespace drx_test
