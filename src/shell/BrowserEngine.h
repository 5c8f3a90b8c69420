#pragma once
// Between the browser area and the module that holds the web engine. The module binds no symbol
// of the program: what it needs of it comes in TBrowserHost. Both sides are built from this
// header in the same build; the version keeps a stale module from being used.
#include <cstddef>
#include <cstdint>
#include <string>

class QWebEngineView;
class TBrowserArea;

struct TBrowserHost {
  void (*Log)(const std::string& text, uint32_t kind);
  void (*LogPageNote)(const std::string& kind, const std::string& text);
  std::string (*TextExcerpt)(const std::string& text, size_t max, bool keepLineBreaks);
};

// The web view of an area, made in the module: pages, their profile and their watch.
class TBrowserEngine {
public:
  virtual ~TBrowserEngine() = default;
  virtual void Navigate(const std::string& url) = 0;
  virtual QWebEngineView* View() const = 0;
  virtual std::string CurrentURL() const = 0;
  virtual bool Loading() const = 0;
  virtual int64_t OwnIdleBytes() const = 0;
};

constexpr int kBrowserModuleVersion = 1;
constexpr const char* kBrowserModuleName = "kestrune-browser.so";
// The module's one entry: a view in `area` (its parent and the owner of its callbacks and
// limits), or nullptr for another version.
constexpr const char* kBrowserModuleEntry = "KestruneMakeBrowserEngine";
using TBrowserEngineMaker = TBrowserEngine* (*)(int version, TBrowserArea* area, const TBrowserHost* host);
