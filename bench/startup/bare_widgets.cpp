// The floor for a Qt Widgets program: one plain window of the menu's size, nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget w;
  w.setWindowTitle("Kestrune");
  w.setFixedSize(500, 350);
  w.show();
  return app.exec();
}
