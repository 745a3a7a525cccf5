/*
 * Checks the comma-separated text form of name lists, the dollar prefix on column names, and
 * TZrvNamedDefs: lookup and removal that ignore letter case, deep copies that keep each
 * definition's derived type and fields, the name length limit, and the conversion of foreign-key
 * action bytes.
 */
#include "engine/ZrvNamedDef.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

using Items = std::vector<std::string>;

TEST(CommaText, QuotesWhatNeedsItAndReadsItBack) {
  struct Case {
    Items List;
    std::string Text;
  } cases[] = {
      {{}, ""},
      {{"Id"}, "Id"},
      {{"Id", "Name"}, "Id,Name"},
      {{"Order No", "a,b", "say \"hi\"", ""}, "\"Order No\",\"a,b\",\"say \"\"hi\"\"\",\"\""},
      {{"$x", "\xFC"}, "$x,\xFC"},
  };
  for (const Case& c : cases) {
    // An item is quoted when it contains a blank, comma or quote, or is empty, with inner quotes
    // doubled; other bytes, even 0xFC, are written plainly. Reading the text back must yield the
    // same list.
    EXPECT_EQ(ToCommaText(c.List), c.Text);
    EXPECT_EQ(FromCommaText(c.Text), c.List) << c.Text;
  }
  // Texts written by hand: blanks separate too, a trailing comma adds an empty item.
  EXPECT_EQ(FromCommaText("  a , b  c"), (Items{"a", "b", "c"}));
  EXPECT_EQ(FromCommaText("a,"), (Items{"a", ""}));
  EXPECT_EQ(FromCommaText("a,,b"), (Items{"a", "", "b"}));
  EXPECT_EQ(FromCommaText("\"unterminated"), (Items{"unterminated"}));
}

TEST(CommaText, DollarPrefixOnlyWhenAsked) {
  // With true each loaded name gets a leading $ and StoreColumnList strips it; with false, names
  // are kept as written.
  EXPECT_EQ(LoadColumnList("Id,\"Order No\"", true), (Items{"$Id", "$Order No"}));
  EXPECT_EQ(LoadColumnList("Id,$Code", false), (Items{"Id", "$Code"}));
  EXPECT_EQ(StoreColumnList({"$Id", "$Order No"}, true), "Id,\"Order No\"");
  // A level 4 name may itself begin with "$": it is kept.
  EXPECT_EQ(StoreColumnList({"$Code"}, false), "$Code");
}

TEST(NamedDefs, FindRemoveAndDeepCopy) {
  TZrvNamedDefs<TZrvCandidateKeyDef> keys;
  auto primary = std::make_unique<TZrvCandidateKeyDef>("PK_Orders", TZrvCandidateKeyDef::kPrimary);
  primary->SetColumnsCommaText("Id");
  // Add returns the new definition's index.
  EXPECT_EQ(keys.Add(std::move(primary)), 0u);
  auto unique = std::make_unique<TZrvCandidateKeyDef>("UQ_Number");
  unique->Columns = {"Year", "Number"};
  EXPECT_EQ(keys.Add(std::move(unique)), 1u);

  // Find ignores letter case and gives -1 when no name matches.
  EXPECT_EQ(keys.Find("uq_number"), 1);
  EXPECT_EQ(keys.Find("PK_ORDERS"), 0);
  EXPECT_EQ(keys.Find("nope"), -1);
  EXPECT_EQ(keys[1].ColumnsCommaText(), "Year,Number");

  // Copying clones every definition, so changing the copy's columns or name leaves the original
  // untouched.
  TZrvNamedDefs<TZrvCandidateKeyDef> copy = keys;
  copy[1].Columns.push_back("Extra");
  copy[1].SetName("Changed");
  EXPECT_EQ(keys[1].Columns.size(), 2u);
  EXPECT_EQ(keys[1].Name(), "UQ_Number");

  // Remove also ignores case, returns false once the name is gone, and later definitions move
  // down.
  EXPECT_TRUE(keys.Remove("pk_orders"));
  EXPECT_FALSE(keys.Remove("pk_orders"));
  ASSERT_EQ(keys.Count(), 1u);
  EXPECT_EQ(keys[0].Name(), "UQ_Number");
  EXPECT_EQ(copy.Count(), 2u);
}

TEST(NamedDefs, BaseListClonesTheDynamicType) {
  TZrvNamedDefs<> defs;
  auto fk = std::make_unique<TZrvForeignKeyDef>("FK_Customer");
  fk->ChildColumns = {"CustomerId"};
  fk->ParentTable = "Customers";
  fk->ParentColumns = {"Id"};
  fk->DeleteAction = tiaCascade;
  fk->UpdateAction = tiaSetNull;
  defs.Add(std::move(fk));
  defs.Add(std::make_unique<TZrvCheckDef>("CK_Positive", std::string("\x01\x02\x00\x03", 4)));

  const TZrvNamedDefs<> copy = defs;
  // The copy must hold a TZrvForeignKeyDef and a TZrvCheckDef again, with all their fields, not
  // base-class objects.
  const auto* fkCopy = dynamic_cast<const TZrvForeignKeyDef*>(&copy[0]);
  ASSERT_NE(fkCopy, nullptr);
  EXPECT_EQ(fkCopy->ParentTable, "Customers");
  EXPECT_EQ(fkCopy->ChildColumns, Items{"CustomerId"});
  EXPECT_EQ(fkCopy->DeleteAction, tiaCascade);
  EXPECT_EQ(fkCopy->UpdateAction, tiaSetNull);
  const auto* check = dynamic_cast<const TZrvCheckDef*>(&copy[1]);
  ASSERT_NE(check, nullptr);
  // The compiled condition is compared as four bytes including the embedded zero, so its full
  // length must survive the copy.
  EXPECT_EQ(check->CompiledCondition, std::string("\x01\x02\x00\x03", 4));
}

TEST(NamedDefs, NamesAndActionBytes) {
  TZrvNamedDef def(std::string(300, 'n'));
  // A 300-character name is cut to kMaxNameLength.
  EXPECT_EQ(def.Name().size(), TZrvNamedDef::kMaxNameLength);
  TZrvForeignKeyAction action = tiaReject;
  // Byte 2 converts to tiaSetDefault, and byte 4 is rejected and leaves action as it was.
  EXPECT_TRUE(ForeignKeyActionFromByte(2, action));
  EXPECT_EQ(action, tiaSetDefault);
  EXPECT_FALSE(ForeignKeyActionFromByte(4, action));
  EXPECT_EQ(action, tiaSetDefault);
}

} // namespace
} // namespace zarvo
