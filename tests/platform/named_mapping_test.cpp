/*
 * Tests the named shared-memory layer: the rule that turns a mapping name and a user id into a
 * POSIX object name, a contract checked alike on PosixNamedMappings and FakeNamedMappings,
 * behavior only the POSIX objects have, and the fake's own helpers. Names come from uniqueName, so
 * two tests or two runs never meet on one object. Anything that may end a process, or change
 * limits, signal actions or mounts, runs in a ForkedChild that reports each failed check as its
 * own exit code; the parent then unlinks whatever such a child may have left. Objects made through
 * the layer are removed by releaseCreatedMappings in TearDown or by the layer's destructor.
 */
#include "platform/named_mapping_fake.h"
#include "platform/named_mapping_internal.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace tavelo::platform {
namespace {

using namespace std::chrono_literals;

// waitForExit gives up after this long, and the empty result then fails the test as a child that
// did not end, so the run does not hang.
constexpr std::chrono::milliseconds kChildBound = 10s;  // a forked child's longest run

// A mapping name no other test or run uses.
std::string uniqueName(std::string_view what) {
  // Shared by all callers. With the process id it gives each name, for example test-4321-2-shared
  // for pid 4321 on the third call with "shared".
  static std::atomic<int> counter{0};
  return "test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::string(what);
}

bool objectExists(const std::string& mappingName) {
  // The object name is dereferenced without a check. Any open failure counts as absent, whether
  // the object is missing or the open is refused.
  const int fd = ::shm_open(shmObjectName(mappingName)->c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Creates (or opens) the object and maps all of it; an empty view when either
// step fails.
MappingView createAndMap(NamedMappings& mappings, const std::string& name, std::uint32_t size) {
  // Size 0 in mapViewOfFile asks for the whole object: a view of an 8192-byte object mapped with 0
  // is 8192 bytes, as the sharing test shows.
  const Result<MappingHandle> handle = mappings.createFileMapping(name, size);
  if (!handle) return {};
  const Result<MappingView> view = mappings.mapViewOfFile(*handle, 0);
  // A default MappingView converts to false, which is what the callers assert on.
  return view ? *view : MappingView{};
}

bool allZero(const MappingView& view) {
  // An empty view gives true, since all_of holds over no bytes.
  return std::all_of(view.data, view.data + view.size, [](std::byte b) { return b == std::byte{0}; });
}

// ---- the name rule ----

struct NameCase {
  std::string_view mappingName;
  uid_t uid;
  // Empty when the rule must refuse the name.
  std::optional<std::string_view> objectName;
};

class ShmNameRule : public ::testing::TestWithParam<NameCase> {};

// "tavelo-1000-" takes 12 of the 255 bytes.
const std::string k243Plain(243, 'a');
const std::string k244Plain(244, 'a');
const std::string k81Escaped(81, '/');  // 243 bytes once escaped
// 82 slashes escape to 246 bytes, and 12 + 246 = 258 is over the limit.
const std::string k82Escaped(82, '/');
const std::string kFits = "/tavelo-1000-" + k243Plain;
// The expected object name for k81Escaped, built by repeating the escape 81 times.
const std::string kFitsEscaped = [] {
  std::string name = "/tavelo-1000-";
  for (int i = 0; i < 81; ++i) name += "%2F";
  return name;
}();

// Letters, digits, '.', '_' and '-' stay as they are, ".." included. The other bytes shown, '%'
// itself and bytes above 0x7F too, become '%' and two uppercase hex digits. The uid sits in the
// prefix, and an empty name is refused.
const NameCase kNameCases[] = {
    {"U_ERRORVGErrMsg", 1000, "/tavelo-1000-U_ERRORVGErrMsg"},
    {"a/b c%", 1000, "/tavelo-1000-a%2Fb%20c%25"},
    {"\xE9t\xE9", 1000, "/tavelo-1000-%E9t%E9"},
    {"Az09._-", 0, "/tavelo-0-Az09._-"},
    {std::string_view("\0\n", 2), 7, "/tavelo-7-%00%0A"},
    {"..", 1000, "/tavelo-1000-.."},
    {k243Plain, 1000, kFits},
    {k81Escaped, 1000, kFitsEscaped},
    {k244Plain, 1000, std::nullopt},
    {k82Escaped, 1000, std::nullopt},
    {"", 1000, std::nullopt},
};

TEST_P(ShmNameRule, EncodesTheNameForTheUserOrRefusesIt) {
  const NameCase& c = GetParam();
  const Result<std::string> name = shmObjectName(c.mappingName, c.uid);
  ASSERT_EQ(name.ok(), c.objectName.has_value()) << name.error().text;
  if (name) {
    EXPECT_EQ(*name, *c.objectName);
    // The leading '/' is left out of the 255-byte count, which matches the 12 + 243 split above.
    EXPECT_LE(name->size() - 1, 255U);
  } else {
    // An empty name gives EINVAL; an over-long one gives ENAMETOOLONG.
    EXPECT_EQ(name.error().code, c.mappingName.empty() ? EINVAL : ENAMETOOLONG);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShmNameRule, ::testing::ValuesIn(kNameCases));

TEST(ShmNameRule, DistinctNamesStayDistinct) {
  // '%' is escaped itself, so an escape can never be mistaken for a byte.
  EXPECT_NE(*shmObjectName("%2F", 1), *shmObjectName("/", 1));
  // The uid is part of the name, so one mapping name under two users gives two objects.
  EXPECT_NE(*shmObjectName("a", 1), *shmObjectName("a", 2));
}

// ---- the contract, for the POSIX objects and the fake ----

template <typename T>
class NamedMappingContract : public ::testing::Test {
 protected:
  // Removes what the test created so no named object outlives it; as a later test shows, releasing
  // leaves the views mapped.
  void TearDown() override { m_sut.releaseCreatedMappings(); }
  T m_sut;
};

using Implementations = ::testing::Types<PosixNamedMappings, FakeNamedMappings>;
TYPED_TEST_SUITE(NamedMappingContract, Implementations);

TYPED_TEST(NamedMappingContract, ANewObjectIsZeroFilledAndSharedByEveryHandleOfItsName) {
  auto& sut = this->m_sut;
  const std::string name = uniqueName("shared");
  const Result<MappingHandle> first = sut.createFileMapping(name, 8192);
  ASSERT_TRUE(first) << first.error().text;
  // 0 is never handed out as a handle, which the unknown-handle test relies on.
  ASSERT_NE(*first, 0U);
  const Result<MappingView> mappedA = sut.mapViewOfFile(*first, 8192);
  ASSERT_TRUE(mappedA) << mappedA.error().text;
  const MappingView a = *mappedA;
  EXPECT_EQ(a.size, 8192U);
  EXPECT_TRUE(allZero(a));
  // Both ends are written so the second view can show that it covers the whole object.
  a.data[0] = std::byte{0x5A};
  a.data[8191] = std::byte{0xA5};

  // Creating the name again opens the same object and keeps its size.
  const Result<MappingHandle> second = sut.createFileMapping(name, 100);
  ASSERT_TRUE(second) << second.error().text;
  // Each create gives its own handle, even for a name that is already open.
  EXPECT_NE(*second, *first);
  const Result<MappingView> mappedB = sut.mapViewOfFile(*second, 0);
  ASSERT_TRUE(mappedB) << mappedB.error().text;
  const MappingView b = *mappedB;
  EXPECT_EQ(b.size, 8192U);
  EXPECT_EQ(b.data[0], std::byte{0x5A});
  EXPECT_EQ(b.data[8191], std::byte{0xA5});
  b.data[1] = std::byte{7};
  // A write through one view is seen through the other, because both map the one object.
  EXPECT_EQ(a.data[1], std::byte{7});
  EXPECT_TRUE(sut.unmapViewOfFile(a.data));
  EXPECT_TRUE(sut.unmapViewOfFile(b.data));
}

TYPED_TEST(NamedMappingContract, AViewNeverReachesPastTheObject) {
  auto& sut = this->m_sut;
  const Result<MappingHandle> handle = sut.createFileMapping(uniqueName("bounds"), 4096);
  ASSERT_TRUE(handle) << handle.error().text;
  // 4097 is one byte past the 4096-byte object. The error text gives both sizes and ends with the
  // system message for ENXIO.
  const Result<MappingView> tooLarge = sut.mapViewOfFile(*handle, 4097);
  EXPECT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().code, ENXIO);
  EXPECT_EQ(tooLarge.error().text, "a view of 4097 bytes of an object of 4096: No such device or address");
  // A view smaller than the object is allowed and gets the size asked for.
  const Result<MappingView> part = sut.mapViewOfFile(*handle, 10);
  ASSERT_TRUE(part) << part.error().text;
  EXPECT_EQ(part->size, 10U);
  EXPECT_TRUE(sut.unmapViewOfFile(part->data));
}

struct Refusal {
  const char* what;
  std::string name;
  std::uint32_t size;
  int error;
};

TYPED_TEST(NamedMappingContract, RefusedCreationsGiveNoHandleAndSayWhy) {
  auto& sut = this->m_sut;
  // The long name is 250 bytes, and 12 + 250 = 262 is more than 255.
  const Refusal refusals[] = {
      {"empty name", "", 4096, EINVAL},
      {"size 0", uniqueName("zero"), 0, EINVAL},
      {"name too long", std::string(250, 'n'), 4096, ENAMETOOLONG},
  };
  for (const Refusal& r : refusals) {
    const Result<MappingHandle> made = sut.createFileMapping(r.name, r.size);
    EXPECT_FALSE(made) << r.what;
    EXPECT_EQ(made.error().code, r.error) << r.what;
    // Each refusal text ends with strerror of its own code.
    EXPECT_TRUE(made.error().text.ends_with(std::strerror(r.error))) << r.what << ": " << made.error().text;
  }
  // Nothing may be left under the refused size-0 name, not even an empty object.
  EXPECT_FALSE(objectExists(refusals[1].name)) << "a refused size creates nothing";
}

TYPED_TEST(NamedMappingContract, UnknownHandlesAndViewsAreRefused) {
  auto& sut = this->m_sut;
  // Mapping and closing both refuse these handles with EBADF.
  for (const MappingHandle handle : {MappingHandle{0}, MappingHandle{12345}}) {
    EXPECT_EQ(sut.mapViewOfFile(handle, 0).error().code, EBADF);
    EXPECT_EQ(sut.closeHandle(handle).error().code, EBADF);
  }
  // A real address where no view starts, and null, are both refused with EINVAL.
  std::byte notAView{};
  EXPECT_EQ(sut.unmapViewOfFile(&notAView).error().code, EINVAL);
  EXPECT_EQ(sut.unmapViewOfFile(nullptr).error().code, EINVAL);
}

TYPED_TEST(NamedMappingContract, AClosedHandleLeavesItsViewsWorking) {
  auto& sut = this->m_sut;
  const Result<MappingHandle> handle = sut.createFileMapping(uniqueName("closed"), 4096);
  ASSERT_TRUE(handle) << handle.error().text;
  const MappingView view = sut.mapViewOfFile(*handle, 0).value();
  // Closing ends only the handle, so a second close and a new map both give EBADF while the view
  // keeps working.
  EXPECT_TRUE(sut.closeHandle(*handle));
  EXPECT_EQ(sut.closeHandle(*handle).error().code, EBADF);
  EXPECT_EQ(sut.mapViewOfFile(*handle, 0).error().code, EBADF);
  view.data[4095] = std::byte{1};
  EXPECT_EQ(view.data[4095], std::byte{1});
  EXPECT_TRUE(sut.unmapViewOfFile(view.data));
  // A view can be unmapped only once.
  EXPECT_FALSE(sut.unmapViewOfFile(view.data));
}

TYPED_TEST(NamedMappingContract, ReleasingRemovesTheNamesButNotTheViews) {
  auto& sut = this->m_sut;
  const std::string name = uniqueName("released");
  const MappingView old = createAndMap(sut, name, 4096);
  ASSERT_TRUE(old);
  old.data[0] = std::byte{9};
  // Releasing removes the name, but the mapped view still holds the old object and its 9.
  sut.releaseCreatedMappings();
  EXPECT_EQ(old.data[0], std::byte{9});
  // The name now makes a new, zero-filled object of the size asked.
  const MappingView fresh = createAndMap(sut, name, 8192);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh.size, 8192U);
  EXPECT_TRUE(allZero(fresh));
  EXPECT_EQ(old.data[0], std::byte{9});
}

TYPED_TEST(NamedMappingContract, ANewObjectPastTheFileSizeLimitIsRefusedWithEfbig) {
  // Growing an object past `ulimit -f` would raise SIGXFSZ, whose default
  // action ends the process: in a child, with that default action.
  const std::string big = uniqueName("limit-big");
  const std::string fits = uniqueName("limit-fits");
  const std::string before = uniqueName("limit-before");
  tavelo::testing::ForkedChild child([&] {
    ::signal(SIGXFSZ, SIG_DFL);
    // Zero soft and hard core limits mean a child ended by a signal writes no core file.
    const struct rlimit noCore {};
    ::setrlimit(RLIMIT_CORE, &noCore);
    TypeParam sut;
    // Made before the limit is lowered and at twice the limit, for the last check.
    if (!sut.createFileMapping(before, 16384)) return 10;
    struct rlimit limited {};
    ::getrlimit(RLIMIT_FSIZE, &limited);
    limited.rlim_cur = 8192;
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) return 10;
    // One byte over the limit: it must be refused with EFBIG and leave nothing under the name.
    const Result<MappingHandle> refused = sut.createFileMapping(big, 8193);
    if (refused) return 1;
    if (refused.error().code != EFBIG) return 2;
    if (objectExists(big)) return 3;
    // Exactly at the limit is still allowed.
    if (!createAndMap(sut, fits, 8192)) return 4;
    // An object that exists is not grown: opening it is not refused.
    const MappingView larger = createAndMap(sut, before, 16384);
    if (!larger || larger.size != 16384) return 5;
    return 0;
  });
  const auto end = child.waitForExit(kChildBound);
  const bool fitsLeft = objectExists(fits);
  // Unlinks all three before any assertion can return, so no object is left whatever the outcome;
  // fitsLeft was read before this.
  for (const std::string* made : {&big, &fits, &before}) ::shm_unlink(shmObjectName(*made)->c_str());
  ASSERT_TRUE(end) << "the child did not end";
  ASSERT_TRUE(end->exited) << "ended by " << end->text();
  EXPECT_EQ(end->exitCode, 0) << "1: made, 2: not EFBIG, 3: left behind, 4: one at the limit refused, "
                                 "5: an existing larger object refused";
  EXPECT_FALSE(fitsLeft) << "the child removes what it made";
}

// ---- POSIX objects only ----

class PosixMappings : public ::testing::Test {
 protected:
  void TearDown() override {
    // Each squatted name is recorded right after its object is made, so objects whose setup
    // stopped at a failed assertion are unlinked too.
    for (const std::string& name : m_squatted) ::shm_unlink(shmObjectName(name)->c_str());
  }
  // An object made outside the layer, as another program would.
  void squat(const std::string& name, mode_t mode, uid_t owner) {
    // O_EXCL makes the helper fail instead of reusing an object it did not make. fchmod then sets
    // the exact mode, which the umask does not reduce.
    const int fd = ::shm_open(shmObjectName(name)->c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    m_squatted.push_back(name);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ASSERT_EQ(::fchmod(fd, mode), 0);
    // Changing the owner needs root, and the caller asks for another owner only when it runs as
    // root.
    if (owner != ::geteuid()) {
      ASSERT_EQ(::fchown(fd, owner, static_cast<gid_t>(-1)), 0);
    }
    ::close(fd);
  }
  std::vector<std::string> m_squatted;
};

TEST_F(PosixMappings, NewObjectsAreTheOwnersAloneWhateverTheUmask) {
  PosixNamedMappings sut;
  const std::string name = uniqueName("mode");
  // With umask 0 nothing masks the creation mode, so the resulting 0600 must come from the layer
  // itself.
  const mode_t before = ::umask(0);
  const Result<MappingHandle> handle = sut.createFileMapping(name, 4096);
  ::umask(before);
  ASSERT_TRUE(handle) << handle.error().text;
  struct stat st {};
  // The object name starts with '/', so it joins directly onto the /dev/shm path.
  ASSERT_EQ(::stat(("/dev/shm" + *shmObjectName(name)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(PosixMappings, ObjectsOthersCouldTouchAreRefused) {
  struct Squat {
    const char* what;
    mode_t mode;
    bool otherOwner;
  };
  // Each row lets someone besides the owner in: the group may read, others may write, or another
  // user owns the object.
  const Squat squats[] = {
      {"group may read", 0640, false},
      {"others may write", 0602, false},
      {"another user's", 0600, true},
  };
  PosixNamedMappings sut;
  for (const Squat& s : squats) {
    if (s.otherOwner && ::geteuid() != 0) continue;  // only root can give an object away
    const std::string name = uniqueName("squat");
    squat(name, s.mode, s.otherOwner ? 65534 : ::geteuid());
    const Result<MappingHandle> refused = sut.createFileMapping(name, 4096);
    EXPECT_FALSE(refused) << s.what;
    EXPECT_EQ(refused.error().code, EACCES) << s.what;
    // The refusal text names the object and ends with the EACCES message.
    EXPECT_EQ(refused.error().text, "refused " + *shmObjectName(name) + ": Permission denied") << s.what;
    // Mapping the object directly by its object name is refused the same way.
    const Result<MappingView> mapped = mapExistingObject(*shmObjectName(name));
    EXPECT_FALSE(mapped) << s.what;
    EXPECT_EQ(mapped.error().code, EACCES) << s.what;
  }
  // The owner's own private object is accepted.
  const std::string mine = uniqueName("mine");
  squat(mine, 0600, ::geteuid());
  // An owner-only 0600 object made outside the layer is accepted: what counts is the mode and the
  // owner, not who made the object.
  EXPECT_TRUE(sut.createFileMapping(mine, 4096));
}

TEST_F(PosixMappings, OnlyTheObjectsAProcessCreatedAreRemovedAtItsEnd) {
  const std::string opened = uniqueName("opened");
  const std::string created = uniqueName("created");
  // Held in a unique_ptr so that its destruction can fall between the checks.
  auto owner = std::make_unique<PosixNamedMappings>();
  // owner creates opened first, so other only opens it.
  ASSERT_TRUE(owner->createFileMapping(opened, 4096));
  {
    PosixNamedMappings other;
    ASSERT_TRUE(other.createFileMapping(opened, 4096));
    ASSERT_TRUE(other.createFileMapping(created, 4096));
  }
  EXPECT_TRUE(objectExists(opened));
  EXPECT_FALSE(objectExists(created));
  // Destroying the process that created opened removes it.
  owner.reset();
  EXPECT_FALSE(objectExists(opened));
}

TEST_F(PosixMappings, AForkedChildLeavesItsParentsObjects) {
  PosixNamedMappings sut;
  const std::string name = uniqueName("parent");
  ASSERT_TRUE(sut.createFileMapping(name, 4096));
  tavelo::testing::ForkedChild child([&] {
    // The fork copies the parent's record of the objects it created; releasing them in the child
    // must still leave the object in place.
    sut.releaseCreatedMappings();
    return 0;
  });
  ASSERT_TRUE(child.waitForExit(kChildBound)) << "the child did not end";
  // The parent's sut unlinks the object when the test ends.
  EXPECT_TRUE(objectExists(name));
}

TEST_F(PosixMappings, AnObjectShrunkUnderAViewCostsTheViewNotTheProcess) {
  PosixNamedMappings sut;
  const std::string name = uniqueName("shrunk");
  // Three pages, so cutting the object to one page leaves the view's last two pages past its end.
  const MappingView view = createAndMap(sut, name, 3 * 4096);
  ASSERT_TRUE(view);
  view.data[0] = std::byte{1};
  EXPECT_FALSE(viewDamaged(view.data));

  // Another program of the user cuts the object down.
  const int fd = ::shm_open(shmObjectName(name)->c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 4096), 0);
  ::close(fd);

  // volatile makes the write and the read below real memory accesses that the compiler cannot drop
  // or fold.
  volatile std::byte* const last = view.data + view.size - 1;
  *last = std::byte{7};  // past the object's end now: SIGBUS without the guard
  const std::byte readBack = *last;
  EXPECT_EQ(readBack, std::byte{7});
  EXPECT_TRUE(viewDamaged(view.data));
  // The guard replaced the whole view with private zero pages: the 1 written before the shrink now
  // reads 0, while the 7 written after it stays.
  EXPECT_EQ(view.data[0], std::byte{0}) << "the whole view is private pages now";
  EXPECT_TRUE(sut.unmapViewOfFile(view.data));
  // Unmapping clears the damaged mark for that address.
  EXPECT_FALSE(viewDamaged(view.data));
}

TEST_F(PosixMappings, ASigbusOutsideItsViewsStillEndsTheProcess) {
  PosixNamedMappings sut;
  const std::string name = uniqueName("guarded");
  const MappingView view = createAndMap(sut, name, 4096);
  // The forked child below inherits the SIGBUS handler that mapping this view installed.
  ASSERT_TRUE(view);  // the guard is installed
  tavelo::testing::ForkedChild child([] {
    // A memory of this process's own, not of the layer, shrunk under its map.
    const int fd = ::memfd_create("tavelo-sigbus", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 2 * 4096) != 0) return 3;
    void* const data = ::mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED || ::ftruncate(fd, 0) != 0) return 3;
    static_cast<volatile char*>(data)[4096] = 1;
    return 0;
  });
  const auto end = child.waitForExit(kChildBound);
  ASSERT_TRUE(end) << "the child did not end";
  // Exit 0 means the fault was swallowed and the child ran on, and exit 3 means the setup failed;
  // only death by the fault passes.
  EXPECT_FALSE(end->exited && (end->exitCode == 0 || end->exitCode == 3))
      << "the fault was swallowed (" << end->text() << ")";
}

// A forked child starts from the SIGBUS action it sets itself: the guard
// its parent may have installed (and a sanitizer's handler under it) is taken
// out first, and goes back in, chained to that action, with the next view.
template <typename SetAction>
void programSigbusAction(SetAction set) {
  setViewGuardEnabled(false);
  set();
  // Enabling installs nothing yet; the guard goes back in only when a view is next mapped, as the
  // test that turns the guard off shows.
  setViewGuardEnabled(true);
}

// A SIGBUS that no access fault raised goes to the default action at once,
// whatever address it claims: the first one ends the process. In a child
// that has a view (so the guard is installed).
struct SentSigbus {
  const char* name;
  // Sends SIGBUS to the calling process. The argument is an address inside a mapped view, used
  // only by the case that claims it.
  void (*send)(void* inView);
};

// Queued with the given si_code and an address inside the view; a process
// may give any negative code to its own signals.
void queueClaimingView(int code, void* inView) {
  siginfo_t info{};
  info.si_signo = SIGBUS;
  info.si_code = code;
  info.si_addr = inView;
  ::syscall(SYS_rt_sigqueueinfo, ::getpid(), SIGBUS, &info);
}

// kill and sigqueue target the process, tgkill the calling thread, and the last case carries an
// address inside the view, as a fault would.
const SentSigbus kSentSigbus[] = {
    {"Kill", [](void*) { ::kill(::getpid(), SIGBUS); }},
    {"Sigqueue", [](void*) { ::sigqueue(::getpid(), SIGBUS, sigval{}); }},
    {"Tgkill", [](void*) { ::syscall(SYS_tgkill, ::getpid(), ::gettid(), SIGBUS); }},
    {"SigqueueClaimingAnAddressInTheView", [](void* inView) { queueClaimingView(SI_QUEUE, inView); }},
};

class SentSigbusCases : public ::testing::TestWithParam<SentSigbus> {};

TEST_P(SentSigbusCases, EndsTheProcessAtOnceByTheDefaultAction) {
  const std::string name = uniqueName("sent");
  tavelo::testing::ForkedChild child([&] {
    const struct rlimit noCore {};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // SIG_DFL becomes the program's own action, so the guard installed with the view chains to the
    // default.
    programSigbusAction([] { ::signal(SIGBUS, SIG_DFL); });
    PosixNamedMappings sut;
    const MappingView view = createAndMap(sut, name, 4096);
    if (!view) return 10;
    // 100 bytes into the 4096-byte view, so the address the signal claims lies inside it.
    GetParam().send(view.data + 100);
    return 0;  // survived
  });
  const auto end = child.waitForExit(kChildBound);
  ASSERT_TRUE(end) << "the child did not end";
  ::shm_unlink(shmObjectName(name)->c_str());  // left by the child that was ended
  EXPECT_FALSE(end->exited) << "the signal was swallowed (" << end->text() << ")";
  EXPECT_EQ(end->signal, SIGBUS) << end->text();
}

INSTANTIATE_TEST_SUITE_P(Senders, SentSigbusCases, ::testing::ValuesIn(kSentSigbus),
                         [](const ::testing::TestParamInfo<SentSigbus>& row) { return row.param.name; });

TEST_F(PosixMappings, ASigbusFromAnotherProcessEndsTheProcessAtOnce) {
  const std::string name = uniqueName("other-sender");
  int ready[2];
  // One byte on this pipe tells the parent that the child has mapped its view and so has the guard
  // installed.
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  tavelo::testing::ForkedChild child([&] {
    const struct rlimit noCore {};
    ::setrlimit(RLIMIT_CORE, &noCore);
    programSigbusAction([] { ::signal(SIGBUS, SIG_DFL); });
    PosixNamedMappings sut;
    const MappingView view = createAndMap(sut, name, 4096);
    if (!view) return 10;
    if (::write(ready[1], "r", 1) != 1) return 10;
    for (int i = 0; i < 100; ++i) ::usleep(50'000);  // 5 s unless a signal ends it
    return 0;
  });
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child did not map its view";
  ::close(ready[0]);
  // Sent from the parent, so the signal comes from another process while the child sleeps.
  ASSERT_EQ(::kill(child.pid(), SIGBUS), 0);
  const auto end = child.waitForExit(kChildBound);
  ASSERT_TRUE(end) << "the child did not end";
  EXPECT_FALSE(end->exited) << "the signal was swallowed (" << end->text() << ")";
  EXPECT_EQ(end->signal, SIGBUS) << end->text();
  ::shm_unlink(shmObjectName(name)->c_str());  // left by the child that was ended
}

// The program's own SIGBUS handler, installed before the first view, gets
// every sent SIGBUS, one claiming an address in a view included, and the
// view is left as it was.
std::atomic<int> g_programSigbus{0};
// Counts each SIGBUS that reaches the program's own handler.
void countProgramSigbus(int, siginfo_t*, void*) { g_programSigbus.fetch_add(1); }

TEST_F(PosixMappings, TheProgramsOwnSigbusHandlerGetsEverySentSigbus) {
  const std::string name = uniqueName("chained");
  tavelo::testing::ForkedChild child([&] {
    bool installed = false;
    programSigbusAction([&] {
      struct sigaction own {};
      own.sa_sigaction = &countProgramSigbus;
      own.sa_flags = SA_SIGINFO;
      sigemptyset(&own.sa_mask);
      installed = ::sigaction(SIGBUS, &own, nullptr) == 0;
    });
    if (!installed) return 10;
    PosixNamedMappings sut;
    const MappingView view = createAndMap(sut, name, 4096);
    if (!view) return 10;
    // Written so the check below can show that the sent signals left the view's contents as they
    // were.
    view.data[100] = std::byte{42};
    ::kill(::getpid(), SIGBUS);
    ::kill(::getpid(), SIGBUS);
    queueClaimingView(SI_QUEUE, view.data + 100);
    // Checked right after the sends, since a signal a process sends itself, unblocked, is
    // delivered before the sending call returns.
    if (g_programSigbus.load() != 3) return 1;
    if (viewDamaged(view.data) || view.data[100] != std::byte{42}) return 2;
    return 0;
  });
  const auto end = child.waitForExit(kChildBound);
  ASSERT_TRUE(end) << "the child did not end";
  ASSERT_TRUE(end->exited) << "ended by " << end->text();
  EXPECT_EQ(end->exitCode, 0) << "1: the handler missed a signal, 2: the view was replaced";
}

// More views than any fixed table would hold, all of one object that a peer
// then shrinks: each survives the fault, reads zeros and says it is damaged.
TEST_F(PosixMappings, AHundredViewsOfAShrunkObjectAllSurvive) {
  constexpr int kViews = 100;
  const std::string name = uniqueName("hundred");
  tavelo::testing::ForkedChild child([&] {
    const struct rlimit noCore {};
    ::setrlimit(RLIMIT_CORE, &noCore);
    PosixNamedMappings sut;
    // Three pages, later cut to one, so each view's last byte lands past the end.
    const Result<MappingHandle> handle = sut.createFileMapping(name, 3 * 4096);
    if (!handle) return 10;
    std::vector<MappingView> views;
    for (int i = 0; i < kViews; ++i) {
      const Result<MappingView> view = sut.mapViewOfFile(*handle, 0);
      if (!view) return 10;
      views.push_back(*view);
    }
    // Only the first view is written; after the shrink every view, this one too, must read 0 at
    // offset 0.
    views.front().data[0] = std::byte{1};
    const int fd = ::shm_open(shmObjectName(name)->c_str(), O_RDWR, 0);
    if (fd < 0 || ::ftruncate(fd, 4096) != 0) return 10;
    ::close(fd);
    for (const MappingView& view : views) {
      volatile std::byte* const last = view.data + view.size - 1;
      *last = std::byte{7};  // past the object's end now
      // Each view's fault is handled on its own: the write stays, the view is marked damaged and
      // it reads private zero pages.
      if (*last != std::byte{7}) return 1;
      if (!viewDamaged(view.data)) return 2;
      if (view.data[0] != std::byte{0}) return 3;
    }
    for (const MappingView& view : views) {
      if (!sut.unmapViewOfFile(view.data)) return 4;
    }
    return 0;
  });
  const auto end = child.waitForExit(kChildBound);
  ::shm_unlink(shmObjectName(name)->c_str());  // when the child did not end well
  ASSERT_TRUE(end) << "the child did not end";
  ASSERT_TRUE(end->exited) << "ended by " << end->text();
  EXPECT_EQ(end->exitCode, 0) << "1: a write was lost, 2: not marked damaged, 3: not private zero pages, "
                                 "4: a view not unmapped";
}

// A program that turns the guard off has no SIGBUS handler of the library's:
// none is installed for a view, and one installed already is taken out.
TEST_F(PosixMappings, TurningTheGuardOffLeavesTheSigbusActionAlone) {
  const std::string name = uniqueName("off");
  tavelo::testing::ForkedChild child([&] {
    // Returns the SIGBUS handler now set, taken from sa_sigaction or sa_handler according to
    // SA_SIGINFO, so that two states compare as one pointer.
    const auto current = [] {
      struct sigaction now {};
      ::sigaction(SIGBUS, nullptr, &now);
      return (now.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(now.sa_sigaction)
                                              : reinterpret_cast<void*>(now.sa_handler);
    };
    // Turned off before any view, so the action set now is the program's.
    setViewGuardEnabled(false);
    const void* const programs = current();
    PosixNamedMappings sut;
    const Result<MappingHandle> handle = sut.createFileMapping(name, 4096);
    if (!handle || !sut.mapViewOfFile(*handle, 0)) return 10;
    // A view mapped while the guard is off installs nothing.
    if (current() != programs) return 1;
    setViewGuardEnabled(true);
    // Turning the guard on installs nothing until the next view.
    if (current() != programs) return 2;
    if (!sut.mapViewOfFile(*handle, 0)) return 10;
    // The new view installs the guard in place of the program's action.
    if (current() == programs) return 3;
    setViewGuardEnabled(false);
    // Turning the guard off takes it out at once and puts the program's action back.
    if (current() != programs) return 4;
    return 0;
  });
  const auto end = child.waitForExit(kChildBound);
  ASSERT_TRUE(end) << "the child did not end";
  ASSERT_TRUE(end->exited) << "ended by " << end->text();
  EXPECT_EQ(end->exitCode, 0) << "1: installed while off, 2: installed before a view, 3: not installed with a view, "
                                 "4: not taken out";
}

// In a mount namespace of its own, over a shared-memory file system of 64 KiB:
// an object that does not fit is refused when it is made, and one that fits
// can be written to its last byte.
TEST_F(PosixMappings, AFullSharedMemoryFileSystemRefusesTheObjectAtCreation) {
  const std::string name = uniqueName("full");
  tavelo::testing::ForkedChild child([&] {
    // A private mount namespace, with mounts made private recursively so the new tmpfs stays
    // inside the child. Any failure, for example without root, returns 77 and the parent skips the
    // test.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=1777") != 0) {
      return 77;
    }
    PosixNamedMappings mappings;
    // 128 KiB into a 64 KiB tmpfs must be refused with ENOSPC when the object is made.
    const Result<MappingHandle> big = mappings.createFileMapping(name + "-big", 128 * 1024);
    if (big || big.error().code != ENOSPC) return 1;
    const MappingView view = createAndMap(mappings, name + "-fits", 32 * 1024);
    if (!view) return 2;
    // Writing the last byte shows that the 32 KiB object is backed to its end.
    view.data[view.size - 1] = std::byte{1};
    return 0;
  });
  // The objects were on the child's own tmpfs, so the parent has none to unlink.
  const auto end = child.waitForExit(kChildBound);
  ASSERT_TRUE(end) << "the child did not end";
  ASSERT_TRUE(end->exited) << end->text();
  if (end->exitCode == 77) GTEST_SKIP() << "no private mount namespace here (needs root and unshare)";
  EXPECT_EQ(end->exitCode, 0) << "1: the big object was made; 2: the small one was refused";
}

// ---- the fake's own helpers ----

TEST(FakeMappings, InstallsItselfAndSimulatesVanishedObjectsAndFailures) {
  {
    FakeNamedMappings fake;
    // While the fake lives, namedMappings returns it.
    EXPECT_EQ(&namedMappings(), &fake);
    const MappingHandle handle = namedMappings().createFileMapping("gone", 64).value();
    const MappingView view = namedMappings().mapViewOfFile(handle, 0).value();
    view.data[0] = std::byte{3};
    // Removes the object without going through the layer; the handle taken before it stays usable,
    // as the view calls below show.
    fake.removeObject("gone");
    EXPECT_FALSE(fake.exists("gone"));
    // The name now makes a new 32-byte object filled with zeros, and the 3 written before is gone.
    const MappingView again = createAndMap(namedMappings(), "gone", 32);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.size, 32U);
    EXPECT_EQ(again.data[0], std::byte{0});
    EXPECT_EQ(fake.objectSize("gone"), 32U);

    // Exactly one view fails with ENOMEM, and the next one succeeds.
    fake.failNextViews(1);
    EXPECT_EQ(namedMappings().mapViewOfFile(handle, 0).error().code, ENOMEM);
    EXPECT_TRUE(namedMappings().mapViewOfFile(handle, 0));
    fake.failNextCreates(1);
    EXPECT_EQ(namedMappings().createFileMapping("x", 8).error().code, ENOMEM);
    // Every name passed to createFileMapping is recorded, the repeated one twice and the failed x
    // too.
    EXPECT_EQ(fake.createdNames(), (std::vector<std::string>{"gone", "gone", "x"}));
  }
  // With the fake gone, namedMappings returns a PosixNamedMappings again.
  EXPECT_NE(dynamic_cast<PosixNamedMappings*>(&namedMappings()), nullptr);
}

}  // namespace
}  // namespace tavelo::platform
