// The on-disk layout of a table data file (".dat"), levels 1 to 5. The data
// file (engine/ZrvDataFile.h) reads and writes it; this header only names
// the numbers. All numbers are little-endian.
//
// Levels 1 to 4: fixed part (offsets in bytes)
//
//   offset  level 1             level 2          level 3          level 4
//   0       record count (i32)  signature (u32)  signature        signature
//   4       record size (u16)   level (u16)      level            level
//   6       column count (u16)  record count     language driver  language driver
//                                                (length byte + 3 characters)
//   8       index names (67)
//   10                          record size      record count     record count
//   12                          column count
//   14                          index names(677) record size      record size
//   16                                           column count     column count
//   18                                           index names(677) capacity (i32)
//   22                                                            index names(2252)
//   75 / 691 / 695 / 2274: column descriptions
//
// The signature 0xFF57AA64 (bytes 64 AA 57 FF) is negative as a record count,
// so a level 1 file never starts with it. Bit 15 of the column count is
// ignored. The reader refuses (error 134) a level outside 2..5 after the
// signature, a negative record count, a column count of 0 or above 1000, a
// record size of 0 or above 32767 and a capacity below 1.
//
// Index-name areas. Level 1: byte 0 holds the count in its low 4 bits, then
// five 13-byte entries (length byte, up to 12 characters, code page 850);
// names 6 to 15 live in the companion file "<name>.cin" (ten 13-byte entries
// at offset 0). Levels 2 and 3: a u16 count and fifteen 45-byte entries
// (length byte, up to 44 characters). Level 4: a u16 count and fifty 45-byte
// entries. Unused entries are zero. A count above the entries or a length
// above the entry is damage (134).
//
// Column descriptions.
//   level 1, 46 bytes:   0 position, 1 number, 2 name (length byte + 35),
//                        38 39 40 link parameter bytes, 41 link parameter (u16),
//                        43 width - 1 (byte), 44 precision (byte; 5 for Time),
//                        45 kind (low 4 bits) | flag nibble (high 4 bits)
//   levels 2, 3, 54 bytes: 0 position, 1 number, 2 name (length byte + 40),
//                        43 width - 1 (u16; 0 for Relation), 45 precision (u16;
//                        5 for Time), 47 kind, 48 flag nibble, 49..53 zero
//   level 4, variable:   name (u16 length + 8-bit characters), width - 1 (u16),
//                        kind (byte), flags (u32 with 0x80 set), then for Link
//                        and Relation the link target (u16 length + characters),
//                        for Float, Enumeration and Time the precision (u16)
// Levels 1 to 3 keep a Link or Relation target in the name field as
// "name(target)". Level 1 text is code page 850.
//
// Sections after the descriptions, in this order:
//   1 protection tag: length byte (at most 10) + 10 bytes, scrambled
//   2 level 4: check block, u16 length (40) + 40 UTF-16 characters encrypted
//     with the table cipher; plain: random letters a-z, character 7 = record
//     size, character 31 = column count
//   3 enumeration values: per Enumeration column, (precision & 15) entries of
//     a length byte + 20 characters
//   4 expressions: levels 1-3: per column with flag 0x01 a 256-byte entry
//     (length byte + 255 characters); level 4: u16 count, then per entry the
//     column number (u16) and the expression (u16 count + UTF-16)
//   5 range constraints: per column with flag 0x02, minimum and maximum as
//     doubles (levels 2-4) or 48-bit reals (level 1)
//   6 level 4: candidate keys: u16 count; kind byte, name and column list
//     (u16 length + 8-bit characters each)
//   7 level 4: check constraints: u16 count; name (u16 length + 8-bit),
//     condition (u16 count + UTF-16)
//   8 level 4: foreign keys: u16 count; name, parent table (u16 length +
//     8-bit), parent columns, child columns (u16 count + UTF-16), then the
//     update action, the update action again and the delete action
//   9 with an AutoInc column: the AutoInc indication (ten 5-byte entries:
//     column number u16, width u16, kind byte) and the next AutoInc value
//     (i32) as the last 4 bytes of the header
// Record 1 follows at once.
//
// Level 5
//
//   offset  size  content
//   0       4     signature
//   4       2     level (5)
//   6       1     protection kind (1..6)
//   7       4     record count
//   11      4     reserved, 0
//   15      4     next AutoInc value
//   19      4     reserved, 0
//   23      4502  index names: u16 count, fifty 90-byte entries (u16
//                 character count, up to 44 UTF-16 characters)
//   4525    4     length L of the definition block
//   4529    L     definition block, encrypted as a whole with the table cipher
//   4529+L        record 1; 4529 + L is a multiple of 8192
//
// The block's strings are a u16 character count and UTF-16 characters; the
// fixed-length strings take 40 characters whatever their count. Content:
// check string (fixed, 40 letters a-z with "z", "r", "v" at 7, 24, 37);
// password tag (fixed; the scrambled password of a kind-2 table, else
// empty); language driver; capacity (i32); 0 (i32); record size (u16);
// 0 (u16); AutoInc indication as comma-separated column names and, when not
// empty, one 0 byte; column count (u16); per column kind (byte), name, flags
// (u32), width (u16), expression, then by kind: String and WideString the
// details text and the declared length (u16); Float and Time the precision
// (byte); Memo and WideMemo the details text; Enumeration the values
// (line-feed separated); Link and Relation the link target; candidate keys
// (u16 count; kind byte, name, column list); check constraints (u16 count;
// name, condition, description); foreign keys (u16 count; name, child
// columns, parent table, parent columns, update action, delete action). A
// column with flag 0x02 keeps its range as its expression "minimum;maximum".
// The block is padded with zeros so that the header size is
// ((4529 + content + 16384) div 8192) * 8192.
#pragma once

#include <cstdint>

namespace zarvo {

constexpr uint32_t kDfSignature = 0xFF57AA64;
constexpr int32_t kDfPageSize = 4096;

constexpr int kDfMaxColumns = 1000;
constexpr int kDfMaxRecordSize = 32767;
constexpr int32_t kDfMaxRecordCount = 2147483647;
constexpr int32_t kDfDefaultCapacity = 10000000;
constexpr int kDfMaxNameLength = 40;
constexpr int kDfMaxEnumValues = 15;
constexpr int kDfMaxEnumValueLength = 20;
constexpr int kDfMaxAutoIncEntries = 10;
constexpr int kDfMaxIndexedLinks = 9;
constexpr int kDfMaxLanguageDriver = 3; // characters, levels 3 and 4

// Column flags (in memory).
constexpr uint32_t kDfCalculated = 0x01;
constexpr uint32_t kDfRange = 0x02;
constexpr uint32_t kDfAccessorOnly = 0x04;
constexpr uint32_t kDfNullByte = 0x08;
constexpr uint32_t kDfNullable = 0x20;
constexpr uint32_t kDfDiskBit3 = 0x40;
constexpr uint32_t kDfLevel4Flags = 0x80; // on disk at level 4: a 32-bit flags word

// Fixed parts, levels 1 to 4 (index 0 unused).
constexpr int kDfCountOffset[6] = {0, 0, 6, 10, 10, 7};
constexpr int kDfRecordSizeOffset[5] = {0, 4, 10, 14, 14};
constexpr int kDfColumnCountOffset[5] = {0, 6, 12, 16, 16};
constexpr int kDfLanguageDriverOffset = 6;
constexpr int kDfCapacityOffset = 18;
constexpr int kDfIndexAreaOffset[6] = {0, 8, 14, 18, 22, 23};
constexpr int kDfIndexAreaSize[6] = {0, 67, 677, 677, 2252, 4502};
constexpr int kDfDescriptionsOffset[5] = {0, 75, 691, 695, 2274};

constexpr int kDfIndexEntrySize1 = 13; // level 1 and ".cin"
constexpr int kDfIndexEntrySize = 45;  // levels 2 to 4
constexpr int kDfIndexEntrySize5 = 90; // level 5
constexpr int kDfIndexNameLength1 = 12;
constexpr int kDfIndexNameLength = 44;
constexpr int kDfIndexNamesInArea1 = 5;
constexpr int kDfCinNames = 10;
constexpr int kDfMaxIndexNames[6] = {0, 15, 15, 15, 50, 50};

constexpr int kDfDescriptionSize1 = 46;
constexpr int kDfDescriptionSize23 = 54;
constexpr int kDfNameField1 = 35;
constexpr int kDfNameField23 = 40;

constexpr int kDfTagLength = 10;
constexpr int kDfCheckBlockChars = 40;
constexpr int kDfExpressionEntry = 256;
constexpr int kDfAutoIncIndicationSize = 50;
constexpr int kDfAutoIncIndicationBuffer = 1280;

// Level 5.
constexpr int kDf5KindOffset = 6;
constexpr int kDf5CountOffset = 7;
constexpr int kDf5NextAutoIncOffset = 15;
constexpr int kDf5BlockLengthOffset = 4525;
constexpr int kDf5BlockOffset = 4529;
constexpr int kDf5HeaderAlign = 8192;
constexpr int kDf5Slack = 16384;
constexpr int kDf5FixedString = 40;
// A definition block beyond this is damage: no definition comes near it.
constexpr int64_t kDf5MaxBlock = 64 * 1024 * 1024;

static_assert(kDfIndexAreaOffset[1] + kDfIndexAreaSize[1] == kDfDescriptionsOffset[1]);
static_assert(kDfIndexAreaOffset[2] + kDfIndexAreaSize[2] == kDfDescriptionsOffset[2]);
static_assert(kDfIndexAreaOffset[3] + kDfIndexAreaSize[3] == kDfDescriptionsOffset[3]);
static_assert(kDfIndexAreaOffset[4] + kDfIndexAreaSize[4] == kDfDescriptionsOffset[4]);
static_assert(kDfIndexAreaOffset[5] + kDfIndexAreaSize[5] == kDf5BlockLengthOffset);
static_assert(1 + kDfIndexNamesInArea1 * kDfIndexEntrySize1 <= kDfIndexAreaSize[1]);
static_assert(2 + 15 * kDfIndexEntrySize == kDfIndexAreaSize[2]);
static_assert(2 + 50 * kDfIndexEntrySize == kDfIndexAreaSize[4]);
static_assert(2 + 50 * kDfIndexEntrySize5 == kDfIndexAreaSize[5]);
static_assert(kDfIndexEntrySize5 == 2 + 2 * kDfIndexNameLength);
static_assert(kDfAutoIncIndicationSize == kDfMaxAutoIncEntries * 5);
static_assert(kDf5BlockOffset == kDf5BlockLengthOffset + 4);

} // namespace zarvo
