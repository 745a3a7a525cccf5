// What listeners attached through data sources hear, over tables of a real
// database.
#include "client/ZrvDataSource.h"

#include "tests/client/TestDatabase.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace zarvo::test {
namespace {

using client::TZrvDataLink;
using client::TZrvDataSource;
using client::TZrvRecordSet;

// Writes down each notification as a word, and a record change with its field's name; Take returns
// the list and clears it.
class TRecordingLink : public TZrvDataLink {
public:
  std::vector<std::string> Heard;
  std::vector<std::string> Take() { return std::exchange(Heard, {}); }

  void ActiveChanged() override { Heard.push_back("active"); }
  void StateChanged() override { Heard.push_back("state"); }
  void DataSetChanged() override { Heard.push_back("changed"); }
  void DataSetScrolled() override { Heard.push_back("scrolled"); }
  void RecordChanged(client::TZrvField* field) override {
    Heard.push_back("record:" + (field ? field->FieldName() : std::string()));
  }
};

using TList = std::vector<std::string>;

class DataSourceTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDb.CreateTable("Letters", {FieldDef("Name", dtString, 10, /*required=*/true)});
    for (const std::string name : {"a", "b"})
      FDb.AddRow("Letters", {name});
    FData.SetTableName("Letters");
    // Attached before Open, so the link hears the activation.
    FLink.SetDataSource(&FDataSource);
  }

  TTestDatabase FDb;
  client::TZrvTable FData{&FDb.Database()};
  TZrvDataSource FDataSource{&FData};
  TRecordingLink FLink;
};

TEST_F(DataSourceTest, ListenersHearOpenScrollEditAndClose) {
  EXPECT_EQ(FDataSource.State(), client::dsInactive);
  FData.Open();
  EXPECT_EQ(FLink.Take(), TList{"active"});
  FData.Next();
  FData.Next(); // at the end: nothing moved
  // Two Next calls give one "scrolled", because the second one cannot move.
  EXPECT_EQ(FLink.Take(), TList{"scrolled"});
  FData.Edit();
  EXPECT_EQ(FDataSource.State(), client::dsEdit);
  FData.Field(0).SetAsString("z");
  FData.Post();
  // Edit and Post each change the state; the field's new value is heard as a record change before
  // the closing "changed".
  EXPECT_EQ(FLink.Take(), (TList{"state", "record:Name", "state", "changed"}));
  FData.Append();
  FData.Cancel();
  EXPECT_EQ(FLink.Take(), (TList{"state", "changed", "state", "changed"}));
  FData.Delete();
  EXPECT_EQ(FLink.Take(), TList{"changed"});
  FData.Close();
  EXPECT_EQ(FLink.Take(), TList{"active"});
}

TEST_F(DataSourceTest, DisabledControlsHearOneChangeAtTheEnd) {
  FData.Open();
  FLink.Take();
  FData.DisableControls();
  // Disabling nests: the first EnableControls leaves controls disabled, and only the second sends
  // the single "changed" that collects the skipped updates.
  FData.DisableControls();
  FData.Next();
  FData.Edit();
  FData.Field(0).SetAsString("q");
  FData.Post();
  FData.EnableControls();
  EXPECT_EQ(FLink.Take(), (TList{"state", "state"})); // state changes still arrive
  FData.EnableControls();
  EXPECT_EQ(FLink.Take(), TList{"changed"});
  EXPECT_FALSE(FData.ControlsDisabled());
}

TEST_F(DataSourceTest, DisabledSourceForwardsNothingAndSwitchingIsHeard) {
  FData.Open();
  FLink.Take();
  // Disabling the source is heard as an activation change, and the source then reports inactive.
  FDataSource.SetEnabled(false);
  EXPECT_EQ(FLink.Take(), TList{"active"});
  EXPECT_EQ(FDataSource.State(), client::dsInactive);
  FData.Next();
  EXPECT_TRUE(FLink.Take().empty());
  FDataSource.SetEnabled(true);
  EXPECT_EQ(FLink.Take(), TList{"active"});

  FDb.CreateTable("Numbers", {FieldDef("X", dtInteger)});
  const auto other = FDb.Table("Numbers");
  // Switching to another, unopened dataset is heard as an activation change.
  FDataSource.SetDataSet(other.get());
  EXPECT_EQ(FLink.Take(), TList{"active"});
  FData.First();
  EXPECT_TRUE(FLink.Take().empty()); // no longer attached to FData
}

TEST_F(DataSourceTest, ObjectsMayBeDestroyedInAnyOrder) {
  {
    std::unique_ptr<TZrvRecordSet> data = FDb.Table("Letters");
    auto source = std::make_unique<TZrvDataSource>(data.get());
    auto link = std::make_unique<TRecordingLink>();
    link->SetDataSource(source.get());
    data->Open();
    // Destroying the record set detaches it from its source, and destroying the source detaches it
    // from its link.
    data.reset(); // the source forgets the record set
    EXPECT_EQ(source->DataSet(), nullptr);
    EXPECT_EQ(source->State(), client::dsInactive);
    source.reset(); // the link forgets the source
    EXPECT_EQ(link->DataSource(), nullptr);
  }
  // A link that detaches itself while being told does not upset the others.
  class TLeaver : public TRecordingLink {
  public:
    // Detaches during the scroll notice; FLink, attached too, must still hear "scrolled".
    void DataSetScrolled() override { SetDataSource(nullptr); }
  } leaver;
  leaver.SetDataSource(&FDataSource);
  FData.Open();
  FLink.Take();
  FData.Next();
  EXPECT_EQ(leaver.DataSource(), nullptr);
  EXPECT_EQ(FLink.Take(), TList{"scrolled"});
}

} // namespace
} // namespace zarvo::test
