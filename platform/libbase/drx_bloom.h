// Bloom-filter state sets: DRX_BloomFilter (a bit array probed k times per item) and
// DRX_BloomState (numbered sets of texts with a state file that is appended to while a run
// goes on). Membership is exact: each set keeps the 128-bit hashes of its texts and the
// filter only turns most misses away early, so a false filter hit is never an answer.
// File format in docs/state-files.md. No lock inside: the owner serialises additions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_object.h"

// The hash of a text that the sets keep: the first 16 bytes of its SHA-256, as two
// little-endian 64-bit halves.
struct tagDRX_BLOOM_HASH {
  u64 low = 0;
  u64 high = 0;
  bool operator==(const tagDRX_BLOOM_HASH& other) const { return low == other.low && high == other.high; }
};

// Limits. Set numbers are 0 .. DRX_BLOOM_MAX_SETS-1.
inline constexpr u32 DRX_BLOOM_MAX_SETS = 16;
// Largest capacity of one set (items the filter is sized for).
inline constexpr u32 DRX_BLOOM_MAX_CAPACITY = 16u * 1024u * 1024u;
// A set takes up to this many times its capacity (never more than DRX_BLOOM_MAX_ITEMS);
// the filter then answers less sharply but the exact hashes keep every answer right.
inline constexpr u32 DRX_BLOOM_OVERFILL = 16;
inline constexpr u32 DRX_BLOOM_MAX_ITEMS = 16u * 1024u * 1024u;
// The rate is the inverse of the false-hit probability the filter is sized for (100 = 1%).
inline constexpr u32 DRX_BLOOM_MIN_RATE = 2;
inline constexpr u32 DRX_BLOOM_MAX_RATE = 1000000;
// Bit arrays have at least 64 bits; probes per item are 1 .. 24.
inline constexpr u32 DRX_BLOOM_MIN_BITS = 64;
inline constexpr u32 DRX_BLOOM_MAX_FUNCTIONS = 24;
inline constexpr u32 DRX_BLOOM_TABLE_SIZE = 100;
// The owner's block in the state file (the pair state keeps its header there).
inline constexpr u32 DRX_BLOOM_MAX_OWNER_DATA = 65536;

// What a state file may declare when it is loaded: per set number the largest capacity
// (0: the set may not appear) and the largest rate. A loader gives the sizes it creates
// itself, so a file can never make it allocate more than its own states take.
struct tagDRX_BLOOM_LIMITS {
  u32 maxCapacity[DRX_BLOOM_MAX_SETS] = {};
  u32 maxRate = DRX_BLOOM_MAX_RATE;
};

// The hash that the sets and filters use for a text of `length` bytes.
tagDRX_BLOOM_HASH DRX_CalcBloomHash(const void* text, size_t length);

// A Bloom filter sized for `capacity` items at a false-hit rate of 1/`rate`. Bit positions
// come from the item's 128-bit hash by double hashing (h1 + j*h2 mod bit count, j < hash
// function count). It also carries the family of 24 text functions (CalcBitIndex) with their
// table and coefficients, made from the filter's seed. Copies are deep.
class DRX_BloomFilter {
 public:
  // An empty filter; not valid until Init succeeds.
  DRX_BloomFilter() = default;
  DRX_BloomFilter(u32 capacity, u32 rate, u32 seed = 0) { Init(capacity, rate, seed); }
  virtual ~DRX_BloomFilter() = default;
  DRX_BloomFilter(const DRX_BloomFilter&) = default;
  DRX_BloomFilter& operator=(const DRX_BloomFilter&) = default;

  virtual void Destroy() { delete this; }

  // Sizes the filter (all bits clear, item count 0) and makes its table and coefficients
  // from the seed. Refused (0, filter invalid): capacity 0 or above DRX_BLOOM_MAX_CAPACITY,
  // a rate outside DRX_BLOOM_MIN_RATE .. DRX_BLOOM_MAX_RATE, no memory.
  int Init(u32 capacity, u32 rate, u32 seed);
  int IsValid() const { return valid_; }

  // Sets the item's bits and counts it (callers add each item once).
  void AddHash(const tagDRX_BLOOM_HASH& hash);
  // 1 when every bit of the item is set: the item may be present. 0 means it is absent.
  int TestHash(const tagDRX_BLOOM_HASH& hash) const;
  void AddItem(const char* text, u32 length) { AddHash(DRX_CalcBloomHash(text, length)); }
  int IsItemExists(const char* text, u32 length) const { return TestHash(DRX_CalcBloomHash(text, length)); }
  // Clears the bits and the item count.
  void Clear();

  // One of the 24 text functions of the first `length` bytes of text (bytes read as signed
  // 8-bit values, unsigned 32-bit arithmetic with wrap-around). An unknown function number
  // reports at level 5 and gives 0; so do a null text with a length, and functions 7 and 8
  // (division by the length) with length 0. Products over no bytes are 0.
  u32 CalcBitIndex(u32 function, const char* text, u32 length) const;

  u32 GetBufferSize() const { return static_cast<u32>(bits_.size() * sizeof(u64)); }  // bytes
  u32 GetBitCount() const { return bit_count_; }
  u32 GetHashFunctionCount() const { return function_count_; }
  u32 GetItemCount() const { return item_count_; }
  u32 GetTableSize() const { return table_size_; }
  i32 GetTableEntry(u32 index) const { return index < table_size_ ? table_[index] : 0; }
  u32 GetSeed() const { return seed_; }
  u32 GetFilterId() const { return filter_id_; }
  void SetFilterId(u32 id) { filter_id_ = id; }
  // Item count x hash function count / bit count x 100 (an estimate of the bits in use).
  double GetFillRate() const;

 private:
  i32 valid_ = 0;
  std::vector<u64> bits_;  // the bit array, 64 bits a word
  u32 bit_count_ = 0;
  u32 function_count_ = 0;
  u32 item_count_ = 0;
  u32 table_size_ = 0;
  i32 table_[DRX_BLOOM_TABLE_SIZE] = {};
  u32 seed_ = 0;  // makes the table and the coefficients
  i32 c0_ = 0, c1_ = 0, c2_ = 0, c3_ = 0;
  u32 filter_id_ = 0;
};

// Numbered sets of texts kept in one state file. Use: AddSet for each set, SetOwnerData,
// CreateStateFile, AddItem while the run goes on (each new item is appended to the file),
// CloseStateFile (writes the end record with the SHA-256 check and syncs the file to disk);
// or LoadStateFile of a closed file, then IsItemExists. Not copyable (it owns a file).
class DRX_BloomState : public DRX_Object {
 public:
  DRX_BloomState();
  // Closes an open file without its end record (such a file never loads).
  ~DRX_BloomState() override;

  // Adds set `set` sized for `capacity` items at false-hit rate 1/`rate`. Refused with a
  // level-5 report: a set number of DRX_BLOOM_MAX_SETS or more, a set that exists, a filter
  // that cannot be made (see DRX_BloomFilter::Init), or a state file already open.
  int AddSet(u32 set, u32 capacity, u32 rate);

  // Adds a text (its hash) to a set; an item already there is not added again. 0 when the
  // set does not exist, the set is full (DRX_BLOOM_OVERFILL x capacity) or memory or the
  // file write fails: the state is then incomplete (IsComplete() 0) and CloseStateFile fails.
  int AddItem(u32 set, const char* text);
  int AddItem(u32 set, const tagDRX_BLOOM_HASH& hash);
  // 1 only when the set holds the text: the filter must let it through and the exact
  // hashes must confirm it. 0 for a null text or a missing set.
  int IsItemExists(u32 set, const char* text) const;
  int IsItemExists(u32 set, const tagDRX_BLOOM_HASH& hash) const;

  // The owner's block written into the state file's header (at most DRX_BLOOM_MAX_OWNER_DATA
  // bytes; refused once a file is open). After LoadStateFile it holds the file's block.
  int SetOwnerData(const std::string& data);
  const std::string& GetOwnerData() const { return owner_data_; }

  // Creates the state file (it must not exist; mode 0600) and writes its header: the sets
  // and the owner's block. Items already in the sets are written too. Refused when a file
  // is open or no set exists. *error receives the platform error code.
  int CreateStateFile(const char* fileName, u32* error = nullptr);
  // Reads a closed state file in place of this object's sets and owner's block. The file's
  // SHA-256 is checked first, before anything is allocated for what it declares; then every
  // field is read with bounded sizes, within `limits` when given (else the general limits
  // above). Damage of any kind (header, records, end record, check, limits) gives
  // DRX_ERR_RECORD_FILE; a file that cannot be read gives the operating system's code. On
  // failure the object is unchanged. Refused while a file is open.
  int LoadStateFile(const char* fileName, u32* error = nullptr, const tagDRX_BLOOM_LIMITS* limits = nullptr);
  // Writes what is buffered and the end record, syncs and closes the file. 0 when a write
  // or the sync failed or the state is incomplete (the file is closed anyway and would not
  // load). 1 when no file is open.
  int CloseStateFile(u32* error = nullptr);
  // Closes an open file without its end record and deletes it.
  int DiscardStateFile();
  int IsFileOpen() const;
  // 0 once an addition was lost (set full, no memory, write error).
  int IsComplete() const { return complete_; }
  const std::string& GetFileName() const { return file_name_; }

  // Number of sets, items in all sets, and the length of the state file in bytes as written
  // so far or as loaded (the file is not compressed). Values above 0xFFFFFFFF read as it.
  u32 GetDataBlocks() const { return data_blocks_; }
  u32 GetTotalItems() const { return total_items_; }
  u32 GetCompressedLength() const { return compressed_length_; }

  u32 GetItemCount(u32 set) const;
  u32 GetCapacity(u32 set) const;
  u32 GetRate(u32 set) const;
  // The filter of a set (null when the set does not exist).
  const DRX_BloomFilter* GetFilter(u32 set) const;

  // Renames a closed state file over `to` in one step and syncs the directory, so that a
  // crash leaves either the old or the new file under `to`.
  static int MoveStateFile(const char* from, const char* to, u32* error = nullptr);
  // Gives a closed state file another owner's block: the file must pass its check and hold
  // `expectedOwner` (the block the caller read and judged), else DRX_ERR_RECORD_FILE. A new
  // file with `owner`, the same sets and items byte for byte and its own check is written
  // beside it (0600, synced, never through a link) and renamed over it in one step; its
  // modification time is `modificationTimeNs` (DRX_GetAbsTimeNs scale), or the old file's
  // when 0. On failure the file is as it was. *error: the platform code.
  static int RewriteOwnerData(const char* fileName, const std::string& expectedOwner, const std::string& owner,
                              u64 modificationTimeNs, u32* error = nullptr);

 private:
  struct SetData;
  struct Writer;

  int AppendItem(u32 set, const tagDRX_BLOOM_HASH& hash);
  void MarkIncomplete(const char* why);
  void UpdateCounts();

  std::unique_ptr<SetData> sets_[DRX_BLOOM_MAX_SETS];
  std::string owner_data_;
  std::unique_ptr<Writer> writer_;  // the open state file, or null
  std::string file_name_;
  i32 complete_ = 1;
  u32 data_blocks_ = 0;
  u32 total_items_ = 0;
  u32 compressed_length_ = 0;
};
