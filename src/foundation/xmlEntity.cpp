/*
 * Keeps XML entities in a hash list keyed by the name as written, with its ampersand and
 * semicolon, and holds one shared table in g_entities. XmlEntityInit creates and fills that table;
 * XmlEntityDone empties and releases it, after which XMLEntities answers nil.
 */
#include "foundation/xmlEntity.h"

namespace qel {

namespace {
Ref<TEntityStorage> g_entities;
}

TXMLEntity* TEntityStorage::AddEntity(UStringView name, UStringView text) {
  TKeyItem* key = FindOrAdd(name);
  if (auto* entity = As<TXMLEntity>(key->First())) {
    // Changing the text in place keeps entity pointers handed out earlier valid.
    entity->Text = text;
    return entity;
  }
  auto* entity = new TXMLEntity(name, text);
  key->Add(entity);
  return entity;
}

TXMLEntity* TEntityStorage::FindEntity(UStringView name) {
  TKeyItem* key;
  return Find(name, key) ? As<TXMLEntity>(key->First()) : nullptr;
}

void TEntityStorage::Dispose() {
  Clear(true);
  inherited::Dispose();
}

TEntityStorage* XMLEntities() { return g_entities.get(); }

void XmlEntityInit() {
  g_entities = MakeRef<TEntityStorage>();
  g_entities->AddEntity(u"&lt;", u"<");
  g_entities->AddEntity(u"&gt;", u">");
  g_entities->AddEntity(u"&amp;", u"&");
  g_entities->AddEntity(u"&apos;", u"'");
  g_entities->AddEntity(u"&quot;", u"\"");
}

void XmlEntityDone() {
  if (g_entities) g_entities->Clear(true);
  g_entities.reset();
}

}  // namespace qel
