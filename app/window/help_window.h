#pragma once
// The help window: shows a help document (HTML) and its pages, which are the
// document's anchors. The contents page is the anchor "contents".
//
//   HelpWindow help;
//   help.showPage(QUrl::fromLocalFile("/usr/share/tavelo/Tavelo.hlp"), "contents");

#include <QWidget>

class QTextBrowser;
class QUrl;

namespace tavelo::window {

class HelpWindow final : public QWidget {
 public:
  explicit HelpWindow(QWidget* parent = nullptr);

  // Loads the document (when it is not the one shown) and moves to the page.
  void showPage(const QUrl& document, const QString& page);

  [[nodiscard]] QTextBrowser& browser() { return *m_browser; }

 private:
  QTextBrowser* m_browser;
};

}  // namespace tavelo::window
