// The public C header as C++: wide text is char16_t, and the records keep
// the sizes the C compiler gives them (tests/api/HeaderTest.c).
#include "zarvo/zarvo.h"

#include <cstring>
#include <gtest/gtest.h>
#include <type_traits>

namespace zarvo::test {
namespace {

static_assert(std::is_same_v<ZrvWideChar, char16_t>);
static_assert(
    std::is_same_v<decltype(&ZrvSetFilter), int32_t (*)(ZrvCursor, const char16_t*, int32_t)>);
static_assert(
    std::is_same_v<ZrvPasswordCallback, int32_t (*)(int32_t, const char16_t*, char16_t*, void*)>);
static_assert(std::is_standard_layout_v<ZrvColumnDescriptor> &&
              std::is_trivially_copyable_v<ZrvColumnDescriptor>);
static_assert(alignof(ZrvColumnDescriptor) == 1 && alignof(ZrvClassicFulltextBuild) == 1);

TEST(HeaderCppTest, WideLiteralsFillRecordTextsDirectly) {
  ZrvClassicFulltextBuild build{};
  const char16_t name[] = u"Keywörds";
  std::memcpy(build.KeywordTable, name, sizeof name);
  unsigned char bytes[sizeof build];
  std::memcpy(bytes, &build, sizeof bytes);
  EXPECT_EQ(bytes[8], 0xF6); // ö, the fifth unit, low byte first
  EXPECT_EQ(bytes[9], 0x00);
  EXPECT_EQ(sizeof(ZrvTableSpecLists) % alignof(void*), 0u); // an ordinary argument block
}

} // namespace
} // namespace zarvo::test
