#pragma once
// The seam through which the whole program shows its modal message boxes.
//
// The running program installs boxes drawn by Qt; tests install a recorder that
// answers without a person; tools and headless runs keep the default, which
// writes to standard error. Texts are Windows-1252; implementations convert.

#include <string>
#include <string_view>

#include <tavelo/tavelo_export.h>

TAVELO_API_BEGIN
namespace tavelo::platform {

enum class BoxAnswer { Ok, Yes, No, Cancel };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Plain box: application title as caption, no icon, one "OK" button.
  virtual void showPlain(std::string_view text) = 0;
  // Question box titled "Confirm", question icon, "&Yes", "&No", "Cancel";
  // closing it answers Cancel.
  virtual BoxAnswer askConfirm(std::string_view text) = 0;
  // Error report: application title, stop icon, OK button.
  virtual void showErrorReport(std::string_view text) = 0;
  // Fatal start-up report titled "Application Error".
  virtual void showFatal(std::string_view text) = 0;
};

// Writes every box to standard error (UTF-8, a NUL byte shown as U+2400);
// a question answers Cancel.
class ConsoleMessageBoxes final : public MessageBoxes {
 public:
  void showPlain(std::string_view text) override;
  BoxAnswer askConfirm(std::string_view text) override;
  void showErrorReport(std::string_view text) override;
  void showFatal(std::string_view text) override;
};

// The boxes in force (the console ones until something else is installed).
MessageBoxes& messageBoxes();
// Installs boxes; nullptr puts the console ones back. The caller keeps ownership.
void setMessageBoxes(MessageBoxes* boxes);

// The application title (Windows-1252): caption of plain boxes and reports.
const std::string& applicationTitle();
void setApplicationTitle(std::string title);

}  // namespace tavelo::platform
TAVELO_API_END
