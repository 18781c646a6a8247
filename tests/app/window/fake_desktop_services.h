#pragma once
// Stand-ins for the help service and the URL opener: they record what the
// window asked for and open nothing.

#include <string>
#include <string_view>
#include <vector>

#include "app/window/desktop_services.h"

namespace tavelo::testing {

class FakeHelpService final : public window::HelpService {
 public:
  bool showContents(std::string_view helpFile) override {
    asked.emplace_back(helpFile);
    return true;
  }
  std::vector<std::string> asked;
};

class FakeUrlOpener final : public window::UrlOpener {
 public:
  bool openUrl(std::string_view url) override {
    opened.emplace_back(url);
    return true;
  }
  std::vector<std::string> opened;
};

}  // namespace tavelo::testing
