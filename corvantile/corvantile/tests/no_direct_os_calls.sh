#!/bin/sh
# Only platform/libbase reaches the file system: no object file of the core library, the
# utility, the server's library or libkrl may leave a C library file function undefined (that
# is, call it), use std::filesystem or the file streams (std::fstream, std::basic_filebuf), or
# call the stdio file functions (fopen...). The few calls that are libkrl's own platform job
# are allowed by name, object by object, in ALLOWED below.
# Usage: no_direct_os_calls.sh --control <libbase objects> --check <objects to check>
# The control objects must show such calls (the platform layer makes them), which proves that
# the symbol matching still works with this compiler, C library and nm.
# NO_DIRECT_OS_CALLS_ALLOWED, when set, replaces ALLOWED (the check's own test uses it).

# C library functions that look up, open, read, write, change or walk files and directories
# (with their 64-bit, fortified and old stat variants). Descriptor I/O is in the list too: a
# layer that opens nothing has no descriptor to read or write.
FILE_FUNCTIONS="
open open64 __open_2 __open64_2 openat openat64 __openat_2 __openat64_2 creat creat64
name_to_handle_at open_by_handle_at
unlink unlinkat remove rename renameat renameat2
mkdir mkdirat rmdir mkfifo mkfifoat mknod mknodat
stat stat64 lstat lstat64 fstat fstat64 fstatat fstatat64 newfstatat statx
__xstat __xstat64 __lxstat __lxstat64 __fxstat __fxstat64 __fxstatat __fxstatat64
statfs statfs64 fstatfs fstatfs64 statvfs statvfs64 fstatvfs fstatvfs64
access faccessat euidaccess eaccess
chmod fchmod fchmodat chown lchown fchown fchownat
utime utimes lutimes futimes futimesat utimensat futimens
link linkat symlink symlinkat readlink readlinkat __readlink_chk __readlinkat_chk
realpath __realpath_chk canonicalize_file_name
opendir fdopendir readdir readdir64 readdir_r readdir64_r closedir scandir scandir64 scandirat
nftw nftw64 ftw ftw64 fts_open
truncate truncate64 ftruncate ftruncate64 fallocate fallocate64 posix_fallocate posix_fallocate64
copy_file_range sendfile sendfile64 splice
fopen fopen64 freopen freopen64 mkstemp mkstemp64 mkostemp mkostemp64 mkdtemp tmpfile tmpfile64
flock lockf lockf64 fcntl fcntl64 ioctl
setxattr lsetxattr fsetxattr getxattr lgetxattr fgetxattr listxattr llistxattr flistxattr
removexattr lremovexattr fremovexattr
acl_get_file acl_set_file acl_get_fd acl_set_fd acl_delete_def_file acl_extended_file
fsync fdatasync syncfs sync_file_range posix_fadvise posix_fadvise64
read write pread pread64 pwrite pwrite64 readv writev preadv preadv2 pwritev pwritev2
__read_chk __pread_chk __pread64_chk lseek lseek64 close dup dup2 dup3
chdir fchdir chroot inotify_add_watch fanotify_mark
fdopen fclose tmpnam tempnam
"

# C++ library parts that reach files, by a piece of their mangled names (on one line each:
# the piece, then the name the report gives).
CXX_FILE_PARTS="
St10filesystem std::filesystem
St13basic_filebuf std::basic_filebuf
St14basic_ifstream std::ifstream
St14basic_ofstream std::ofstream
St13basic_fstream std::fstream
"

# The calls that are libkrl's own platform job. One line per object: the object's folder and
# file name, the functions it may call, then "|" and the reason.
ALLOWED="
krl.dir/krl_fsmon.cpp.o open close read __read_chk fdopendir readdir readdir64 closedir fstatat fstatat64 newfstatat inotify_add_watch | the change monitor: its inotify descriptor is read and closed here, and the walk that puts a watch on every directory of a tree opens each one without following links and takes the entry types from the directory stream, so a large tree costs no stat per file
krl.dir/krl_netdrive.cpp.o access statx | network drives: the mount helper is looked for as an executable file (access X_OK), as mount(8) does, and a mount point is told by the mount-root attribute statx gives (or by a device other than its parent's)
"
if [ -n "${NO_DIRECT_OS_CALLS_ALLOWED+set}" ]; then
  ALLOWED="$NO_DIRECT_OS_CALLS_ALLOWED"
fi

mode=""
control=""
check=""
for arg in "$@"; do
  case "$arg" in
    --control) mode=control ;;
    --check) mode=check ;;
    *) case "$mode" in
         control) control="$control $arg" ;;
         check) check="$check $arg" ;;
         *) echo "usage: $0 --control <objects> --check <objects>"; exit 2 ;;
       esac ;;
  esac
done
if [ -z "$control" ] || [ -z "$check" ]; then
  echo "usage: $0 --control <objects> --check <objects>"
  exit 2
fi

# One pass over the symbols of all objects (nm -A: each line names its object). For each
# object in turn: the file functions it leaves undefined (less those ALLOWED gives it), then the
# C++ file parts it uses (defined or undefined symbols). Prints one FAIL line per finding and
# ends with the number of objects checked; exits 1 when anything was found.
report() {
  nm -A -P "$@" | awk -v list="$FILE_FUNCTIONS" -v parts="$CXX_FILE_PARTS" -v allowlist="$ALLOWED" -v objects="$*" '
    BEGIN {
      n = split(list, names, /[ \n]+/); for (i = 1; i <= n; i++) if (names[i] != "") wanted[names[i]] = 1
      n = split(parts, lines, /\n/); for (i = 1; i <= n; i++) if (split(lines[i], w, / /) == 2) label[w[1]] = w[2]
      n = split(allowlist, lines, /\n/)
      for (i = 1; i <= n; i++) {
        split(lines[i], halves, "|"); m = split(halves[1], words, /[ \t]+/); key = ""
        for (j = 1; j <= m; j++) if (words[j] != "") { if (key == "") { key = words[j]; keys[++nkeys] = key } else allowed[key, words[j]] = 1 }
      }
      count = split(objects, order, / +/)
    }
    # The allow-list key of an object: the line whose folder and file name end its path.
    function keyof(object,    path, k, i) {
      if (object in keyCache) return keyCache[object]
      path = object; gsub(/\/\.\//, "/", path); k = ""
      for (i = 1; i <= nkeys; i++)
        if (path == keys[i] || (length(path) > length(keys[i]) && substr(path, length(path) - length(keys[i])) == "/" keys[i])) k = keys[i]
      keyCache[object] = k; return k
    }
    {
      object = $1; sub(/:$/, "", object); name = $2; type = $3; sub(/@.*/, "", name)
      if (type == "U" && (name in wanted) && !((object, name) in seenCall)) {
        key = keyof(object)
        if (key == "" || !((key, name) in allowed)) { seenCall[object, name] = 1; calls[object] = calls[object] " " name }
      }
      for (piece in label) if (index(name, piece) > 0 && !((object, piece) in seenPart)) {
        seenPart[object, piece] = 1; used[object] = used[object] " " label[piece]
      }
    }
    END {
      status = 0
      for (i = 1; i <= count; i++) {
        object = order[i]; if (object == "") continue
        if (object in calls) { print "FAIL: " object " calls the operating system'"'"'s file functions directly:" calls[object]; status = 1 }
        if (object in used) { print "FAIL: " object " uses the C++ library'"'"'s file access:" used[object]; status = 1 }
        checked++
      }
      print checked " object files checked"
      exit status
    }'
}

# The control objects must show at least one file function (no allow-list applies to them).
controlled=$(nm -A -P -u $control | awk -v list="$FILE_FUNCTIONS" '
  BEGIN { n = split(list, names, /[ \n]+/); for (i = 1; i <= n; i++) if (names[i] != "") wanted[names[i]] = 1 }
  { name = $2; sub(/@.*/, "", name); if (name in wanted) found = 1 }
  END { print found + 0 }')
status=0
if [ "$controlled" -eq 0 ]; then
  echo "FAIL: no file function found in the platform layer's objects: the check itself is broken"
  status=1
fi
# shellcheck disable=SC2086
report $check || status=1
exit $status
