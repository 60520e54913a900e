// Whole-tree record encoding: round trips of awkward trees, the GetDataSize() bound,
// every decoder limit, truncation at each byte and malformed input.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_record_codec.h"

namespace {

std::string Varint(u32 value) {
  std::string out;
  // The library's own writer makes these prefixes, so hand-made nodes carry well-formed lengths.
  // The broken prefixes in the decoder table are written as raw bytes instead.
  DRX_AppendVarint(&out, value);
  return out;
}

// Hand-made nodes for the decoder tests.
std::string RecordNode(const std::string& name, u32 count) {
  // The layout is kind byte 2, name length, name, child count; RecordNode("R", 1) gives 02 01 52
  // 01. The children are not part of it: the caller appends as many nodes as the count promises,
  // or deliberately fewer.
  return std::string(1, '\x02') + Varint(static_cast<u32>(name.size())) + name + Varint(count);
}

std::string FieldNode(const std::string& name, const std::string& value) {
  // After the name comes a has-value byte of 1, then the value's length and bytes; FieldNode("f",
  // "v") gives 01 01 66 01 01 76. A field without a value cannot be made with this helper.
  return std::string(1, '\x01') + Varint(static_cast<u32>(name.size())) + name + '\x01' +
         Varint(static_cast<u32>(value.size())) + value;
}

// A record whose content differs from anything decoded in these tests.
void FillWithSentinel(DRX_ConfigObj* record) {
  record->SetName("Sentinel");
  record->AddField("keep", "me");
}

void ExpectSentinel(DRX_ConfigObj& record) {
  DRX_ConfigObj expected("Sentinel");
  expected.AddField("keep", "me");
  // A refused decode must leave its target as it was, so the whole record is compared and not just
  // the one field: an added node or a changed name fails too.
  EXPECT_EQ(record.Compare(&expected), 1);
}

std::string AllBytes() {
  std::string bytes;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never reach the end of
  // the loop.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

DRX_Field* AddBytes(DRX_ConfigObj* record, const std::string& name, const std::string& value) {
  DRX_Field* field = nullptr;
  EXPECT_EQ(record->AddField("tmp", &field, 1, 0), 1);
  // The field is made under a placeholder name and then gets its real name and value with explicit
  // lengths, so a NUL byte inside them does not end the text.
  field->SetName(name.data(), static_cast<u32>(name.size()));
  field->SetValue(value.data(), static_cast<u32>(value.size()));
  return field;
}

// Encodes, checks the size bound, decodes into a different record and compares.
void ExpectRoundTrip(DRX_ConfigObj& tree, const char* what) {
  std::string encoded;
  u32 error = 0;
  ASSERT_EQ(tree.Encode(&encoded, &error), 1) << what;
  // GetDataSize() is an upper bound and not the exact length, hence the comparison with LE.
  EXPECT_LE(encoded.size(), tree.GetDataSize()) << what;
  DRX_ConfigObj decoded;
  // The target starts with another name and a field of its own, so anything the decode failed to
  // replace shows up in Compare.
  FillWithSentinel(&decoded);
  ASSERT_EQ(decoded.Decode(encoded.data(), encoded.size(), &error), 1) << what;
  EXPECT_EQ(decoded.Compare(&tree), 1) << what;
  std::string again;
  ASSERT_EQ(decoded.Encode(&again), 1) << what;
  EXPECT_EQ(again, encoded) << what;  // one encoding per tree
}

}  // namespace

TEST(RecordCodecTest, AwkwardTreesRoundTrip) {
  struct Case {
    const char* what;
    std::function<void(DRX_ConfigObj*)> build;
  };
  const Case cases[] = {
      {"empty root", [](DRX_ConfigObj*) {}},
      {"unnamed root", [](DRX_ConfigObj* r) { r->ClearName(); }},
      {"separator and NUL bytes in names and values",
       [](DRX_ConfigObj* r) {
         // The literal is split because a hex escape takes every hex digit that follows: "\x01b"
         // would be read as one escape. The length 3 covers a, 01 and b.
         AddBytes(r, std::string("a\x01" "b", 3), std::string("\x01\x01", 2));
         // The lengths 3 and 4 are needed because a string built from the bare literal would stop
         // at the first NUL.
         AddBytes(r, std::string("n\0m", 3), std::string("v\0\0w", 4));
         AddBytes(r, "all", AllBytes());
       }},
      {"empty values, value-less fields, empty and missing names",
       [](DRX_ConfigObj* r) {
         r->AddField("empty", "");
         // No value is a different state from the empty value above, and both must survive the
         // round trip. The cast makes the null a const char* so that this overload is chosen.
         r->AddField("none", static_cast<const char*>(nullptr));
         r->AddField("", "empty name");
         DRX_Field* unnamed = nullptr;
         r->AddField("x", &unnamed, 1, 0);
         // Clearing the name leaves the field with none at all, which must stay distinct from the
         // empty name added just before.
         unnamed->ClearName();
         r->AddConfigObj(nullptr)->AddField("inside", 1);
       }},
      {"duplicate children keep their order",
       [](DRX_ConfigObj* r) {
         r->AddField("dup", "1");
         r->AddConfigObj("dup")->AddField("dup", "2");
         r->AddField("dup", "3");
       }},
      {"64 levels",
       [](DRX_ConfigObj* r) {
         DRX_ConfigObj* at = r;
         // The root is level 1 and the loop adds the records of levels 2 to 63, so the field below
         // them stands on level 64, the deepest one allowed.
         for (int depth = 2; depth <= 63; ++depth) at = at->AddConfigObj(("L" + std::to_string(depth)).c_str());
         at->AddField("leaf", "bottom");  // level 64
       }},
  };
  for (const Case& c : cases) {
    DRX_ConfigObj tree("Root");
    c.build(&tree);
    ExpectRoundTrip(tree, c.what);
  }
}

TEST(RecordCodecTest, DataSizeBoundsTheEncoding) {
  // Lengths where the varint prefixes grow.
  const u32 lengths[] = {0, 1, 127, 128, 16383, 16384, 2097151, 2097152};
  DRX_ConfigObj tree("Bounds");
  for (u32 nameLength : {0u, 1u, 127u, 128u, 10240u}) {
    for (u32 valueLength : lengths) {
      AddBytes(&tree, std::string(nameLength, 'n'), std::string(valueLength, 'v'));
    }
    DRX_Field* valueless = AddBytes(&tree, std::string(nameLength, 'n'), "");
    // The helper always sets a value, so the value is taken away afterwards to cover the field
    // without one at each name length.
    valueless->SetValue(static_cast<const char*>(nullptr));
    tree.AddConfigObj(std::string(nameLength, 'r').c_str());
  }
  std::string encoded;
  ASSERT_EQ(tree.Encode(&encoded), 1);
  EXPECT_LE(encoded.size(), tree.GetDataSize());

  // Random trees, encoded through Serialize into a buffer of exactly GetDataSize() bytes.
  std::mt19937 random(12345);
  for (int round = 0; round < 50; ++round) {
    DRX_ConfigObj root("R");
    std::vector<DRX_ConfigObj*> records{&root};
    int nodes = 1 + static_cast<int>(random() % 200);
    for (int i = 0; i < nodes; ++i) {
      // The list starts with the root, so the modulo never divides by zero, and each record added
      // later can become a parent itself.
      DRX_ConfigObj* parent = records[random() % records.size()];
      std::string name(random() % 200, 'a');
      if (random() % 3 == 0) {
        records.push_back(parent->AddConfigObj(name.c_str()));
      } else {
        DRX_Field* f = AddBytes(parent, name, std::string(random() % 300, 'b'));
        if (random() % 4 == 0) f->ClearName();
        if (random() % 4 == 0) f->SetValue(static_cast<const char*>(nullptr));
      }
    }
    std::string buffer(root.GetDataSize(), '\0');
    u32 position = 0;
    // A bound that is too small fails here, because Serialize gets no spare room. The position it
    // leaves is the number of bytes really written, and only those are decoded below.
    ASSERT_EQ(root.Serialize(buffer.data(), static_cast<u32>(buffer.size()), &position), 1) << round;
    DRX_ConfigObj back;
    u32 readPosition = 0;
    ASSERT_EQ(back.Deserialize(buffer.data(), position, &readPosition, nullptr), 1) << round;
    EXPECT_EQ(readPosition, position);
    EXPECT_EQ(back.Compare(&root), 1) << round;
  }
}

TEST(RecordCodecTest, EncoderRefusesWhatTheDecoderWouldRefuse) {
  struct Case {
    const char* what;
    std::function<void(DRX_ConfigObj*)> build;
  };
  const Case cases[] = {
      {"name of 10241 bytes", [](DRX_ConfigObj* r) { r->AddField(std::string(10241, 'n').c_str(), "v"); }},
      {"value of 16 MiB + 1",
       [](DRX_ConfigObj* r) { r->AddField("big", std::string(DRX_RECORD_MAX_VALUE + 1, 'v')); }},
      {"65 levels",
       [](DRX_ConfigObj* r) {
         DRX_ConfigObj* at = r;
         // One level more than in the round trip test: records down to level 64 and the field on
         // level 65.
         for (int depth = 2; depth <= 64; ++depth) at = at->AddConfigObj("L");
         at->AddField("leaf", "level 65");
       }},
  };
  for (const Case& c : cases) {
    DRX_ConfigObj tree("Root");
    c.build(&tree);
    // The output starts with text of its own, which shows that a refused tree neither clears it
    // nor leaves a half-written encoding behind it.
    std::string encoded = "prefix";
    u32 error = 0;
    EXPECT_EQ(DRX_EncodeRecordTree(tree, &encoded, &error), 0) << c.what;
    // The encoder reports a broken limit as "too large", while the decoder gives the format error
    // for the same limits in the next test.
    EXPECT_EQ(error, DRX_ERR_RECORD_TOO_LARGE) << c.what;
    EXPECT_EQ(encoded, "prefix") << c.what;
  }
  // The largest value still goes through.
  DRX_ConfigObj tree("Root");
  tree.AddField("big", std::string(DRX_RECORD_MAX_VALUE, 'v'));
  ExpectRoundTrip(tree, "value of 16 MiB");
}

TEST(RecordCodecTest, DecoderLimitsAndMalformedInput) {
  auto nested = [](int levels) {
    std::string bytes;
    // Each record announces one child and the innermost none, so nested(2) gives 02 01 4C 01 02 01
    // 4C 00. All the levels are records here, with no text field at the bottom.
    for (int i = 0; i < levels; ++i) bytes += RecordNode("L", i + 1 < levels ? 1 : 0);
    return bytes;
  };
  std::string bigValue(DRX_RECORD_MAX_VALUE + 1, 'v');
  struct Case {
    const char* what;
    std::string bytes;
    int result;
  };
  // The raw bytes follow the layout of the helpers above. In "varint past 32 bits" the fifth byte
  // 10 sets bit 28 + 4 = 32, one too many for a u32. "Padded varint" spells 1 as 81 00, and only
  // the shortest form is accepted. A kind byte with its high bit set has no name: 82 02 is an
  // unnamed record with two children, 81 00 a field without a value and 81 01 00 a field with an
  // empty one.
  const Case cases[] = {
      {"a plain record", RecordNode("R", 1) + FieldNode("f", "v"), 1},
      {"name of 10240 bytes", RecordNode("R", 1) + FieldNode(std::string(10240, 'n'), "v"), 1},
      {"name of 10241 bytes", RecordNode("R", 1) + FieldNode(std::string(10241, 'n'), "v"), 0},
      {"value of 16 MiB + 1", RecordNode("R", 1) + FieldNode("f", bigValue), 0},
      {"64 levels", nested(64), 1},
      {"65 levels", nested(65), 0},
      {"trailing byte", RecordNode("R", 0) + "x", 0},
      {"root is a text field", FieldNode("f", "v"), 0},
      {"unknown kind", std::string("\x03\x01R\x00", 4), 0},
      {"kind zero", std::string("\x00\x01R\x00", 4), 0},
      {"has-value byte 2", RecordNode("R", 1) + std::string("\x01\x01" "f\x02", 4), 0},
      {"varint past 32 bits", std::string("\x02\xFF\xFF\xFF\xFF\x10", 6), 0},
      {"varint of six bytes", std::string("\x02\x80\x80\x80\x80\x80\x00", 7), 0},
      {"padded varint", std::string("\x02\x81\x00R\x00", 5), 0},
      {"name longer than the data", std::string("\x02\x05R\x00", 4), 0},
      {"value longer than the data", RecordNode("R", 1) + std::string("\x01\x01" "f\x01\x09" "abc", 8), 0},
      {"more children than bytes", RecordNode("R", 3) + std::string("\x81\x00\x81\x00", 4), 0},
      {"child count over the node limit", RecordNode("R", DRX_RECORD_MAX_NODES + 1), 0},
      {"unnamed nodes", std::string("\x82\x02\x81\x00\x81\x01\x00", 7), 1},
  };
  for (const Case& c : cases) {
    DRX_ConfigObj target;
    FillWithSentinel(&target);
    u32 error = 0;
    EXPECT_EQ(target.Decode(c.bytes.data(), c.bytes.size(), &error), c.result) << c.what;
    if (c.result == 0) {
      // Input over a limit and input with broken bytes give the same error, and both must leave
      // the target alone.
      EXPECT_EQ(error, DRX_ERR_RECORD_FORMAT) << c.what;
      ExpectSentinel(target);
    }
  }
}

// A budget is charged the heap each node takes once decoded, before the node is made: the
// tree passes with exactly its cost and fails one byte short, keeping nothing.
TEST(RecordCodecTest, BudgetChargesEachNodeItsHeap) {
  DRX_ConfigObj record("Root");
  record.AddField("Name", "value");
  record.AddField("Empty", "");
  DRX_ConfigObj* child = record.AddConfigObj("Child");
  child->AddField("Deep", std::string(5000, 'v'));
  DRX_Field* unnamed = nullptr;
  child->AddField("gone", &unnamed, 1, 0);
  unnamed->ClearName();
  std::string bytes;
  ASSERT_TRUE(DRX_EncodeRecordTree(record, &bytes, nullptr));

  // One term for each of the six nodes, in tree order. The arguments tell whether it is a record,
  // has a name, the name's length, has a value, and the value's length. "Empty" counts as having a
  // value of length 0, unlike the last field, which has neither name nor value.
  const u64 cost = DRX_RecordNodeCost(true, true, 4, false, 0) + DRX_RecordNodeCost(false, true, 4, true, 5) +
                   DRX_RecordNodeCost(false, true, 5, true, 0) + DRX_RecordNodeCost(true, true, 5, false, 0) +
                   DRX_RecordNodeCost(false, true, 4, true, 5000) + DRX_RecordNodeCost(false, false, 0, false, 0);
  // Every node holds at least its object and each buffer at least a heap chunk.
  EXPECT_GE(DRX_RecordNodeCost(false, false, 0, false, 0), sizeof(DRX_Field));
  EXPECT_GE(DRX_RecordNodeCost(false, true, 5000, false, 0), sizeof(DRX_Field) + 5002);
  EXPECT_GE(DRX_RecordNodeCost(true, false, 0, false, 0), sizeof(DRX_ConfigObj));

  // The two budgets are one byte apart, so a node left out of the count or charged twice makes one
  // of the two runs fail.
  for (u64 budgetBytes : {cost, cost - 1}) {
    DRX_RecordDecodeBudget budget;
    budget.maxBytes = budgetBytes;
    size_t position = 0;
    std::unique_ptr<DRX_ConfigObj> out;
    u32 error = 0;
    const int decoded = DRX_DecodeRecordTree(bytes.data(), bytes.size(), &position, &out, &budget, &error);
    EXPECT_EQ(decoded, budgetBytes == cost ? 1 : 0) << budgetBytes;
    if (decoded) {
      EXPECT_EQ(budget.used, cost);
      EXPECT_EQ(out->Compare(&record), 1);
    } else {
      // The bytes are well formed and only the budget is too small, so the error differs from the
      // one for malformed input.
      EXPECT_EQ(error, DRX_ERR_RECORD_TOO_LARGE);
      // The position stays at the start of the tree, so nothing counts as read after a refusal.
      EXPECT_EQ(position, 0u);
      EXPECT_EQ(out, nullptr);
    }
  }
}

TEST(RecordCodecTest, NodeLimitCountsEveryNode) {
  // A root with 1,000,000 children is 1,000,001 nodes: one too many.
  std::string bytes = RecordNode("", DRX_RECORD_MAX_NODES);
  for (u32 i = 0; i < DRX_RECORD_MAX_NODES; ++i) bytes += std::string("\x81\x00", 2);
  DRX_ConfigObj target;
  FillWithSentinel(&target);
  u32 error = 0;
  EXPECT_EQ(target.Decode(bytes.data(), bytes.size(), &error), 0);
  EXPECT_EQ(error, DRX_ERR_RECORD_FORMAT);
  ExpectSentinel(target);
}

TEST(RecordCodecTest, EveryTruncationIsRefused) {
  DRX_ConfigObj tree("Root");
  tree.AddField("a", "value");
  tree.AddField("n", static_cast<const char*>(nullptr));
  DRX_ConfigObj* child = tree.AddConfigObj("Child");
  child->AddField("", std::string("x\x01y", 3));
  child->AddConfigObj("Empty");
  std::string encoded;
  ASSERT_EQ(tree.Encode(&encoded), 1);
  // The cuts run from empty input to one byte short. The full length is left out because it
  // decodes.
  for (size_t cut = 0; cut < encoded.size(); ++cut) {
    DRX_ConfigObj target;
    FillWithSentinel(&target);
    u32 error = 0;
    EXPECT_EQ(target.Decode(encoded.data(), cut, &error), 0) << "cut at " << cut;
    EXPECT_EQ(error, DRX_ERR_RECORD_FORMAT) << "cut at " << cut;
    ExpectSentinel(target);
  }
}

TEST(RecordCodecTest, PositionalDecodingReadsTreesBackToBack) {
  DRX_ConfigObj first("First");
  first.AddField("a", 1);
  DRX_ConfigObj second("Second");
  second.AddConfigObj("Inner")->AddField("b", 2);
  std::string buffer(first.GetDataSize() + second.GetDataSize(), '\0');
  u32 position = 0;
  ASSERT_EQ(first.Serialize(buffer.data(), static_cast<u32>(buffer.size()), &position), 1);
  // The position carries over from the first call, so the second tree starts right behind the
  // first, without a separator or a length between them.
  ASSERT_EQ(second.Serialize(buffer.data(), static_cast<u32>(buffer.size()), &position), 1);
  u32 end = position;

  DRX_ConfigObj parent("Parent");
  // The parent is declared before this line, so these records are destroyed first and never point
  // to a parent that is gone.
  DRX_ConfigObj a, b;
  position = 0;
  ASSERT_EQ(a.Deserialize(buffer.data(), end, &position, &parent), 1);
  ASSERT_EQ(b.Deserialize(buffer.data(), end, &position, nullptr), 1);
  EXPECT_EQ(position, end);
  EXPECT_EQ(a.Compare(&first), 1);
  EXPECT_EQ(b.Compare(&second), 1);
  EXPECT_EQ(a.GetParent(), &parent);
  // Nothing is left to read.
  EXPECT_EQ(b.Deserialize(buffer.data(), end, &position, nullptr), 0);
  EXPECT_EQ(b.Compare(&second), 1);

  // Serialize never writes past the given size.
  std::string small(first.GetDataSize(), '\0');
  position = 3;
  u32 needed = 0;
  std::string exact;
  first.Encode(&exact);
  needed = static_cast<u32>(exact.size());
  // The size counts from the start of the buffer and not from the position: starting at 3, the
  // tree ends at needed + 3, so needed + 2 is one byte short. The refusal leaves the position at
  // 3.
  EXPECT_EQ(first.Serialize(small.data(), needed + 2, &position), 0);
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(first.Serialize(small.data(), needed + 3, &position), 1);
}
