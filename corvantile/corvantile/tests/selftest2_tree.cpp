// Writes the source tree of the -test2/-test2ex ctest runs: the same bytes, names, modes and
// times on every run. 30 files above 64 KiB (so the test's limit of 25 modified files is
// reached) at several depths, one of them read-only, small and empty files, nested and empty
// directories; about 4 MB in all. Also writes a list file naming the tree between empty lines.
// With "links" the tree also holds a directory link, a file link and a fifo.
//   selftest2_tree <tree directory> <list file> [links]
// The tree directory must not exist yet: nothing that is there already is touched.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fixed pseudo-random byte stream (xorshift64).
class Bytes {
 public:
  explicit Bytes(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  unsigned char Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<unsigned char>(state_ >> 24);
  }

 private:
  uint64_t state_;
};

// 2021-01-01 00:00:00 UTC: every entry gets this time plus its number in seconds.
constexpr time_t kBaseTime = 1609459200;

// The entry itself: a link's own times, never its target's.
bool SetTime(const fs::path& path, int number) {
  const timespec times[2] = {{kBaseTime + number, 0}, {kBaseTime + number, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// A directory link (relative, into the tree), a file link and a fifo in "links".
bool WriteLinks(const fs::path& root, int* number) {
  const fs::path dir = root / "links";
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::create_directory_symlink("../alpha/one", dir / "to_one", ec);
  if (ec) return false;
  fs::create_symlink("../gamma/a_readonly.bin", dir / "to_file", ec);
  if (ec || mkfifo((dir / "pipe").c_str(), 0644) != 0) return false;
  bool ok = true;
  for (const char* name : {"to_one", "to_file", "pipe"}) ok = ok && SetTime(dir / name, (*number)++);
  return ok;
}

bool WriteFile(const fs::path& path, size_t size, int number) {
  Bytes bytes(static_cast<uint64_t>(number) + 7);
  std::vector<char> data(size);
  for (char& c : data) c = static_cast<char>(bytes.Next());
  // The self test overwrites bytes 4-7 with the inverted bytes 0-3: make sure that is a
  // change.
  if (size >= 8) {
    bool same = true;
    for (int i = 0; i < 4; ++i) same = same && static_cast<unsigned char>(data[4 + i]) == static_cast<unsigned char>(~data[i]);
    if (same) data[4] = static_cast<char>(data[4] ^ 1);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  return out.good() && SetTime(path, number);
}

}  // namespace

int main(int argc, char** argv) {
  const bool links = argc == 4 && std::string(argv[3]) == "links";
  if (argc != 3 && !links) {
    std::fprintf(stderr, "usage: selftest2_tree <tree directory> <list file> [links]\n");
    return 2;
  }
  const fs::path root = fs::absolute(argv[1]);
  std::error_code ec;
  if (fs::exists(root, ec) || !fs::create_directories(root, ec)) {
    std::fprintf(stderr, "selftest2_tree: %s exists or cannot be created\n", root.c_str());
    return 1;
  }
  const std::vector<fs::path> dirs = {
      root,           root / "alpha",          root / "alpha/one", root / "alpha/one/deep",
      root / "beta",  root / "beta/two words", root / "gamma",     root / "empty"};
  for (const fs::path& dir : dirs) fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "selftest2_tree: cannot create the directories\n");
    return 1;
  }

  int number = 0;
  bool ok = true;
  // Large files: 64 KiB + 1 byte up to about 183 KiB, spread over the directories
  // (the empty one excepted).
  for (int i = 0; i < 30; ++i, ++number) {
    const fs::path& dir = dirs[static_cast<size_t>(i) % (dirs.size() - 1)];
    ok = ok && WriteFile(dir / ("large_" + std::to_string(i) + ".bin"), 65537 + static_cast<size_t>(i) * 4099, number);
  }
  // Small files, some of exactly 64 KiB (not larger: never modified), and an empty one.
  for (int i = 0; i < 60; ++i, ++number) {
    const fs::path& dir = dirs[static_cast<size_t>(i * 5) % (dirs.size() - 1)];
    const size_t size = i % 20 == 0 ? 65536 : static_cast<size_t>(i) * 97;
    ok = ok && WriteFile(dir / ("small_" + std::to_string(i) + ".txt"), size, number);
  }
  // A read-only large file: modified in the destination, it must stay read-only.
  const fs::path readOnly = root / "gamma/a_readonly.bin";
  ok = ok && WriteFile(readOnly, 100000, number) && chmod(readOnly.c_str(), 0444) == 0 && SetTime(readOnly, number);
  ++number;
  if (links) ok = ok && WriteLinks(root, &number);
  // Directory times last, deepest first, so writing their contents does not move them.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it, ++number) ok = ok && SetTime(*it, number);

  std::ofstream list(argv[2], std::ios::trunc);
  list << "\n" << root.string() << "\n\n";
  list.close();
  if (!ok || !list.good()) {
    std::fprintf(stderr, "selftest2_tree: cannot write the tree\n");
    return 1;
  }
  return 0;
}
