#pragma once
// The QApplication of a shell test program that builds widgets without the whole start-up.
#include <QApplication>

// Makes the application once; it lives to the end of the process.
inline void EnsureApp() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name};
  if (!QApplication::instance()) new QApplication(argc, argv);
}
