// Each fake installs itself over the seam it replaces and, when it goes,
// puts back whatever was in force before it: a fake made inside another
// test's fake leaves that one in force, not the real implementation.
#include "platform/automation_fake.h"
#include "platform/automation_internal.h"
#include "platform/named_mapping_fake.h"
#include "platform/named_mapping_internal.h"
#include "platform/thread_messages_fake.h"
#include "platform/thread_messages_internal.h"

#include <gtest/gtest.h>

namespace tavelo::platform {
namespace {

template <typename Fake, typename Seam>
void expectNestedFakesPutBackTheOuterOne(Seam& (*inForce)()) {
  Seam* const real = &inForce();
  {
    Fake outer;
    EXPECT_EQ(&inForce(), &outer);
    {
      Fake inner;
      EXPECT_EQ(&inForce(), &inner);
    }
    EXPECT_EQ(&inForce(), &outer) << "the inner fake put back the outer one";
  }
  EXPECT_EQ(&inForce(), real) << "the outer fake put back the real implementation";
}

TEST(FakeInstall, NestedFakesEachPutBackWhatWasInForceBefore) {
  {
    SCOPED_TRACE("automation");
    expectNestedFakesPutBackTheOuterOne<FakeAutomation, Automation>(&automation);
  }
  {
    SCOPED_TRACE("message queues");
    expectNestedFakesPutBackTheOuterOne<FakeMessageQueues, MessageQueues>(&messageQueues);
  }
  {
    SCOPED_TRACE("named mappings");
    expectNestedFakesPutBackTheOuterOne<FakeNamedMappings, NamedMappings>(&namedMappings);
  }
}

}  // namespace
}  // namespace tavelo::platform
