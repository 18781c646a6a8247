#pragma once
// The two desktop services the window asks for, behind narrow interfaces so that
// tests can stand in for them without opening a help window or a browser.
//
//   help.showContents("Tavelo.hlp");                   shows the contents page, or
//                                                      nothing when the file is missing
//   opener.openUrl("https://www.example.org/tavelo/"); default browser; result ignored

#include <string_view>

namespace tavelo::window {

class HelpService {
 public:
  virtual ~HelpService() = default;
  // Shows the contents page of the named help file. Returns false, reporting
  // nothing, when the file cannot be found.
  virtual bool showContents(std::string_view helpFile) = 0;
};

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Opens the address with the desktop's default handler. Returns whether the
  // desktop accepted it.
  virtual bool openUrl(std::string_view url) = 0;
};

// Services that do nothing: for programs that render or time the window
// without a person in front of it.
class NoHelpService final : public HelpService {
 public:
  bool showContents(std::string_view /*helpFile*/) override { return false; }
};

class NoUrlOpener final : public UrlOpener {
 public:
  bool openUrl(std::string_view /*url*/) override { return false; }
};

struct DesktopServices {
  HelpService& help;
  UrlOpener& opener;
};

}  // namespace tavelo::window
