#pragma once
// Message boxes for programs that must never stop at one (test peers,
// benchmarks): nothing is shown, each text is counted; questions answer Cancel.
//
//   CountingBoxes boxes;              // installed until it goes out of scope
//   platform::messageBoxes().showPlain("full");   // boxes.counts["full"] == 1, boxes.total() == 1

#include <map>
#include <string>
#include <string_view>

#include "platform/message_boxes.h"

namespace tavelo::testing {

class CountingBoxes final : public platform::MessageBoxes {
 public:
  CountingBoxes() { platform::setMessageBoxes(this); }
  ~CountingBoxes() override { platform::setMessageBoxes(nullptr); }
  CountingBoxes(const CountingBoxes&) = delete;
  CountingBoxes& operator=(const CountingBoxes&) = delete;

  void showPlain(std::string_view text) override { ++counts[std::string(text)]; }
  platform::BoxAnswer askConfirm(std::string_view text) override {
    ++counts[std::string(text)];
    return platform::BoxAnswer::Cancel;
  }
  void showErrorReport(std::string_view text) override { ++counts[std::string(text)]; }
  void showFatal(std::string_view text) override { ++counts[std::string(text)]; }

  [[nodiscard]] int total() const {
    int sum = 0;
    for (const auto& [text, count] : counts) sum += count;
    return sum;
  }

  std::map<std::string, int> counts;
};

}  // namespace tavelo::testing
