#!/bin/sh
# The core library and the utility reach the file system only through platform/libbase: no
# object file of theirs may leave a C library file function undefined (that is, call it).
# Usage: no_direct_os_calls.sh --control <libbase objects> --check <objects to check>
# The control objects must show such calls (the platform layer makes them), which proves that
# the symbol matching still works with this compiler, C library and nm.

# TEMPORARY allow-list: engine files whose direct calls are being moved into the platform layer
# on another branch. Remove each entry as soon as its file is clean (this check fails then and
# says so), and the whole list once it is empty.
ALLOWED_FOR_NOW="engine/copymodes.cpp.o engine/worker.cpp.o engine/versions.cpp.o engine/zipcopy.cpp.o"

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
"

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

# The file functions an object file calls, on one line.
calls() {
  nm -u -P "$1" | awk -v list="$FILE_FUNCTIONS" '
    BEGIN { n = split(list, names, /[ \n]+/); for (i = 1; i <= n; i++) if (names[i] != "") wanted[names[i]] = 1 }
    { name = $1; sub(/@.*/, "", name); if (name in wanted) found = found " " name }
    END { print substr(found, 2) }'
}

status=0
controlled=0
for object in $control; do
  if [ -n "$(calls "$object")" ]; then
    controlled=1
    break
  fi
done
if [ "$controlled" -eq 0 ]; then
  echo "FAIL: no file function found in the platform layer's objects: the check itself is broken"
  status=1
fi

checked=0
for object in $check; do
  checked=$((checked + 1))
  found=$(calls "$object")
  allowed=""
  for entry in $ALLOWED_FOR_NOW; do
    case "$object" in */"$entry") allowed="$entry" ;; esac
  done
  if [ -n "$allowed" ]; then
    if [ -n "$found" ]; then
      echo "allowed for now: $object: $found"
    else
      echo "FAIL: $allowed makes no file-system calls any more: remove it from ALLOWED_FOR_NOW in $0"
      status=1
    fi
  elif [ -n "$found" ]; then
    echo "FAIL: $object calls the operating system's file functions directly: $found"
    status=1
  fi
done
echo "$checked object files checked"
exit $status
