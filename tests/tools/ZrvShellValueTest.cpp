// .save and .load: one value between a table and a file, on a copy of the
// demo database.
#include "client/ZrvFieldKinds.h"
#include "tests/tools/ShellDemoFixture.h"
#include "tools/zarvo/ZrvValueFile.h"

#include <fstream>
#include <random>
#include <vector>

namespace zarvo::test {
namespace {

using client::TZrvBytes;
using shell::TZrvShellResult;

// Binary mode keeps CR LF and byte 0 as they are; a file that cannot be opened reads as an empty
// string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so it is closed and the file complete before the next statement runs;
// binary mode writes no translated line breaks.
void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

class ShellValueTest : public ShellDemoTest {
protected:
  // The content of `column` in row `row` (from 1, record order) as the
  // dataset components store it (a Memo: 8-bit text).
  TZrvBytes Stored(const std::string& table, const std::string& column, int32_t row) {
    // Stored reads through its own read-only table object rather than the shell, so it sees what
    // the shell stored; the dynamic_cast throws std::bad_cast if the column is not a large-value
    // field.
    client::TZrvTable reader(&Reader());
    reader.SetTableName(table);
    reader.SetReadOnly(true);
    reader.Open();
    reader.SetRecNo(row);
    return dynamic_cast<client::TZrvLargeValueField&>(reader.FieldByName(column)).Content();
  }

  // Every file lives in the scratch folder, the same folder whose listing the refusal test checks.
  std::string File(const std::string& name) { return FScratch.File(name); }
};

TEST_F(ShellValueTest, SavedPicturesAreTheStoredBytes) {
  Ok(".save Products Picture 1 " + File("1.jpg"));
  // A row can be picked by "Column=value", quoted here because the value holds a space.
  Ok(".save Products Picture \"Name=Seed tray\" " + File("2.gif"));
  const std::string jpeg = ReadFile(File("1.jpg"));
  const std::string gif = ReadFile(File("2.gif"));
  ASSERT_GE(jpeg.size(), 4u);
  // These are the well-known JPEG start bytes and the GIF signature, so the file holds the picture
  // itself and not a text rendering of it.
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(gif.substr(0, 4), "GIF8");
  const TZrvBytes stored1 = Stored("Products", "Picture", 1);
  const TZrvBytes stored2 = Stored("Products", "Picture", 2);
  EXPECT_EQ(jpeg, std::string(stored1.begin(), stored1.end()));
  EXPECT_EQ(gif, std::string(stored2.begin(), stored2.end()));

  // Other kinds give their display text, without a line break.
  Ok(".save Products Price ProductNo=3 " + File("price.txt"));
  // "189" is the price's display text, with no trailing newline.
  EXPECT_EQ(ReadFile(File("price.txt")), "189");
}

TEST_F(ShellValueTest, ALoadedMegabyteComesBackByteForByte) {
  std::string bytes(1 << 20, '\0');
  // The fixed seed gives the same megabyte on every run, and keeping only the low byte of each
  // draw means bytes such as 0 and 26 appear, which the Memo path refuses.
  std::mt19937 random(20240611);
  for (char& byte : bytes)
    byte = char(random());
  WriteFile(File("in.bin"), bytes);
  Ok(".load Products Picture 3 " + File("in.bin"));
  Ok(".save Products Picture 3 " + File("out.bin"));
  // EXPECT_TRUE on == is used instead of EXPECT_EQ, so a mismatch does not print a megabyte.
  EXPECT_TRUE(ReadFile(File("out.bin")) == bytes);
  const TZrvBytes stored = Stored("Products", "Picture", 3);
  EXPECT_TRUE(std::string(stored.begin(), stored.end()) == bytes);
  // Row 4 is untouched.
  EXPECT_NE(Stored("Products", "Picture", 4).size(), bytes.size());

  // An existing file is kept unless "overwrite" is given.
  WriteFile(File("taken.bin"), "mine");
  // "taken.bin" already exists and no "overwrite" is given, so the save is refused and "mine"
  // stays in the file.
  const TResult refused = Run(".save Products Picture 3 " + File("taken.bin"));
  EXPECT_EQ(refused.Result, TZrvShellResult::Error);
  EXPECT_NE(refused.Err.find("exists; add \"overwrite\""), std::string::npos) << refused.Err;
  EXPECT_EQ(ReadFile(File("taken.bin")), "mine");
  Ok(".save Products Picture 3 " + File("taken.bin") + " overwrite");
  EXPECT_TRUE(ReadFile(File("taken.bin")) == bytes);

  // An empty file stores NULL.
  WriteFile(File("empty"), "");
  // A zero-length file stores NULL, which Stored returns as empty content.
  Ok(".load Products Picture 3 " + File("empty"));
  EXPECT_TRUE(Stored("Products", "Picture", 3).empty());
}

TEST_F(ShellValueTest, MemoTextRoundTripsAsUtf8WithLineBreaks) {
  // "–" and "€" exist in Windows-1252 only outside Latin-1.
  const std::string text = "Zeile 1\nGrüße – 20 €\n\n  eingerückt\nEnde";
  WriteFile(File("memo.txt"), text);
  // CustNo=2 and the plain row number 2 used in the next line pick the same row.
  Ok(".load Customers Notes CustNo=2 " + File("memo.txt"));
  Ok(".save Customers Notes 2 " + File("back.txt"));
  EXPECT_EQ(ReadFile(File("back.txt")), text);
  // The engine keeps 8-bit text and reads line breaks back as CR LF.
  const TZrvBytes stored = Stored("Customers", "Notes", 2);
  // In Windows-1252, ü is FC, ß is DF, – is 96 and € is 80, and each LF comes back as CR LF.
  EXPECT_EQ(std::string(stored.begin(), stored.end()), "Zeile 1\r\nGr\xFC\xDF"
                                                       "e \x96 20 \x80\r\n\r\n  einger\xFC"
                                                       "ckt\r\nEnde");

  // CR LF files, and a leading byte-order mark, give the same text.
  WriteFile(File("crlf.txt"), "\xEF\xBB\xBFone\r\ntwo\r\n");
  // The byte-order mark is dropped on load, and the CR LF pairs stored by the engine are written
  // back as LF.
  Ok(".load Customers Notes 2 " + File("crlf.txt"));
  Ok(".save Customers Notes 2 " + File("lf.txt"));
  EXPECT_EQ(ReadFile(File("lf.txt")), "one\ntwo\n");
}

TEST_F(ShellValueTest, RefusalsLeaveValuesAndFilesAsTheyWere) {
  // Ω has no Windows-1252 byte, a lone E9 is not valid UTF-8, and the embedded 0 byte is refused.
  WriteFile(File("greek.txt"), "\xCE\xA9 ohm");        // no Windows-1252 form
  WriteFile(File("latin1.txt"), "caf\xE9");            // not UTF-8
  WriteFile(File("zero.txt"), std::string("a\0b", 3)); // would end the memo
  WriteFile(File("ok.txt"), "fine");
  // This snapshot of row 1 is compared after all the refusals, to show that none of them changed
  // it.
  const TZrvBytes notes = Stored("Customers", "Notes", 1);
  ASSERT_FALSE(notes.empty());
  const struct {
    std::string Line;
    std::string ErrStart;
  } cases[] = {
      {".load Customers Notes 1 " + File("greek.txt"),
       "Error: \"" + File("greek.txt") + "\" holds characters that the Memo"},
      {".load Customers Notes 1 " + File("latin1.txt"),
       "Error: \"" + File("latin1.txt") + "\" is not UTF-8 text"},
      {".load Customers Notes 1 " + File("zero.txt"),
       "Error: \"" + File("zero.txt") + "\" holds a byte 0 or 26"},
      {".load Customers Company 1 " + File("ok.txt"),
       "Error: Customers.Company is a String column; .load stores Memo, WideMemo and Blob"},
      {".load Customers Notes 1 " + File("absent.txt"), "Error: Cannot open \""},
      {".load Customers Notes 1 " + FScratch.Path(),
       "Error: \"" + FScratch.Path() + "\" is not a regular file"},
      {".load Customers Notes 13 " + File("ok.txt"),
       "Error: row 13 does not exist (Customers has 12 rows)"},
      {".load Customers Notes 0 " + File("ok.txt"), "Error: the row \"0\" is neither"},
      {".load Customers Notes Country=Austria " + File("ok.txt"),
       "Error: more than one row of Customers has Country=Austria"},
      {".load Customers Notes Country=Atlantis " + File("ok.txt"),
       "Error: no row of Customers has Country=Atlantis"},
      {".load Customers Notes Planet=Earth " + File("ok.txt"),
       "Error: table Customers has no column \"Planet\""},
      {".load Customers Remarks 1 " + File("ok.txt"),
       "Error: table Customers has no column \"Remarks\""},
      {".load Nowhere Notes 1 " + File("ok.txt"), "Error: Opening dataset: "},
      {".save Customers Notes 2 " + File("null.txt"),
       "Error: Customers.Notes of row 2 is NULL; no file written"},
      {".save Customers Notes 1 " + File("nodir/x.txt"), "Error: Cannot write \""},
      {".save Customers Notes 1 " + File("x.txt") + " always",
       "Error: Usage: .save TABLE COLUMN ROW FILE [overwrite]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    const TResult result = Run(c.Line);
    EXPECT_EQ(result.Result, TZrvShellResult::Error);
    EXPECT_TRUE(result.Err.starts_with(c.ErrStart)) << result.Err;
    // The error size equals the position of the first newline plus one only when there is exactly
    // one newline, at the end; with no newline, npos + 1 wraps to 0.
    EXPECT_EQ(result.Err.size(), result.Err.find('\n') + 1) << "one line";
  }
  EXPECT_EQ(Stored("Customers", "Notes", 1), notes);
  // Nothing was written, not even a temporary file.
  std::vector<std::string> files;
  // The listing holds only "db" and the four inputs, so no refused save left null.txt, x.txt or a
  // temporary file behind.
  for (const auto& entry : std::filesystem::directory_iterator(FScratch.Path()))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{"db", "greek.txt", "latin1.txt", "ok.txt", "zero.txt"}));
}

// ReadValueFile takes a byte limit: 5 bytes pass a limit of 5 and throw at 4, and /dev/zero is
// refused as not a regular file.
TEST(ValueFileTest, SizeLimitsNonRegularFilesAndTakenNamesAreRefused) {
  TempDir folder;
  const std::string path = folder.File("five");
  WriteFile(path, "12345");
  EXPECT_EQ(shell::ReadValueFile(path, 5), (std::vector<uint8_t>{'1', '2', '3', '4', '5'}));
  EXPECT_THROW(shell::ReadValueFile(path, 4), shell::EZrvValueFileError);
  EXPECT_THROW(shell::ReadValueFile("/dev/zero"), shell::EZrvValueFileError);

  // A write over a name that became taken leaves the other file whole.
  shell::WriteValueFile(folder.File("new"), std::vector<uint8_t>{1, 2}, false);
  EXPECT_EQ(ReadFile(folder.File("new")), std::string("\x01\x02"));
  // With overwrite false, an existing name throws and the first file keeps its two bytes.
  EXPECT_THROW(shell::WriteValueFile(folder.File("new"), std::vector<uint8_t>{3}, false),
               shell::EZrvValueFileError);
  EXPECT_EQ(ReadFile(folder.File("new")), std::string("\x01\x02"));
  // Even with overwrite true, a path naming a folder throws.
  EXPECT_THROW(shell::WriteValueFile(folder.Path(), std::vector<uint8_t>{3}, true),
               shell::EZrvValueFileError); // a folder is never replaced
}

} // namespace
} // namespace zarvo::test
