// The reserved-word table and the variable store.
#include "engine/ZrvErrors.h"
#include "lang/EasyObjects.h"
#include "lang/ZrvResWords.h"
#include "lang/ZrvVariables.h"

#include <gtest/gtest.h>
#include <set>

namespace zarvo {
namespace {

// Find must return the very entry for each name. Since Find ignores case, this also means no two
// names differ only in case.
TEST(ResWords, TableIsCompleteSortedAndConsistent) {
  auto table = TZrvResWords::Table();
  EXPECT_EQ(table.size(), 294u);
  std::set<std::pair<int, int>> identities, primaries;
  for (const TZrvResWord& w : table) {
    identities.insert({w.Group, w.Code});
    // Language 2 marks the primary spelling; a failed insert would mean a second primary for the
    // same group and code.
    if (w.Language == 2) {
      EXPECT_TRUE(primaries.insert({w.Group, w.Code}).second) << w.Name;
    }
    EXPECT_EQ(TZrvResWords::Find(w.Name), &w) << w.Name; // every name is found as itself
  }
  EXPECT_EQ(identities, primaries); // one primary name per identity
}

TEST(ResWords, LookupWithoutRegardToCase) {
  struct {
    const char* Name;
    int Group, Code;
  } cases[] = {
      {"upper", 201, 3},
      {"UPPER", 201, 3},
      {"Gro\xDF", 201, 3},
      {"GRO\xDF", 201, 3},
      {"\xE4hnlich", 0, 136},
      {"\xC4HNLICH", 0, 136},
      {"gr\xD6\xDF"
       "er",
       0, 133},
      {"enth\xC4lt", 0, 134},
      {"Tag", 200, 1},
      {"xwert", 0, 213},
      {"default", 0, 223},
      {"mean", 227, 10},
  };
  // Case folding also covers the single bytes above 127, so each upper- and lower-case pair finds
  // the same entry.
  for (const auto& c : cases) {
    const TZrvResWord* w = TZrvResWords::Find(std::string_view(c.Name));
    ASSERT_NE(w, nullptr) << c.Name;
    EXPECT_EQ(w->Group, c.Group) << c.Name;
    EXPECT_EQ(w->Code, c.Code) << c.Name;
  }
  EXPECT_EQ(TZrvResWords::Find(std::u16string_view(u"gRÖßer"))->Code, 133);
  // Only whole names match; a name with a known word as its prefix is not found.
  EXPECT_EQ(TZrvResWords::Find(std::string_view("Upperx")), nullptr);
  // PrimaryName answers the Language 2 spelling even when several spellings map to the same group
  // and code.
  EXPECT_EQ(TZrvResWords::PrimaryName(201, 3), "Upper");
  EXPECT_EQ(TZrvResWords::PrimaryName(207, 36), "RightStr");
}

// Index turns a group and code into the position that ParamCount and SignatureText take.
TEST(ResWords, SignatureParamCountAndMembers) {
  int str = TZrvResWords::Index(207, 30);
  EXPECT_EQ(TZrvResWords::ParamCount(str), 1); // MinArgs
  int mk = TZrvResWords::Index(200, 17);
  EXPECT_EQ(TZrvResWords::ParamCount(mk), 3);
  EXPECT_EQ(TZrvResWords::SignatureText(mk), "(Year, Month, Day: Integer): Date");
  // An entry without parameters or result gives a fixed starred placeholder instead of a
  // signature.
  EXPECT_EQ(TZrvResWords::SignatureText(TZrvResWords::Index(207, 31)), "*Weder Parameter noch R\xFC"
                                                                       "ckgabewert*");
  // Every function entry has a typed signature.
  size_t functions = 0;
  // The count of distinct member ids must equal the count of primary function entries, so each
  // such function has exactly one member.
  for (const TZrvResWord& w : TZrvResWords::Table())
    if (w.Kind == rkFunction && w.Language == 2) ++functions;
  std::set<int> ids;
  for (const auto& m : BuiltinFunctionMembers())
    ids.insert(uint16_t(m.Id));
  EXPECT_EQ(ids.size(), functions);
  // The member key is group × 256 + code, here 200 × 256 + 17 = 51217, the same function as mk.
  const TMemberAttributes* make = FindBuiltinFunctionMember(200 * 256 + 17);
  ASSERT_NE(make, nullptr);
  EXPECT_EQ(make->ResultType(), 5);
  EXPECT_EQ(make->ParamCount(), 3);
}

// System variables carry fixed numbers above 8192, such as 8193, and are found without regard to
// case.
TEST(Variables, SlotsLimitReuseAndSystemVariables) {
  TZrvVariables vars("/opt/zarvo/");
  EXPECT_EQ(vars.FindVariable("Fehler"), 8193);
  EXPECT_EQ(vars.FindVariable("ToMargin"), 8199);
  EXPECT_EQ(vars.ReadVariable(8199, 3).IntegerValue(), -2);
  EXPECT_TRUE(vars.IsConstant(vars.FindVariable("today")));
  // User slots are numbered from 1 up to kUserSlots; one more declaration fails with code 53.
  for (int i = 1; i <= TZrvVariables::kUserSlots; ++i)
    ASSERT_EQ(vars.DeclareScalar("v" + std::to_string(i), false, etInteger), i);
  // try/catch is used instead of EXPECT_THROW so the error code can be checked.
  try {
    vars.DeclareScalar("overflow", false, etInteger);
    FAIL();
  } catch (const EZrvEngine& e) {
    EXPECT_EQ(e.Code(), 53);
  }
  // Freeing slot 17 leaves it as the only free slot, and the next declaration takes it.
  vars.FreeVariable(17);
  EXPECT_EQ(vars.DeclareScalar("again", false, etReal), 17);
  EXPECT_EQ(vars.FindVariable("again"), 17);
  EXPECT_EQ(vars.FindVariable("AGAIN"), 0); // user names are case-sensitive
}

// A Real variable takes an Integer and stores it as a float. A String is refused with 44, and the
// description names both types.
TEST(Variables, ConversionConstantsAndFrames) {
  TZrvVariables vars;
  int x = vars.DeclareScalar("x", false, etReal);
  vars.WriteVariable(x, TZrvVariant::Integer(3));
  EXPECT_EQ(vars.ReadVariable(x, 3).Kind(), vkFloat);
  try {
    vars.WriteVariable(x, TZrvVariant::Text(u"a"));
    FAIL();
  } catch (const EZrvEngine& e) {
    EXPECT_EQ(e.Code(), 44);
    EXPECT_EQ(e.DescriptionAnsi(), "String -> Real");
  }
  // A definition cannot be written, which gives 125.
  int d = vars.DeclareDefinition("def", u"1+2", "", {});
  try {
    vars.WriteVariable(d, TZrvVariant::Integer(1));
    FAIL();
  } catch (const EZrvEngine& e) {
    EXPECT_EQ(e.Code(), 125);
  }
  // A local hides a global of the same name and disappears with its frame.
  int outer = vars.BeginFrame();
  int local = vars.DeclareScalar("x", false, etInteger);
  EXPECT_TRUE(local & TZrvVariables::kRelative);
  EXPECT_EQ(vars.FindVariable("x"), local);
  EXPECT_EQ(vars.VariableType(local), etInteger);
  // FreeFrame drops the locals before EndFrame restores the outer frame, so the global x is
  // visible again.
  vars.FreeFrame();
  vars.EndFrame(outer);
  EXPECT_EQ(vars.FindVariable("x"), x);
}

TEST(Variables, ArraysBoundsAndLimits) {
  TZrvVariables vars;
  // A bound of 3 allows indexes 0 to 3, so there are four elements. Stored strings are cut to 255
  // units.
  int a = vars.DeclareArray("a", false, etString, {3});
  TZrvArrayValue* arr = vars.ArrayOf(a);
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(arr->ElementCount(), 4);
  arr->Set({3}, TZrvVariant::Text(std::u16string(300, u'x')));
  EXPECT_EQ(arr->Get({3}).TextValue().size(), 255u);
  EXPECT_THROW(arr->Get({4}), EZrvEngine);
  EXPECT_THROW(arr->Get({-1}), EZrvEngine);
  int m = vars.DeclareArray("m", false, etInteger, {2, 3});
  TZrvArrayValue* mat = vars.ArrayOf(m);
  // Each row spans bound+1 = 4 elements, so (1,2) sits at 1 × 4 + 2 = 6. The float 2.6 is rounded
  // to 3 when stored as Integer.
  EXPECT_EQ(mat->Offset({1, 2}), 1 * 4 + 2);
  mat->Set({1, 2}, TZrvVariant::Float(2.6));
  EXPECT_EQ(mat->Get({1, 2}).IntegerValue(), 3);
  // Resizing the first bound from 2 to 5 keeps element (1,2).
  mat->Resize({5, 3});
  EXPECT_EQ(mat->Get({1, 2}).IntegerValue(), 3);
  try {
    // 4001 × 4001 elements exceed the size limit and give code 127.
    vars.DeclareArray("huge", false, etReal, {4000, 4000});
    FAIL();
  } catch (const EZrvEngine& e) {
    EXPECT_EQ(e.Code(), 127);
  }
  // Eleven dimensions are refused. Ten bounds of 1 give 2^10 = 1024 bits, and setting the all-ones
  // element leaves the all-zeros one at 0.
  EXPECT_THROW(vars.DeclareArray("deep", false, etBit, std::vector<int32_t>(11, 1)), EZrvEngine);
  int bits = vars.DeclareArray("b", false, etBit, std::vector<int32_t>(10, 1));
  vars.ArrayOf(bits)->Set(std::vector<int32_t>(10, 1), TZrvVariant::Integer(1));
  EXPECT_EQ(vars.ArrayOf(bits)->Get(std::vector<int32_t>(10, 1)).IntegerValue(), 1);
  EXPECT_EQ(vars.ArrayOf(bits)->Get(std::vector<int32_t>(10, 0)).IntegerValue(), 0);
}

} // namespace
} // namespace zarvo
