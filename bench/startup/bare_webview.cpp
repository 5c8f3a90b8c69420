// The floors for a program with a web view: one view of the menu's size in its window, with the
// shared GL contexts the engine needs, loading the page at the address given.
//   startup_bare_webview URL             the engine is built before the window shows
//   startup_bare_webview --defer URL     the window shows first (made with the GL surface the
//                                        view needs), the engine is built right after, as the
//                                        program's menu does
#include <QApplication>
#include <QOpenGLWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <cstring>

int main(int argc, char** argv) {
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  const bool defer = argc > 2 && std::strcmp(argv[1], "--defer") == 0;
  const QUrl url(QString::fromLocal8Bit(argc > 1 ? argv[argc - 1] : "about:blank"));
  QWidget window;
  window.setWindowTitle("Kestrune");
  window.setFixedSize(500, 350);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto makeView = [&] {
    auto* view = new QWebEngineView(&window);
    layout->addWidget(view);
    view->setUrl(url);
  };
  if (defer) {
    (new QOpenGLWidget(&window))->hide();
    QTimer::singleShot(0, &window, makeView);
  } else {
    makeView();
  }
  window.show();
  return app.exec();
}
