// The error report's result boxes and the options' drop-down list on a real X server with a
// window manager (openbox), as a person sees them: after a real click, each must reach the
// screen, not only its own window. The screen is read by `xwd -root`, the capture testers use:
// it reads the screen per visual and colormap, through one window of each. Starts an Xvfb and an
// openbox of its own; skipped without them.
#include <SDL.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/SysUtils.h"
#include "engine/tools.h"
#include "game/KTGlobal.h"
#include "game/Options.h"
#include "shell/ErrorSolutions.h"
#include "shell/FocusReturn.h"
#include "shell/MenuServices.h"
#include "shell/frmMain.h"
#include "shell/frmOptions.h"
#include "shell/frmPleaseWait.h"
#include "support/TestServers.h"
#include "support/TestSupport.h"
#include "support/Xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>  // last: its macros (None, Bool, Status) reach no other header

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

// openbox on the test's display, ended with the test.
class TWindowManager {
public:
  bool Start(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.push_back(*e);
    env.push_back("DISPLAY=" + display);
    std::vector<char*> e;
    for (std::string& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    if (posix_spawnp(&Pid, "openbox", nullptr, nullptr, const_cast<char**>(argv), e.data()) != 0) Pid = 0;
    return Pid > 0;
  }
  ~TWindowManager() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
  }

private:
  pid_t Pid = 0;
};

// A window manager has taken the screen: it names its check window on the root.
bool WindowManagerRunning(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data) == Success &&
                     data && count == 1;
  if (data) XFree(data);
  return found;
}

struct TArea {
  int X = 0, Y = 0, W = 0, H = 0;
};

// The window's place on the screen, from the X server (the window manager's frame moves it).
bool ScreenArea(Display* display, unsigned long window, TArea& area) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable) return false;
  Window child = 0;
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &area.X, &area.Y, &child))
    return false;
  area.W = a.width;
  area.H = a.height;
  return true;
}

// A capture of the w x h pixels at x, y of `window` (what it holds) as 0xRRGGBB values; empty
// when it cannot be read.
std::vector<uint32_t> Capture(Display* display, unsigned long window, int x, int y, int w, int h) {
  std::vector<uint32_t> pixels;
  if (w <= 0 || h <= 0) return pixels;
  XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                            ZPixmap);
  if (!image) return pixels;
  pixels.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) pixels.push_back(static_cast<uint32_t>(XGetPixel(image, i, j) & 0xFFFFFF));
  XDestroyImage(image);
  return pixels;
}

// An XWD file: a header of 25 big-endian 32-bit fields and the window's name, the colours (12
// bytes each), then the image.
constexpr size_t kXwdHeaderFields = 25, kXwdColorBytes = 12;

uint32_t BigEndian32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The channel of `pixel` under `mask`, scaled to 8 bits.
uint32_t Channel(uint32_t pixel, uint32_t mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const uint32_t max = mask >> shift;
  return ((pixel & mask) >> shift) * 255 / max;
}

std::string ScreenCaptureFault;  // why the last capture is empty

// The w x h pixels at x, y of the screen as `xwd -root` writes them (a TrueColor image of 24 or
// 32 bits a pixel), as 0xRRGGBB values; empty when xwd fails or writes something else.

// The screen of the test's display; `File` takes xwd's image.
struct TScreen {
  Display* X = nullptr;
  std::string Name;
  std::string File;
};

std::vector<uint32_t> ScreenCapture(const TScreen& screen, int x, int y, int w, int h) {
  std::vector<uint32_t> pixels;
  const std::string& path = screen.File;
  std::remove(path.c_str());
  const std::string command = "xwd -root -silent -display " + screen.Name + " -out " + path + " 2>&1";
  ScreenCaptureFault.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return pixels;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) ScreenCaptureFault.append(buf, n);
  const int status = pclose(pipe);
  std::vector<unsigned char> file;
  if (FILE* in = std::fopen(path.c_str(), "rb")) {
    for (size_t n; (n = fread(buf, 1, sizeof buf, in)) > 0;) file.insert(file.end(), buf, buf + n);
    std::fclose(in);
  }
  if (status != 0) ScreenCaptureFault += " (xwd ended with " + std::to_string(status) + ")";
  if (status != 0 || file.size() < kXwdHeaderFields * 4) return pixels;
  auto field = [&file](int k) { return BigEndian32(&file[static_cast<size_t>(k) * 4]); };
  const uint32_t headerSize = field(0), format = field(2), width = field(4), height = field(5),
                 byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12), visualClass = field(13),
                 red = field(14), green = field(15), blue = field(16), colors = field(19);
  const size_t data = size_t(headerSize) + size_t(colors) * kXwdColorBytes;
  // xwd writes 4 bytes a pixel under "24 bits a pixel" when it reads the screen per visual
  const size_t bytes = width ? std::min<size_t>(4, bytesPerLine / width) : 0;
  // read per visual, the image is DirectColor with a table of its own
  const bool table = visualClass == DirectColor;
  if (format != ZPixmap || (visualClass != TrueColor && !table) || (table && colors < 256) ||
      (bitsPerPixel != 32 && bitsPerPixel != 24) ||
      bytes * 8 < bitsPerPixel || x < 0 ||
      y < 0 || w <= 0 || h <= 0 || uint32_t(x + w) > width || uint32_t(y + h) > height ||
      file.size() < data + size_t(bytesPerLine) * height) {
    ScreenCaptureFault += "an image the test does not read";
    return pixels;
  }
  pixels.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) {
      const unsigned char* p = &file[data + size_t(j) * bytesPerLine + size_t(i) * bytes];
      uint32_t v = 0;
      for (size_t b = 0; b < bytes; ++b) v |= uint32_t(p[b]) << (8 * (byteOrder == LSBFirst ? b : bytes - 1 - b));
      uint32_t r = Channel(v, red), g = Channel(v, green), b = Channel(v, blue);
      if (table) {  // an entry: pixel, then red, green and blue of 16 bits each
        auto entry = [&](uint32_t k, int c) { return file[size_t(headerSize) + k * kXwdColorBytes + 4 + 2 * c]; };
        r = entry(r, 0), g = entry(g, 1), b = entry(b, 2);
      }
      pixels.push_back(r << 16 | g << 8 | b);
    }
  return pixels;
}

// The share of `pixels` that are not black (a channel at least 0x40): a box's background and text
// area, a list's highlighted row; a black rectangle has none.
double LitShare(const std::vector<uint32_t>& pixels) {
  if (pixels.empty()) return -1;
  size_t lit = 0;
  for (uint32_t p : pixels)
    if (((p >> 16) & 0xFF) >= 0x40 || ((p >> 8) & 0xFF) >= 0x40 || (p & 0xFF) >= 0x40) ++lit;
  return static_cast<double>(lit) / static_cast<double>(pixels.size());
}

// The share of `pixels` equal (within a few steps a channel) to the widget's own rendering: the
// screen shows the box itself, not what lay under it.
double SameShare(const std::vector<uint32_t>& pixels, QWidget* widget, int w, int h) {
  const QImage own = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  if (pixels.empty() || own.width() < w || own.height() < h) return -1;
  size_t same = 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const uint32_t p = pixels[static_cast<size_t>(j) * static_cast<size_t>(w) + static_cast<size_t>(i)];
      const QRgb q = own.pixel(i, j);
      if (std::abs(static_cast<int>((p >> 16) & 0xFF) - qRed(q)) <= 8 &&
          std::abs(static_cast<int>((p >> 8) & 0xFF) - qGreen(q)) <= 8 &&
          std::abs(static_cast<int>(p & 0xFF) - qBlue(q)) <= 8)
        ++same;
    }
  return static_cast<double>(same) / (static_cast<double>(w) * h);
}

// A real click (through the X server, as a person clicks) at the middle of `widget`.
void ClickWithThePointer(const std::string& display, QWidget* widget) {
  const QPoint p = widget->mapToGlobal(widget->rect().center());
  const std::string command = "DISPLAY=" + display + " xdotool mousemove " + std::to_string(p.x()) + " " +
                              std::to_string(p.y()) + " click 1 >/dev/null 2>&1";
  (void)std::system(command.c_str());
}

// An SMTP server of the test's own on loopback that greets only once `Open` is set, so the send
// waits behind the wait window until the window manager has put that window on the screen.
class TGatedSmtp {
public:
  TGatedSmtp() {
    Fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (Fd < 0 || bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(Fd, 4) != 0 ||
        getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    Port = ntohs(a.sin_port);
    Thread = std::thread([this] { Serve(); });
  }
  ~TGatedSmtp() {
    Stop = true;
    if (Thread.joinable()) Thread.join();
    if (Fd >= 0) close(Fd);
  }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(Port); }
  std::atomic<bool> Open{false};
  std::atomic<int> Mails{0};  // messages taken
  int Port = 0;

private:
  void Serve() {
    while (!Stop) {
      pollfd p{Fd, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      const int c = accept(Fd, nullptr, nullptr);
      if (c < 0) continue;
      Converse(c);
      close(c);
    }
  }
  static void Say(int c, const std::string& line) {
    const std::string out = line + "\r\n";
    (void)send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }
  void Converse(int c) {
    while (!Open && !Stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Say(c, "220 gate.test ready");
    std::string in;
    bool data = false;
    char buf[4096];
    while (!Stop) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      const ssize_t r = recv(c, buf, sizeof buf, 0);
      if (r <= 0) return;
      in.append(buf, static_cast<size_t>(r));
      for (;;) {
        if (data) {
          const size_t end = in.find("\r\n.\r\n");
          if (end == std::string::npos) break;
          in.erase(0, end + 5);
          data = false;
          ++Mails;
          Say(c, "250 queued");
          continue;
        }
        const size_t end = in.find("\r\n");
        if (end == std::string::npos) break;
        std::string verb = in.substr(0, std::min<size_t>(4, end));
        for (char& ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        in.erase(0, end + 2);
        if (verb == "DATA") {
          data = true;
          Say(c, "354 go on");
        } else if (verb == "QUIT") {
          Say(c, "221 bye");
          return;
        } else {
          Say(c, "250 ok");
        }
      }
    }
  }
  int Fd = -1;
  std::atomic<bool> Stop{false};
  std::thread Thread;
};

// What the test saw of one window: a box or the drop-down list.
struct TSeen {
  std::string Text;
  double ScreenLit = -1;   // lit share of its area on the screen, at the last look
  double WindowLit = -1;   // the same in a capture of its own window
  double ScreenSame = -1;  // share of its area on the screen that shows its own rendering
  bool Painted = false;
  bool Drawn = false;   // the screen showed it before the watchdog
  bool Mapped = false;  // viewable on the X server
};

// One look at `widget` on the screen: true once the screen shows it.
bool LookAtTheScreen(const TScreen& screen, QWidget* widget, TSeen& s) {
  TArea area;
  s.Mapped = ScreenArea(screen.X, widget->winId(), area);
  if (!s.Mapped) return false;
  const std::vector<uint32_t> shown = ScreenCapture(screen, area.X, area.Y, area.W, area.H);
  s.ScreenLit = LitShare(shown);
  s.WindowLit = LitShare(Capture(screen.X, widget->winId(), 0, 0, area.W, area.H));
  s.ScreenSame = SameShare(shown, widget, area.W, area.H);
  s.Drawn = s.ScreenLit >= 0.5 && s.ScreenSame >= 0.9;
  return s.Drawn;
}

std::string Describe(const TSeen& s) {
  return "lit share on the screen " + std::to_string(s.ScreenLit) + ", in its own window " +
         std::to_string(s.WindowLit) + "; the screen shows it in " + std::to_string(s.ScreenSame) +
         " of its area" + (s.ScreenLit < 0 ? "; no capture: " + ScreenCaptureFault : "");
}

// Which widgets of a class have painted, from their first paint on.
template <class T>
class TPaintSeen : public QObject {
public:
  std::vector<QPointer<QWidget>> Painted;
  bool HasPainted(QWidget* widget) const {
    for (const QPointer<QWidget>& w : Painted)
      if (w == widget) return true;
    return false;
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() && qobject_cast<T*>(watched) &&
        !HasPainted(static_cast<QWidget*>(watched)))
      Painted.push_back(static_cast<QWidget*>(watched));
    return false;
  }
};

// Counts the mouse presses a widget takes: a click that arrived is not sent again.
class TPressSeen : public QObject {
public:
  int Presses = 0;

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) ++Presses;
    return false;
  }
};

constexpr auto kWatchdog = std::chrono::seconds(60);  // ends only what never comes
constexpr auto kClickAgain = std::chrono::seconds(2);  // a click not yet seen is sent again
}  // namespace

TEST(ResultBoxX, TheReportsBoxesAreDrawnOnTheScreen) {
  // The platform plug-in is picked once per process; ctest runs every test in one of its own.
  if (QApplication::instance() || SDL_WasInit(SDL_INIT_VIDEO)) GTEST_SKIP() << "Qt or SDL already started here";
  if (!xvfb::Installed() || !xvfb::OnPath("openbox") || !xvfb::OnPath("xdotool") || !xvfb::OnPath("xwd"))
    GTEST_SKIP() << "Xvfb, openbox, xdotool or xwd is not installed";
  xvfb::TServer server;
  ASSERT_TRUE(server.Start(1280, 1024)) << "Xvfb did not start";
  Display* display = XOpenDisplay(server.Name.c_str());
  ASSERT_NE(display, nullptr);
  TWindowManager wm;
  ASSERT_TRUE(wm.Start(server.Name));
  const auto wmEnd = Clock::now() + kWatchdog;
  while (!WindowManagerRunning(display) && Clock::now() < wmEnd)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(WindowManagerRunning(display)) << "openbox did not take the screen";

  setenv("DISPLAY", server.Name.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // as the program does
  auto app = std::make_unique<QApplication>(argc, argv);
  InstallShellApplication();
  InstallFocusReturn();
  ResetMenuServices();

  const std::string dir = TestDir();
  UserDataDir = dir;
  CommonDataDir = dir + "common/";
  ForceDirectories(CommonDataDir);
  SetLogFile(dir + "qv.log");
  // nothing answers there: the menu's page fails at once
  setenv("KESTRUNE_INTERNAL_HOST", "127.0.0.1:9", 1);
  ResetEnvironment(GameEnvironment);
  HostsListApplied = true;

  const TScreen screen{display, server.Name, dir + "screen.xwd"};
  ForceDirectories(dir + "mail");
  TTestServer sink("smtp_sink.py", {dir + "mail"});
  TGatedSmtp gate;
  ASSERT_GT(gate.Port, 0);
  struct TCase {
    std::string MailServer;
    std::string Box;
    bool Gated;  // the send waits until the wait window is on the screen
  };
  const std::vector<TCase> cases = {
      // sent at once: the wait window may be gone before the window manager has shown it
      {sink.HostPort(), "Thanks for your help!", false},
      // the box comes as the wait window, on the screen, goes
      {gate.HostPort(), "Thanks for your help!", true},
      {"127.0.0.1:" + std::to_string(UnusedLoopbackPort()), "Error sending email", false},
  };
  {
    TfrmMain main(QStringList{});
    TfrmGameOptions options(nullptr, &main);
    main.SetOptionsWindow(&options);
    main.show();
    const auto shownEnd = Clock::now() + kWatchdog;
    while (!(main.windowHandle() && main.windowHandle()->isExposed()) && Clock::now() < shownEnd)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(main.windowHandle() && main.windowHandle()->isExposed()) << "the menu did not reach the screen";
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Box);
      setenv("KESTRUNE_MAIL_SERVER", c.MailServer.c_str(), 1);
      std::vector<TSeen> seen;
      bool clicked = false;  // the send button took the click
      Clock::time_point lastClick{}, reportSince{}, waitSince{};
      bool waitShown = false;  // the wait window was on the screen
      gate.Open = !c.Gated;
      QPointer<QWidget> watched;
      TPaintSeen<QMessageBox> paintSeen;
      app->installEventFilter(&paintSeen);
      Clock::time_point boxSince{};
      QTimer poll;
      poll.setInterval(20);
      QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (auto* report = qobject_cast<TfrmErrorReportPublish*>(w)) {
          if (clicked || !report->windowHandle() || !report->windowHandle()->isExposed()) return;
          auto* send = report->findChild<QPushButton*>();
          if (lastClick == Clock::time_point{}) {
            reportSince = Clock::now();
            report->Memo1->setPlainText("It stopped");
            QObject::connect(send, &QPushButton::clicked, [&clicked] { clicked = true; });
          } else if (Clock::now() - reportSince > kWatchdog) {
            report->reject();  // the click never arrived: the asserts below tell
            return;
          } else if (Clock::now() - lastClick < kClickAgain) {
            return;
          }
          lastClick = Clock::now();
          ClickWithThePointer(server.Name, send);
          return;
        }
        if (auto* wait = TfrmPleaseWait::Current(); wait && wait->isVisible()) {
          if (!c.Gated || waitShown) return;
          if (waitSince == Clock::time_point{}) waitSince = Clock::now();
          TSeen s;
          if (LookAtTheScreen(screen, wait, s)) waitShown = true;
          if (waitShown || Clock::now() - waitSince > kWatchdog) gate.Open = true;
          return;
        }
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) return;
        if (box != watched) {
          watched = box;
          boxSince = Clock::now();
          seen.push_back({box->text().toStdString()});
          return;
        }
        // Once it is mapped and has painted, the screen must show it; the watchdog only ends a
        // box that never reaches the screen.
        TSeen& s = seen.back();
        s.Painted = paintSeen.HasPainted(box);
        if ((s.Painted && LookAtTheScreen(screen, box, s)) || Clock::now() - boxSince > kWatchdog)
          box->button(QMessageBox::Ok)->click();
      });
      poll.start();
      main.actPublishErrorreport->trigger();
      poll.stop();
      app->removeEventFilter(&paintSeen);
      gate.Open = true;  // lets a send that went wrong end
      ASSERT_TRUE(clicked) << "the report dialog's send button was not clicked";
      if (c.Gated) {
        EXPECT_TRUE(waitShown);
        EXPECT_EQ(gate.Mails, 1);
      }
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].Text, c.Box);
      EXPECT_TRUE(seen[0].Painted);
      EXPECT_TRUE(seen[0].Mapped);
      EXPECT_TRUE(seen[0].Drawn) << Describe(seen[0]);
    }

    // The options' drop-down list, opened with the pointer over the options dialog.
    {
      SCOPED_TRACE("Rendering Device list");
      auto* devices = options.findChild<QComboBox*>("cbxDevice");
      ASSERT_NE(devices, nullptr);
      TSeen seen;
      bool opened = false;
      Clock::time_point lastClick{}, optionsSince{}, listSince{};
      TPaintSeen<QWidget> paintSeen;
      app->installEventFilter(&paintSeen);
      TPressSeen pressSeen;
      devices->installEventFilter(&pressSeen);
      QTimer poll;
      poll.setInterval(20);
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() != &options || !options.windowHandle() ||
            !options.windowHandle()->isExposed())
          return;
        if (optionsSince == Clock::time_point{}) optionsSince = Clock::now();
        QWidget* list = devices->view()->window();
        if (list == &options || !list->isVisible()) {
          if (opened || Clock::now() - optionsSince > kWatchdog) {
            options.reject();  // closed, or it never opened: the asserts below tell
            return;
          }
          if (pressSeen.Presses > 0 || Clock::now() - lastClick < kClickAgain) return;
          lastClick = Clock::now();
          ClickWithThePointer(server.Name, devices);
          return;
        }
        if (!opened) {
          opened = true;
          listSince = Clock::now();
        }
        seen.Painted = paintSeen.HasPainted(devices->view()->viewport());
        if ((seen.Painted && LookAtTheScreen(screen, list, seen)) ||
            Clock::now() - listSince > kWatchdog)
          devices->hidePopup();
      });
      poll.start();
      main.actGameOptions->trigger();
      poll.stop();
      devices->removeEventFilter(&pressSeen);
      app->removeEventFilter(&paintSeen);
      ASSERT_TRUE(opened) << "the list did not open";
      EXPECT_TRUE(seen.Painted);
      EXPECT_TRUE(seen.Mapped);
      EXPECT_TRUE(seen.Drawn) << Describe(seen);
    }
  }
  unsetenv("KESTRUNE_MAIL_SERVER");
  unsetenv("KESTRUNE_INTERNAL_HOST");
  app.reset();
  XCloseDisplay(display);
  UserDataDir.clear();
  CommonDataDir.clear();
  HostsListApplied = false;
  ResetEnvironment(GameEnvironment);
  SetLogFile("");
}
