#pragma once
// main() for the window's Qt Test programs: the offscreen display, the C locale
// and a private configuration directory are set before Qt starts, so no test
// sees the machine's display, locale or the user's settings.

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#define TAVELO_GUI_TEST_MAIN(TestClass)                                \
  int main(int argc, char** argv) {                                    \
    qputenv("QT_QPA_PLATFORM", "offscreen");                           \
    qputenv("LC_ALL", "C");                                            \
    QTemporaryDir home;                                                \
    if (!home.isValid()) return 2;                                     \
    qputenv("HOME", home.path().toLocal8Bit());                        \
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit()); \
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());             \
    QApplication application(argc, argv);                              \
    TestClass test;                                                    \
    return QTest::qExec(&test, argc, argv);                            \
  }
