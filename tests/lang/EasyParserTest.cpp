// The declaration parser, the containers and the class registry.
#include "lang/EasyParser.h"

#include "engine/ZrvErrors.h"
#include "lang/DynArray.h"
#include "lang/EasyObjects.h"
#include "lang/UserStackBuilder.h"

#include <cstring>
#include <gtest/gtest.h>

namespace zarvo {
namespace {

// Each call builds a fresh parser, so no scanner state carries over between checks; the order is
// always source, then StartScan, then ParseDeclarations.
std::vector<ParamDecl> Parse(const char* text) {
  TEasyParser parser;
  parser.SetSource(text);
  parser.StartScan();
  return parser.ParseDeclarations();
}

// Returns 0 when the text parses and otherwise the EParser number. The argument is written only on
// error and only when a pointer is given; any other exception type passes through and fails the
// test.
int ParseError(const char* text, std::string* argument = nullptr) {
  try {
    Parse(text);
  } catch (const EParser& e) {
    if (argument) *argument = e.Argument();
    return e.Number();
  }
  return 0;
}

// Names listed before one colon share its type. VAR applies to the group after it, so only s is by
// reference.
TEST(EasyParser, GroupsNamesTypesAndReference) {
  auto d = Parse("a, b: Integer; VAR s: String");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].Name, "a");
  EXPECT_EQ(d[1].Name, "b");
  EXPECT_FALSE(d[1].ByReference);
  EXPECT_EQ(d[1].Type, etInteger);
  EXPECT_EQ(d[2].Name, "s");
  EXPECT_TRUE(d[2].ByReference);
  EXPECT_EQ(d[2].Type, etString);
}

TEST(EasyParser, Dimensions) {
  auto open = Parse("x: Real[]");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].DimensionCount, 1);
  EXPECT_EQ(open[0].Dimensions[0], -1);
  auto two = Parse("m: Integer[3, 4]");
  EXPECT_EQ(two[0].DimensionCount, 2);
  EXPECT_EQ(two[0].Dimensions[1], 4);
  EXPECT_EQ(Parse("m: Integer[2.6]")[0].Dimensions[0], 3);
  EXPECT_EQ(Parse("m: integer[1,2,3,4,5,6,7,8,9,10]")[0].DimensionCount, 10);
  EXPECT_EQ(ParseError("m: Integer[1,2,3,4,5,6,7,8,9,10,11]"), 102);
}

// Type names match without regard to case, and Number gives the same type as Real. The
// 45-character name is cut to 40. ".." ends the parse, so "b: Foo" is never checked, although Foo
// alone gives error 50.
TEST(EasyParser, TypeNamesAndCuts) {
  EXPECT_EQ(Parse("a: Number")[0].Type, etReal);
  EXPECT_EQ(Parse("a: real")[0].Type, etReal);
  EXPECT_EQ(Parse("a: DATETIME")[0].Type, etDateTime);
  std::string name(45, 'n');
  EXPECT_EQ(Parse((name + ": Integer").c_str())[0].Name.size(), 40u);
  auto d = Parse("a: Integer .. b: Foo");
  EXPECT_EQ(d.size(), 1u);
}

// The argument carries the offending text: the unknown type name for 50 and the stray character
// for 45. Every syntax fault here gives 102.
TEST(EasyParser, Errors) {
  std::string arg;
  EXPECT_EQ(ParseError("x: Foo", &arg), 50);
  EXPECT_EQ(arg, "Foo");
  EXPECT_EQ(ParseError("x Integer"), 102);   // colon missing
  EXPECT_EQ(ParseError("x: Integer;"), 102); // nothing after ";"
  EXPECT_EQ(ParseError("VAR"), 102);
  EXPECT_EQ(ParseError("x: Integer[a]"), 102);
  EXPECT_EQ(ParseError("x: 'abc"), 102); // unterminated string
  EXPECT_EQ(ParseError("x: Integer; @", &arg), 45);
  EXPECT_EQ(arg, "@");
}

// Pack layout: byte 0 holds the name length and the name follows from byte 1. Byte 41 is the
// reference flag and bytes 42–43 hold the type low byte first (1001 = 0xE9 + 0x03·256). Byte 44 is
// the dimension count, and the dimensions start at 48 in steps of 4, so -1 shows 0xFF in its low
// byte.
TEST(EasyParser, RecordLayout) {
  ParamDecl d;
  d.Name = "Alpha";
  d.ByReference = true;
  d.Type = 1001;
  d.DimensionCount = 2;
  d.Dimensions[0] = -1;
  d.Dimensions[1] = 7;
  uint8_t rec[ParamDecl::kRecordSize];
  d.Pack(rec);
  EXPECT_EQ(rec[0], 5);
  EXPECT_EQ(0, std::memcmp(rec + 1, "Alpha", 5));
  EXPECT_EQ(rec[41], 1);
  EXPECT_EQ(rec[42] | rec[43] << 8, 1001);
  EXPECT_EQ(rec[44], 2);
  EXPECT_EQ(rec[48], 0xFF);
  EXPECT_EQ(rec[52], 7);
  ParamDecl back = ParamDecl::Unpack(rec);
  EXPECT_EQ(back.Name, "Alpha");
  EXPECT_EQ(back.Dimensions[0], -1);

  // This overload of ParseDeclarations appends one packed record per name into a list whose
  // element size is kRecordSize.
  TDynArray list(10, ParamDecl::kRecordSize);
  TEasyParser parser;
  parser.SetSource("a, b: Integer");
  parser.StartScan();
  parser.ParseDeclarations(list);
  EXPECT_EQ(list.Count(), 2u);
}

// With a comparator set, Add places each item in order. Equal keys raise EListError until
// duplicates are allowed.
TEST(DynArray, SortedInsertAndDuplicates) {
  TDynArray a(1, sizeof(int));
  // The subtraction gives negative, zero or positive, which is the three-way result Add and Find
  // rely on.
  a.SetSorted(true, [](const void* e, const void* k) {
    return *static_cast<const int*>(e) - *static_cast<const int*>(k);
  });
  for (int v : {5, 1, 9, 3, 7})
    a.Add(&v);
  std::vector<int> got;
  for (size_t i = 0; i < a.Count(); ++i)
    got.push_back(*static_cast<const int*>(a.Item(i)));
  EXPECT_EQ(got, (std::vector<int>{1, 3, 5, 7, 9}));
  EXPECT_GE(a.Capacity(), 5u);
  int dup = 3;
  EXPECT_THROW(a.Add(&dup), EListError);
  a.SetAllowDuplicates(true);
  a.Add(&dup);
  size_t index = 0;
  int key = 6;
  // After the duplicate the items are 1,3,3,5,7,9. Key 6 is absent, so Find answers false and
  // gives 4, the position where it would go.
  EXPECT_FALSE(a.Find(&key, index));
  EXPECT_EQ(index, 4u);
  a.Delete(0);
  EXPECT_EQ(*static_cast<const int*>(a.Item(0)), 3);
}

// The second half of each pair records the order of adding. Keys 1 and 3 occur twice, so a stable
// sort is told apart from an unstable one.
TEST(DoubleLinkedList, MergeSortIsStableAndResetsCurrent) {
  TDoubleLinkedList list(sizeof(std::pair<int, int>));
  int order = 0;
  for (int key : {3, 1, 2, 1, 3, 0}) {
    std::pair<int, int> p{key, order++};
    list.Add(&p);
  }
  // Each add goes before the current node, the one added last.
  std::vector<std::pair<int, int>> items;
  for (bool ok = list.First(); ok; ok = list.Next())
    items.push_back(*static_cast<std::pair<int, int>*>(list.Current()));
  // The comparator is a strict less-than; the third argument receives the context pointer given to
  // Sort, here nullptr.
  list.Sort(
      [](const void* a, const void* b, void*) {
        return static_cast<const std::pair<int, int>*>(a)->first <
               static_cast<const std::pair<int, int>*>(b)->first;
      },
      nullptr);
  // The expected order is a stable sort of the list's own traversal order, not of the adding
  // order, because adds go before the current node.
  std::stable_sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.first < b.first; });
  // Sort leaves the current position at the first node.
  EXPECT_EQ(list.CurrentIndex(), 0);
  std::vector<std::pair<int, int>> sorted;
  for (bool ok = list.First(); ok; ok = list.Next())
    sorted.push_back(*static_cast<std::pair<int, int>*>(list.Current()));
  EXPECT_EQ(sorted, items);
  // Deleting the tail and then walking back from Last checks the previous links that the merge
  // sort rebuilt.
  list.Last();
  list.DeleteCurrent();
  EXPECT_EQ(list.Count(), 5u);
  std::vector<std::pair<int, int>> backwards;
  for (bool ok = list.Last(); ok; ok = list.Previous())
    backwards.push_back(*static_cast<std::pair<int, int>*>(list.Current()));
  EXPECT_EQ(backwards.size(), 5u);
}

class TPlainClass : public TEasyObjectClass {
public:
  using TEasyObjectClass::TEasyObjectClass;
  // CreateInstance gets the session and then the class id; the object constructor takes them the
  // other way round.
  std::unique_ptr<TEasyObject> CreateInstance(int16_t s, int16_t c) override {
    return std::make_unique<TEasyObject>(c, s);
  }
};

// The list is returned even when BuildMemberList fails; the failed expectation already marks the
// test.
TMemberAttributesList Members(std::vector<StaticMemberDecl> decls) {
  TMemberAttributesList list;
  EXPECT_EQ(BuildMemberList(decls, list), 0);
  return list;
}

// Uses the global registry, where the built-in class is found by a lower-case name. With Number 88
// and Description set, member 3 writes the message into slot 0, the string pushed first; slot 1
// holds the object.
TEST(EasyObjectClasses, ExceptionClassAndMembers) {
  TEasyObjectClasses& reg = EasyObjectClasses();
  int id = reg.FindClassByName("exception");
  ASSERT_GE(id, 1000);
  EXPECT_EQ(reg.FindMember(id, "Meldung"), 3);
  auto obj = reg.ClassById(id)->CreateInstance(1, int16_t(id));
  auto* err = static_cast<TErrorEasyObject*>(obj.get());
  err->Number = 88;
  err->Description = u"Orders";
  TUserStackBuilder stack;
  stack.Allocate();
  stack.PushString(u"");
  stack.PushObject(1);
  EXPECT_EQ(obj->Invoke(3, stack, 0, 0), 0);
  EXPECT_EQ(stack.Slot(0).Text, u"Table \"Orders\" not found");
}

// A local registry hands out ids from 1000. The parent name "base" matches "Base" without regard
// to case.
TEST(EasyObjectClasses, InheritanceSlotsAndLimits) {
  TEasyObjectClasses reg;
  auto base = Members({{1, "Reset", "", "", 0, 0, "", ""},
                       {2, "Calculate", "Rechne", "X: Real", 0, 0, "Real", ""}});
  int a = reg.RegisterClass(std::make_unique<TPlainClass>("Base", "", base));
  int b = reg.RegisterClass(std::make_unique<TPlainClass>(
      "Derived", "base", Members({{1, "Extra", "", "", 0, 1, "Integer", ""}})));
  EXPECT_EQ(a, 1000);
  EXPECT_EQ(b, 1001);
  // Derived's own member keeps index 1, and the inherited Calculate is reached as 3 through its
  // local name "Rechne", matched without regard to case.
  EXPECT_EQ(reg.FindMember(b, "Extra"), 1);
  EXPECT_EQ(reg.FindMember(b, "rechne"), 3);
  EXPECT_EQ(reg.MemberByIndex(b, 3)->Signature.size(), 2u);
  EXPECT_TRUE(reg.IsDerived(b, a));
  EXPECT_FALSE(reg.IsDerived(a, b));
  // b inherits Reset and Calculate and counts as a user aggregate.
  EXPECT_TRUE(reg.IsUserAggregate(b));
  // Unregistering frees id 1000, and the next registration takes it again.
  reg.UnregisterClass(a);
  EXPECT_EQ(reg.ClassById(a), nullptr);
  EXPECT_EQ(reg.RegisterClass(std::make_unique<TPlainClass>("Again", "", TMemberAttributesList{})),
            a);

  // A cycle and a chain beyond 110 members are refused.
  reg.RegisterClass(std::make_unique<TPlainClass>("P", "Q", TMemberAttributesList{}));
  // P was accepted while its parent Q did not yet exist. Q naming P as parent would close a cycle
  // and is refused.
  EXPECT_THROW(reg.RegisterClass(std::make_unique<TPlainClass>("Q", "P", TMemberAttributesList{})),
               EZrvEngine);
  TMemberAttributesList many(111);
  EXPECT_THROW(reg.RegisterClass(std::make_unique<TPlainClass>("Big", "", many)), EZrvEngine);

  // Global functions: lower class id wins.
  reg.RegisterClass(
      std::make_unique<TPlainClass>(":One", "", Members({{1, "F", "", "", 0, 0, "", ""}})));
  int two = reg.RegisterClass(std::make_unique<TPlainClass>(
      ":Two", "", Members({{1, "G", "", "", 0, 0, "", ""}, {2, "F", "", "", 0, 0, "", ""}})));
  // Both :One and :Two define F, and the class registered first, with the lower id, wins; the
  // lookup ignores case. For these member-1 functions the answer is (class id − 1000) × 110, and
  // an unknown name gives -1.
  EXPECT_EQ(reg.FindGlobalFunction("f"), (reg.FindClassByName(":One") - 1000) * 110);
  EXPECT_EQ(reg.FindGlobalFunction("G"), (two - 1000) * 110);
  EXPECT_EQ(reg.FindGlobalFunction("H"), -1);
}

// Record layout: byte 0 holds the id. Params is a zero-terminated text at 84, the value given
// sixth (3) is at byte 342, and the result type text is at 344.
TEST(EasyObjectClasses, StaticDeclRecordAndBadTypes) {
  StaticMemberDecl d{7, "Name", "Name2", "a: Integer", 1, 3, "String", "help"};
  uint8_t rec[StaticMemberDecl::kRecordSize];
  d.Pack(rec);
  EXPECT_EQ(rec[0], 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 84)), "a: Integer");
  EXPECT_EQ(rec[342], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 344)), "String");
  StaticMemberDecl back = StaticMemberDecl::Unpack(rec);
  EXPECT_EQ(back.Description, "help");
  TMemberAttributesList list;
  // BuildMemberList reports the parser's numbers negated: -50 for an unknown result type and -102
  // for unparsable parameter text.
  EXPECT_EQ(BuildMemberList({{1, "X", "", "", 0, 0, "Nonsense", ""}}, list), -50);
  EXPECT_EQ(BuildMemberList({{1, "X", "", "a b", 0, 0, "", ""}}, list), -102);
}

// After Allocate, pushes fill slots from 0. A by-reference string keeps its tag, and its buffer is
// reserved to at least 1024 units.
TEST(UserStackBuilder, SlotsAndBound) {
  TUserStackBuilder s;
  s.Allocate();
  s.PushInteger(-5);
  s.PushStringByRef(u"ab", 3);
  EXPECT_EQ(s.TopType(), TUserStackBuilder::stString);
  EXPECT_EQ(s.Slot(1).Tag, 3);
  EXPECT_GE(s.Slot(1).Text.capacity(), 1024u);
  // Pops run in reverse order and empty the stack, so exactly kSlots further pushes fit and one
  // more throws.
  EXPECT_EQ(s.PopString(), u"ab");
  EXPECT_EQ(s.PopInteger(), -5);
  for (int i = 0; i < TUserStackBuilder::kSlots; ++i)
    s.PushReal(i);
  EXPECT_THROW(s.PushReal(0), EZrvEngine);
}

} // namespace
} // namespace zarvo
