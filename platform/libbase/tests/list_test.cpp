// DRX_List<T>: ids and the counter, positions, moves, names, sorting and ownership,
// for the value types the system uses (pointers, u32, double, text).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_list.h"

namespace {

// The values of a list from head to tail.
template <typename T>
std::vector<T> Values(const DRX_List<T>& list) {
  std::vector<T> out;
  for (auto* item = list.GetHead(); item != nullptr; item = item->GetNext()) out.push_back(item->GetData());
  return out;
}

// The values from tail to head, reversed: must equal Values() when the back links are right.
template <typename T>
std::vector<T> ValuesBackwards(const DRX_List<T>& list) {
  std::vector<T> out;
  // Each value is put in front of those already taken, so walking 3, 2, 1 from the tail yields 1,
  // 2, 3 and can be compared with the forward walk directly.
  for (auto* item = list.GetTail(); item != nullptr; item = item->GetPrev()) out.insert(out.begin(), item->GetData());
  return out;
}

// Checks that head, tail, both directions of links and the count agree.
template <typename T>
void ExpectConsistent(const DRX_List<T>& list) {
  // Forward and back links are separate pointers, so an insertion or removal that mends only one
  // side leaves one walk right and the other wrong. Comparing the two finds that.
  EXPECT_EQ(Values(list), ValuesBackwards(list));
  EXPECT_EQ(Values(list).size(), list.Count());
  if (list.Count() == 0) {
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);
  } else {
    EXPECT_EQ(list.GetHead()->GetPrev(), nullptr);
    EXPECT_EQ(list.GetTail()->GetNext(), nullptr);
  }
}

using U32List = DRX_List<u32>;

}  // namespace

TEST(ListTest, IdKindsAndTheCounter) {
  // The argument is the first id the counter gives out. Clear goes back to it, not to 0, as the
  // end of this test shows.
  U32List list(1);
  u32 id = 0;
  // The form of the last argument decides the id: a pointer takes the next one from the counter,
  // no argument leaves DRX_INVALID_ID, and a number is used as given. Here 10 gets id 1, 20 gets
  // none, 30 gets 7, and 40 gets 2 at the head.
  ASSERT_EQ(list.AddItemToTail(10u, &id), 1);
  EXPECT_EQ(id, 1u);
  ASSERT_EQ(list.AddItemToTail(20u), 1);
  ASSERT_EQ(list.AddItemToTail(30u, 7u), 1);
  ASSERT_EQ(list.AddItemToHead(40u, &id), 1);
  EXPECT_EQ(id, 2u);

  EXPECT_EQ(Values(list), (std::vector<u32>{40, 10, 20, 30}));
  EXPECT_EQ(list.GetNextItemId(), 3u);  // only the idOut kind advanced it
  EXPECT_EQ(list.GetListItemByPos(2)->GetId(), DRX_INVALID_ID);
  EXPECT_EQ(list.GetItemPos(7), 3u);
  EXPECT_EQ(list.GetItemPos(99), DRX_INVALID_ID);
  EXPECT_EQ(list.GetPrevItemId(1), 2u);
  EXPECT_EQ(list.GetNextItemId(7u), DRX_INVALID_ID);  // the tail has no successor
  EXPECT_EQ(list.GetPrevItemId(2), DRX_INVALID_ID);   // the head has no predecessor

  // Ids are not unique: a lookup finds the first one.
  ASSERT_EQ(list.AddItemToTail(50u, 7u), 1);
  u32 value = 0;
  ASSERT_EQ(list.GetItem(7u, &value), 1);
  EXPECT_EQ(value, 30u);

  ASSERT_EQ(list.Clear(), 1);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.GetNextItemId(), 1u);
  ExpectConsistent(list);
}

TEST(ListTest, EveryCounterFedInsertionTakesTheNextId) {
  U32List list;
  DRX_ListItem<u32>* anchor = nullptr;
  // The anchor is added with a name but without an id pointer, so it uses up no id and the first
  // counted insertion below still gets 0.
  ASSERT_EQ(list.AddItemToTail(0u, "anchor", &anchor), 1);
  u32 ids[5] = {};
  ASSERT_EQ(list.AddItemToTail(1u, "named", &ids[0]), 1);
  ASSERT_EQ(list.AddItemBefore(2u, anchor, &ids[1]), 1);
  ASSERT_EQ(list.AddItemAfter(3u, anchor, &ids[2]), 1);
  ASSERT_EQ(list.AddItemByPos(4u, 1, &ids[3]), 1);
  ASSERT_EQ(list.AddItemToHead(5u, &ids[4]), 1);
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(ids[i], i);
  // Step by step: 0 1, then 2 0 1, then 2 0 3 1 after the anchor, then 2 4 0 3 1 at position 1,
  // then 5 at the head.
  EXPECT_EQ(Values(list), (std::vector<u32>{5, 2, 4, 0, 3, 1}));
  EXPECT_EQ(list.GetItemNameById(0), std::string("named"));
  ExpectConsistent(list);

  // Caller ids leave the counter alone.
  ASSERT_EQ(list.AddItemByPos(6u, 0, 100u), 1);
  ASSERT_EQ(list.AddItemToTail(7u, "x", 101u), 1);
  EXPECT_EQ(list.GetNextItemId(), 5u);
  // The counter can be set by hand, and the next counted insertion takes exactly that value.
  list.SetNextItemId(200);
  u32 id = 0;
  ASSERT_EQ(list.AddItemToTail(8u, &id), 1);
  EXPECT_EQ(id, 200u);
}

TEST(ListTest, AddItemByPosBounds) {
  U32List list;
  // Positions from 0 up to and including the count are accepted, the count itself meaning the
  // tail. The list grows from 1 to 1 3, then 1 2 3, and the last insertion at 0 gives 0 1 2 3.
  EXPECT_EQ(list.AddItemByPos(1u, 0), 1);                 // empty list, position 0
  EXPECT_EQ(list.AddItemByPos(3u, list.Count()), 1);      // at the tail
  EXPECT_EQ(list.AddItemByPos(2u, 1), 1);                 // before the item at 1
  EXPECT_EQ(list.AddItemByPos(9u, list.Count() + 1), 0);  // beyond the count
  EXPECT_EQ(list.AddItemByPos(9u, list.Count() + 1, "n"), 0);
  EXPECT_EQ(list.GetNextItemId(), 0u);
  u32 id = 77;
  EXPECT_EQ(list.AddItemByPos(9u, 4, &id), 0);            // refused: counter and idOut untouched
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(list.GetNextItemId(), 0u);
  EXPECT_EQ(list.AddItemByPos(0u, 0, "first"), 1);
  EXPECT_EQ(Values(list), (std::vector<u32>{0, 1, 2, 3}));
  ExpectConsistent(list);

  u32 value = 0;
  EXPECT_EQ(list.GetItemByPos(3, &value), 1);
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(list.GetItemByPos(4, &value), 0);
  // Starts as a pointer that is not null and is never dereferenced, so the null check proves that
  // the failed lookup clears it.
  DRX_ListItem<u32>* item = reinterpret_cast<DRX_ListItem<u32>*>(1);
  EXPECT_EQ(list.GetListItemByPos(4, &item), 0);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(list.GetItemNameByPos(4), nullptr);
  EXPECT_EQ(list.GetItemNameByPos(0), std::string("first"));
}

TEST(ListTest, NullNeighboursAreRefused) {
  U32List list;
  EXPECT_EQ(list.AddItemBefore(1u, nullptr), 0);
  EXPECT_EQ(list.AddItemAfter(1u, nullptr), 0);
  // A refused insertion leaves the item with the caller. It must not be destroyed by the refusal,
  // because the same item is inserted successfully further down.
  auto* own = new DRX_ListItem<u32>(5u, 5);
  EXPECT_EQ(list.InsertItemBefore(own, nullptr), 0);
  // The list is still empty, so GetHead returns null and both arguments are null here.
  EXPECT_EQ(list.InsertItemAfter(nullptr, list.GetHead()), 0);
  EXPECT_EQ(list.Count(), 0u);

  ASSERT_EQ(list.AddItemToTail(1u), 1);
  ASSERT_EQ(list.InsertItemBefore(own, list.GetHead()), 1);  // the list takes it over
  // Linking an item a second time would overwrite its neighbours' pointers and break the chain, so
  // the list has to notice that it is already linked.
  EXPECT_EQ(list.InsertItemAfter(own, list.GetTail()), 0);   // already linked
  EXPECT_EQ(Values(list), (std::vector<u32>{5, 1}));
  EXPECT_EQ(list.GetListItem(5u), own);
  ExpectConsistent(list);
}

TEST(ListTest, MovesAtTheEnds) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this pointer type, so each row can choose the overload
    // by id, by name or by item.
    int (*move)(U32List&);
    std::vector<u32> expected;
  };
  // Each row starts from the values 0 1 2 with names a b c and ids equal to the values. A move
  // beyond an end counts as a success and changes nothing, while moving the head down swaps it
  // with its neighbour and gives 1 0 2.
  const Case cases[] = {
      {"to tail of head", [](U32List& l) { return l.MoveItemToTail(0u); }, {1, 2, 0}},
      {"to head of head", [](U32List& l) { return l.MoveItemToHead(0u); }, {0, 1, 2}},
      {"to head of tail", [](U32List& l) { return l.MoveItemToHead(2u); }, {2, 0, 1}},
      {"to tail of tail", [](U32List& l) { return l.MoveItemToTail("c"); }, {0, 1, 2}},
      {"down the tail", [](U32List& l) { return l.MoveItemDown(2u); }, {0, 1, 2}},
      {"up the head", [](U32List& l) { return l.MoveItemUp("a"); }, {0, 1, 2}},
      {"down the head", [](U32List& l) { return l.MoveItemDown("a"); }, {1, 0, 2}},
      {"up the tail", [](U32List& l) { return l.MoveItemUp(2u); }, {0, 2, 1}},
      {"up the middle item", [](U32List& l) { return l.MoveItemUp(l.GetListItem(1u)); }, {1, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    U32List list;
    const char* names[] = {"a", "b", "c"};
    for (u32 i = 0; i < 3; ++i) ASSERT_EQ(list.AddItemToTail(i, names[i], i), 1);
    EXPECT_EQ(c.move(list), 1);
    EXPECT_EQ(Values(list), c.expected);
    ExpectConsistent(list);
  }

  U32List list;
  ASSERT_EQ(list.AddItemToTail(0u, "a", 0u), 1);
  // Unlike a move that has nowhere to go, a move of an item that does not exist returns 0.
  EXPECT_EQ(list.MoveItemUp(5u), 0);
  EXPECT_EQ(list.MoveItemDown("zz"), 0);
  // The cast picks the overload that takes a name; a bare nullptr would fit the one for items just
  // as well.
  EXPECT_EQ(list.MoveItemToHead(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(list.MoveItemToTail(9u), 0);
  EXPECT_EQ(list.MoveItemUp(static_cast<DRX_ListItem<u32>*>(nullptr)), 0);
}

TEST(ListTest, NamesSkipUnnamedItemsAndFirstMatchWins) {
  U32List list;
  ASSERT_EQ(list.AddItemToTail(1u), 1);  // unnamed
  ASSERT_EQ(list.AddItemToTail(2u, "dup"), 1);
  ASSERT_EQ(list.AddItemToTail(3u, ""), 1);  // an empty name leaves the item unnamed
  ASSERT_EQ(list.AddItemToTail(4u, "dup"), 1);
  ASSERT_EQ(list.AddItemToTail(5u, "Dup"), 1);

  u32 value = 0;
  ASSERT_EQ(list.GetItem("dup", &value), 1);
  EXPECT_EQ(value, 2u);
  ASSERT_EQ(list.GetItem("Dup", &value), 1);  // case-sensitive
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(list.GetItem("", &value), 0);  // unnamed items never match
  EXPECT_EQ(list.GetItem(static_cast<const char*>(nullptr), &value), 0);
  EXPECT_EQ(list.IsItemValid("dup"), 1);
  EXPECT_EQ(list.IsItemValid(""), 0);
  EXPECT_EQ(list.IsItemValid(nullptr), 0);

  // The value 2 goes and 4, the later item of the same name, becomes the one that lookups find.
  ASSERT_EQ(list.DeleteItem("dup"), 1);  // only the first
  EXPECT_EQ(Values(list), (std::vector<u32>{1, 3, 4, 5}));
  ASSERT_EQ(list.GetItem("dup", &value), 1);
  EXPECT_EQ(value, 4u);

  // The name finds the item and the number becomes its new id. The later lookups by id 40 depend
  // on this.
  EXPECT_EQ(list.SetItemId("dup", 40), 1);
  EXPECT_EQ(list.GetListItem(40u)->GetData(), 4u);
  EXPECT_EQ(list.SetItemId(nullptr, 1), 0);
  EXPECT_EQ(list.RenameItem("dup", "four"), 1);
  EXPECT_EQ(list.ChangeItemName("four", ""), 0);  // an empty new name is refused, the old one stays
  EXPECT_EQ(list.GetItemNameById(40), std::string("four"));
  EXPECT_EQ(list.ChangeItemName("missing", "x"), 0);
  EXPECT_EQ(list.ChangeItemName(nullptr, "x"), 0);
  EXPECT_EQ(list.SetItemName(40, nullptr), 0);
  EXPECT_EQ(list.SetItemName(41, "y"), 0);
  EXPECT_EQ(list.DeleteItem(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(list.DeleteItem("missing"), 0);
  ExpectConsistent(list);
}

TEST(ListTest, GetItemNameAndGetItemNameById) {
  U32List list;
  ASSERT_EQ(list.AddItemToTail(1u, 1u), 1);
  ASSERT_EQ(list.AddItemToTail(2u, "name", 2u), 1);
  // The name takes six bytes. The letter after the escape is no hex digit, so the escape ends
  // where it should.
  ASSERT_EQ(list.AddItemToTail(3u, "h\xC3\xA9llo", 3u), 1);  // "héllo": é is two bytes

  // An unnamed item gives an empty string and an unknown id gives null, so callers can tell the
  // two cases apart.
  EXPECT_EQ(list.GetItemNameById(1), std::string(""));
  EXPECT_EQ(list.GetItemNameById(2), std::string("name"));
  EXPECT_EQ(list.GetItemNameById(9), nullptr);

  char buffer[16];
  // Filled with x, so that an empty or cut result proves the terminator was written by the call.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(list.GetItemName(9, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(list.GetItemName(1, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(list.GetItemName(2, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "name");
  EXPECT_EQ(list.GetItemName(2, buffer, 3), 1);  // cut to size - 1 bytes
  EXPECT_STREQ(buffer, "na");
  // Three bytes leave room for two besides the terminator: h and the first half of é. The half is
  // dropped. With four bytes the whole character fits.
  EXPECT_EQ(list.GetItemName(3, buffer, 3), 1);  // never half a character
  EXPECT_STREQ(buffer, "h");
  EXPECT_EQ(list.GetItemName(3, buffer, 4), 1);
  EXPECT_STREQ(buffer, "h\xC3\xA9");
  // With no room even for the terminator the call can only fail.
  EXPECT_EQ(list.GetItemName(2, buffer, 0), 0);
}

TEST(ListTest, SortByNameKeepsIdAndData) {
  DRX_List<double> list;
  EXPECT_EQ(list.SortItemsByName(), 1);  // empty
  u32 idC = 0, idA = 0, idB = 0;
  ASSERT_EQ(list.AddItemToTail(3.5, "c", &idC), 1);
  ASSERT_EQ(list.AddItemToTail(1.5, "a", &idA), 1);
  ASSERT_EQ(list.AddItemToTail(2.5, "b", &idB), 1);
  ASSERT_EQ(list.AddItemToTail(0.5), 1);  // unnamed items sort first

  ASSERT_EQ(list.SortItemsByName(), 1);
  EXPECT_EQ(Values(list), (std::vector<double>{0.5, 1.5, 2.5, 3.5}));
  // Ids travel with their items and are not given out anew by position, so an id the caller kept
  // still finds the same value after sorting.
  EXPECT_EQ(list.GetListItemByPos(1)->GetId(), idA);
  EXPECT_EQ(list.GetListItemByPos(2)->GetId(), idB);
  EXPECT_EQ(list.GetListItemByPos(3)->GetId(), idC);
  EXPECT_EQ(list.GetItemNameByPos(3), std::string("c"));
  EXPECT_EQ(list.Count(), 4u);
  ExpectConsistent(list);

  // A caller's comparison receives the pairs: here, descending by name.
  ASSERT_EQ(list.SortItems([](const void* a, const void* b) { return -drx_compare_items(a, b); }), 1);
  EXPECT_EQ(Values(list), (std::vector<double>{3.5, 2.5, 1.5, 0.5}));
  ExpectConsistent(list);
  EXPECT_EQ(list.SortItems(nullptr), 0);
}

TEST(ListTest, CompareItemsOrdersBytesUnsigned) {
  // The first byte is 195 when read as unsigned and sorts behind z, which is 122. Read as signed
  // char it would be -61 and sort in front.
  DRX_ListSortPair high{nullptr, "\xC3\xA9"};
  DRX_ListSortPair low{nullptr, "z"};
  DRX_ListSortPair none{nullptr, nullptr};
  EXPECT_GT(drx_compare_items(&high, &low), 0);
  // A null name comes before any other and equals another null one. A sort needs such a consistent
  // answer for unnamed items.
  EXPECT_LT(drx_compare_items(&none, &low), 0);
  EXPECT_EQ(drx_compare_items(&none, &none), 0);
}

TEST(ListTest, RemovalDestroysItemsNeverData) {
  // A value that counts its destructions: the list must never cause one.
  struct Counted {
    int* destroyed;
    ~Counted() { ++*destroyed; }
  };
  // Declared before owned, so it still exists when the values are destroyed, even if an assertion
  // leaves the test early.
  int destroyed = 0;
  std::vector<std::unique_ptr<Counted>> owned;
  for (int i = 0; i < 6; ++i) owned.emplace_back(new Counted{&destroyed});
  {
    DRX_List<Counted*> list;
    for (u32 i = 0; i < 6; ++i) ASSERT_EQ(list.AddItemToTail(owned[i].get(), i), 1);
    EXPECT_EQ(list.DeleteHeadItem(), 1);
    EXPECT_EQ(list.DeleteTailItem(), 1);
    Counted* out = nullptr;
    // The output hands back the stored pointer, so a caller who owns the value can still free it
    // after its item is gone.
    EXPECT_EQ(list.DeleteItem(2u, &out), 1);
    EXPECT_EQ(out, owned[2].get());
    // After the three removals above the list holds 1 3 4, so position 0 is the item with id 1.
    // Items 3 and 4 stay behind for the list's destructor, and position 5 is out of range.
    EXPECT_EQ(list.DeleteItemByPos(0), 1);
    EXPECT_EQ(list.DeleteItemByPos(5), 0);
    EXPECT_EQ(list.DeleteItem(99u), 0);
    ExpectConsistent(list);
    // One item left in the list for the destructor.
  }
  // Checked after the list has gone and before the owner lets go of the values, so a nonzero count
  // could come only from the list.
  EXPECT_EQ(destroyed, 0);
  owned.clear();
  EXPECT_EQ(destroyed, 6);
}

TEST(ListTest, RemoveListItemHandsTheItemOverOnce) {
  DRX_List<char*> list;
  char a[] = "a", b[] = "b", c[] = "c";
  ASSERT_EQ(list.AddItemToTail(a), 1);
  ASSERT_EQ(list.AddItemToTail(b), 1);
  ASSERT_EQ(list.AddItemToTail(c), 1);
  DRX_ListItem<char*>* middle = list.GetListItemByPos(1);
  // Removing unlinks the item without destroying it, so from here on it belongs to the caller. The
  // test gives it back by inserting it again below; otherwise it would have to be deleted here.
  ASSERT_EQ(list.RemoveListItem(middle), 1);
  EXPECT_EQ(list.RemoveListItem(middle), 0);  // no longer in the list: nothing changes
  EXPECT_EQ(list.DeleteListItem(middle), 0);
  EXPECT_EQ(list.RemoveListItem(nullptr), 0);
  // The values are pointers, so this compares addresses and not text.
  EXPECT_EQ(Values(list), (std::vector<char*>{a, c}));
  ExpectConsistent(list);
  ASSERT_EQ(list.InsertItemAfter(middle, list.GetTail()), 1);  // a removed item can be linked again
  EXPECT_EQ(Values(list), (std::vector<char*>{a, c, b}));

  DRX_List<char*> empty;
  EXPECT_EQ(empty.DeleteHeadItem(), 0);
  EXPECT_EQ(empty.DeleteTailItem(), 0);
  char* out = nullptr;
  EXPECT_EQ(empty.GetHeadItem(&out), 0);
  EXPECT_EQ(empty.GetTailItem(&out), 0);
}

TEST(ListTest, PositionLookupFromEitherEnd) {
  U32List list;
  for (u32 i = 0; i < 101; ++i) ASSERT_EQ(list.AddItemToTail(i), 1);
  // Besides both ends, the positions lie around the middle of the 101 items, where a lookup that
  // starts from the nearer end changes direction and could be off by one.
  for (u32 pos : {0u, 1u, 49u, 50u, 51u, 99u, 100u}) {
    u32 value = 0;
    ASSERT_EQ(list.GetItemByPos(pos, &value), 1);
    EXPECT_EQ(value, pos);
  }
}
