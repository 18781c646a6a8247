/*
 * Records every box that code under test shows through the platform's message-box interface, and
 * answers confirmation questions from a queue the test fills beforehand. The constructor installs
 * the object with platform::setMessageBoxes and the destructor uninstalls it, so the object must
 * outlive the code that shows boxes.
 */
#pragma once
// Message boxes for tests: records every box and answers questions from a script.

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_boxes.h"

namespace tavelo::testing {

struct ShownBox {
  // Kind tells which of the four interface calls made the box; title is what that call shows: the
  // application title for plain and error boxes, fixed words for the other two.
  enum class Kind { Plain, Confirm, ErrorReport, Fatal } kind;
  std::string text;  // Windows-1252
  std::string title;
};

class RecordingMessageBoxes final : public platform::MessageBoxes {
 public:
  RecordingMessageBoxes() { platform::setMessageBoxes(this); }
  ~RecordingMessageBoxes() override { platform::setMessageBoxes(nullptr); }
  RecordingMessageBoxes(const RecordingMessageBoxes&) = delete;
  RecordingMessageBoxes& operator=(const RecordingMessageBoxes&) = delete;

  // Answers the next questions in order; Cancel when the script is empty.
  void answerNext(platform::BoxAnswer answer) { m_answers.push_back(answer); }

  void showPlain(std::string_view text) override {
    m_shown.push_back({ShownBox::Kind::Plain, std::string(text), platform::applicationTitle()});
  }
  platform::BoxAnswer askConfirm(std::string_view text) override {
    m_shown.push_back({ShownBox::Kind::Confirm, std::string(text), "Confirm"});
    // The box is recorded before an answer is taken, so shown() lists an unexpected question even
    // though it is answered Cancel.
    if (m_answers.empty()) return platform::BoxAnswer::Cancel;
    const platform::BoxAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
  }
  void showErrorReport(std::string_view text) override {
    m_shown.push_back({ShownBox::Kind::ErrorReport, std::string(text), platform::applicationTitle()});
  }
  void showFatal(std::string_view text) override {
    m_shown.push_back({ShownBox::Kind::Fatal, std::string(text), "Application Error"});
  }

  [[nodiscard]] const std::vector<ShownBox>& shown() const { return m_shown; }
  // The texts of all boxes shown, in order.
  [[nodiscard]] std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const ShownBox& box : m_shown) out.push_back(box.text);
    return out;
  }
  // Empties only the record of shown boxes; answers still waiting in the script stay queued.
  void clear() { m_shown.clear(); }

 private:
  std::vector<ShownBox> m_shown;
  std::deque<platform::BoxAnswer> m_answers;
};

}  // namespace tavelo::testing
