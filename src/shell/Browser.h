#pragma once
// The embedded browser of the main window's browser area: a web view on an off-the-record
// profile (no cookies or cache on disk), without context menu and without the engine's own
// error pages. The main window decides through the events below which addresses it shows;
// new windows never open inside: their first address is handed on and the window dropped.
//
// Pages are untrusted. Nothing a page's script does on its own leaves the program: only the
// navigation or window that the player's click (left or middle button) on a link or a form's
// button starts at once, to that link's address, may go out, once, and so may the server's
// redirects of that navigation until its document comes. A key's click (Enter, Space) counts
// only on what the player moved the focus to; a right click follows nothing. What the page a
// click loaded does on its own (a script's move, a refresh), however soon, never goes out. A
// script of ours in a world of its own, which the page's scripts cannot reach, reports those
// clicks and each new document. Script dialogs, file choosers and permission requests get their
// default answer without a box; the page's console goes to no terminal. A renderer past its
// memory limit is ended; when the program itself grows past its bound while pages show (what
// pages store is kept in the program's own process), the page and everything its profile stored
// are dropped. A page ended twice is not loaded again in the run.
//
// The web engine is not bound at the program's load: it lives in a module of its own, loaded
// when the view is first created (after the main window shows). Without the module the area
// stays an empty widget and says so in the log.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

class QWebEngineView;
class TBrowserEngine;

class TBrowserArea : public QWidget {
  Q_OBJECT
public:
  explicit TBrowserArea(QWidget* parent);
  ~TBrowserArea() override;

  // Limits for the engine's processes, through its command-line flags (a script heap limit);
  // flags the user set are left alone. Also puts in place the variable the engine's start sets.
  // Changes the environment: call before any other thread starts.
  static void SetEngineLimits();
  // The module file tried before the places beside the program (empty: none); for programs
  // that are not in the program's folder.
  static void SetModuleFile(const std::string& path);

  // Gives the window the GL surface the web view will draw on, before the window is first made:
  // a view that arrives in a window made without one has the toolkit destroy the window and
  // make it anew (a blink, and a new frame under a window manager). Under X only; nothing where
  // the view cannot run or there is no GL.
  void PrepareWindow();
  // Loads the address into the view (created first if needed).
  void Navigate(const std::string& url);
  // The last address given to Navigate.
  const std::string& LastURL() const { return FLastURL; }
  // Loads the engine's module and creates the web view; until then the area is an empty widget.
  // Run as root, the engine needs its sandbox switched off (QTWEBENGINE_DISABLE_SANDBOX=1):
  // without that, or without the module, the area stays empty and Navigate does nothing.
  void CreateView();
  QWebEngineView* View() const;
  // The address of the page shown (or being loaded); empty before the first load.
  std::string CurrentURL() const;
  // A main-frame load is under way.
  bool Loading() const;
  // The page's renderer process is ended once its resident memory passes this many bytes.
  int64_t MaxRendererBytes = int64_t(1) << 30;
  // The page and its profile's storage are dropped once the program's own resident memory is
  // this many bytes above its size without pages. KESTRUNE_PAGE_MEMORY_MB sets both limits.
  int64_t MaxOwnGrowthBytes = int64_t(1) << 30;
  // The program's own resident bytes with no page storage in it (the least seen in the run
  // while the web view exists).
  int64_t OwnIdleBytes() const;

  // Before every navigation of the view (links, forms, redirects, scripts, frames); setting
  // `cancel` keeps the page as it is. `mayLeave`: the program's own load, or the player's click
  // on a link to this very address started it just now, or the server redirected the request of
  // such a click's navigation (within the click's window, before any document of it came), so
  // a cancelled address may go to the external browser; false for everything else: a page's
  // own move, by script or refresh, however soon after the click, and a redirect of the
  // program's own load.
  std::function<void(const std::string& url, bool mainFrame, bool mayLeave, bool& cancel)> OnBeforeNavigate;
  // The first address a new window (target=_blank, window.open) wanted; the window is gone.
  // Only for windows the player's click on a link to that address opened.
  std::function<void(const std::string& url)> OnNewWindow;
  // A page has loaded completely.
  std::function<void(const std::string& url)> OnDocumentComplete;
  // A page could not be loaded (no connection, refused, an HTTP error), or its renderer ended
  // (crashed, killed, over its memory limit); `reason` for the log. A navigation cancelled by
  // OnBeforeNavigate is neither complete nor failed.
  std::function<void(const std::string& url, const std::string& reason)> OnLoadFailed;

private:
  std::string FLastURL;
  TBrowserEngine* FEngine = nullptr;
  bool FUnavailable = false;  // the engine cannot run here, or its module is missing
};
