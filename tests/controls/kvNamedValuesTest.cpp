#include "controls/kvNamedValues.h"

#include <gtest/gtest.h>

#include <string>

using namespace qel;

namespace {

struct LookupCase {
  const char* Items;  // separated by ";"
  const char* Name;
  const char* Expected;
};

TEST(NamedValues, FirstItemOfTheNameGivesItsValue) {
  const LookupCase cases[] = {
      {"a:1;B:2", "b", "2"},          // names compare without case
      {"a:1;B:2", "A", "1"},
      {"a:1;B:2", "c", ""},           // no such item
      {"a:1;d;e:3", "d", ""},         // an item without a colon is all name
      {"e:1:2", "e", "1"},            // a further colon ends the value
      {"x:first;X:second", "x", "first"},
      {"ab:1;a:2", "a", "2"},         // a name is compared whole, not as a prefix
      {"a:1", "ab", ""},
      {"a:;b:2", "a", ""},            // an empty value stops the search too
      {"", "a", ""},
      {"caption:Ä;id:speed", "ID", "speed"},
      {"ÄB:7", "äb", "7"},            // beyond ASCII
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(std::string(c.Items) + " / " + c.Name);
    TCommaList list;
    list.Split(TByteString(c.Items), ';');
    EXPECT_EQ(LookupNamedValue(list, TByteString(c.Name)).View(), c.Expected);
  }
}

}  // namespace
