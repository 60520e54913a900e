// Bloom filters and Bloom state sets with their state files: exact 128-bit hash sets
// behind each filter, an append-only file with a SHA-256 end record, bounded loading.
// The pair-state logic (which sets, which files, commit and discard) lives in the engine.

#include "libbase/drx_bloom.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_io.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_time.h"

namespace {

constexpr char kMagic[4] = {'C', 'V', 'B', 'S'};
// LoadStateFile refuses a file with any other version, so a change to the layout needs a new
// number here.
constexpr u32 kFormatVersion = 1;
// Each record after the header opens with one byte that is either a set number or this tag.
// DRX_BLOOM_MAX_SETS must therefore stay at 255 or below, or a set number could be read as the
// end.
constexpr u8 kEndTag = 0xFF;
// The low and high halves at 8 bytes each. With the leading set number an item record takes 17
// bytes.
constexpr size_t kHashBytes = 16;
constexpr size_t kIoChunk = 64 * 1024;

void SetError(u32* error, u32 code) {
  if (error) *error = code;
}

// A zero code becomes EIO, so a failure that left no system error, such as a failed hash update,
// is still reported as an error.
u32 OsError(int osError) { return DRX_TranslateOsError(osError != 0 ? osError : EIO); }

// Clamps instead of wrapping: a length of 5 GiB is reported as 0xFFFFFFFF, where a plain cast
// would give 1 GiB.
u32 Saturate(u64 value) { return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(value); }

// Advances the state by a fixed odd constant and mixes a copy of it. The same seed always yields
// the same sequence, which lets Init rebuild its table from a stored seed.
u64 SplitMix64(u64* state) {
  u64 z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The per-set item limit: DRX_BLOOM_OVERFILL times the capacity, at most DRX_BLOOM_MAX_ITEMS.
u32 ItemLimit(u32 capacity) {
  // Multiplied in 64 bits, so the product cannot wrap before it is compared with the maximum.
  u64 limit = u64{capacity} * DRX_BLOOM_OVERFILL;
  return limit > DRX_BLOOM_MAX_ITEMS ? DRX_BLOOM_MAX_ITEMS : static_cast<u32>(limit);
}

int ValidSetParameters(u32 set, u32 capacity, u32 rate) {
  return set < DRX_BLOOM_MAX_SETS && capacity > 0 && capacity <= DRX_BLOOM_MAX_CAPACITY &&
         rate >= DRX_BLOOM_MIN_RATE && rate <= DRX_BLOOM_MAX_RATE;
}

// An exact set of 128-bit hashes: open addressing with linear probing, at most 3/4 full.
// The all-zero hash is kept beside the table (zero marks a free slot).
class ExactSet {
 public:
  // kFull and kNoMemory both leave the set as it was.
  enum class Result { kAdded, kPresent, kFull, kNoMemory };

  // Looks for the hash before it tests the limit, so a repeat is still reported as present when
  // the set is full.
  Result Insert(const tagDRX_BLOOM_HASH& hash, u32 limit) {
    if (IsZero(hash)) {
      if (has_zero_) return Result::kPresent;
      if (count_ >= limit) return Result::kFull;
      has_zero_ = true;
      ++count_;
      return Result::kAdded;
    }
    if (!slots_.empty() && Find(hash) != nullptr) return Result::kPresent;
    if (count_ >= limit) return Result::kFull;
    // Keeps the table at most 3/4 full after this insertion. With 64 slots the 48th item gives 192
    // > 192, which is false, and the 49th gives 196 > 192 and doubles the table. An empty table
    // gives 4 > 0, so the first item allocates it.
    if ((u64{count_} + 1) * 4 > u64{slots_.size()} * 3 && !Grow()) return Result::kNoMemory;
    Place(hash);
    ++count_;
    return Result::kAdded;
  }

  bool Contains(const tagDRX_BLOOM_HASH& hash) const {
    if (IsZero(hash)) return has_zero_;
    // Find must not run on an empty table: its mask would come from size 0 and there would be no
    // slot to read.
    return !slots_.empty() && Find(hash) != nullptr;
  }

  u32 Count() const { return count_; }

  template <typename F>
  void ForEach(F each) const {
    // The zero hash has no slot, so it is passed on separately. The others follow in slot order,
    // not in the order they were added.
    if (has_zero_) each(tagDRX_BLOOM_HASH{});
    for (const tagDRX_BLOOM_HASH& slot : slots_) {
      if (!IsZero(slot)) each(slot);
    }
  }

 private:
  static bool IsZero(const tagDRX_BLOOM_HASH& h) { return h.low == 0 && h.high == 0; }

  // Ends at the hash or at the first free slot. It relies on the fill limit kept by Insert, since
  // a completely full table without the hash would make it loop forever.
  const tagDRX_BLOOM_HASH* Find(const tagDRX_BLOOM_HASH& hash) const {
    // Works as a modulo because the size is a power of two: with 64 slots a low half of 130 starts
    // at slot 2, and a probe past slot 63 goes on at 0.
    size_t mask = slots_.size() - 1;
    for (size_t i = hash.low & mask;; i = (i + 1) & mask) {
      if (IsZero(slots_[i])) return nullptr;
      if (slots_[i] == hash) return &slots_[i];
    }
  }

  // The caller must have made sure that the hash is new and not zero and that a slot is free.
  void Place(const tagDRX_BLOOM_HASH& hash) {
    size_t mask = slots_.size() - 1;
    size_t i = hash.low & mask;
    while (!IsZero(slots_[i])) i = (i + 1) & mask;
    slots_[i] = hash;
  }

  // Doubles the table and places every hash again, because its slot depends on the mask. The old
  // table is kept until the new one is allocated, and put back if that fails.
  bool Grow() {
    // Starts at a power of two and only ever doubles, which the masks in Find and Place depend on.
    size_t size = slots_.empty() ? 64 : slots_.size() * 2;
    std::vector<tagDRX_BLOOM_HASH> old;
    try {
      old.swap(slots_);
      slots_.assign(size, tagDRX_BLOOM_HASH{});
    } catch (const std::bad_alloc&) {
      slots_.swap(old);
      return false;
    }
    for (const tagDRX_BLOOM_HASH& slot : old) {
      if (!IsZero(slot)) Place(slot);
    }
    return true;
  }

  std::vector<tagDRX_BLOOM_HASH> slots_;
  // Includes the zero hash, which takes no slot, so the fill test in Insert may grow the table one
  // item early but never late.
  u32 count_ = 0;
  bool has_zero_ = false;
};

void EncodeHash(const tagDRX_BLOOM_HASH& hash, std::string* out) {
  DRX_PutLE64(out, hash.low);
  DRX_PutLE64(out, hash.high);
}

// Mirrors EncodeHash. DRX_CalcBloomHash also uses it to take the first 16 of the 32 digest bytes
// as the hash.
tagDRX_BLOOM_HASH DecodeHash(const u8* p) { return tagDRX_BLOOM_HASH{DRX_GetLE64(p), DRX_GetLE64(p + 8)}; }

}  // namespace

tagDRX_BLOOM_HASH DRX_CalcBloomHash(const void* text, size_t length) {
  // Gives the hash function a valid address when text is null; the length is then 0, so a null
  // text hashes like an empty one.
  static const u8 kEmpty = 0;
  u8 digest[DRX_SHA256_SIZE] = {};
  if (!DRX_CalcSHA256(text != nullptr ? text : &kEmpty, text != nullptr ? length : 0, digest)) {
    // Only when OpenSSL itself fails; every text then maps to the same hash, which keeps
    // answers right (the exact sets hold one entry) but makes them useless. Reported.
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CalcBloomHash: SHA-256 failed");
  }
  return DecodeHash(digest);
}

// ---------------------------------------------------------------- DRX_BloomFilter

int DRX_BloomFilter::Init(u32 capacity, u32 rate, u32 seed) {
  // Cleared first, so that after a failed Init the filter ignores AddHash and answers 0 to each
  // test.
  valid_ = 0;
  bits_.clear();
  bit_count_ = function_count_ = item_count_ = table_size_ = 0;
  if (capacity == 0 || capacity > DRX_BLOOM_MAX_CAPACITY || rate < DRX_BLOOM_MIN_RATE || rate > DRX_BLOOM_MAX_RATE) {
    return 0;
  }
  // m = n ln(rate) / ln(2)^2 bits, rounded up to whole 64-bit words; k = m/n ln(2) probes.
  const double ln2 = std::log(2.0);
  // For capacity 1000 and rate 100 this gives 9586 bits, rounded up to 150 words or 9600 bits, and
  // 9.6 * 0.693 = 6.65 then rounds to 7 probes, unless the minimum size or the probe limits step
  // in.
  double bits = std::ceil(double(capacity) * std::log(double(rate)) / (ln2 * ln2));
  u64 words = (static_cast<u64>(bits) + 63) / 64;
  // Raised before the probes are computed, so that their number fits the real size and not the one
  // asked for.
  if (words * 64 < DRX_BLOOM_MIN_BITS) words = DRX_BLOOM_MIN_BITS / 64;
  double probes = std::round(double(words * 64) / double(capacity) * ln2);
  function_count_ = probes < 1 ? 1 : probes > DRX_BLOOM_MAX_FUNCTIONS ? DRX_BLOOM_MAX_FUNCTIONS : u32(probes);
  try {
    bits_.assign(static_cast<size_t>(words), 0);
  } catch (const std::bad_alloc&) {
    function_count_ = 0;
    return 0;
  }
  bit_count_ = static_cast<u32>(words * 64);
  seed_ = seed;
  // The table and the four constants are drawn from one stream, table first, so their order
  // decides their values. Only CalcBitIndex reads them; AddHash and TestHash do not.
  u64 state = seed;
  table_size_ = DRX_BLOOM_TABLE_SIZE;
  for (i32& entry : table_) entry = static_cast<i32>(static_cast<u32>(SplitMix64(&state) >> 32));
  c0_ = static_cast<i32>(static_cast<u32>(SplitMix64(&state) >> 32));
  c1_ = static_cast<i32>(static_cast<u32>(SplitMix64(&state) >> 32));
  c2_ = static_cast<i32>(static_cast<u32>(SplitMix64(&state) >> 32));
  c3_ = static_cast<i32>(static_cast<u32>(SplitMix64(&state) >> 32));
  valid_ = 1;
  return 1;
}

// Sets one bit per probe at low, low + step, low + 2 * step and so on, each modulo the bit count.
// A position of 70 lands in word 1, bit 6.
void DRX_BloomFilter::AddHash(const tagDRX_BLOOM_HASH& hash) {
  if (!valid_) return;
  // Made odd so that it is never zero; with a high half of 0 the probes would otherwise all hit
  // the same bit.
  const u64 step = hash.high | 1;
  u64 position = hash.low;
  for (u32 j = 0; j < function_count_; ++j, position += step) {
    u64 bit = position % bit_count_;
    bits_[bit >> 6] |= u64{1} << (bit & 63);
  }
  // Counts calls, not distinct hashes. AddItem and LoadStateFile pass a hash on only when the
  // exact set reports it as new.
  ++item_count_;
}

// Must walk the same probes as AddHash. A clear bit proves that the hash was never added, while 1
// only means that it may have been.
int DRX_BloomFilter::TestHash(const tagDRX_BLOOM_HASH& hash) const {
  if (!valid_) return 0;
  const u64 step = hash.high | 1;
  u64 position = hash.low;
  for (u32 j = 0; j < function_count_; ++j, position += step) {
    u64 bit = position % bit_count_;
    if ((bits_[bit >> 6] & (u64{1} << (bit & 63))) == 0) return 0;
  }
  return 1;
}

// Size, seed and table stay, so the filter can be used again without Init.
void DRX_BloomFilter::Clear() {
  std::fill(bits_.begin(), bits_.end(), 0);
  item_count_ = 0;
}

// An estimate in percent from the item count, not a count of set bits: 1000 items with 7 probes in
// 9600 bits give 72.9. It can pass 100 when the filter is overfilled.
double DRX_BloomFilter::GetFillRate() const {
  if (bit_count_ == 0) return 0.0;
  return double(item_count_) * double(function_count_) / double(bit_count_) * 100.0;
}

// Returns the raw 32-bit value of one of the numbered functions, without reducing it to the
// filter's size. All arithmetic is unsigned and wraps on overflow.
u32 DRX_BloomFilter::CalcBitIndex(u32 function, const char* text, u32 length) const {
  if (function >= DRX_BLOOM_MAX_FUNCTIONS) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_BloomFilter::CalcBitIndex: invalid hash function - %" PRIu32, function);
    return 0;
  }
  if (text == nullptr && length > 0) return 0;
  // s[i]: the byte as a signed 8-bit value, read as unsigned 32-bit.
  auto s = [text](u32 i) { return static_cast<u32>(static_cast<i32>(static_cast<signed char>(text[i]))); };
  // An index past the table yields 0, which also covers a filter without a table.
  auto tableAt = [this](u32 k) { return k < table_size_ ? static_cast<u32>(table_[k]) : 0u; };
  // Tests the size first, because the modulo would otherwise divide by zero before Init has
  // succeeded.
  auto t = [this, &tableAt](u32 value) { return table_size_ == 0 ? 0u : tableAt(value % table_size_); };
  auto sum = [&](auto term) {
    u32 h = 0;
    for (u32 i = 0; i < length; ++i) h += term(i);
    return h;
  };
  // Starts from the first byte and not from 1, so an empty text gives 0.
  auto product = [&]() {
    if (length == 0) return 0u;
    u32 h = s(0);
    for (u32 i = 1; i < length; ++i) h *= s(i);
    return h;
  };
  auto fold = [&](u32 h, auto step) {
    for (u32 i = 0; i < length; ++i) h = step(h, i);
    return h;
  };
  const u32 c0 = static_cast<u32>(c0_), c1 = static_cast<u32>(c1_), c2 = static_cast<u32>(c2_),
            c3 = static_cast<u32>(c3_);
  switch (function) {
    case 0: return length;
    case 1: return sum(s);
    case 2: return product();
    case 3: return sum(s) + length;
    case 4: return product() + length;
    case 5: return sum(s) - length;
    case 6: return product() - length;
    // The averages of 7 and 8 divide by the length, so an empty text is answered before that.
    case 7: return length == 0 ? 0 : sum(s) / length;
    case 8: return length == 0 ? 0 : product() / length;
    case 9: return sum([&](u32 i) { return s(i) + i; });
    case 10: return sum([&](u32 i) { return s(i) * i; });
    case 11: return sum([&](u32 i) { return s(i) - i; });
    // Like function 2, except that each byte after the first is reduced by its index.
    case 12: {
      if (length == 0) return 0;
      u32 h = s(0);
      for (u32 i = 1; i < length; ++i) h *= s(i) - i;
      return h;
    }
    case 13: return sum([&](u32 i) { return u32{text[i] == '/' || text[i] == '\\'}; });
    case 14: return sum([&](u32 i) {
      // The range runs from 'A' to 'z' and so takes in the characters between the two alphabets,
      // such as '_'. Bytes above 0x7F are negative here and fall to function 15. For one text 14
      // and 15 add up to its length.
      i32 v = static_cast<signed char>(text[i]);
      return u32{v >= 'A' && v <= 'z'};
    });
    case 15: return sum([&](u32 i) {
      i32 v = static_cast<signed char>(text[i]);
      return u32{v < 'A' || v > 'z'};
    });
    case 16: {
      // The addend starts at 0 and grows by c2 per byte, so the same byte contributes differently
      // at each position.
      u32 h = 29, a = 0;
      for (u32 i = 0; i < length; ++i) {
        h = c3 + c1 * s(i) + c0 * h + a;
        a += c2;
      }
      return h;
    }
    case 17: return 23 + sum([&](u32 i) { return t(s(i)); });
    case 18: return fold(29, [&](u32 h, u32 i) { return h * t(s(i)); });
    case 19: return fold(29, [&](u32 h, u32 i) { return h * (t(s(i)) + s(i) + i); });
    case 20: return fold(580, [&](u32 h, u32 i) { return h + 20 + s(i) * i + tableAt(20); });
    // The added 21 keeps the first factor from being zero: at i = 0 the product term vanishes and
    // the factor is exactly 21.
    case 21: return fold(651, [&](u32 h, u32 i) { return h * (s(i) * tableAt(21) * i + 21); });
    case 22: return 2222 + sum([&](u32 i) { return ((s(i) * i + tableAt(22)) * 22) ^ (22 * i); });
    case 23: return fold(2369, [&](u32 h, u32 i) { return h * ((s(i) * tableAt(23) * i * 23) ^ (23 * i)); });
    default: return 0;
  }
}

// ---------------------------------------------------------------- DRX_BloomState

struct DRX_BloomState::SetData {
  // Each hash goes into both structures. The filter gives a quick no, and the exact set decides
  // everything else, counts included.
  DRX_BloomFilter filter;
  ExactSet exact;
  u32 capacity = 0;
  u32 rate = 0;
  u32 limit = 0;
};

// The open state file: a buffer in front of the descriptor and the running SHA-256 of every
// byte written.
struct DRX_BloomState::Writer {
  int fd = -1;
  std::string buffer;
  DRX_SHA256 hash;
  u64 length = 0;  // bytes written and buffered
  u64 items = 0;   // item records
  // Stays set once it is set; Flush then drops what it is given, and CloseStateFile reports the
  // failure.
  bool failed = false;
  // Remains 0 when hashing failed and not a system call, and OsError turns that into EIO.
  int saved_errno = 0;

  // Closes without flushing, so destroying a writer gives up whatever is still buffered.
  ~Writer() {
    if (fd >= 0) ::close(fd);
  }

  // Hashes the bytes before they are written, in the order they will have in the file. The digest
  // itself must not go through here, because it covers only what precedes it.
  void Append(const std::string& bytes) {
    if (!hash.Update(bytes.data(), bytes.size())) failed = true;
    buffer += bytes;
    length += bytes.size();
    if (buffer.size() >= kIoChunk) Flush();
  }

  void Flush() {
    // After a failure the buffer is still emptied, so later items do not pile up in memory.
    if (failed || buffer.empty()) {
      buffer.clear();
      return;
    }
    if (!DRX_WriteAll(fd, buffer.data(), buffer.size())) {
      failed = true;
      saved_errno = errno;
    }
    buffer.clear();
  }
};

DRX_BloomState::DRX_BloomState() = default;

DRX_BloomState::~DRX_BloomState() = default;

// Refused while a state file is open, because its header already lists the sets. Each set number
// can be added once.
int DRX_BloomState::AddSet(u32 set, u32 capacity, u32 rate) {
  if (writer_) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_BloomState::AddSet: state file is open - set %" PRIu32, set);
    return 0;
  }
  if (!ValidSetParameters(set, capacity, rate) || sets_[set]) {
    DRX_Report()(DRX_LEVEL_ERROR,
                 "DRX_BloomState::AddSet: invalid set %" PRIu32 " (capacity %" PRIu32 ", rate %" PRIu32 ")", set,
                 capacity, rate);
    return 0;
  }
  std::unique_ptr<SetData> data(new (std::nothrow) SetData);
  // The set number serves as the seed, so the sets of one state get different tables.
  if (!data || !data->filter.Init(capacity, rate, set)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_BloomState::AddSet: Cannot create filter for set %" PRIu32, set);
    return 0;
  }
  data->filter.SetFilterId(set);
  data->capacity = capacity;
  data->rate = rate;
  data->limit = ItemLimit(capacity);
  sets_[set] = std::move(data);
  UpdateCounts();
  return 1;
}

// Reports only the first cause, then stays quiet. The mark lasts until a successful load, and
// CloseStateFile fails while it is set.
void DRX_BloomState::MarkIncomplete(const char* why) {
  if (complete_) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_BloomState::AddItem: state is incomplete, %s - %s", why,
                 file_name_.empty() ? "(no file)" : file_name_.c_str());
  }
  complete_ = 0;
}

int DRX_BloomState::AddItem(u32 set, const char* text) {
  if (text == nullptr) return 0;
  return AddItem(set, DRX_CalcBloomHash(text, std::strlen(text)));
}

// The exact set decides first, and only a new hash reaches the filter, the total and the file.
// Returns 1 for a repeat as well, since the item is then in the set.
int DRX_BloomState::AddItem(u32 set, const tagDRX_BLOOM_HASH& hash) {
  if (set >= DRX_BLOOM_MAX_SETS || !sets_[set]) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_BloomState::AddItem: invalid set - %" PRIu32, set);
    return 0;
  }
  SetData& data = *sets_[set];
  switch (data.exact.Insert(hash, data.limit)) {
    case ExactSet::Result::kPresent:
      return 1;
    case ExactSet::Result::kFull:
      MarkIncomplete("a set is full");
      return 0;
    case ExactSet::Result::kNoMemory:
      MarkIncomplete("out of memory");
      return 0;
    case ExactSet::Result::kAdded:
      break;
  }
  data.filter.AddHash(hash);
  ++total_items_;
  // The item stays in memory when this fails, but the file lacks it, so the state is marked
  // incomplete.
  if (writer_ && !AppendItem(set, hash)) {
    MarkIncomplete("cannot write the state file");
    return 0;
  }
  return 1;
}

// Writes the set number as one byte and the hash as 16.
int DRX_BloomState::AppendItem(u32 set, const tagDRX_BLOOM_HASH& hash) {
  std::string record;
  record.push_back(static_cast<char>(set));
  EncodeHash(hash, &record);
  writer_->Append(record);
  ++writer_->items;
  compressed_length_ = Saturate(writer_->length);
  // The writer buffers, so a failed write may show up only at a later item than the one it
  // concerns.
  return !writer_->failed;
}

int DRX_BloomState::IsItemExists(u32 set, const char* text) const {
  if (text == nullptr || set >= DRX_BLOOM_MAX_SETS || !sets_[set]) return 0;
  return IsItemExists(set, DRX_CalcBloomHash(text, std::strlen(text)));
}

int DRX_BloomState::IsItemExists(u32 set, const tagDRX_BLOOM_HASH& hash) const {
  if (set >= DRX_BLOOM_MAX_SETS || !sets_[set]) return 0;
  const SetData& data = *sets_[set];
  // The filter screens; only the exact hashes decide.
  return data.filter.TestHash(hash) && data.exact.Contains(hash) ? 1 : 0;
}

// Refused once the file is open, because the owner's block sits in the header that was already
// written.
int DRX_BloomState::SetOwnerData(const std::string& data) {
  if (writer_ || data.size() > DRX_BLOOM_MAX_OWNER_DATA) return 0;
  owner_data_ = data;
  return 1;
}

// Recounts from the exact sets, which is needed after sets were added or replaced as a whole;
// AddItem keeps the total up to date in between.
void DRX_BloomState::UpdateCounts() {
  data_blocks_ = 0;
  u64 items = 0;
  for (const auto& set : sets_) {
    if (!set) continue;
    ++data_blocks_;
    items += set->exact.Count();
  }
  total_items_ = Saturate(items);
}

int DRX_BloomState::IsFileOpen() const { return writer_ != nullptr; }

u32 DRX_BloomState::GetItemCount(u32 set) const {
  return set < DRX_BLOOM_MAX_SETS && sets_[set] ? sets_[set]->exact.Count() : 0;
}

u32 DRX_BloomState::GetCapacity(u32 set) const {
  return set < DRX_BLOOM_MAX_SETS && sets_[set] ? sets_[set]->capacity : 0;
}

u32 DRX_BloomState::GetRate(u32 set) const { return set < DRX_BLOOM_MAX_SETS && sets_[set] ? sets_[set]->rate : 0; }

const DRX_BloomFilter* DRX_BloomState::GetFilter(u32 set) const {
  return set < DRX_BLOOM_MAX_SETS && sets_[set] ? &sets_[set]->filter : nullptr;
}

// Needs at least one set and no open file. Writes the header, then the items already in memory,
// and leaves the writer open so that AddItem can append to the file.
int DRX_BloomState::CreateStateFile(const char* fileName, u32* error) {
  if (fileName == nullptr || *fileName == '\0' || writer_ || data_blocks_ == 0) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  std::unique_ptr<Writer> writer(new (std::nothrow) Writer);
  if (!writer) {
    SetError(error, DRX_ERR_NO_OBJECT);
    return 0;
  }
  // O_EXCL makes an existing file an error, so nothing is ever overwritten here, and the mode lets
  // only the owner read it.
  writer->fd = ::open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (writer->fd < 0) {
    SetError(error, OsError(errno));
    return 0;
  }
  std::string header(kMagic, sizeof kMagic);
  DRX_PutLE32(&header, kFormatVersion);
  DRX_PutLE32(&header, 0);  // flags, reserved
  DRX_PutLE32(&header, static_cast<u32>(owner_data_.size()));
  header += owner_data_;
  DRX_PutLE32(&header, data_blocks_);
  for (u32 set = 0; set < DRX_BLOOM_MAX_SETS; ++set) {
    if (!sets_[set]) continue;
    DRX_PutLE32(&header, set);
    DRX_PutLE32(&header, sets_[set]->capacity);
    DRX_PutLE32(&header, sets_[set]->rate);
    // Stored so that LoadStateFile can initialise the filter with the same seed.
    DRX_PutLE32(&header, sets_[set]->filter.GetSeed());
  }
  writer->Append(header);
  // Has to happen before the items are written, because AppendItem goes through writer_.
  writer_ = std::move(writer);
  file_name_ = fileName;
  compressed_length_ = Saturate(writer_->length);
  // Items added before the file existed belong in it too.
  for (u32 set = 0; set < DRX_BLOOM_MAX_SETS; ++set) {
    if (!sets_[set]) continue;
    sets_[set]->exact.ForEach([&](const tagDRX_BLOOM_HASH& hash) { AppendItem(set, hash); });
  }
  // Forces the first write now, so that a full disk or similar is reported by this call and not by
  // a later AddItem.
  writer_->Flush();
  if (writer_->failed) {
    // Read before DiscardStateFile, which destroys the writer that holds it.
    u32 code = OsError(writer_->saved_errno);
    DiscardStateFile();
    SetError(error, code);
    return 0;
  }
  return 1;
}

// Ends the file with the tag, the item count and the digest of everything before the digest. The
// writer is taken out first, so the file counts as closed even when this fails; the file itself is
// left in place. Without an open file it returns 1.
int DRX_BloomState::CloseStateFile(u32* error) {
  if (!writer_) return 1;
  std::unique_ptr<Writer> writer = std::move(writer_);
  std::string end(1, static_cast<char>(kEndTag));
  DRX_PutLE64(&end, writer->items);
  writer->Append(end);
  u8 digest[DRX_SHA256_SIZE];
  if (!writer->hash.Final(digest)) writer->failed = true;
  std::string tail(reinterpret_cast<const char*>(digest), sizeof digest);
  // Put into the buffer directly, past Append, since the hash is already final.
  writer->buffer += tail;
  writer->length += tail.size();
  writer->Flush();
  // Success is meant to say that the bytes have reached the disk, so the sync comes before the
  // close.
  if (!writer->failed && ::fsync(writer->fd) != 0) {
    writer->failed = true;
    writer->saved_errno = errno;
  }
  int fd = writer->fd;
  // Cleared so that the writer's destructor does not close the descriptor a second time.
  writer->fd = -1;
  if (::close(fd) != 0 && !writer->failed) {
    writer->failed = true;
    writer->saved_errno = errno;
  }
  compressed_length_ = Saturate(writer->length);
  if (writer->failed) {
    SetError(error, OsError(writer->saved_errno));
    return 0;
  }
  // A file that was written without error still counts as a failure when the state lost an item
  // along the way.
  if (!complete_) {
    SetError(error, DRX_ERR_RECORD_TOO_LARGE);
    return 0;
  }
  return 1;
}

// Closes the file first and then removes it; one that is already gone counts as success. The sets
// in memory stay as they are.
int DRX_BloomState::DiscardStateFile() {
  if (!writer_) return 1;
  writer_.reset();
  int ok = ::unlink(file_name_.c_str()) == 0 || errno == ENOENT;
  return ok;
}

int DRX_BloomState::MoveStateFile(const char* from, const char* to, u32* error) {
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  if (::rename(from, to) != 0) {
    SetError(error, OsError(errno));
    return 0;
  }
  // The rename has already taken effect, so a failed sync is only a warning and the call still
  // succeeds.
  if (DRX_SyncParentDirectory(to) != 0) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_BloomState::MoveStateFile: Cannot sync directory of %s - %s", to,
                 std::strerror(errno));
  }
  return 1;
}

namespace {

// Reads a state file front to back in chunks.
class Reader {
 public:
  // Only borrows the descriptor; the caller closes it.
  explicit Reader(int fd) : fd_(fd) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Copies the next n bytes; false at the end of the file (damage) or on a read error
  // (osError() then nonzero).
  bool Take(void* out, size_t n) {
    u8* dst = static_cast<u8*>(out);
    while (n > 0) {
      if (pos_ == buffer_.size() && !Fill()) return false;
      size_t part = std::min(n, buffer_.size() - pos_);
      std::memcpy(dst, buffer_.data() + pos_, part);
      pos_ += part;
      dst += part;
      n -= part;
    }
    return true;
  }
  // Tries one more read when the buffer is used up. A read error is not taken for the end of the
  // file.
  bool AtEnd() { return pos_ == buffer_.size() && !Fill() && os_error_ == 0; }
  int osError() const { return os_error_; }

 private:
  // Replaces the buffer, so it may run only once every byte has been used. At the end or on an
  // error the buffer is left empty, which makes Take fail.
  bool Fill() {
    buffer_.resize(kIoChunk);
    pos_ = 0;
    for (;;) {
      ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        os_error_ = errno;
        n = 0;
      }
      buffer_.resize(static_cast<size_t>(n));
      return n > 0;
    }
  }

  int fd_;
  std::vector<u8> buffer_;
  size_t pos_ = 0;
  int os_error_ = 0;
};

// Reads n bytes at an offset; false at a short read (*osError 0) or a read error.
bool ReadAt(int fd, u64 offset, void* out, size_t n, int* osError) {
  u8* dst = static_cast<u8*>(out);
  while (n > 0) {
    // Reads at a given offset and leaves the descriptor's own position alone, so LoadStateFile can
    // afterwards read the same descriptor from the start.
    ssize_t got = ::pread(fd, dst, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *osError = got < 0 ? errno : 0;
      return false;
    }
    dst += got;
    offset += static_cast<u64>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

// The first pass over a state file of `size` bytes: 1 when its last 32 bytes are the SHA-256
// of every byte before them. It reads the file as it is and allocates nothing the file
// declares. 0 with *osError set on a read error, with *osError 0 on a mismatch.
int CheckFileDigest(int fd, u64 size, int* osError) {
  *osError = 0;
  // Also keeps the subtraction below from wrapping on a file shorter than a digest.
  if (size < DRX_SHA256_SIZE) return 0;
  const u64 body = size - DRX_SHA256_SIZE;
  DRX_SHA256 hash;
  std::vector<u8> chunk(kIoChunk);
  for (u64 at = 0; at < body;) {
    // A file of 100000 bytes has a body of 99968, read as 65536 and then 34432 bytes.
    const size_t part = static_cast<size_t>(std::min<u64>(chunk.size(), body - at));
    if (!ReadAt(fd, at, chunk.data(), part, osError) || !hash.Update(chunk.data(), part)) return 0;
    at += part;
  }
  u8 expected[DRX_SHA256_SIZE];
  u8 stored[DRX_SHA256_SIZE];
  if (!hash.Final(expected) || !ReadAt(fd, body, stored, sizeof stored, osError)) return 0;
  return CRYPTO_memcmp(expected, stored, sizeof stored) == 0 ? 1 : 0;
}

}  // namespace

// Verifies the file, copies it with the new owner block into a temporary file beside it, and
// renames that over the old one. A reader of the name thus finds either the old file or the
// complete new one. The sets and items are not decoded.
int DRX_BloomState::RewriteOwnerData(const char* fileName, const std::string& expectedOwner, const std::string& owner,
                                     u64 modificationTimeNs, u32* error) {
  if (fileName == nullptr || *fileName == '\0' || owner.size() > DRX_BLOOM_MAX_OWNER_DATA) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  drx_fs::UniqueFd in(::open(fileName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!in.Valid() || ::fstat(in.Get(), &st) != 0) {
    SetError(error, OsError(errno));
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    SetError(error, DRX_ERR_NOT_REGULAR_FILE);
    return 0;
  }
  const u64 size = static_cast<u64>(st.st_size);
  int osError = 0;
  if (!CheckFileDigest(in.Get(), size, &osError)) {
    SetError(error, osError != 0 ? OsError(osError) : DRX_ERR_RECORD_FILE);
    return 0;
  }
  // The header up to the owner's block, and the block: they must be what the caller judged.
  u8 head[16];
  std::string found;
  // Bytes 12 to 15 hold the length of the owner's block. The size test makes sure that the block
  // ends before the digest, which the copy loop below depends on.
  if (!ReadAt(in.Get(), 0, head, sizeof head, &osError) || std::memcmp(head, kMagic, 4) != 0 ||
      DRX_GetLE32(head + 12) != expectedOwner.size() || size < sizeof head + expectedOwner.size() + DRX_SHA256_SIZE) {
    SetError(error, osError != 0 ? OsError(osError) : DRX_ERR_RECORD_FILE);
    return 0;
  }
  found.resize(expectedOwner.size());
  if (!ReadAt(in.Get(), sizeof head, found.data(), found.size(), &osError) || found != expectedOwner) {
    SetError(error, osError != 0 ? OsError(osError) : DRX_ERR_RECORD_FILE);
    return 0;
  }

  const std::string path(fileName);
  const size_t slash = path.rfind('/');
  // "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // Placed in the target's directory, because rename works only within one file system.
  const std::string temp = DRX_JoinPath(directory, DRX_MakeTempName(slash == std::string::npos ? path : path.substr(slash + 1)));
  drx_fs::UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.Valid()) {
    SetError(error, OsError(errno));
    return 0;
  }
  // Removes the temporary file on each early return. It is set up only after the exclusive open
  // succeeded, so it never removes a file that this call did not create.
  struct RemoveTemp {
    const std::string& path;
    bool keep = false;
    ~RemoveTemp() {
      if (!keep) ::unlink(path.c_str());
    }
  } removeTemp{temp};
  DRX_SHA256 hash;
  const auto writeAll = [&](const void* data, size_t length) {
    const u8* bytes = static_cast<const u8*>(data);
    while (length > 0) {
      const ssize_t n = ::write(out.Get(), bytes, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        osError = n < 0 ? errno : EIO;
        return false;
      }
      bytes += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  };
  // Every byte before the check is hashed as it goes out.
  const auto put = [&](const void* data, size_t length) { return hash.Update(data, length) && writeAll(data, length); };
  // Magic, version and flags are taken over unchanged; only the length and the block after them
  // are new.
  std::string header(reinterpret_cast<const char*>(head), 12);
  DRX_PutLE32(&header, static_cast<u32>(owner.size()));
  header += owner;
  bool ok = put(header.data(), header.size());
  // The sets and items as they stand, then the check of the new bytes.
  std::vector<u8> chunk(kIoChunk);
  const u64 body = size - DRX_SHA256_SIZE;
  // Starts behind the old owner block and stops before the old digest. The digest must be computed
  // anew, as the header has changed.
  for (u64 at = sizeof head + expectedOwner.size(); ok && at < body;) {
    const size_t part = static_cast<size_t>(std::min<u64>(chunk.size(), body - at));
    ok = ReadAt(in.Get(), at, chunk.data(), part, &osError) && put(chunk.data(), part);
    at += part;
  }
  u8 digest[DRX_SHA256_SIZE];
  ok = ok && hash.Final(digest) && writeAll(digest, sizeof digest);
  struct timespec times[2] = {};
  // Leaves the access time alone.
  times[0].tv_nsec = UTIME_OMIT;
  // Zero means that the old file's modification time is carried over.
  times[1] = modificationTimeNs != 0 ? DRX_AbsTimeNsToTimespec(modificationTimeNs) : st.st_mtim;
  // Set after the last write, since a write would move the modification time again, and synced
  // before the rename makes the file visible.
  if (ok && (::futimens(out.Get(), times) != 0 || ::fsync(out.Get()) != 0)) {
    osError = errno;
    ok = false;
  }
  if (!ok || ::rename(temp.c_str(), fileName) != 0) {
    SetError(error, OsError(osError != 0 ? osError : errno));
    return 0;
  }
  removeTemp.keep = true;
  if (DRX_SyncParentDirectory(path) != 0) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_BloomState::RewriteOwnerData: Cannot sync directory of %s - %s", fileName,
                 std::strerror(errno));
  }
  SetError(error, DRX_ERR_NONE);
  return 1;
}

// Checks the digest over the whole file, then parses it into local sets and takes them over only
// at the end. A failure at any point leaves this object as it was.
int DRX_BloomState::LoadStateFile(const char* fileName, u32* error, const tagDRX_BLOOM_LIMITS* limits) {
  if (fileName == nullptr || *fileName == '\0' || writer_) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  int fd = ::open(fileName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    SetError(error, OsError(errno));
    return 0;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  // Only regular files are accepted: a directory is reported as EISDIR, anything else as EINVAL.
  int statError = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? (S_ISDIR(st.st_mode) ? EISDIR : EINVAL) : 0;
  if (statError != 0) {
    SetError(error, OsError(statError));
    return 0;
  }
  // The check comes first: nothing the file declares is believed before it.
  int digestError = 0;
  if (!CheckFileDigest(fd, static_cast<u64>(st.st_size), &digestError)) {
    SetError(error, digestError != 0 ? OsError(digestError) : DRX_ERR_RECORD_FILE);
    return 0;
  }

  Reader in(fd);
  // Any failure below that is not a read error is damage.
  auto fail = [&]() {
    SetError(error, in.osError() != 0 ? OsError(in.osError()) : DRX_ERR_RECORD_FILE);
    return 0;
  };
  // The caller's limits can only narrow the general ones; without limits the general ones alone
  // apply.
  auto allowed = [limits](u32 set, u32 capacity, u32 rate) {
    if (!ValidSetParameters(set, capacity, rate)) return false;
    return limits == nullptr || (capacity <= limits->maxCapacity[set] && rate <= limits->maxRate);
  };

  u8 word[8];
  char magic[4];
  if (!in.Take(magic, 4) || std::memcmp(magic, kMagic, 4) != 0) return fail();
  if (!in.Take(word, 4) || DRX_GetLE32(word) != kFormatVersion) return fail();
  if (!in.Take(word, 4) || DRX_GetLE32(word) != 0) return fail();
  // Bounded before the string is allocated, so the declared length cannot ask for more than the
  // maximum.
  if (!in.Take(word, 4) || DRX_GetLE32(word) > DRX_BLOOM_MAX_OWNER_DATA) return fail();
  std::string owner(DRX_GetLE32(word), '\0');
  if (!in.Take(owner.data(), owner.size())) return fail();
  if (!in.Take(word, 4)) return fail();
  u32 setCount = DRX_GetLE32(word);
  if (setCount == 0 || setCount > DRX_BLOOM_MAX_SETS) return fail();

  std::unique_ptr<SetData> sets[DRX_BLOOM_MAX_SETS];
  for (u32 n = 0; n < setCount; ++n) {
    u8 entry[16];
    if (!in.Take(entry, sizeof entry)) return fail();
    u32 set = DRX_GetLE32(entry), capacity = DRX_GetLE32(entry + 4), rate = DRX_GetLE32(entry + 8), seed = DRX_GetLE32(entry + 12);
    // A set number listed twice counts as damage as well.
    if (!allowed(set, capacity, rate) || sets[set]) return fail();
    sets[set].reset(new (std::nothrow) SetData);
    if (!sets[set] || !sets[set]->filter.Init(capacity, rate, seed)) {
      SetError(error, DRX_ERR_NO_OBJECT);
      return 0;
    }
    sets[set]->filter.SetFilterId(set);
    sets[set]->capacity = capacity;
    sets[set]->rate = rate;
    sets[set]->limit = ItemLimit(capacity);
  }

  u64 items = 0;
  for (;;) {
    u8 tag;
    if (!in.Take(&tag, 1)) return fail();
    if (tag == kEndTag) break;
    u8 raw[kHashBytes];
    if (tag >= DRX_BLOOM_MAX_SETS || !sets[tag] || !in.Take(raw, sizeof raw)) return fail();
    tagDRX_BLOOM_HASH hash = DecodeHash(raw);
    SetData& data = *sets[tag];
    switch (data.exact.Insert(hash, data.limit)) {
      case ExactSet::Result::kAdded:
        data.filter.AddHash(hash);
        break;
      case ExactSet::Result::kPresent:
        break;  // a writer never repeats an item; a repeat changes nothing
      case ExactSet::Result::kFull:
        // AddItem obeys the same limit, so a file that goes beyond it is treated as damaged.
        return fail();
      case ExactSet::Result::kNoMemory:
        SetError(error, DRX_ERR_NO_OBJECT);
        return 0;
    }
    // Counts records, repeats included, because the end record holds the number of records
    // written.
    ++items;
  }
  // The check was read in the first pass; here it must be the end of the file.
  u8 stored[DRX_SHA256_SIZE];
  // The item count must match and the digest must be followed by nothing.
  if (!in.Take(word, 8) || DRX_GetLE64(word) != items || !in.Take(stored, sizeof stored) || !in.AtEnd()) {
    return fail();
  }

  // Replaces each slot, so a set that the file does not contain is dropped and nothing is merged.
  for (u32 set = 0; set < DRX_BLOOM_MAX_SETS; ++set) sets_[set] = std::move(sets[set]);
  owner_data_ = std::move(owner);
  file_name_ = fileName;
  complete_ = 1;
  UpdateCounts();
  compressed_length_ = Saturate(static_cast<u64>(st.st_size));
  return 1;
}
