#pragma once
// One process playing both ends of a link, over the fakes: named mappings,
// message queues (its own queue open), the mapping server (the server's own
// channel table behind a fake object, in VGChannelHub) and a task list
// (VGMsgTask) that lists this thread only, so that a receiver set up here
// announces to this process. Records and boxes stay in a temporary directory
// and a recorder. Everything is put back at the end.
//
//   InProcessLink link;
//   TCErrorMsg rx(nullptr);
//   rx.PInitMsg(0, 0, RouteFile, kRoleReceiver, 3, "RX");  // {1124, ...} to this thread
//   platform::dispatchPendingMessages();                   // an emitter's hook links
//   link.posts(kMsgItemNotice);                            // the notices posted since

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <tavelo/messaging/task_list.h>
#include "lib/messaging/channel_table.h"
#include "lib/messaging/u_msg.h"
#include "platform/automation_fake.h"
#include "platform/automation_internal.h"
#include "platform/named_mapping_fake.h"
#include "platform/named_mapping_internal.h"
#include "platform/process_snapshot_fake.h"
#include "platform/process_snapshot_internal.h"
#include "platform/thread_messages_fake.h"
#include "platform/thread_messages_internal.h"
#include "tests/lib/errors/log_test_support.h"
#include "tests/support/in_process_hub.h"
#include "tests/support/recording_message_boxes.h"

namespace tavelo::messaging::testing {

class InProcessLink {
 public:
  InProcessLink() {
    platform::setProcessSnapshots(&snapshots);
    snapshots.setProcesses({{.processId = 300, .exeFile = "SELF.EXE", .threadIds = {platform::currentThreadId()}}});
    taskList.FInit(1, 0, errors::RouteFile);
    m_taskListBefore = std::exchange(VGMsgTask, &taskList);
    automation.registerObject(std::string(kChannelHubProgId), [this](std::string_view method,
                                                                     std::span<const platform::AutomationValue> args) {
      return tavelo::testing::answerHub(table, method, args, {}, ChannelTable::Clock::now(), ::getpid());
    });
    VGChannelHub = platform::automation().createObject(kChannelHubProgId).value();
    (void)queues.openQueue();  // the fake's eventfd; a test without it sees no messages
  }
  ~InProcessLink() {
    platform::setApplicationMessageHandler({});
    VGChannelHub.reset();
    VGMsgTask = m_taskListBefore;  // the library's own, never freed, stays reachable
    platform::setProcessSnapshots(nullptr);
  }
  InProcessLink(const InProcessLink&) = delete;
  InProcessLink& operator=(const InProcessLink&) = delete;

 private:
  TCTaskList* m_taskListBefore = nullptr;

 public:
  // The posts of one message number, in order.
  [[nodiscard]] std::vector<platform::FakeMessageQueues::Post> posts(std::uint32_t message) const {
    std::vector<platform::FakeMessageQueues::Post> found;
    for (const platform::FakeMessageQueues::Post& post : queues.posted()) {
      if (post.message.message == message) found.push_back(post);
    }
    return found;
  }

  errors::testing::ScopedTempDir dir;  // the current directory: log files land here
  platform::FakeNamedMappings mappings;
  platform::FakeMessageQueues queues;
  platform::FakeAutomation automation;
  platform::FakeProcessSnapshots snapshots;
  tavelo::testing::RecordingMessageBoxes boxes;
  messaging::ChannelTable table;
  TCTaskList taskList;
};

}  // namespace tavelo::messaging::testing
