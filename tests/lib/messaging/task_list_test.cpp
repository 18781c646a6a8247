// The task list over a fake snapshot source: what a listing puts in the tables,
// the overflow flags, the name look-up, the traced outcomes and the unit's
// start-up.

#include <tavelo/messaging/task_list.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <tavelo/errors/outcome_codes.h>
#include "lib/errors/log_file.h"
#include "lib/messaging/err_msg_hook_seam.h"
#include "lib/messaging/task_list_unit.h"
#include "platform/process_snapshot_fake.h"
#include "platform/process_snapshot_internal.h"
#include "tests/lib/errors/log_test_support.h"
#include "tests/lib/messaging/failing_allocation.h"

namespace tavelo::messaging {
namespace {

using platform::OfferedProcess;

// Builds one fake process whose parent is 1; the thread ids are kept in the order given. The
// expectations below show that the lists come out ordered by id whatever this order is.
OfferedProcess process(std::uint32_t id, std::string name, std::vector<std::uint32_t> threads) {
  return {.processId = id, .parentProcessId = 1, .exeFile = std::move(name), .threadIds = std::move(threads)};
}

// `count` processes 100, 110, 120 … named P0.EXE, P1.EXE …, each with
// `threadsEach` threads, its main thread first.
std::vector<OfferedProcess> manyProcesses(std::uint32_t count, std::uint32_t threadsEach) {
  // For example, count 3 and threadsEach 2 give processes 100, 110 and 120 with threads {100,101},
  // {110,111} and {120,121}. Ids step by 10, so threads of neighbouring processes stay distinct up
  // to ten threads each. The rows with 100 and 101 threads use a single process, so they never
  // collide.
  std::vector<OfferedProcess> all;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t id = 100 + 10 * i;
    std::vector<std::uint32_t> threads;
    for (std::uint32_t t = 0; t < threadsEach; ++t) threads.push_back(id + t);
    all.push_back(process(id, "P" + std::to_string(i) + ".EXE", threads));
  }
  return all;
}

// Every record reported to the log file so far, in order.
std::vector<errors::TError> loggedRecords() {
  // Slices the raw log file into whole TError records; a trailing partial record is dropped, and a
  // missing file gives an empty vector.
  const auto bytes = errors::testing::readFileBytes(std::string(errors::logFileName(VGTaskUnitErr).view()));
  std::vector<errors::TError> records;
  if (!bytes) return records;
  for (std::size_t at = 0; at + sizeof(errors::TError) <= bytes->size(); at += sizeof(errors::TError)) {
    errors::TError rec;
    std::memcpy(&rec, bytes->data() + at, sizeof rec);
    records.push_back(rec);
  }
  return records;
}

class TaskListTest : public ::testing::Test {
 protected:
  TaskListTest() {
    // The fake is installed before any FInit, so no listing in these tests reaches the running
    // system. The destructor removes it again.
    platform::setProcessSnapshots(&m_fake);
    errors::PErrInit(&VGTaskUnitErr, "", kTaskListUnitName);
  }
  ~TaskListTest() override { platform::setProcessSnapshots(nullptr); }

  // An initialized list that has listed `processes`.
  void listed(std::vector<OfferedProcess> processes) {
    m_fake.setProcesses(std::move(processes));
    // FInit runs only on the first call, so calling listed() again keeps state across listings,
    // such as a raised _ThreadOverflow. FInit would clear it.
    if (!sut._Initialized) {
      ASSERT_EQ(sut.FInit(1, 0, errors::RouteFile)->Code, errors::kCodeSuccess);
    }
    sut.PListTask();
    ASSERT_EQ(sut._Err.Code, errors::kCodeSuccess);
  }

  // A copy, so an assertion keeps the names of the listing it looked at even after a later
  // listing.
  std::vector<std::string> names() const { return *sut._TaskNameList; }

  errors::testing::ScopedTempDir m_dir;
  platform::FakeProcessSnapshots m_fake;
  TCTaskList sut;
};

// The example of task_list.h.
TEST_F(TaskListTest, ListsThreadsThenProcessesIndexForIndex) {
  // Snapshot counts are compared against this baseline, not against zero.
  const std::size_t openBefore = platform::openSnapshotCount();
  // Offered in the order 9, 4, 7. Threads come out sorted by id, {4,5,9,12}, with owners
  // {4,4,9,9}. Processes come out by id: a.exe (4), C.EXE (7), B.EXE (9). C.EXE has no thread, so
  // its ThreadId is 0.
  listed({process(9, "B.EXE", {12, 9}), process(4, "a.exe", {5, 4}), process(7, "C.EXE", {})});

  EXPECT_EQ(m_fake.snapshotsTaken(), 2) << "one snapshot for the threads, one for the processes";
  ASSERT_EQ(sut._NbThread, 4);
  const std::uint32_t threadIds[] = {4, 5, 9, 12};
  const std::uint32_t owners[] = {4, 4, 9, 9};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sut._ThreadTab[i].th32ThreadID, threadIds[i]);
    EXPECT_EQ(sut._ThreadTab[i].th32OwnerProcessID, owners[i]);
  }
  ASSERT_EQ(sut._NbProcess, 3);
  EXPECT_EQ(names(), (std::vector<std::string>{"a.exe", "C.EXE", "B.EXE"}));
  const std::uint32_t firstThreads[] = {4, 0, 9};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sut._ProcessTab[i].Size, kTaskEntrySize);
    EXPECT_EQ(sut._ProcessTab[i].ThreadId, firstThreads[i]);
    EXPECT_EQ(sut._ThreadIdTab[i], firstThreads[i]);
    EXPECT_EQ(std::string(sut._ProcessTab[i].ExeFile), names()[i]);
  }
  EXPECT_FALSE(sut._ProcessOverflow);
  EXPECT_FALSE(sut._ThreadOverflow);
  // One snapshot, the process one, is left open after a listing.
  EXPECT_EQ(platform::openSnapshotCount(), openBefore + 1) << "the process snapshot stays open";

  sut.PListTask();
  // A second listing closes the old process snapshot before keeping a new one, so the count does
  // not grow.
  EXPECT_EQ(platform::openSnapshotCount(), openBefore + 1) << "the next listing closes it";
  // "b.exe" finds "B.EXE" at index 2 because the look-up ignores letter case.
  sut._PSetTaskName("b.exe");
  EXPECT_EQ(sut._TaskIndex, 2);
  sut._PSetTaskName("D.EXE");
  EXPECT_EQ(sut._TaskIndex, -1);
  // Trace is off (FInit's second argument is 0) and every step succeeded, so nothing reaches the
  // log.
  EXPECT_TRUE(loggedRecords().empty());
}

// Expected table sizes and flags for one listing; the process table holds at most 30 entries and
// the thread table at most 100.
struct OverflowRow {
  const char* name;
  std::uint32_t processes;
  std::uint32_t threadsEach;
  std::uint8_t nbProcess;
  std::uint16_t nbThread;
  bool processOverflow;
  bool threadOverflow;
};

// BothTablesFull offers 40 × 3 = 120 threads: the tables stop at 30 processes and 100 threads, and
// both flags rise. ThirtyOneProcesses still fits its 31 threads, so only the process flag rises.
constexpr OverflowRow kOverflowRows[] = {
    {"ThirtyProcesses", 30, 1, 30, 30, false, false}, {"ThirtyOneProcesses", 31, 1, 30, 31, true, false},
    {"HundredThreads", 1, 100, 1, 100, false, false}, {"HundredAndOneThreads", 1, 101, 1, 100, false, true},
    {"BothTablesFull", 40, 3, 30, 100, true, true},   {"Nothing", 0, 0, 0, 0, false, false},
};

class Overflow : public TaskListTest, public ::testing::WithParamInterface<OverflowRow> {};

TEST_P(Overflow, TablesStopAtTheirSizeAndRaiseTheirFlag) {
  const OverflowRow& row = GetParam();
  listed(manyProcesses(row.processes, row.threadsEach));
  EXPECT_EQ(sut._NbProcess, row.nbProcess);
  EXPECT_EQ(sut._NbThread, row.nbThread);
  EXPECT_EQ(sut._ProcessOverflow, row.processOverflow);
  EXPECT_EQ(sut._ThreadOverflow, row.threadOverflow);
  ASSERT_EQ(names().size(), row.nbProcess);
  for (std::size_t i = 0; i < row.nbProcess; ++i) {
    EXPECT_EQ(names()[i], "P" + std::to_string(i) + ".EXE");
    // The first 30 processes by id are kept, and each gets its main thread, whose id is its own
    // (100 + 10i). In BothTablesFull the 100 listed threads cover processes 0 to 32 whole plus the
    // first of process 33, so all 30 kept processes have their thread in the table.
    EXPECT_EQ(sut._ThreadIdTab[i], 100 + 10 * i);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, Overflow, ::testing::ValuesIn(kOverflowRows),
                         [](const ::testing::TestParamInfo<OverflowRow>& row) { return std::string(row.param.name); });

// The thread flag survives listings until FInit clears it; the process flag is recomputed by every
// listing.
TEST_F(TaskListTest, TheThreadFlagStaysUntilFInitTheProcessFlagOnlyUntilTheNextListing) {
  listed(manyProcesses(31, 4));
  ASSERT_TRUE(sut._ProcessOverflow);
  ASSERT_TRUE(sut._ThreadOverflow);

  listed(manyProcesses(2, 1));
  EXPECT_FALSE(sut._ProcessOverflow);
  EXPECT_TRUE(sut._ThreadOverflow);
  // The second listing offers two processes with one thread each, hence 2.
  EXPECT_EQ(sut._NbThread, 2);

  ASSERT_EQ(sut.FInit(1, 0, errors::RouteFile)->Code, errors::kCodeSuccess);
  EXPECT_FALSE(sut._ThreadOverflow);
  listed(manyProcesses(2, 1));
  EXPECT_FALSE(sut._ThreadOverflow);
}

struct ThreadIdRow {
  const char* name;
  std::vector<OfferedProcess> processes;
  std::vector<std::uint32_t> threadIds;  // _ThreadIdTab, index for index
};

// In BeyondTheHundredListedThreads, threads 10 to 109 fill the thread table, so B's thread 200 is
// cut off and B gets 0. C has no thread at all and also gets 0. In MainThreadEnded, no thread has
// id 10, so the lowest, 11, is taken.
std::vector<ThreadIdRow> threadIdRows() {
  std::vector<std::uint32_t> hundred;
  for (std::uint32_t t = 0; t < 100; ++t) hundred.push_back(10 + t);
  return {
      {"MainThreadFirst", {process(4, "A", {6, 5, 4})}, {4}},
      {"MainThreadEnded", {process(10, "A", {12, 11})}, {11}},
      {"BeyondTheHundredListedThreads",
       {process(10, "A", hundred), process(200, "B", {200}), process(300, "C", {})},
       {10, 0, 0}},
      {"NoThreadAtAll", {process(10, "A", {}), process(20, "B", {})}, {0, 0}},
  };
}

class ThreadIds : public TaskListTest, public ::testing::WithParamInterface<ThreadIdRow> {};

TEST_P(ThreadIds, EachProcessGetsItsFirstListedThreadOrZero) {
  listed(GetParam().processes);
  ASSERT_EQ(sut._NbProcess, GetParam().threadIds.size());
  for (std::size_t i = 0; i < sut._NbProcess; ++i) {
    EXPECT_EQ(sut._ThreadIdTab[i], GetParam().threadIds[i]) << i;
    EXPECT_EQ(sut._ProcessTab[i].ThreadId, GetParam().threadIds[i]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, ThreadIds, ::testing::ValuesIn(threadIdRows()),
                         [](const ::testing::TestParamInfo<ThreadIdRow>& row) { return std::string(row.param.name); });

struct NameRow {
  const char* name;
  std::string_view sought;
  int index;
};

// Indexes refer to the list built in the test below. "b.exe" gives 1, not 2, because B.EXE comes
// first and case is ignored. The two escaped rows expect case-insensitive matches at 3 and 4. The
// last row expects no match. Prefix, TrailingBlank and Empty show that only a whole name matches.
constexpr NameRow kNameRows[] = {
    {"SameCase", "b.exe", 1},
    {"OtherCaseFirstOfTwo", "B.EXE", 1},
    {"Upper", "A.EXE", 0},
    {"AccentedOtherCase", "\xC9T\xC9.EXE", 3},
    {"CaronOtherCase", "\x8A\x8C\x8E\x9F", 4},
    {"Absent", "absent", -1},
    {"Empty", "", -1},
    {"Prefix", "b.ex", -1},
    {"TrailingBlank", "b.exe ", -1},
    {"MultiplicationSignIsNoLetter", "\xF7", -1},
};

class NameIndex : public TaskListTest, public ::testing::WithParamInterface<NameRow> {};

TEST_P(NameIndex, IsTheFirstMatchIgnoringLetterCase) {
  listed({process(1, "a.exe", {1}), process(2, "B.EXE", {2}), process(3, "b.exe", {3}),
          process(4, "\xE9t\xE9.exe", {4}), process(5, "\x9A\x9C\x9E\xFF", {5}), process(6, "\xD7", {6})});
  // Preset to 99, so both a found index and -1 must be written by the look-up itself.
  sut._TaskIndex = 99;
  sut._PSetTaskName(GetParam().sought);
  EXPECT_EQ(sut._TaskIndex, GetParam().index);
  EXPECT_EQ(sut._Err.Code, errors::kCodeSuccess);
}

INSTANTIATE_TEST_SUITE_P(Names, NameIndex, ::testing::ValuesIn(kNameRows),
                         [](const ::testing::TestParamInfo<NameRow>& row) { return std::string(row.param.name); });

// A 300-character name is kept at 259 characters in the process entry and at 255 in the name list.
// The sought name appears to be cut to 255 before comparing. Lengths 300, 256 and 255 all reduce
// to the listed 255 characters and match. Length 254 is shorter than the entry, so it fails.
TEST_F(TaskListTest, ALongNameIsCutTo255InTheListAndKeptWholeInTheEntry) {
  const std::string name = errors::testing::sampleText(300);
  listed({process(7, name, {7})});
  EXPECT_EQ(std::string(sut._ProcessTab[0].ExeFile), name.substr(0, 259)) << "as the process record gives it";
  EXPECT_EQ(names()[0], name.substr(0, 255));

  for (const std::size_t length : {300U, 256U, 255U}) {
    sut._PSetTaskName(std::string_view(name).substr(0, length));
    EXPECT_EQ(sut._TaskIndex, 0) << length;
  }
  sut._PSetTaskName(std::string_view(name).substr(0, 254));
  EXPECT_EQ(sut._TaskIndex, -1);
}

// A snapshot that cannot be taken is not reported as an error. The earlier listing's tables are
// emptied, not kept.
TEST_F(TaskListTest, ASnapshotThatCannotBeTakenGivesEmptyTablesAndSuccess) {
  listed({process(4, "A.EXE", {4})});
  m_fake.setUnavailable(true);
  sut.PListTask();
  EXPECT_EQ(sut._NbThread, 0);
  EXPECT_EQ(sut._NbProcess, 0);
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(sut._Err.Code, errors::kCodeSuccess);
  EXPECT_TRUE(loggedRecords().empty());
}

struct OperationRow {
  const char* name;
  std::function<void(TCTaskList&)> call;
};

// Each row runs one operation on a list that never had FInit. _FGetTaskNameList answers null
// there.
std::vector<OperationRow> operationRows() {
  return {
      {"PListTask", [](TCTaskList& list) { list.PListTask(); }},
      {"InnerListTask", [](TCTaskList& list) { list._PListTask(); }},
      {"GetTaskNameList", [](TCTaskList& list) { EXPECT_EQ(list._FGetTaskNameList(), nullptr); }},
      {"SetTaskName", [](TCTaskList& list) { list._PSetTaskName("A.EXE"); }},
  };
}

class BeforeFInit : public TaskListTest, public ::testing::WithParamInterface<OperationRow> {};

// Before FInit the record is all zero and inactive. Each operation only sets the not-initialized
// code and subcode. It takes no snapshot, leaves the tables and _TaskIndex at 0, and logs nothing.
TEST_P(BeforeFInit, AnOperationOnlyLeavesCode3SubCode1OnTheZeroRecord) {
  m_fake.setProcesses({process(4, "A.EXE", {4})});
  GetParam().call(sut);

  EXPECT_EQ(sut._Err.Code, errors::kCodeNotInitialized);
  EXPECT_EQ(sut._Err.SubCode, errors::kSubNotInitialized);
  EXPECT_EQ(sut._Err.Path.length, 0);
  EXPECT_EQ(m_fake.snapshotsTaken(), 0);
  EXPECT_EQ(sut._NbProcess, 0);
  EXPECT_EQ(sut._NbThread, 0);
  EXPECT_EQ(sut._ProcessTab[0].Size, 0U);
  EXPECT_EQ(sut._TaskIndex, 0);
  EXPECT_EQ(sut._TaskNameList, nullptr);
  EXPECT_TRUE(loggedRecords().empty()) << "a zero record is not active";
}

INSTANTIATE_TEST_SUITE_P(Operations, BeforeFInit, ::testing::ValuesIn(operationRows()),
                         [](const ::testing::TestParamInfo<OperationRow>& row) { return std::string(row.param.name); });

struct TraceRow {
  const char* name;
  std::function<void(TCTaskList&)> call;
  std::vector<std::string> paths;  // of the records reported, in order
};

// Paths are expected after the "\Caller" prefix. An inner leave is logged before the outer one, so
// PListTask gives "\PListTask\_PListTask" and then "\PListTask". _FInitFail on an initialized list
// answers false and logs nothing.
std::vector<TraceRow> traceRows() {
  return {
      {"PListTask", [](TCTaskList& list) { list.PListTask(); }, {"\\PListTask\\_PListTask", "\\PListTask"}},
      {"InnerListTask", [](TCTaskList& list) { list._PListTask(); }, {"\\_PListTask"}},
      {"GetTaskNameList",
       [](TCTaskList& list) { EXPECT_EQ(list._FGetTaskNameList(), list._TaskNameList.get()); },
       {"\\_FGetTaskNameList\\_PListTask", "\\_FGetTaskNameList"}},
      {"SetTaskName",
       [](TCTaskList& list) { list._PSetTaskName("A.EXE"); },
       {"\\_PSetTaskName\\_PListTask", "\\_PSetTaskName"}},
      {"FInitFailOnAnInitializedList", [](TCTaskList& list) { EXPECT_FALSE(list._FInitFail()); }, {}},
  };
}

class Traced : public TaskListTest, public ::testing::WithParamInterface<TraceRow> {};

// With Trace on, every successful leave is reported: the log shows each
// operation's trace name and the nesting.
TEST_P(Traced, EachLeaveCarriesTheOperationsTraceName) {
  m_fake.setProcesses({process(4, "A.EXE", {4})});
  // Active 1 and Trace 1: FInit's own leave is logged first as "\FInit", before the caller's path
  // is set.
  ASSERT_EQ(sut.FInit(1, 1, errors::RouteFile)->Code, errors::kCodeSuccess);
  // Set after FInit, so every later record's path starts with "\Caller"; the loop below strips
  // that prefix.
  sut._Err.Path.assign("\\Caller");

  GetParam().call(sut);

  std::vector<errors::TError> records = loggedRecords();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().Path.view(), "\\FInit");
  std::vector<std::string> paths;
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_EQ(records[i].Code, errors::kCodeSuccess);
    EXPECT_EQ(records[i].ClassName.view(), kTaskListClassName);
    paths.push_back(std::string(records[i].Path.view().substr(std::string_view("\\Caller").size())));
  }
  EXPECT_EQ(paths, GetParam().paths);
  // After all the nested leaves, the path is back to exactly what the caller set.
  EXPECT_EQ(sut._Err.Path.view(), "\\Caller") << "every leave cut the path back";
}

INSTANTIATE_TEST_SUITE_P(Operations, Traced, ::testing::ValuesIn(traceRows()),
                         [](const ::testing::TestParamInfo<TraceRow>& row) { return std::string(row.param.name); });

// Runs on a list that has listed 31 processes with 4 threads each, so both flags are up and a
// snapshot is open. SubCode is set to 77 beforehand to show that FInit overwrites it.
TEST_F(TaskListTest, FInitSetsTheRecordUpFromTheUnitRecordAndStartsAfresh) {
  VGTaskUnitErr.UnitNote.assign("unit note");
  listed(manyProcesses(31, 4));
  const TaskNameList* list = sut._TaskNameList.get();
  const std::size_t open = platform::openSnapshotCount();
  sut._Err.SubCode = 77;

  // Arguments are Active, Trace and Route, in that order, as the checks on rec show.
  const errors::TPError rec = sut.FInit(0, 1, 0);

  ASSERT_EQ(rec, &sut._Err);
  EXPECT_EQ(rec->Active, 0);
  EXPECT_EQ(rec->Trace, 1);
  EXPECT_EQ(rec->Route, 0);
  EXPECT_EQ(rec->Code, errors::kCodeSuccess);
  EXPECT_EQ(rec->SubCode, errors::kSubSuccess);
  EXPECT_EQ(rec->UnitNote.view(), "unit note");
  EXPECT_EQ(rec->ExeName.view(), VGTaskUnitErr.ExeName.view());
  EXPECT_EQ(rec->UnitName.view(), "U_TaskL");
  EXPECT_EQ(rec->ClassName.view(), "TCTaskList");
  EXPECT_EQ(rec->ObjectNote.view(), "");
  EXPECT_EQ(rec->Path.view(), "");
  EXPECT_TRUE(sut._Initialized);
  EXPECT_TRUE(sut._Active);
  EXPECT_EQ(sut._NbProcess, 0);
  EXPECT_EQ(sut._NbThread, 0);
  EXPECT_FALSE(sut._ProcessOverflow);
  EXPECT_FALSE(sut._ThreadOverflow);
  // The name list object is emptied in place, not replaced, so a pointer handed out earlier still
  // points at it.
  EXPECT_EQ(sut._TaskNameList.get(), list) << "the list handed out earlier stays valid";
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(sut._Snapshot, 0);
  EXPECT_EQ(platform::openSnapshotCount(), open - 1) << "the open snapshot was closed";
}

TEST_F(TaskListTest, DestroyingAListClosesItsOpenProcessSnapshot) {
  const std::size_t open = platform::openSnapshotCount();
  {
    TCTaskList list;
    list.FInit(1, 0, errors::RouteFile);
    list.PListTask();
    EXPECT_EQ(platform::openSnapshotCount(), open + 1);
  }
  EXPECT_EQ(platform::openSnapshotCount(), open);
}

TEST_F(TaskListTest, ANameListThatCannotBeMadeLeavesTheListUninitializedAndReported) {
  testing::failNextAllocation();
  const errors::TPError rec = sut.FInit(1, 0, errors::RouteFile);
  ASSERT_FALSE(testing::allocationFailureArmed());

  EXPECT_EQ(rec->Code, errors::kCodeResource);
  EXPECT_EQ(rec->SubCode, errors::kSubMissing);
  EXPECT_EQ(rec->Msg.view(), "_TaskNameList := TStringList.Create");
  EXPECT_FALSE(sut._Initialized);

  // Its record is active now, so a later call reports that it is not initialized.
  sut.PListTask();
  const std::vector<errors::TError> records = loggedRecords();
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].Path.view(), "\\FInit");
  EXPECT_EQ(records[0].Msg.view(), "_TaskNameList := TStringList.Create");
  EXPECT_EQ(records[0].ClassName.view(), "TCTaskList");
  EXPECT_EQ(records[1].Path.view(), "\\_FInitFail");
  EXPECT_EQ(records[1].Code, errors::kCodeNotInitialized);
  EXPECT_EQ(records[1].SubCode, errors::kSubNotInitialized);
  EXPECT_EQ(m_fake.snapshotsTaken(), 0);

  EXPECT_EQ(sut.FInit(1, 0, errors::RouteFile)->Code, errors::kCodeSuccess) << "a later FInit may succeed";
  EXPECT_TRUE(sut._Initialized);
}

// The unit's globals are the process's own: each test starts without VGTask.
class TaskListUnitTest : public ::testing::Test {
 protected:
  // VGTask is a process-wide global, so it is deleted and reset here. Deleting null on the first
  // test does nothing.
  TaskListUnitTest() {
    platform::setProcessSnapshots(&m_fake);
    delete VGTask;
    VGTask = nullptr;
  }
  ~TaskListUnitTest() override { platform::setProcessSnapshots(nullptr); }
  errors::testing::ScopedTempDir m_dir;
  platform::FakeProcessSnapshots m_fake;
};

// The first unit FInit creates VGTask and sets it up with the arguments given.
TEST_F(TaskListUnitTest, FInitCreatesVGTaskOnceAndSetsTheUnitRecordUpEachTime) {
  const errors::TPError rec = u_taskl::FInit(1, 0, errors::RouteFile);
  ASSERT_EQ(rec, &VGTaskUnitErr);
  EXPECT_EQ(rec->Code, errors::kCodeSuccess);
  EXPECT_EQ(rec->UnitName.view(), "U_TaskL");
  EXPECT_EQ(rec->Path.view(), "");
  ASSERT_NE(VGTask, nullptr);
  TCTaskList* const first = VGTask;
  EXPECT_TRUE(first->_Initialized);
  EXPECT_EQ(first->_Err.Active, 1);
  EXPECT_EQ(first->_Err.Trace, 0);
  EXPECT_EQ(first->_Err.Route, errors::RouteFile);
  EXPECT_EQ(first->_Err.ClassName.view(), "TCTaskList");

  // These changes show that the second call rebuilds the unit record (name, code, flags) from its
  // arguments but neither replaces VGTask nor sets it up again.
  VGTaskUnitErr.UnitName.assign("changed");
  VGTaskUnitErr.Code = errors::kCodeResource;
  EXPECT_EQ(u_taskl::FInit(0, 1, 0), &VGTaskUnitErr);
  EXPECT_EQ(VGTask, first) << "VGTask is kept";
  EXPECT_EQ(first->_Err.Route, errors::RouteFile) << "and not set up again";
  EXPECT_EQ(VGTaskUnitErr.Active, 0);
  EXPECT_EQ(VGTaskUnitErr.Trace, 1);
  EXPECT_EQ(VGTaskUnitErr.Route, 0);
  EXPECT_EQ(VGTaskUnitErr.UnitName.view(), "U_TaskL");
  EXPECT_EQ(VGTaskUnitErr.Code, errors::kCodeSuccess);
  EXPECT_EQ(m_fake.snapshotsTaken(), 0) << "setting up lists nothing";
  EXPECT_TRUE(loggedRecords().empty());
}

TEST_F(TaskListUnitTest, AGlobalListThatCannotBeCreatedIsReportedOnTheUnitRecord) {
  // The failure is armed with TCTaskList's size; the check after the call shows that the unit's
  // creation of VGTask consumed it. The record then carries the unit name and no class name.
  testing::failNextAllocation(sizeof(TCTaskList));
  const errors::TPError rec = u_taskl::FInit(1, 0, errors::RouteFile);
  ASSERT_FALSE(testing::allocationFailureArmed());

  EXPECT_EQ(VGTask, nullptr);
  EXPECT_EQ(rec->Code, errors::kCodeResource);
  EXPECT_EQ(rec->SubCode, errors::kSubMissing);
  EXPECT_EQ(rec->Msg.view(), "VGTask := TCTaskList.Create");
  const std::vector<errors::TError> records = loggedRecords();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].Path.view(), "\\FInit");
  EXPECT_EQ(records[0].UnitName.view(), "U_TaskL");
  EXPECT_EQ(records[0].ClassName.view(), "");
}

// The start-up step creates VGTask with Active 1, Trace 0 and RouteFile, and lists nothing.
TEST_F(TaskListUnitTest, TheStartUpStepCreatesVGTaskWithActiveOnTraceOffRouteFile) {
  TaskListUnitInitialization();
  ASSERT_NE(VGTask, nullptr);
  EXPECT_TRUE(VGTask->_Initialized);
  EXPECT_EQ(VGTask->_Err.Active, 1);
  EXPECT_EQ(VGTask->_Err.Trace, 0);
  EXPECT_EQ(VGTask->_Err.Route, errors::RouteFile);
  EXPECT_EQ(VGTaskUnitErr.Code, errors::kCodeSuccess);
  EXPECT_EQ(m_fake.snapshotsTaken(), 0);
}

// Route 0 asks for the error messenger's hook through the seam, from a list's
// set-up and from the unit's (VGTask already made, so that only the unit's own
// set-up runs); any other route does not.
int g_hookRequests = 0;
// Replaces the real hook request through the seam and only counts calls.
void countHookRequest() noexcept { ++g_hookRequests; }

// VGTask exists before the loop, so u_taskl::FInit only runs the unit's own set-up. The counter is
// reset before each call, so the list's request and the unit's request are counted apart. The
// previous setter is restored at the end.
TEST_F(TaskListUnitTest, OnlyRouteZeroAsksForTheErrorMessengersHook) {
  ASSERT_EQ(u_taskl::FInit(1, 0, errors::RouteFile)->Code, errors::kCodeSuccess);
  ASSERT_NE(VGTask, nullptr);
  const ErrMsgHookSetter before = errMsgHookSetter();
  setErrMsgHookSetter(&countHookRequest);
  struct Row {
    std::uint8_t route;
    int requests;
  };
  // Route 0 expects one request from each set-up. RouteFile and 2 expect none.
  for (const Row row : {Row{0, 1}, Row{errors::RouteFile, 0}, Row{2, 0}}) {
    g_hookRequests = 0;
    TCTaskList list;
    list.FInit(1, 0, row.route);
    EXPECT_EQ(g_hookRequests, row.requests) << "a list set up with Route " << int{row.route};
    g_hookRequests = 0;
    u_taskl::FInit(1, 0, row.route);
    EXPECT_EQ(g_hookRequests, row.requests) << "the unit set up with Route " << int{row.route};
  }
  setErrMsgHookSetter(before);
}

}  // namespace
}  // namespace tavelo::messaging
