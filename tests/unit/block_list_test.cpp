// The block list keeps its elements in order and in place across the
// boundaries of its blocks, whatever is done to it.
#include "core/block_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace plyx {
namespace {

// Long enough that no text fits in a string's own room: a misplaced or
// doubly destroyed element shows under the sanitizers.
std::string Item(size_t i) { return "element number " + std::to_string(i); }

std::vector<std::string> AsVector(const BlockList<std::string>& list) {
  return std::vector<std::string>(list.begin(), list.end());
}

std::vector<std::string> Items(size_t n) {
  std::vector<std::string> items;
  for (size_t i = 0; i < n; ++i) items.push_back(Item(i));
  return items;
}

TEST(BlockList, HoldsWhatAVectorHoldsAtEverySizeAcrossBlocks) {
  // Sizes at, before and after the boundaries of the first blocks (8, 24,
  // 56, 120, ...), and a long one.
  for (const size_t n : {0, 1, 7, 8, 9, 23, 24, 25, 56, 120, 1000, 70000}) {
    SCOPED_TRACE(n);
    BlockList<std::string> list;
    std::vector<const std::string*> places;
    for (size_t i = 0; i < n; ++i) {
      list.push_back(Item(i));
      places.push_back(&list.back());
    }
    ASSERT_EQ(list.size(), n);
    EXPECT_EQ(list.empty(), n == 0);
    const std::vector<std::string> expected = Items(n);
    EXPECT_EQ(AsVector(list), expected);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(list[i], expected[i]);
      ASSERT_EQ(&list[i], places[i]) << "element " << i << " moved";
    }
    EXPECT_EQ(static_cast<size_t>(list.end() - list.begin()), n);
    if (n == 0) continue;
    EXPECT_EQ(list.front(), expected.front());
    EXPECT_EQ(list.back(), expected.back());
    // Random access as the algorithms use it.
    EXPECT_EQ(*(list.begin() + static_cast<std::ptrdiff_t>(n - 1)),
              expected.back());
    EXPECT_EQ(*std::prev(list.end()), expected.back());
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()) ==
                std::is_sorted(expected.begin(), expected.end()));
  }
}

TEST(BlockList, CopiesMovesAssignsAndAppendsARange) {
  const std::vector<std::string> items = Items(100);
  BlockList<std::string> list(items.begin(), items.end());
  EXPECT_EQ(AsVector(list), items);

  BlockList<std::string> copy = list;
  copy[3] = "changed";
  EXPECT_EQ(list[3], Item(3)) << "a copy shares nothing";

  BlockList<std::string> moved = std::move(copy);
  EXPECT_EQ(moved[3], "changed");
  EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from list is empty
  copy.push_back("again");    // and usable
  EXPECT_EQ(AsVector(copy), std::vector<std::string>{"again"});

  // The first 30 and the rest, as a record is split where its count ends.
  const auto middle = list.begin() + 30;
  BlockList<std::string> head;
  head.assign(list.cbegin(), BlockList<std::string>::const_iterator(middle));
  const BlockList<std::string> rest(middle, list.end());
  EXPECT_EQ(AsVector(head), Items(30));
  head.insert(head.end(), rest.begin(), rest.end());
  EXPECT_EQ(AsVector(head), items);

  moved = list;
  EXPECT_EQ(AsVector(moved), items);
  moved = BlockList<std::string>();
  EXPECT_TRUE(moved.empty());

  // The last taken out, across a block's boundary, and put in again.
  BlockList<std::string> popped(items.begin(), items.begin() + 25);
  popped.pop_back();
  popped.pop_back();
  EXPECT_EQ(AsVector(popped), Items(23));
  popped.push_back(Item(23));
  popped.push_back(Item(24));
  EXPECT_EQ(AsVector(popped), Items(25));

  // Cleared, it fills again from the start in the blocks it kept.
  list.clear();
  EXPECT_TRUE(list.empty());
  for (size_t i = 0; i < 40; ++i) list.emplace_back(Item(i));
  EXPECT_EQ(AsVector(list), Items(40));
}

TEST(BlockList, DestroysEachElementOnce) {
  auto counted = std::make_shared<int>(0);
  {
    BlockList<std::shared_ptr<int>> list;
    for (int i = 0; i < 1000; ++i) list.push_back(counted);
    EXPECT_EQ(counted.use_count(), 1001);
    BlockList<std::shared_ptr<int>> copy(list);
    EXPECT_EQ(counted.use_count(), 2001);
    copy.clear();
    EXPECT_EQ(counted.use_count(), 1001);
  }
  EXPECT_EQ(counted.use_count(), 1);
}

// An element made from nothing has what its own initialisers give it, in
// a block that held another element before; a record is made from its
// members in order.
TEST(BlockList, MakesElementsFromNothingAndFromTheirMembers) {
  struct Record {
    int number = 7;
    std::string name = "none";
    bool gone = false;
  };
  BlockList<Record> list;
  list.emplace_back(1, std::string(40, 'a'), true);
  list.pop_back();  // the slot keeps the bytes it had
  const Record& made = list.emplace_back();
  EXPECT_EQ(made.number, 7);
  EXPECT_EQ(made.name, "none");
  EXPECT_FALSE(made.gone);
  const Record& given = list.emplace_back(2, "x.002", true);
  EXPECT_EQ(given.number, 2);
  EXPECT_EQ(given.name, "x.002");
  EXPECT_TRUE(given.gone);
}

}  // namespace
}  // namespace plyx
