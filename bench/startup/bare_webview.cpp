// The floor for a program with a web view: one view of the menu's size in its window, with the
// shared GL contexts the engine needs, showing an empty page.
#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setWindowTitle("Kestrune");
  view.setFixedSize(500, 350);
  view.setHtml("<html><body></body></html>");
  view.show();
  return app.exec();
}
