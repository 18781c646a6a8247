// Preloaded into a Qt program (LD_PRELOAD), ends it the moment its first
// window is exposed, without any shutdown, so that a profiler's figures cover
// the start-up alone, the same way for every program:
//
//   export LD_PRELOAD=build/bench/launch/libquit_on_show.so QT_QPA_PLATFORM=offscreen
//   valgrind --tool=callgrind build/app/tavelo      # -> status 0 once shown
//
// It registers a start-up function that Qt calls as the application object
// is made; that function puts an event filter on the application.
#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace {

class QuitOnExpose final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose) {
      auto* window = qobject_cast<QWindow*>(watched);
      if (window != nullptr && window->isExposed()) {
        std::fflush(nullptr);
        std::_Exit(0);
      }
    }
    return false;
  }
};

void installFilter() {
  QCoreApplication* application = QCoreApplication::instance();
  application->installEventFilter(new QuitOnExpose(application));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installFilter)
