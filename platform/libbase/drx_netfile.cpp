// File transfer over a connection: the reader and writer, the server's side of one
// connection, and the client's DRX_NetTransport::DownloadFile and UploadFile.

#include "libbase/drx_netfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_netmessage.h"
#include "libbase/drx_netserver.h"
#include "libbase/drx_nettransport.h"
#include "libbase/drx_progress.h"
#include "libbase/drx_report.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_sourcecheck.h"
#include "libbase/drx_tempname.h"

namespace {

// Returns 0 so that a failing path is one return statement; a null error only loses the code.
int Fail(u32* error, u32 code) {
  if (error) *error = code;
  return 0;
}

int Ok(u32* error) {
  if (error) *error = DRX_ERR_NONE;
  return 1;
}

int FailOs(u32* error, int osError) { return Fail(error, DRX_TranslateFileError(osError)); }

// What a message needs besides its chunk: name, control words, record and field framing.
constexpr u32 kMessageOverhead = 4096;

// Resets the descriptor to -1, so closing twice, as a reused reader or writer does, never hits a
// number the system has since given to another file.
void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// One file name, never a path or a name that means a directory.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Absolute, and no empty, "." or ".." component: the path means exactly what it says.
bool IsPlainAbsolutePath(const std::string& path) {
  if (path.size() < 2 || path[0] != '/') return false;
  // For "/srv/a" the loop takes "srv", then "a", and returns true. For "/srv/" the last component
  // starts at the end of the string, comes out empty and is refused, so a trailing slash fails
  // too.
  size_t start = 1;
  for (;;) {
    size_t end = path.find('/', start);
    if (!IsPlainName(path.substr(start, end - start))) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

std::string DigestHex(DRX_SHA256* hash) {
  u8 digest[DRX_SHA256_SIZE];
  if (!hash->Final(digest)) return std::string();
  return DRX_HexEncode(digest, sizeof digest);
}

}  // namespace

int DRX_NetIsFileMessage(const char* name) { return name != nullptr && name[0] == '#' ? 1 : 0; }

// Small bounds give half, larger ones all but the overhead: 6000 gives 3000, 8192 gives 4096,
// 1048576 gives 1044480. The result is capped at DRX_NET_FILE_CHUNK and never 0, because a chunk
// of 0 would keep a transfer from advancing.
u32 DRX_NetFileChunkSize(u32 maxBody) {
  u32 room = maxBody > 2 * kMessageOverhead ? maxBody - kMessageOverhead : maxBody / 2;
  return std::max<u32>(1, std::min(DRX_NET_FILE_CHUNK, room));
}

// ---- DRX_NetFileReader ----

DRX_NetFileReader::DRX_NetFileReader() = default;
DRX_NetFileReader::~DRX_NetFileReader() { CloseFd(&fd_); }

int DRX_NetFileReader::Open(int dirFd, const char* name, bool noFollow, u32* error) {
  CloseFd(&fd_);
  done_ = 0;
  // Non-blocking: a FIFO put in the file's place must not hang the connection.
  int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0));
  // With O_NOFOLLOW a link as the last component fails with ELOOP. Without it ELOOP means a chain
  // of too many links and is translated like other system errors.
  if (fd < 0) return errno == ELOOP && noFollow ? Fail(error, DRX_ERR_PATH_LINK) : FailOs(error, errno);
  fd_ = fd;
  // The status comes from the open descriptor, not from the name, so the file examined here is the
  // one that is read later.
  struct stat st {};
  if (fstat(fd_, &st) != 0) return FailOs(error, errno);
  if (!S_ISREG(st.st_mode)) return Fail(error, DRX_ERR_ACCESS_DENIED);
  // The size is fixed here for the whole transfer; bytes appended later are not read.
  size_ = static_cast<u64>(st.st_size);
  at_open_ = st;
  return Ok(error);
}

int DRX_NetFileReader::Read(u32 limit, std::string* data, u32* error) {
  if (fd_ < 0) return Fail(error, DRX_ERR_XFER_ORDER);
  // done_ never exceeds size_, so the subtraction cannot wrap. With a size of 2500000 and a limit
  // of 1048576 the pieces are 1048576, 1048576 and 402848 bytes.
  u64 want = std::min<u64>(limit, size_ - done_);
  data->resize(want);
  size_t got = 0;
  while (got < want) {
    // An injected fault is reported as if the read had failed, except EINTR, which goes on to the
    // real read.
    if (const int fault = drx_fs::Fault(DRX_FaultPoint::kRead); fault != 0 && fault != EINTR) {
      return FailOs(error, fault);
    }
    // The position is given with each call, so done_ and got alone decide where reading goes on
    // after a short read.
    ssize_t n = pread(fd_, data->data() + got, want - got, static_cast<off_t>(done_ + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailOs(error, errno);
    // The request never reaches past size_, so an end of file here means the file has shrunk since
    // Open.
    if (n == 0) return Fail(error, DRX_ERR_SOURCE_CHANGED);
    got += static_cast<size_t>(n);
  }
  // The hash and done_ move only when the whole piece is in, so a failed Read leaves both at the
  // last piece boundary.
  hash_.Update(data->data(), data->size());
  done_ += want;
  return 1;
}

int DRX_NetFileReader::Finish(std::string* sha256Hex, u32* error) {
  // An empty file passes at once, since 0 equals 0. A successful Finish closes the descriptor, so
  // a second call ends here.
  if (fd_ < 0 || done_ != size_) return Fail(error, DRX_ERR_XFER_ORDER);
  // What was sent is the file only if it passes the check after its last byte.
  u8 digest[DRX_SHA256_SIZE];
  if (!hash_.Final(digest)) return Fail(error, DRX_ERR_SIGNATURE);
  if (const u32 code = DRX_CheckCopiedSource(fd_, at_open_, DRX_MatchCopyDigest(digest)); code != DRX_ERR_NONE) {
    return Fail(error, code);
  }
  *sha256Hex = DRX_HexEncode(digest, sizeof digest);
  CloseFd(&fd_);
  return 1;
}

// ---- DRX_NetFileWriter ----

DRX_NetFileWriter::DRX_NetFileWriter() = default;
DRX_NetFileWriter::~DRX_NetFileWriter() {
  // Must come before the directory is closed, because the temporary is unlinked relative to dir_.
  Discard();
  CloseFd(&dir_);
}

// Can be called again on a used writer: the earlier temporary is dropped first, while the old dir_
// is still open to unlink it from.
int DRX_NetFileWriter::Create(int dirFd, const std::string& name, u32* error) {
  Discard();
  CloseFd(&dir_);
  if (!IsPlainName(name)) return Fail(error, DRX_ERR_INVALID_ARGUMENT);
  // A readable descriptor of the directory (the caller's may be O_PATH): it is synced after
  // the rename.
  dir_ = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) return FailOs(error, errno);
  name_ = name;
  std::string temp = DRX_MakeTempName(name);
  int fault = drx_fs::Fault(DRX_FaultPoint::kCreate);
  if (fault == 0) {
    // O_EXCL makes an existing name an error instead of opening it, so the data only goes into a
    // file created here.
    file_ = openat(dir_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file_ < 0) fault = errno;
  }
  if (fault != 0) return FailOs(error, fault);
  // Set only after the file was created, so Discard never unlinks a name that this writer did not
  // make.
  temp_ = temp;
  // Held until the rename: a sweep of stale temporaries leaves this one alone.
  drx_fs::LockWholeFile(file_, true);
  written_ = 0;
  // A fresh hash for each file; Commit finalises it, so it cannot serve a second one.
  hash_ = std::make_unique<DRX_SHA256>();
  return Ok(error);
}

int DRX_NetFileWriter::Write(u64 offset, const std::string& data, u32* error) {
  // Pieces are appended at the file's own position; the offset is only compared, so a repeated or
  // skipped piece is refused rather than written in the wrong place.
  if (file_ < 0 || offset != written_) return Fail(error, DRX_ERR_XFER_ORDER);
  size_t done = 0;
  while (done < data.size()) {
    int fault = drx_fs::Fault(DRX_FaultPoint::kWrite);
    if (fault != 0 && fault != EINTR) return FailOs(error, fault);
    ssize_t n = fault == EINTR ? -1 : ::write(file_, data.data() + done, data.size() - done);
    // The injected EINTR is tested before errno because no system call was made in that case and
    // errno would be stale.
    if (n < 0 && (fault == EINTR || errno == EINTR)) continue;
    if (n < 0) return FailOs(error, errno);
    done += static_cast<size_t>(n);
  }
  // Reached only when the whole piece is written. A failure part way may leave some of it in the
  // file while written_ stays put, so a failed writer cannot be continued; both ends drop it.
  hash_->Update(data.data(), data.size());
  written_ += data.size();
  return 1;
}

// The order is check, sync, callback, rename. A failure at any of these steps leaves temp_ set, so
// Discard or the destructor removes the temporary and the real name is untouched.
int DRX_NetFileWriter::Commit(u64 size, const std::string& sha256Hex, u32* error,
                              const std::function<int(const std::string& file, u32* error)>& before) {
  if (file_ < 0) return Fail(error, DRX_ERR_XFER_ORDER);
  // The hashes are compared as text, so the sender's hex must use the same letter case as
  // DRX_HexEncode.
  if (written_ != size || DigestHex(hash_.get()) != sha256Hex) return Fail(error, DRX_ERR_XFER_CHECK);
  // The received bytes are synced before the rename, so that a crash does not leave the real name
  // on a file whose data never reached the disk.
  if (fsync(file_) != 0) return FailOs(error, errno);
  // The directory descriptor pins the place: a directory swapped on the way meanwhile is
  // not walked into.
  if (before && !before("/proc/self/fd/" + std::to_string(dir_) + "/" + temp_, error)) return 0;
  int fault = drx_fs::Fault(DRX_FaultPoint::kRename);
  // Both names are in the same directory, so the rename replaces an old file in one step and a
  // reader sees either the old or the new one.
  if (fault == 0 && renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) fault = errno;
  if (fault != 0) return FailOs(error, fault);
  // The temporary name is gone after the rename; clearing it keeps the later Discard from
  // unlinking it.
  temp_.clear();
  CloseFd(&file_);
  // Syncing the file does not cover its directory entry; this makes the new name durable as well.
  fsync(dir_);
  return Ok(error);
}

// Does nothing when no temporary is held, which is the state after Commit succeeds. It needs dir_
// still open.
void DRX_NetFileWriter::Discard() {
  CloseFd(&file_);
  if (!temp_.empty()) unlinkat(dir_, temp_.c_str(), 0);
  temp_.clear();
}

// ---- DRX_NetFileService ----

struct DRX_NetFileService::Open {
  // Selects which of reader and writer is in use; the other stays idle.
  bool upload = false;
  std::string path;
  // For a download the size seen at open; for an upload the size the client announced, which
  // bounds each write and is checked at the end.
  u64 size = 0;
  u32 chunk = 0;
  DRX_NetFileReader reader;  // download
  DRX_NetFileWriter writer;  // upload
};

namespace {

using Handler = int (DRX_NetFileService::*)(DRX_NetMessage*, DRX_NetMessage*, u32, u32*);

}  // namespace

DRX_NetFileService::DRX_NetFileService(const std::vector<std::string>& roots, DRX_NetUploadCheck check)
    : roots_(roots), check_(std::move(check)) {}
DRX_NetFileService::~DRX_NetFileService() = default;

// Destroying the transfer closes its files, and the writer's destructor removes an unfinished
// upload's temporary.
void DRX_NetFileService::Abort() { open_.reset(); }

void DRX_NetFileService::Handle(DRX_NetServerAgent* agent, u32 maxBody, DRX_NetMessage* request,
                                DRX_NetMessage* reply) {
  struct Row {
    const char* name;
    Handler handler;
  };
  static constexpr Row kRows[] = {
      {DRX_NET_FILE_GET, &DRX_NetFileService::Get},     {DRX_NET_FILE_READ, &DRX_NetFileService::Read},
      {DRX_NET_FILE_PUT, &DRX_NetFileService::Put},     {DRX_NET_FILE_WRITE, &DRX_NetFileService::Write},
      {DRX_NET_FILE_END, &DRX_NetFileService::End},     {DRX_NET_FILE_ABORT, &DRX_NetFileService::Drop},
  };
  const char* name = request->GetCommandName();
  // Stays in force for a name that begins with '#' but is not in the table.
  u32 code = DRX_ERR_XFER_ORDER;
  // Cleared for each message, so a refusal never carries the reason of an earlier upload.
  reason_.clear();
  const Row* row = std::find_if(std::begin(kRows), std::end(kRows),
                                [name](const Row& r) { return std::strcmp(r.name, name) == 0; });
  // Set up before the handler runs, because the handlers add their fields to this reply.
  reply->Init("OK");
  bool ok = false;
  // Checked for every message, not only for the one that opens a transfer.
  if (!agent->IsAuthenticated() || (agent->GetPermissions() & DRX_NET_FILE_PERMISSION) == 0) {
    code = DRX_ERR_XFER_DENIED;
  } else if (row != std::end(kRows)) {
    ok = (this->*row->handler)(request, reply, maxBody, &code) != 0;
  }
  if (ok) return;
  std::string path;
  // Later messages of a transfer need not carry a path, so the open transfer supplies it for the
  // report; this has to happen before the reset below.
  if (!request->GetData()->GetField("Path", &path) && open_) path = open_->path;
  // Any refusal ends the transfer, so a client has to begin again with a new Get or Put.
  open_.reset();
  DRX_Report()(DRX_LEVEL_WARNING, "DRX_VirtualCmdServer: file transfer %s of %s for %s refused - %s%s%s", name,
               path.c_str(), agent->GetPeerAddress(), DRX_GetErrorText(code).c_str(), reason_.empty() ? "" : ": ",
               reason_.c_str());
  reply->Init("ERR");
  reply->GetData()->AddField("Error", code);
  if (!reason_.empty()) reply->GetData()->AddField(DRX_NET_REFUSAL_REASON, reason_);
}

int DRX_NetFileService::Resolve(DRX_NetMessage* request, DRX_RootedTree* tree, int* dirFd, std::string* leaf,
                                u32* error) {
  // A new Get or Put ends the previous transfer even if its own path is then refused.
  open_.reset();
  std::string path;
  if (!request->GetData()->GetField("Path", &path) || !IsPlainAbsolutePath(path)) return Fail(error, DRX_ERR_XFER_PATH);
  // The longest root that holds the path, as a lexical test; the walk below it follows no link.
  size_t best = 0;
  bool found = false;
  for (const std::string& root : roots_) {
    DRX_RootedTree candidate;
    // A root that cannot be opened is skipped. A path equal to the root is skipped too, since no
    // file name would be left below it.
    if (!candidate.Open(root.c_str(), 0) || !candidate.Contains(path) || path.size() == candidate.GetRoot().size()) {
      continue;
    }
    // With roots "/srv" and "/srv/data", the path "/srv/data/x" lies in both; the lengths 4 and 9
    // make the second one win, whatever their order in the list.
    if (!found || candidate.GetRoot().size() > best) {
      best = candidate.GetRoot().size();
      // The candidate ends with this iteration, so the chosen root is opened again in the caller's
      // tree. That tree owns the descriptor returned in dirFd and must outlive its use.
      tree->Open(root.c_str(), 0);
      found = true;
    }
  }
  if (!found) return Fail(error, DRX_ERR_XFER_PATH);
  return tree->ResolveParent(path, dirFd, leaf, error);
}

int DRX_NetFileService::Get(DRX_NetMessage* request, DRX_NetMessage* reply, u32, u32* error) {
  DRX_RootedTree tree;
  int dirFd = -1;
  std::string leaf;
  u32 chunk = DRX_NET_FILE_CHUNK;  // a client that names no limit takes whole pieces
  if (!Resolve(request, &tree, &dirFd, &leaf, error)) return 0;
  // Built locally and moved into open_ only once everything has succeeded, so a failed Get leaves
  // no half-open transfer.
  auto open = std::make_unique<Open>();
  if (!open->reader.Open(dirFd, leaf.c_str(), true, error)) return 0;
  request->GetData()->GetField("Path", &open->path);
  request->GetData()->GetField("ChunkSize", &chunk);
  open->size = open->reader.GetSize();
  // The client's wish is held to the range: 0 becomes 1, and 5 MiB becomes 1 MiB. The reply tells
  // the client the value actually used.
  open->chunk = std::clamp<u32>(chunk, 1, DRX_NET_FILE_CHUNK);
  reply->GetData()->AddField("Size", open->size);
  reply->GetData()->AddField("ChunkSize", open->chunk);
  open_ = std::move(open);
  return 1;
}

int DRX_NetFileService::Put(DRX_NetMessage* request, DRX_NetMessage* reply, u32 maxBody, u32* error) {
  DRX_RootedTree tree;
  int dirFd = -1;
  std::string leaf;
  auto open = std::make_unique<Open>();
  if (!Resolve(request, &tree, &dirFd, &leaf, error)) return 0;
  // The size is required up front because Write and End measure the upload against it.
  if (!request->GetData()->GetField("Size", &open->size)) return Fail(error, DRX_ERR_INVALID_ARGUMENT);
  // What stands at the name now is replaced only when it is a file; a link is never
  // written through nor replaced.
  struct stat st {};
  if (fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    return Fail(error, S_ISLNK(st.st_mode) ? DRX_ERR_PATH_LINK : DRX_ERR_ACCESS_DENIED);
  }
  if (!open->writer.Create(dirFd, leaf, error)) return 0;
  open->upload = true;
  request->GetData()->GetField("Path", &open->path);
  // Here the server receives the pieces, so its own frame bound sets the chunk; for a download the
  // client sends its limit instead.
  open->chunk = DRX_NetFileChunkSize(maxBody);
  reply->GetData()->AddField("ChunkSize", open->chunk);
  open_ = std::move(open);
  return 1;
}

int DRX_NetFileService::Read(DRX_NetMessage* request, DRX_NetMessage* reply, u32, u32* error) {
  u64 offset = 0;
  // The offset is a check and not a seek: it must be exactly where the reader stands. Since an
  // offset at the size is refused, an empty file takes no Read and goes straight from Get to End.
  if (!open_ || open_->upload || !request->GetData()->GetField("Offset", &offset) ||
      offset != open_->reader.GetDone() || offset >= open_->size) {
    return Fail(error, DRX_ERR_XFER_ORDER);
  }
  std::string data;
  if (!open_->reader.Read(open_->chunk, &data, error)) return 0;
  return reply->GetData()->AddField("Data", data) ? 1 : Fail(error, DRX_ERR_NO_OBJECT);
}

int DRX_NetFileService::Write(DRX_NetMessage* request, DRX_NetMessage*, u32, u32* error) {
  u64 offset = 0;
  std::string data;
  // The offset is tested against the size before the subtraction, which therefore cannot wrap.
  // With size 10 and offset 8, three bytes are refused because only 2 remain. The writer itself
  // checks that the offset is the next one.
  if (!open_ || !open_->upload || !request->GetData()->GetField("Offset", &offset) ||
      !request->GetData()->GetField("Data", &data) || data.empty() || offset > open_->size ||
      data.size() > open_->size - offset) {
    return Fail(error, DRX_ERR_XFER_ORDER);
  }
  return open_->writer.Write(offset, data, error);
}

int DRX_NetFileService::End(DRX_NetMessage* request, DRX_NetMessage* reply, u32, u32* error) {
  if (!open_) return Fail(error, DRX_ERR_XFER_ORDER);
  // Taken out of open_ first, so the transfer is over whatever the result; when the commit fails,
  // the local object's destructor removes the temporary.
  std::unique_ptr<Open> open = std::move(open_);
  if (open->upload) {
    std::string hex;
    request->GetData()->GetField("Sha256", &hex);
    if (!check_) return open->writer.Commit(open->size, hex, error);
    return open->writer.Commit(open->size, hex, error, [&](const std::string& file, u32* code) {
      *code = DRX_ERR_XFER_REFUSED;
      // The code is preset, so a check that returns 0 without setting it still yields a definite
      // error. The reason lands in reason_, from where Handle puts it into the reply.
      return check_(open->path, file, code, &reason_);
    });
  }
  std::string hex;
  if (!open->reader.Finish(&hex, error)) return 0;
  reply->GetData()->AddField("Sha256", hex);
  return 1;
}

// Succeeds with nothing open as well, so a client may abort after the server has already dropped
// the transfer because of an error.
int DRX_NetFileService::Drop(DRX_NetMessage*, DRX_NetMessage*, u32, u32*) {
  open_.reset();
  return 1;
}

// ---- the client's side ----

namespace {

// Progress of one transfer: running while bytes go, the share done in percent, 1 at a
// successful end. A watcher that sets status 17 (canceled) stops the transfer.
class TransferProgress {
 public:
  // The progress object may be null; the methods then leave the transfer's result as it is and
  // Canceled is false.
  explicit TransferProgress(DRX_ProgressObj* progress) : progress_(progress) {
    if (progress_) {
      progress_->SetProgress(0);
      progress_->SetProcessStatus(11);
    }
  }
  bool Canceled() const { return progress_ && progress_->GetProcessStatus() == 17; }
  void Step(u64 done, u64 size) {
    // An empty file counts as complete, which also avoids dividing by zero. 1048576 of 2500000
    // bytes gives 41, rounded down.
    if (progress_) progress_->SetProgress(size == 0 ? 100 : static_cast<u32>(done * 100 / size));
  }
  int End(int ok) {
    // A transfer that failed after a cancel keeps status 17, so the watcher sees it as canceled,
    // not as failed. If it succeeded all the same, it ends with 1.
    if (progress_ && !(ok == 0 && Canceled())) {
      if (ok) progress_->SetProgress(100);
      progress_->SetProcessStatus(ok ? 1 : 0);
    }
    return ok;
  }

 private:
  DRX_ProgressObj* progress_;
};

// The directory of a local path, opened, and its last component.
int OpenLocalDirectory(const std::string& path, drx_fs::UniqueFd* dir, std::string* leaf, u32* error) {
  // "a.bin" gives "." and "a.bin"; "/a.bin" gives "/" and "a.bin"; "/tmp/a.bin" gives "/tmp" and
  // "a.bin". "/tmp/" leaves an empty name, which the writer's Create refuses.
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  dir->Reset(open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return dir->Valid() ? 1 : FailOs(error, errno);
}

// Why a transfer cannot start on this transport (0: it can).
u32 RefusedTransfer(bool server, bool connected, const char* localPath, const char* serverPath) {
  // Only the client's end starts transfers. Bad arguments are reported ahead of a closed
  // connection.
  if (server || localPath == nullptr || serverPath == nullptr || *localPath == '\0' || *serverPath == '\0') {
    return DRX_ERR_INVALID_ARGUMENT;
  }
  return connected ? DRX_ERR_NONE : DRX_ERR_NET_CLOSED;
}

}  // namespace

int DRX_NetTransport::FileCall(DRX_NetMessage* request, DRX_NetMessage* reply, u32* error) {
  reply->Init("ERR");
  if (!Call(request, reply, send_timeout_, error)) return 0;
  if (std::strcmp(reply->GetCommandName(), "OK") == 0) return 1;
  // Used when the refusal carries no Error field; any answer other than "OK" counts as a refusal.
  u32 code = DRX_ERR_XFER_ORDER;
  reply->GetData()->GetField("Error", &code);
  reply->GetData()->GetField(DRX_NET_REFUSAL_REASON, &last_error_text_);
  return Fail(error, code);
}

// Tells the server to drop the transfer, then reports the original cause: the abort's own result
// goes to a separate variable, and code is passed by value, so FileAbort(*error, error) keeps its
// code.
int DRX_NetTransport::FileAbort(u32 code, u32* error) {
  if (IsConnected()) {
    DRX_NetMessage request, reply;
    request.Init(DRX_NET_FILE_ABORT);
    u32 ignored = DRX_ERR_NONE;
    FileCall(&request, &reply, &ignored);
  }
  return Fail(error, code);
}

int DRX_NetTransport::DownloadFile(const char* serverPath, const char* localPath, u32 /*flags*/, u32* error,
                                   DRX_ProgressObj* progress) {
  u32 ignored = DRX_ERR_NONE;
  // The code below reads *error to pass it on, so it needs a place even when the caller gave none.
  if (error == nullptr) error = &ignored;
  TransferProgress watch(progress);
  last_error_text_.clear();
  if (u32 code = RefusedTransfer(server_, IsConnected(), localPath, serverPath)) return watch.End(Fail(error, code));
  drx_fs::UniqueFd dir;
  std::string leaf;
  DRX_NetFileWriter writer;
  // The local temporary is made before the server is asked, so an unusable destination fails
  // without opening a transfer there.
  if (!OpenLocalDirectory(localPath, &dir, &leaf, error) || !writer.Create(dir.Get(), leaf, error)) {
    return watch.End(0);
  }
  DRX_NetMessage request, reply;
  request.Init(DRX_NET_FILE_GET);
  request.GetData()->AddField("Path", serverPath);
  request.GetData()->AddField("ChunkSize", DRX_NetFileChunkSize(max_body_));
  u64 size = 0;
  // No abort is needed here, as a refused Get leaves nothing open on the server.
  if (!FileCall(&request, &reply, error)) return watch.End(0);
  if (!reply.GetData()->GetField("Size", &size)) return watch.End(FileAbort(DRX_ERR_XFER_ORDER, error));
  std::string data;
  // The bytes written locally serve as the next offset, so both ends stay in step. A size of 0
  // skips the loop, and End follows directly.
  while (writer.GetWritten() < size) {
    if (watch.Canceled()) return watch.End(FileAbort(DRX_ERR_STOPPED, error));
    request.Init(DRX_NET_FILE_READ);
    request.GetData()->AddField("Offset", writer.GetWritten());
    if (!FileCall(&request, &reply, error)) return watch.End(FileAbort(*error, error));
    // An empty piece would never advance the loop, and one larger than the remainder would pass
    // the announced size.
    if (!reply.GetData()->GetField("Data", &data) || data.empty() || data.size() > size - writer.GetWritten()) {
      return watch.End(FileAbort(DRX_ERR_XFER_ORDER, error));
    }
    if (!writer.Write(writer.GetWritten(), data, error)) return watch.End(FileAbort(*error, error));
    watch.Step(writer.GetWritten(), size);
  }
  std::string hex;
  request.Init(DRX_NET_FILE_END);
  // The server gives up its transfer on End whether or not it succeeds, so a failure here needs no
  // abort.
  if (!FileCall(&request, &reply, error)) return watch.End(0);
  reply.GetData()->GetField("Sha256", &hex);
  // The server's hash is compared with the one computed over the received bytes; on a mismatch the
  // writer's destructor removes the temporary.
  return watch.End(writer.Commit(size, hex, error));
}

int DRX_NetTransport::UploadFile(const char* localPath, const char* serverPath, u32 /*flags*/, u32* error,
                                 DRX_ProgressObj* progress) {
  u32 ignored = DRX_ERR_NONE;
  if (error == nullptr) error = &ignored;
  TransferProgress watch(progress);
  last_error_text_.clear();
  if (u32 code = RefusedTransfer(server_, IsConnected(), localPath, serverPath)) return watch.End(Fail(error, code));
  DRX_NetFileReader reader;
  // A link is followed here, unlike on the server, where a link as the last component is refused.
  if (!reader.Open(AT_FDCWD, localPath, false, error)) return watch.End(0);
  DRX_NetMessage request, reply;
  request.Init(DRX_NET_FILE_PUT);
  request.GetData()->AddField("Path", serverPath);
  request.GetData()->AddField("Size", reader.GetSize());
  u32 chunk = 0;
  if (!FileCall(&request, &reply, error)) return watch.End(0);
  // A chunk of 0 would make each Read return nothing, and the loop would never end.
  if (!reply.GetData()->GetField("ChunkSize", &chunk) || chunk == 0) {
    return watch.End(FileAbort(DRX_ERR_XFER_ORDER, error));
  }
  chunk = std::min(chunk, DRX_NET_FILE_CHUNK);
  std::string data;
  while (reader.GetDone() < reader.GetSize()) {
    if (watch.Canceled()) return watch.End(FileAbort(DRX_ERR_STOPPED, error));
    // Taken before Read, which moves GetDone past the piece.
    u64 offset = reader.GetDone();
    if (!reader.Read(chunk, &data, error)) return watch.End(FileAbort(*error, error));
    request.Init(DRX_NET_FILE_WRITE);
    request.GetData()->AddField("Offset", offset);
    request.GetData()->AddField("Data", data);
    if (!FileCall(&request, &reply, error)) return watch.End(FileAbort(*error, error));
    watch.Step(reader.GetDone(), reader.GetSize());
  }
  std::string hex;
  // Comes before End: if the local file changed while it was sent, the abort makes the server
  // discard its copy and the real name there stays as it was.
  if (!reader.Finish(&hex, error)) return watch.End(FileAbort(*error, error));
  request.Init(DRX_NET_FILE_END);
  request.GetData()->AddField("Sha256", hex);
  // The answer to End decides the result, since only then does the server compare size and hash,
  // run its upload check and rename the file.
  return watch.End(FileCall(&request, &reply, error));
}
