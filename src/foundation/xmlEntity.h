// The table of XML entities, with the five predefined ones built at start-up.
#pragma once

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvHashLists.h"

namespace qel {

class TXMLEntity : public TRefObject {
  QEL_CLASS(TXMLEntity, TRefObject)
  TXMLEntity(UStringView name, UStringView text) : Name(name), Text(text) {}
  UString Name;  // as written, such as "&amp;"
  UString Text;  // what it stands for
};

// One entity per name; names match exactly. No lock: the owner guards it.
class TEntityStorage : public THashList {
  QEL_CLASS(TEntityStorage, THashList)
  static constexpr int32_t kBuckets = 251;

  TEntityStorage() : THashList(kBuckets) {}

  // A name already present only has its text replaced. Answers the entity, which belongs to the
  // storage.
  TXMLEntity* AddEntity(UStringView name, UStringView text);
  // Nil when there is no such entity.
  TXMLEntity* FindEntity(UStringView name);

 protected:
  void Dispose() override;
};

// "&lt;", "&gt;", "&amp;", "&apos;" and "&quot;"; nil outside the unit's lifetime.
TEntityStorage* XMLEntities();

void XmlEntityInit();
void XmlEntityDone();

}  // namespace qel
