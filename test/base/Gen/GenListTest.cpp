/*
 * Checks linked lists in three forms: one that stores elements, one that holds pointers and
 * deletes their objects, and a plain one for GenUInt. Contents are read back by a walk from the
 * head that also checks tail and length, since a stale tail would otherwise show only at the next
 * push to the end. The pointer tests count destructor runs to tell whether an object was deleted,
 * kept or deleted twice. Ownership is fixed as well: a list appended to another is consumed, and a
 * popped element goes to the caller.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/Gen/GenList.h"

namespace {

// Checks the list invariants and returns the values from head to tail.
template <class L>
std::vector<uint32_t> values(const L &l) {
  std::vector<uint32_t> v;
  decltype(l.head) last = nullptr;
  for (auto c = l.head; c != nullptr; c = c->cdr) {
    // car is a pointer in one kind of list and the object itself in the other. The branch must be
    // chosen while compiling, because the access meant for the other kind would not compile.
    if constexpr (std::is_pointer_v<decltype(c->car)>)
      v.push_back(c->car->mVal);
    else
      v.push_back(c->car.mVal);
    last = c;
  }
  // last stays null for an empty list, so a null tail is demanded there. The walk uses neither
  // tail nor length, which makes it an independent check of both.
  EXPECT_EQ(l.tail, last);
  EXPECT_EQ(l.length, static_cast<int32_t>(v.size()));
  return v;
}

// Returns a list that the caller must delete or hand to append or appendHead, which delete it. The
// list needs its own copy of each value, as u ends with every pass.
GenUIntOList *makeList(std::initializer_list<uint32_t> vals) {
  auto *l = new GenUIntOList;
  for (uint32_t x : vals) {
    GenUInt u(x);
    l->endPush(&u);
  }
  return l;
}

using V = std::vector<uint32_t>;

// Element with a tag so that the place of equal keys shows.
struct Tagged {
  uint32_t key;
  char tag;
};
// Looks at the key alone, so elements with different tags can count as equal.
Boolean taggedBelow(Tagged *a, Tagged *b) { return a->key < b->key ? uTrue : uFalse; }
GEN_OLIST_DECLARE(Tagged, Tagged);

std::vector<char> tags(TaggedList &l) {
  std::vector<char> v;
  for (TaggedCons *c = l.head; c; c = c->cdr) v.push_back(c->car.tag);
  return v;
}

}  // namespace

TEST(GenOList, PushEndPushPop) {
  GenUIntOList l;
  GenUInt out(77);
  EXPECT_EQ(l.pop(&out), uFalse);
  EXPECT_EQ(out.mVal, 77u);
  GenUInt a(1), b(2), c(3);
  EXPECT_EQ(l.push(&b), uTrue);
  EXPECT_EQ(l.push(&a), uTrue);
  EXPECT_EQ(l.endPush(&c), uTrue);
  EXPECT_EQ(values(l), (V{1, 2, 3}));
  // The third pop empties the list and must clear tail along with head, or a later endPush would
  // link to a freed cell.
  for (uint32_t want : {1u, 2u, 3u}) {
    ASSERT_EQ(l.pop(&out), uTrue);
    EXPECT_EQ(out.mVal, want);
  }
  EXPECT_EQ(l.head, nullptr);
  EXPECT_EQ(l.tail, nullptr);
  EXPECT_EQ(l.length, 0);
  EXPECT_EQ(l.pop(&out), uFalse);
  EXPECT_EQ(l.length, 0);
  // a null destination would lose the element: refused, nothing taken
  l.endPush(&a);
  EXPECT_EQ(l.pop(nullptr), uFalse);
  EXPECT_EQ(values(l), (V{1}));
}

TEST(GenOList, Nth) {
  GenUIntOList *l = makeList({10, 20, 30});
  GenUInt *p = nullptr;
  // Positions count from 0, so with three elements 2 is the last valid one and 3 is already
  // refused.
  struct {
    int n;
    Boolean ok;
    uint32_t val;
  } cases[] = {{0, uTrue, 10}, {2, uTrue, 30}, {3, uFalse, 0}, {-1, uFalse, 0}};
  for (const auto &c : cases) {
    p = nullptr;
    EXPECT_EQ(l->nth(&p, c.n), c.ok) << c.n;
    if (c.ok) {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->mVal, c.val);
    }
  }
  delete l;
}

TEST(GenOList, InsertRuleKeepsDecreasingOrder) {
  GenUIntOList *l = makeList({5, 3, 1});
  GenUInt four(4), zero(0), nine(9);
  // The new element goes in front of the first one that is not above it: 4 passes 5 and stops at
  // 3. This gives a sorted result only if the list is already in decreasing order.
  l->insert(&four, genUtilUIntSortFunc);
  EXPECT_EQ(values(*l), (V{5, 4, 3, 1}));
  l->insert(&zero, genUtilUIntSortFunc);  // behind the last: tail follows
  l->insert(&nine, genUtilUIntSortFunc);
  EXPECT_EQ(values(*l), (V{9, 5, 4, 3, 1, 0}));
  delete l;

  GenUIntOList *s = makeList({1, 3, 2});
  EXPECT_EQ(s->sort(genUtilUIntSortFunc), uTrue);
  EXPECT_EQ(values(*s), (V{3, 2, 1}));
  GenUInt six(6);
  s->endPush(&six);  // the tail is right after the sort
  EXPECT_EQ(values(*s), (V{3, 2, 1, 6}));
  delete s;
}

TEST(GenOList, NewElementGoesInFrontOfItsEquals) {
  TaggedList l;
  Tagged a{2, 'a'}, b{2, 'b'}, c{1, 'c'};
  l.insert(&a, taggedBelow);
  l.insert(&c, taggedBelow);
  l.insert(&b, taggedBelow);
  EXPECT_EQ(tags(l), (std::vector<char>{'b', 'a', 'c'}));
  // sort re-inserts in the old order, so equal keys come out reversed
  l.sort(taggedBelow);
  // Re-inserting b, a, c in turn gives b, then a b, then a b c.
  EXPECT_EQ(tags(l), (std::vector<char>{'a', 'b', 'c'}));
}

TEST(GenOList, DeleteByComparison) {
  GenUInt two(2), nine(9);
  // Matches sit at the head, in the middle and at the tail, so one call meets each kind of
  // unlinking.
  GenUIntOList *all = makeList({2, 1, 2, 3, 2});
  EXPECT_EQ(all->deleteObj(&two, genUtilUIntComp), uTrue);
  EXPECT_EQ(values(*all), (V{1, 3}));  // the removed tail moved to its predecessor
  EXPECT_EQ(all->deleteObj(&nine, genUtilUIntComp), uFalse);
  // This push would attach 9 to a freed cell if tail had not moved back to the cell of 3.
  all->endPush(&nine);
  EXPECT_EQ(values(*all), (V{1, 3, 9}));
  delete all;

  GenUIntOList *first = makeList({2, 1, 2});
  EXPECT_EQ(first->deleteFirstMatch(&two, genUtilUIntComp), uTrue);
  EXPECT_EQ(values(*first), (V{1, 2}));
  // The remaining match is now the tail, so this call has to move tail back to the cell of 1.
  EXPECT_EQ(first->deleteFirstMatch(&two, genUtilUIntComp), uTrue);
  EXPECT_EQ(values(*first), (V{1}));
  delete first;

  GenUIntOList empty;
  EXPECT_EQ(empty.deleteObj(&two, genUtilUIntComp), uFalse);
  EXPECT_EQ(empty.deleteFirstMatch(&two, genUtilUIntComp), uFalse);
}

TEST(GenOList, AppendAndAppendHead) {
  struct {
    std::initializer_list<uint32_t> mine, second;
    bool atHead;
    V want;
  } cases[] = {
      {{1, 2}, {3, 4}, false, {1, 2, 3, 4}},
      {{}, {3, 4}, false, {3, 4}},
      {{1, 2}, {}, false, {1, 2}},
      {{1, 2}, {3, 4}, true, {3, 4, 1, 2}},
      {{}, {3, 4}, true, {3, 4}},
      {{1, 2}, {}, true, {1, 2}},
  };
  for (const auto &c : cases) {
    GenUIntOList *l = makeList(c.mine);
    // the second list is deleted by the call, empty or not (a leak would show under asan)
    if (c.atHead)
      l->appendHead(makeList(c.second));
    else
      l->append(makeList(c.second));
    EXPECT_EQ(values(*l), c.want);
    GenUInt nine(9);
    // One more push proves the tail: after {1, 2} plus {} it must still be the cell of 2, and
    // after {} plus {3, 4} it must be the last cell of the second list.
    l->endPush(&nine);
    V after = c.want;
    after.push_back(9);
    EXPECT_EQ(values(*l), after);
    delete l;
  }
  GenUIntOList l;
  l.append(nullptr);
  l.appendHead(nullptr);
  EXPECT_EQ(l.length, 0);
}

TEST(GenOList, StringTextsBelongToTheList) {
  // Destruction releases the texts held; a popped text goes to the caller.
  GenStringOList *l = new GenStringOList;
  GenString a("alpha"), b("beta"), c("gamma");
  l->endPush(&a);
  l->endPush(&b);
  l->endPush(&c);
  EXPECT_STREQ(l->head->car.val, "alpha");
  // The cell and a.val share one text after the push, so it must not be released through a, b or c
  // as well.
  EXPECT_EQ(l->head->car.val, a.val);  // taken over, not duplicated
  GenString out;
  ASSERT_EQ(l->pop(&out), uTrue);
  EXPECT_STREQ(out.val, "alpha");
  // Only the popped text is the caller's to release; the other two go with the list.
  genObjRelease(out);
  delete l;
}

namespace {

// sDeleted counts destructor runs of stack objects too, so a test with local instances has to read
// it before they go out of scope.
struct Counted {
  static int sDeleted;
  uint32_t mVal;
  explicit Counted(uint32_t v) : mVal(v) {}
  ~Counted() { sDeleted++; }
};
int Counted::sDeleted = 0;
GEN_PLIST_DECLARE(Counted, Counted);

class GenPListTest : public ::testing::Test {
 protected:
  // The three objects are created anew for each test, which must see that they are deleted, by a
  // list or by itself. The counter is static and would otherwise carry over from the test before.
  void SetUp() override { Counted::sDeleted = 0; }
  Counted *a = new Counted(1);
  Counted *b = new Counted(2);
  Counted *c = new Counted(3);
};

}  // namespace

TEST_F(GenPListTest, DestructorDeletesObjectsFreePtrOnlyDoesNot) {
  {
    CountedList l;
    l.endPush(&a);
    l.endPush(&b);
    l.push(&c);
    EXPECT_EQ(values(l), (V{3, 1, 2}));
  }
  EXPECT_EQ(Counted::sDeleted, 3);

  Counted::sDeleted = 0;
  // These objects live on the stack, so the list must not delete them. freePtrOnly drops the cells
  // and leaves the list destructor nothing to delete.
  Counted x(7), y(8);
  Counted *px = &x, *py = &y;
  {
    CountedList l;
    l.endPush(&px);
    l.endPush(&py);
    l.freePtrOnly();
    EXPECT_EQ(l.head, nullptr);
    EXPECT_EQ(l.length, 0);
  }
  EXPECT_EQ(Counted::sDeleted, 0);
}

TEST_F(GenPListTest, PopAndNthLeaveTheObject) {
  CountedList l;
  l.endPush(&a);
  l.endPush(&b);
  Counted *p = nullptr;
  EXPECT_EQ(l.nth(&p, 1), uTrue);
  EXPECT_EQ(p, b);
  EXPECT_EQ(l.nth(&p, 2), uFalse);
  EXPECT_EQ(l.nth(&p, -1), uFalse);
  // pop hands the object over to p, whereas nth only lent b, which the list deletes at the end.
  ASSERT_EQ(l.pop(&p), uTrue);
  EXPECT_EQ(p, a);
  EXPECT_EQ(Counted::sDeleted, 0);
  delete p;
  delete c;
}

TEST_F(GenPListTest, ObjectHeldTwiceIsDeletedOnce) {
  // deletePtr removes every cell holding the object
  {
    CountedList l;
    l.endPush(&a);
    l.endPush(&b);
    l.endPush(&a);
    EXPECT_EQ(l.deletePtr(&a), uTrue);
    EXPECT_EQ(Counted::sDeleted, 1);
    EXPECT_EQ(values(l), (V{2}));
    // gone holds the address of an object already deleted, so the search must get by without
    // reading the object.
    Counted *gone = a;
    EXPECT_EQ(l.deletePtr(&gone), uFalse);
    EXPECT_EQ(Counted::sDeleted, 1);
  }
  EXPECT_EQ(Counted::sDeleted, 2);

  // deleteNth keeps an object that another cell still holds; freePtr deletes it once
  Counted::sDeleted = 0;
  {
    CountedList l;
    l.endPush(&c);
    l.endPush(&c);
    l.endPush(&c);
    EXPECT_EQ(l.deleteNth(0), uTrue);
    EXPECT_EQ(Counted::sDeleted, 0);
    EXPECT_EQ(values(l), (V{3, 3}));
  }
  // Two cells still shared c when the list ended, and deleting per cell would have counted 2.
  EXPECT_EQ(Counted::sDeleted, 1);
}

TEST_F(GenPListTest, DeleteNthAndDeletePtrOnly) {
  CountedList l;
  l.endPush(&a);
  l.endPush(&b);
  l.endPush(&c);
  EXPECT_EQ(l.deleteNth(3), uFalse);
  EXPECT_EQ(l.deleteNth(-1), uFalse);
  EXPECT_EQ(l.deleteNth(2), uTrue);  // the tail: moves to its predecessor
  EXPECT_EQ(Counted::sDeleted, 1);
  EXPECT_EQ(values(l), (V{1, 2}));
  // The cell goes while the object stays, hence the delete at the end of the test.
  EXPECT_EQ(l.deletePtrOnly(&a), uTrue);
  EXPECT_EQ(Counted::sDeleted, 1);
  EXPECT_EQ(values(l), (V{2}));
  EXPECT_EQ(l.deleteNth(0), uTrue);
  EXPECT_EQ(values(l), V{});
  EXPECT_EQ(l.deleteNth(0), uFalse);
  delete a;
}

TEST_F(GenPListTest, SortAndAppend) {
  auto below = [](Counted *x, Counted *y) { return x->mVal < y->mVal ? uTrue : uFalse; };
  CountedList l;
  l.endPush(&a);
  l.endPush(&c);
  l.endPush(&b);
  l.sort(below);
  EXPECT_EQ(values(l), (V{3, 2, 1}));
  auto *second = new CountedList;
  Counted *d = new Counted(4);
  second->endPush(&d);
  // The list object second is consumed, but d lives on in l, which deletes it with the others.
  l.appendHead(second);
  EXPECT_EQ(values(l), (V{4, 3, 2, 1}));
  l.append(new CountedList);
  EXPECT_EQ(values(l), (V{4, 3, 2, 1}));
  Counted *p = nullptr;
  EXPECT_EQ(l.carEqual(&a, &a), uTrue);
  EXPECT_EQ(l.carEqual(&a, &b), uFalse);
  // carAssign copies the pointer, so p and the list share b and only the list deletes it.
  l.carAssign(&p, &b);
  EXPECT_EQ(p, b);
}

TEST(GenPList, StringElementsReleaseTheirText) {
  GenStringPList l;
  GenString *s = new GenString("sip:bob@example.com");
  l.endPush(&s);
  GenString *t = new GenString("tel:+1555");
  l.push(&t);
  // Releases t together with its text, while s is left to the destructor, so both ways of
  // releasing are covered.
  EXPECT_EQ(l.deletePtr(&t), uTrue);
}  // asan shows a text left behind

TEST(GenUIntList, PushPopFree) {
  GenUIntList l;
  GenUInt a(1), b(2), c(3), out(0);
  EXPECT_EQ(l.mPop(&out), uFalse);
  EXPECT_EQ(l.mPush(&b), uTrue);
  EXPECT_EQ(l.mPush(&a), uTrue);
  EXPECT_EQ(l.mEndPush(&c), uTrue);
  EXPECT_EQ(l.mLength, 3);
  EXPECT_EQ(l.mTail->mCar.mVal, 3u);
  ASSERT_EQ(l.mPop(&out), uTrue);
  EXPECT_EQ(out.mVal, 1u);
  // mFree must leave an empty list that can be filled again, as the push below does.
  l.mFree();
  EXPECT_EQ(l.mHead, nullptr);
  EXPECT_EQ(l.mTail, nullptr);
  EXPECT_EQ(l.mLength, 0);
  l.mEndPush(&a);
  ASSERT_EQ(l.mPop(&out), uTrue);
  EXPECT_EQ(out.mVal, 1u);
  // Taking the sole cell has to clear mTail as well, or the next mEndPush would attach to a freed
  // cell.
  EXPECT_EQ(l.mTail, nullptr);
}
