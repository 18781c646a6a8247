// One key release in the converter's main field, from the event to the texts
// updated, side by side with the least a Qt window can do for it: a line edit
// whose release handler writes two numbers into two other line edits.
// Runs offscreen; the amount alternates so that every release changes the texts.
#include <benchmark/benchmark.h>

#include <memory>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "app/core/globale.h"
#include "app/window/desktop_services.h"
#include "app/window/euro_form.h"
#include "platform/decimal_separator.h"

namespace {

const QString kAmounts[2] = {QStringLiteral("100"), QStringLiteral("1000")};

void BM_TaveloKeyRelease(benchmark::State& state) {
  tavelo::window::NoHelpService help;
  tavelo::window::NoUrlOpener browser;
  tavelo::TEuro window({help, browser});
  window.show();
  QApplication::processEvents();
  QLineEdit& field = *window.controls().EdFrancs;
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_0, Qt::NoModifier, QStringLiteral("0"));
  int turn = 0;
  for (auto _ : state) {
    field.setText(kAmounts[turn ^= 1]);
    QApplication::sendEvent(&field, &release);
  }
  if (window.controls().EdEuros->text().isEmpty()) state.SkipWithError("no conversion ran");
}

// The reference: the same event and the same number of texts written.
class ReleaseWriter final : public QLineEdit {
 public:
  ReleaseWriter(QLineEdit& euros, QLineEdit& destination) : m_euros(euros), m_destination(destination) {}

 protected:
  void keyReleaseEvent(QKeyEvent* event) override {
    QLineEdit::keyReleaseEvent(event);
    const double amount = text().toDouble();
    m_euros.setText(QString::number(amount / 6.55957, 'f', 2));
    m_destination.setText(QString::number(amount / 6.55957 * 1.95583, 'f', 2));
  }

 private:
  QLineEdit& m_euros;
  QLineEdit& m_destination;
};

void BM_MinimalQtKeyRelease(benchmark::State& state) {
  QWidget window;
  auto* euros = new QLineEdit(&window);
  auto* destination = new QLineEdit(&window);
  auto* field = new ReleaseWriter(*euros, *destination);
  field->setParent(&window);
  window.show();
  QApplication::processEvents();
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_0, Qt::NoModifier, QStringLiteral("0"));
  int turn = 0;
  for (auto _ : state) {
    field->setText(kAmounts[turn ^= 1]);
    QApplication::sendEvent(field, &release);
  }
}

BENCHMARK(BM_TaveloKeyRelease)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MinimalQtKeyRelease)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  tavelo::platform::setDecimalSeparator('.');
  tavelo::Settings = tavelo::DefaultSettings();
  tavelo::Settings.DevDestTaux = tavelo::Settings.FFTaux;  // a destination chosen: three texts per release
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
