#include "tools/errserver/error_server.h"

#include <atomic>
#include <cstring>
#include <span>
#include <utility>

#include "lib/buffer/global_mem.h"
#include "tools/logread/log_reader.h"

namespace tavelo::errserver {

static_assert(buffer::laidOutSize(kMaxItems, messaging::kErrItemSize) <= buffer::kMaxSharedTotal &&
                  buffer::laidOutSize(kMaxItems + 1, messaging::kErrItemSize) > buffer::kMaxSharedTotal,
              "kMaxItems is the largest count a shared buffer of records takes");
static_assert(std::atomic_ref<std::uint8_t>::is_always_lock_free, "Sent is read in memory shared with emitters");

ErrorServer::ErrorServer(std::string logPath, std::ostream& out, std::ostream& err)
    : m_logPath(std::move(logPath)), m_out(out), m_err(err) {}

bool ErrorServer::start(std::uint16_t items, std::string_view componentName) noexcept {
  try {
    m_receiver.Name.assign(componentName);
  } catch (...) {
    return false;
  }
  // Inactive buffer record: a refused FKillItem of a stray notice reports nothing.
  m_receiver.PInitMsg(0, 0, errors::RouteFile, messaging::kRoleReceiver, items, kBufferName);
  return m_receiver._Handle != 0;
}

void ErrorServer::announceAgain() noexcept {
  if (m_receiver._Handle != 0) m_receiver._PPostLink(m_receiver._Handle);
}

bool ErrorServer::slotSent(std::uint16_t slot) const noexcept {
  buffer::TGlobalMem* const header = m_receiver._Buffer._PtGlobalMem;
  if (header == nullptr || slot >= m_receiver._NbItem) return false;
  // Acquire: pairs with the emitter's release store of Sent in FSendItem, so
  // the item's bytes written before it are the ones read after this.
  return std::atomic_ref<std::uint8_t>(header->Slots[slot].Sent).load(std::memory_order_acquire) == 1;
}

void ErrorServer::onMessage(platform::ThreadMessage& message, bool& handled) noexcept {
  if (message.message != messaging::kMsgItemNotice) return;
  handled = true;
  if (message.lParam != messaging::kErrMsgKind || message.wParam >= m_receiver._NbItem ||
      !slotSent(static_cast<std::uint16_t>(message.wParam))) {
    ++m_refused;
    return;
  }
  take(static_cast<std::uint16_t>(message.wParam));
}

std::size_t ErrorServer::takeSentItems() noexcept {
  std::size_t taken = 0;
  for (std::uint16_t slot = 0; slot < m_receiver._NbItem; ++slot) {
    if (!slotSent(slot)) continue;
    take(slot);
    ++taken;
  }
  return taken;
}

void ErrorServer::take(std::uint16_t slot) noexcept {
  const std::span<std::byte> item = m_receiver._Buffer.itemAt(slot);
  if (item.size() < errors::kErrorRecordSize) {
    ++m_refused;
    return;
  }
  // Copied out first: once the slot is free an emitter may fill it again.
  errors::TError rec;
  std::memcpy(&rec, item.data(), errors::kErrorRecordSize);
  m_receiver._Buffer.FKillItem(slot);
  record(rec);
}

void ErrorServer::record(const errors::TError& rec) noexcept {
  ++m_received;
  const errors::AppendOutcome outcome = errors::appendRecord(m_logPath.c_str(), rec);
  try {
    if (outcome != errors::AppendOutcome::Written) {
      ++m_writeFailures;
      bool& said = outcome == errors::AppendOutcome::CannotCreate ? m_createFailureSaid : m_writeFailureSaid;
      if (!said) {
        said = true;
        m_err << "tavelo-errserver: "
              << (outcome == errors::AppendOutcome::CannotCreate ? "cannot open or lock " : "cannot write to ")
              << m_logPath << "; records are still printed" << std::endl;
      }
    }
    m_out << logread::formatRecord(rec, m_received) << '\n' << std::flush;
    if (!m_out && !m_outputFailureSaid) {
      m_outputFailureSaid = true;
      m_err << "tavelo-errserver: standard output cannot be written; records still go to " << m_logPath
            << std::endl;
    }
  } catch (...) {
    // No memory for the line: the record is in the log file all the same.
  }
}

}  // namespace tavelo::errserver
