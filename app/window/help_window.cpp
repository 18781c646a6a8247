/*
 * Builds a top-level help window with Contents, Back and Close buttons above a text browser that
 * shows an HTML document scrolled to an anchor. Contents keeps the browser's current document and
 * moves to its "contents" anchor. Back steps through the browser's history. showPage loads a
 * document at a given anchor.
 */
#include "app/window/help_window.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "app/window/pictures.h"

namespace tavelo::window {

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window), m_browser(new QTextBrowser(this)) {
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowTitle(QStringLiteral("Tavelo Help"));
  setWindowIcon(coinsIcon());
  resize(520, 460);

  auto* contents = new QPushButton(QStringLiteral("&Contents"), this);
  auto* back = new QPushButton(QStringLiteral("&Back"), this);
  auto* close = new QPushButton(QStringLiteral("C&lose"), this);
  // Starts disabled because the browser has no history yet; the backwardAvailable connection keeps
  // it in step after that.
  back->setEnabled(false);
  connect(contents, &QPushButton::clicked, m_browser, [this] {
    QUrl url = m_browser->source();
    url.setFragment(QStringLiteral("contents"));
    m_browser->setSource(url, QTextDocument::HtmlResource);
  });
  connect(back, &QPushButton::clicked, m_browser, &QTextBrowser::backward);
  connect(m_browser, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  // Links to outside addresses go to the desktop's handler instead of loading in the browser.
  m_browser->setOpenExternalLinks(true);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(contents);
  buttons->addWidget(back);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(m_browser);
}

void HelpWindow::showPage(const QUrl& document, const QString& page) {
  QUrl url = document;
  url.setFragment(page);
  // The help file's name does not tell its format: it is HTML.
  m_browser->setSource(url, QTextDocument::HtmlResource);
}

}  // namespace tavelo::window
