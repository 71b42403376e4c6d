/*
 * Checks the shared table of XML entities and a private one, where names include the ampersand and
 * semicolon and must match in letter case.
 */
#include "foundation/xmlEntity.h"

#include <gtest/gtest.h>

using namespace qel;

TEST(XMLEntities, ThePredefinedFiveAreThere) {
  TEntityStorage* table = XMLEntities();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->BucketCount(), 251);
  const struct {
    const char16_t* name;
    const char16_t* text;
  } expected[] = {{u"&lt;", u"<"}, {u"&gt;", u">"}, {u"&amp;", u"&"}, {u"&apos;", u"'"}, {u"&quot;", u"\""}};
  for (const auto& e : expected) {
    TXMLEntity* entity = table->FindEntity(e.name);
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->Name, e.name);
    EXPECT_EQ(entity->Text, e.text);
  }
  EXPECT_EQ(table->FindEntity(u"&AMP;"), nullptr);
}

TEST(XMLEntities, AddingAnExistingNameOnlyReplacesItsText) {
  // The count is compared once the table is gone, so an entity that was created for the repeated
  // name and then dropped would show as a leak.
  const size_t live = LiveObjectCount();
  {
    auto table = MakeRef<TEntityStorage>();
    TXMLEntity* first = table->AddEntity(u"&nbsp;", u" ");
    TXMLEntity* again = table->AddEntity(u"&nbsp;", u"\u00A0");
    EXPECT_EQ(first, again);
    EXPECT_EQ(table->FindEntity(u"&nbsp;")->Text, u"\u00A0");
  }
  EXPECT_EQ(LiveObjectCount(), live);
}
