// File transfer over a command-protocol connection: the reserved message names (they begin
// with '#', which no operation name does), the reader and the writer that both ends use, and
// the server's side of one connection. The client's side is DRX_NetTransport::DownloadFile
// and UploadFile (drx_netfile.cpp); docs/protocol.md has the exchange.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_crypto.h"
#include "libbase/drx_types.h"

class DRX_NetMessage;
class DRX_NetServerAgent;
class DRX_RootedTree;

inline constexpr char DRX_NET_FILE_GET[] = "#FileGet";      // Path, ChunkSize -> Size, ChunkSize
inline constexpr char DRX_NET_FILE_READ[] = "#FileRead";    // Offset -> Data
inline constexpr char DRX_NET_FILE_PUT[] = "#FilePut";      // Path, Size -> ChunkSize
inline constexpr char DRX_NET_FILE_WRITE[] = "#FileWrite";  // Offset, Data
inline constexpr char DRX_NET_FILE_END[] = "#FileEnd";      // Sha256 (upload) -> Sha256 (download)
inline constexpr char DRX_NET_FILE_ABORT[] = "#FileAbort";  // drops the open transfer

// The largest piece of file data one message carries.
inline constexpr u32 DRX_NET_FILE_CHUNK = 1024 * 1024;
// The permission bit a login needs for transfers (server configuration).
inline constexpr u32 DRX_NET_FILE_PERMISSION = 32;

// 1 for a name of the transfer's own messages (any name that begins with '#').
int DRX_NetIsFileMessage(const char* name);
// The largest chunk a receiver whose frame bound is `maxBody` takes: one message with the
// chunk stays well below the bound.
u32 DRX_NetFileChunkSize(u32 maxBody);

// Reads one regular file front to back, hashing what it reads. Finish tells whether what was
// read is the file as it stands (the check after the last byte, drx_sourcecheck.h: size,
// modification and change time), so a file rewritten during the transfer is never passed off
// as a copy, whatever its times say.
class DRX_NetFileReader {
 public:
  DRX_NetFileReader();
  ~DRX_NetFileReader();
  DRX_NetFileReader(const DRX_NetFileReader&) = delete;
  DRX_NetFileReader& operator=(const DRX_NetFileReader&) = delete;

  // Opens `name` relative to dirFd (AT_FDCWD for a path). noFollow: a link as the last
  // component is refused (DRX_ERR_PATH_LINK). Anything but a regular file is refused.
  int Open(int dirFd, const char* name, bool noFollow, u32* error);
  u64 GetSize() const { return size_; }
  u64 GetDone() const { return done_; }
  // The next piece, at most `limit` bytes, never past the size seen at Open; a file that
  // ends early gives DRX_ERR_SOURCE_CHANGED.
  int Read(u32 limit, std::string* data, u32* error);
  // After the last piece: the SHA-256 (hex) of the content, or DRX_ERR_SOURCE_CHANGED.
  int Finish(std::string* sha256Hex, u32* error);

 private:
  int fd_ = -1;
  u64 size_ = 0;
  u64 done_ = 0;
  struct stat at_open_ {};  // the file's status at Open
  DRX_SHA256 hash_;
};

// Writes a file under a temporary name in its destination's directory (mode 0600, created
// exclusively) and renames it over the real name only when the size and the SHA-256 the
// sender gives match what arrived, after syncing it. Anything else removes the temporary:
// the real name is never left half written.
class DRX_NetFileWriter {
 public:
  DRX_NetFileWriter();
  ~DRX_NetFileWriter();  // discards an uncommitted temporary
  DRX_NetFileWriter(const DRX_NetFileWriter&) = delete;
  DRX_NetFileWriter& operator=(const DRX_NetFileWriter&) = delete;

  // Starts the file `name` (one component) in the directory dirFd (a descriptor the writer
  // duplicates; AT_FDCWD for the working directory).
  int Create(int dirFd, const std::string& name, u32* error);
  int IsOpen() const { return file_ >= 0 ? 1 : 0; }
  u64 GetWritten() const { return written_; }
  // Appends a piece; `offset` must equal the bytes written so far (DRX_ERR_XFER_ORDER).
  int Write(u64 offset, const std::string& data, u32* error);
  // Checks and publishes the file (DRX_ERR_XFER_CHECK when size or hash differ). `before`
  // (optional) sees the checked file under its temporary name (a path through the open
  // directory) before it takes the real name; its 0 (with *error) keeps it from it.
  int Commit(u64 size, const std::string& sha256Hex, u32* error,
             const std::function<int(const std::string& file, u32* error)>& before = nullptr);
  // Removes the temporary; nothing happens to the real name.
  void Discard();

 private:
  int dir_ = -1;
  int file_ = -1;
  std::string name_;
  std::string temp_;
  u64 written_ = 0;
  std::unique_ptr<DRX_SHA256> hash_;
};

// A server's look at an upload before it takes its name: `path` is the name the client gave;
// `file` names the complete upload (its size and SHA-256 checked) under its temporary name,
// reached through the directory the transfer opened (never by walking `path` again). The
// check may replace the file at `file` (a new file renamed over it). 0 refuses the upload: it
// is removed, the real name stays as it was, and the client gets *error (DRX_ERR_XFER_REFUSED
// when unset) with *reason as the reply's "Reason".
using DRX_NetUploadCheck =
    std::function<int(const std::string& path, const std::string& file, u32* error, std::string* reason)>;

// The server's side of the transfers of one connection, used on that connection's thread
// only. At most one transfer is open; a new one, an abort, any other request or the end of
// the connection drops it (a temporary goes with it). A transfer needs a logged-in agent
// with permission bit 32, and a path that is absolute, plain (no empty, "." or ".."
// component) and strictly inside one of `roots`, reached without following any link.
class DRX_NetFileService {
 public:
  // `check` (optional) sees every upload before it takes its name.
  explicit DRX_NetFileService(const std::vector<std::string>& roots, DRX_NetUploadCheck check = nullptr);
  ~DRX_NetFileService();
  DRX_NetFileService(const DRX_NetFileService&) = delete;
  DRX_NetFileService& operator=(const DRX_NetFileService&) = delete;

  // Answers one transfer message: the reply "OK", or "ERR" with the field Error, and the
  // field Reason when the upload check said why (a refusal is reported at level 4 and closes
  // the open transfer; the connection stays).
  void Handle(DRX_NetServerAgent* agent, u32 maxBody, DRX_NetMessage* request, DRX_NetMessage* reply);
  // Drops the open transfer.
  void Abort();

 private:
  struct Open;
  int Get(DRX_NetMessage* request, DRX_NetMessage* reply, u32 maxBody, u32* error);
  int Put(DRX_NetMessage* request, DRX_NetMessage* reply, u32 maxBody, u32* error);
  int Read(DRX_NetMessage* request, DRX_NetMessage* reply, u32 maxBody, u32* error);
  int Write(DRX_NetMessage* request, DRX_NetMessage* reply, u32 maxBody, u32* error);
  int End(DRX_NetMessage* request, DRX_NetMessage* reply, u32 maxBody, u32* error);
  int Drop(DRX_NetMessage* request, DRX_NetMessage* reply, u32 maxBody, u32* error);
  // The directory (a descriptor owned by *tree) and last component of a request's path.
  int Resolve(DRX_NetMessage* request, DRX_RootedTree* tree, int* dirFd, std::string* leaf, u32* error);

  const std::vector<std::string> roots_;
  const DRX_NetUploadCheck check_;
  std::unique_ptr<Open> open_;
  std::string reason_;  // why the upload check refused the last upload
};
