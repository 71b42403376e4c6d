/*
 * Pins down the life cycle of reference-counted objects: they start with one reference, are
 * disposed at the last release, and stay in a process-wide list of live objects that feeds the
 * leak report. Small classes derived from TRefObject observe or disturb one step of construction
 * or disposal, and the tests drive them through AddRef, Release and Ref. Because other tests can
 * leave objects in that list, counts are compared with a value taken at the start of a test, not
 * with zero. The last tests check the texts of exceptions.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/SysObj.h"
#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

// Global because the object is already gone when the count is read; a test sets it to zero before
// use.
int g_disposed = 0;

class TCounted : public TRefObject {
  QEL_CLASS(TCounted, TRefObject)
 protected:
  void Dispose() override {
    ++g_disposed;
    inherited::Dispose();
  }
};

class TForgetful : public TRefObject {
  QEL_CLASS(TForgetful, TRefObject)
 protected:
  void Dispose() override {}  // never chains to the base
};

class TThrowingDispose : public TRefObject {
  QEL_CLASS(TThrowingDispose, TRefObject)
 protected:
  void Dispose() override { throw std::runtime_error("boom"); }
};

struct Member : TRefObject {
  QEL_CLASS(Member, TRefObject)
};

class TFailingCtor : public TRefObject {
  QEL_CLASS(TFailingCtor, TRefObject)
  TFailingCtor() : part_(MakeRef<Member>()) { throw std::runtime_error("ctor failed"); }

 private:
  // Built before the constructor body throws, so unwinding has a finished member to release.
  Ref<Member> part_;
};

std::string MessageOf(const Exception& e) { return UToUtf8(e.Message()); }

}  // namespace

TEST(SysObj, CreateThenReleaseDisposesOnceAndUnlinks) {
  size_t before = LiveObjectCount();
  g_disposed = 0;
  auto* o = new TCounted;
  EXPECT_EQ(o->RefCount(), 1);
  EXPECT_EQ(LiveObjectCount(), before + 1);
  // Both calls return the new count: 1 to 2, back to 1 without disposal, then 0 with it. After
  // that o dangles, so only the global counters are read.
  EXPECT_EQ(TRefObject::AddRef(o), 2);
  EXPECT_EQ(TRefObject::Release(o), 1);
  EXPECT_EQ(g_disposed, 0);
  EXPECT_EQ(TRefObject::Release(o), 0);
  EXPECT_EQ(g_disposed, 1);
  EXPECT_EQ(LiveObjectCount(), before);
  EXPECT_EQ(TRefObject::AddRef(nullptr), 0);
}

TEST(SysObj, RefPointerSharesAndGivesBack) {
  size_t before = LiveObjectCount();
  {
    Ref<TCounted> a = MakeRef<TCounted>();
    Ref<TRefObject> b = a;
    EXPECT_EQ(a->RefCount(), 2);
    // Share takes a further reference on a raw pointer, so a, b and c hold three; leaving the
    // block gives them all back.
    Ref<TCounted> c = Ref<TCounted>::Share(a.get());
    EXPECT_EQ(a->RefCount(), 3);
    EXPECT_EQ(As<TCounted>(b.get()), a.get());
    EXPECT_EQ(As<Member>(b.get()), nullptr);
  }
  EXPECT_EQ(LiveObjectCount(), before);
}

// A cache holding objects without a reference asks for one while the last owner may be letting
// go: an object already being disposed must not come back to life.
class TAskedWhileDying : public TRefObject {
  QEL_CLASS(TAskedWhileDying, TRefObject)
 public:
  // Must point at a live bool before the last release, because Dispose writes through it without a
  // check.
  bool* Revived = nullptr;

 protected:
  void Dispose() override {
    *Revived = TRefObject::AddRefIfAlive(this);
    inherited::Dispose();
  }
};

TEST(SysObj, AddRefIfAliveRefusesAnObjectOnItsWayOut) {
  EXPECT_FALSE(TRefObject::AddRefIfAlive(nullptr));
  // Starts true, so the false at the end proves that Dispose ran and was refused. The successful
  // call adds a real reference, 1 to 2, which is why two releases are needed.
  bool revived = true;
  auto* o = new TAskedWhileDying;
  o->Revived = &revived;
  EXPECT_TRUE(TRefObject::AddRefIfAlive(o));
  EXPECT_EQ(o->RefCount(), 2);
  TRefObject::Release(o);
  TRefObject::Release(o);
  EXPECT_FALSE(revived);
}

TEST(SysObj, MissingInheritedDisposeIsReportedAndKeepsMemory) {
  auto* o = new TForgetful;
  try {
    TRefObject::Release(o);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(MessageOf(e), "Error: inherited TForgetful.Dispose not called! (SysObj, line 215)");
  }
  // The object was disposed but kept: a second release is a duplicate free.
  try {
    // Touching the object again works only because the first release kept its memory.
    TRefObject::Release(o);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(MessageOf(e), "Dupliacte free or _release at TForgetful (SysObj, line 204)");
  }
}

TEST(SysObj, ExceptionEscapingDisposeBecomesAssertion) {
  auto* o = new TThrowingDispose;
  try {
    TRefObject::Release(o);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(MessageOf(e), "Unhandled Exception at \"TThrowingDispose\" Disposing (SysObj, line 210)");
  }
}

TEST(SysObj, FailedConstructorFreesWhatItBuiltAndRethrows) {
  size_t before = LiveObjectCount();
  // The test never gets a pointer to release: the language destroys the finished member and base
  // and frees the memory, so both objects must have left the live list.
  EXPECT_THROW(new TFailingCtor, std::runtime_error);
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(SysObj, QueryInterfaceKnowsOnlyIUnknown) {
  Ref<TCounted> o = MakeRef<TCounted>();
  // Starts non-null to show that a refused interface clears it. The granted one carries its own
  // reference, which the last line gives back while o still holds the other.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(o->QueryInterface(TGUID{1, 2, 3, {}}, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(o->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, o.get());
  TRefObject::Release(o.get());
}

namespace {
// Each instance poses as a class of its own, so that one test can leak many classes.
class TNamedLeak : public TRefObject {
 public:
  explicit TNamedLeak(int i) : name_("TLeak" + std::to_string(i)), info_{name_.c_str(), &StaticClassInfo(), 40} {}
  const ClassInfo& GetClassInfo() const override { return info_; }

 private:
  // Must stay declared before info_, which stores a pointer into this string.
  std::string name_;
  ClassInfo info_;
};

size_t CountLines(const std::string& s) {
  size_t n = 0;
  // Counts line ends, so the closing "..." of a capped report does not count as a line.
  for (size_t p = s.find("\r\n"); p != std::string::npos; p = s.find("\r\n", p + 1)) ++n;
  return n;
}
}  // namespace

TEST(SysObj, LeakReportListsNewestClassFirstAndCapsAt128) {
  // Objects other tests left behind on purpose are in the list too: they come first.
  size_t earlier = CountLines(ClassLeakReport());
  std::vector<TRefObject*> leaked;
  for (int i = 0; i < 130; ++i) leaked.push_back(new TNamedLeak(i));
  std::string report = ClassLeakReport();
  EXPECT_EQ(CountLines(report), 128u);
  // The cap drops the newest classes: the oldest 128 are kept and printed newest first. If earlier
  // is 2, TLeak0 to TLeak125 fit beside them, and 127 - 2 = 125 heads the report.
  std::string newest = "TLeak" + std::to_string(127 - earlier) + ": 1 (40 bytes)\r\n";
  EXPECT_EQ(report.substr(0, newest.size()), newest);
  EXPECT_EQ(report.substr(report.size() - 5), "\r\n...");
  for (TRefObject* o : leaked) TRefObject::Release(o);
  EXPECT_EQ(CountLines(ClassLeakReport()), earlier);
}

TEST(Exceptions, DefaultMessageNamesTheRaisedClass) {
  QEL_EXCEPTION_CLASS(EMyError, TCommonException);
  EMyError e;
  EXPECT_EQ(std::string(e.what()), "Orvanto Exception: \"EMyError\"");
  EXPECT_EQ(std::string(TCommonException().what()), "Orvanto Exception: \"TCommonException\"");
  EXPECT_EQ(std::string(EMyError("text").what()), "text");
}

TEST(Exceptions, AssertionTextCarriesUnitAndLine) {
  try {
    // An empty message falls back to the standard words, with unit and line still appended.
    AssertFailed(UStringView(), "kvStream", 12);
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(MessageOf(e), "Assertion failed (kvStream, line 12)");
  }
  EXPECT_FALSE(SysErrorText(2).empty());
  EXPECT_TRUE(SysErrorText(999999).empty());
}
