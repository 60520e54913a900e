// DRX_StringList: owned line copies, formatted lines, atomic save to a file, export.

#include "libbase/drx_stringlist.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "libbase/drx_io.h"
#include "libbase/drx_report.h"

namespace {

// Creates a new, empty temporary file beside `fileName`; -1 when none can be made.
int CreateTempBeside(const std::string& fileName, std::string* tempName) {
  // Shared by all saves of the process and atomic, so two threads saving the same file draw
  // different numbers; the process id in the name keeps two processes apart.
  static std::atomic<u32> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *tempName = DRX_Format("%s.tmp.%ld.%" PRIu32, fileName.c_str(), static_cast<long>(::getpid()), counter++);
    // O_EXCL refuses a name that already exists, so a leftover or another writer's file is never
    // overwritten; only that refusal (EEXIST) moves on to the next number.
    const int fd = ::open(tempName->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

DRX_StringList::DRX_StringList() = default;

// The base destructor no longer reaches DestroyItemData, so the lines are freed here.
DRX_StringList::~DRX_StringList() { ClearAll(); }

void DRX_StringList::DestroyItemData(char*& line) {
  if (line == nullptr) return;
  // Takes back exactly what AddCopy added, the text and one more byte, so a stored line must keep
  // its length while it is in the list.
  data_length_ -= static_cast<u32>(std::strlen(line) + 1);
  delete[] line;
  line = nullptr;
}

int DRX_StringList::AddCopy(const char* text, size_t length) {
  // Keeps the u32 total from wrapping once length + 1 is added: in an empty list 4294967294 bytes
  // still pass and bring the total to 4294967295, one byte more is refused.
  if (length >= std::numeric_limits<u32>::max() - data_length_) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_StringList::AddString: text too long - %zu bytes", length);
    return 0;
  }
  char* copy = new (std::nothrow) char[length + 1];
  if (copy == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot alloc %zu bytes of memory", length + 1);
    return 0;
  }
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  // Named through the base because this class deletes its own AddItemToTail. Until it succeeds the
  // copy belongs to this method, and the total is not raised.
  if (!DRX_List<char*>::AddItemToTail(copy)) {
    delete[] copy;
    return 0;
  }
  data_length_ += static_cast<u32>(length + 1);
  return 1;
}

int DRX_StringList::AddString(const char* line) {
  if (line == nullptr) return 0;
  return AddCopy(line, std::strlen(line));
}

int DRX_StringList::AddStringEx(const char* format, ...) {
  if (format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  const std::string line = DRX_FormatV(format, args);
  va_end(args);
  // Measured up to the first NUL, not by line.size(): a "%c" given 0 puts one inside the text, and
  // DestroyItemData could not count past it.
  return AddCopy(line.c_str(), std::strlen(line.c_str()));
}

int DRX_StringList::ClearAll() {
  Clear();
  data_length_ = 0;
  return 1;
}

int DRX_StringList::Export(DRX_StringList* target) {
  if (target == nullptr) return 0;
  const u32 before = target->Count();
  const u32 lines = Count();  // fixed first: `target` may be this list
  DRX_ListItem<char*>* item = GetHead();
  for (u32 i = 0; i < lines; ++i, item = item->GetNext()) {
    const char* line = item->GetData();
    // Copies go only to the tail, so deleting from the tail down to the old count undoes a partial
    // export.
    if (!target->AddCopy(line, std::strlen(line))) {
      while (target->Count() > before) target->DeleteTailItem();
      return 0;
    }
  }
  return 1;
}

int DRX_StringList::Save(const char* fileName) {
  if (fileName == nullptr || *fileName == '\0') {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_StringList::Save: no file name");
    return 0;
  }
  std::string tempName;
  const int fd = CreateTempBeside(fileName, &tempName);
  if (fd < 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_StringList::Save: cannot create file - %s (%s)", fileName, std::strerror(errno));
    return 0;
  }

  // Lines are gathered into blocks of about 64 KB per write.
  constexpr size_t kBlock = 64 * 1024;
  std::string block;
  block.reserve(kBlock);
  int error = 0;
  for (DRX_ListItem<char*>* item = GetHead(); item != nullptr && error == 0; item = item->GetNext()) {
    block.append(item->GetData());
    block.push_back('\n');
    // Checked after a whole line is in, so a block may exceed 64 KB by part of a line.
    if (block.size() >= kBlock) {
      if (!DRX_WriteAll(fd, block.data(), block.size())) error = errno;
      block.clear();
    }
  }
  if (error == 0 && !DRX_WriteAll(fd, block.data(), block.size())) error = errno;
  // The data must be on disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Closes after a failure too, but keeps the first error.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(tempName.c_str(), fileName) != 0) error = errno;
  if (error != 0) {
    ::unlink(tempName.c_str());
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_StringList::Save: cannot write file - %s (%s)", fileName, std::strerror(error));
    return 0;
  }
  return 1;
}
