/*
 * Searches a list of directories for the help file and shows it in one help window, which the
 * service creates on first use and then reuses. Web addresses go to the desktop's URL handler.
 */
#include "app/window/qt_desktop_services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include "app/window/help_window.h"
#include "app/window/qt_text.h"

namespace tavelo::window {

QStringList helpDirectories() {
  const QString programDir = QCoreApplication::applicationDirPath();
  // Relative to the program's directory; findHelpFile's cleanPath removes the "../" from the
  // result.
  QStringList directories{programDir, QDir(programDir).filePath(QStringLiteral("../share/tavelo"))};
  for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    directories.append(QDir(data).filePath(QStringLiteral("tavelo")));
  }
  return directories;
}

std::optional<QString> findHelpFile(const QString& fileName, const QStringList& directories) {
  for (const QString& directory : directories) {
    const QFileInfo candidate(QDir(directory), fileName);
    // The earliest directory in the list wins, and only a readable regular file counts.
    if (candidate.isFile() && candidate.isReadable()) return QDir::cleanPath(candidate.absoluteFilePath());
  }
  return std::nullopt;
}

QtHelpService::QtHelpService(QStringList directories) : m_directories(std::move(directories)) {}

QtHelpService::~QtHelpService() = default;

bool QtHelpService::showContents(std::string_view helpFile) {
  const std::optional<QString> path = findHelpFile(toQt(helpFile), m_directories);
  if (!path) return false;
  // Created on first success, then reused, so a second call reloads the same window; it is
  // destroyed with the service.
  if (!m_window) m_window = std::make_unique<HelpWindow>();
  m_window->showPage(QUrl::fromLocalFile(*path), QStringLiteral("contents"));
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
  return true;
}

// StrictMode rejects a malformed address instead of repairing it.
bool QtUrlOpener::openUrl(std::string_view url) { return QDesktopServices::openUrl(QUrl(toQt(url), QUrl::StrictMode)); }

}  // namespace tavelo::window
