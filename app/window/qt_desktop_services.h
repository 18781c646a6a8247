#pragma once
// The desktop services as the running program has them: a help window for the
// help file, the desktop's URL handler for addresses.
//
//   QtHelpService help;               // looks beside the program, then in share/tavelo
//   help.showContents("Tavelo.hlp");  // opens the help window at its contents page

#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include "app/window/desktop_services.h"

namespace tavelo::window {

class HelpWindow;

// Where a help file is looked for: the program's own directory (a build tree),
// ../share/tavelo beside it (an installed program), then the data directories
// of the desktop (tavelo/ in each).
QStringList helpDirectories();

// The first directory that holds the file, as a full path.
std::optional<QString> findHelpFile(const QString& fileName, const QStringList& directories);

class QtHelpService final : public HelpService {
 public:
  explicit QtHelpService(QStringList directories = helpDirectories());
  ~QtHelpService() override;
  QtHelpService(const QtHelpService&) = delete;
  QtHelpService& operator=(const QtHelpService&) = delete;

  bool showContents(std::string_view helpFile) override;

 private:
  QStringList m_directories;
  std::unique_ptr<HelpWindow> m_window;
};

class QtUrlOpener final : public UrlOpener {
 public:
  bool openUrl(std::string_view url) override;
};

}  // namespace tavelo::window
