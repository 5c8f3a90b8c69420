/*
 * Fills operating-system details: the time zone, the kernel release from uname, version and ID
 * from os-release text, a list of named folders, and the environment. GetInfo clears Folders and
 * runs the time-zone, NT and internet GetInfo calls through GuardedCall before filling its own
 * fields. Folders entries are "Name=path" strings appended in a fixed order.
 */
#include "sysinfo/SI_OS.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "base/SysUtils.h"

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Tries TZ first, with a leading ':' stripped, then /etc/timezone, then the target of the
// /etc/localtime link after "zoneinfo/". For example, "../usr/share/zoneinfo/Europe/Berlin" gives
// "Europe/Berlin". Returns empty when all three fail.
std::string ZoneName() {
  std::string tz = Env("TZ");
  if (!tz.empty()) return tz[0] == ':' ? tz.substr(1) : tz;
  std::string name = ReadSysLine("/etc/timezone");
  if (!name.empty()) return name;
  char buf[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length. A plain file
  // instead of a link returns -1 and falls through.
  ssize_t n = readlink("/etc/localtime", buf, sizeof buf - 1);
  if (n > 0) {
    std::string target(buf, static_cast<size_t>(n));
    size_t at = target.find("zoneinfo/");
    if (at != std::string::npos) return target.substr(at + 9);
  }
  return "";
}
}  // namespace

void TTimeZone::GetInfo() {
  // tzset must run before tzname and timezone are read, so that they follow TZ. timezone counts
  // seconds west of UTC, so a zone one hour east gives -3600 and a Bias of -60. DisplayName keeps
  // its old value when no zone name is found.
  tzset();
  StandardName = tzname[0] ? tzname[0] : "";
  DaylightName = tzname[1] ? tzname[1] : "";
  Bias = static_cast<int32_t>(timezone / 60);
  std::string zone = ZoneName();
  if (!zone.empty()) DisplayName = zone;
}

void TNTSpecific::GetInfo() {}

void TInternet::GetInfo() {
  DefaultBrowser = GetDefaultBrowser();
  DefaultMailClient = GetDefaultMailClient();
  ConnectionType = GetConnectionType();
  ProxyServer = GetProxyServer();
}

// Reads up to three dot-separated numbers and stops at the first non-digit, leaving the unread
// parts 0. "6.8.0-45-generic" gives 6, 8, 0 and "5.15" gives 5, 15, 0. A part above INT32_MAX
// stops the parse, leaving it and later parts 0.
void ParseKernelRelease(const std::string& release, int32_t& major, int32_t& minor, int32_t& build) {
  int32_t* parts[3] = {&major, &minor, &build};
  major = minor = build = 0;
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (pos >= release.size() || release[pos] < '0' || release[pos] > '9') return;
    int64_t v = 0;
    while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9') {
      v = v * 10 + (release[pos] - '0');
      if (v > INT32_MAX) return;
      ++pos;
    }
    *parts[i] = static_cast<int32_t>(v);
    if (pos >= release.size() || release[pos] != '.') return;
    ++pos;
  }
}

void TOperatingSystem::FillFromOSRelease(const std::string& text) {
  auto values = ParseOSRelease(text);
  // VERSION is preferred and VERSION_ID is the fallback. The registered user and organisation are
  // always left empty.
  Version = values["VERSION"];
  if (Version.empty()) Version = values["VERSION_ID"];
  RegisteredUser.clear();
  RegisteredOrg.clear();
  ProductID = values["ID"];
}

void TOperatingSystem::GetInfo() {
  Folders.Clear();
  GuardedCall("TTimeZone.GetInfo", ExceptionMode, [this] { TimeZone.GetInfo(); });
  GuardedCall("TNTSpecific.GetInfo", ExceptionMode, [this] { NTSpecific.GetInfo(); });
  GuardedCall("TInternet.GetInfo", ExceptionMode, [this] { Internet.GetInfo(); });

  utsname u{};
  // If uname fails, the version numbers, Platform and CSD keep their earlier values.
  if (uname(&u) == 0) {
    ParseKernelRelease(u.release, MajorVersion, MinorVersion, BuildNumber);
    Platform = u.sysname;
    CSD = u.version;  // the kernel's build text stands where the service-pack text would
  }

  FillFromOSRelease(ReadOSRelease());

  Folders.Add("CommonFiles=/usr/share");
  Folders.Add("ProgramFiles=/usr/bin");
  Folders.Add("Device=/dev");
  Folders.Add("OtherDevice=");
  Folders.Add("Media=/usr/share/sounds");
  Folders.Add("Config=/etc");
  Folders.Add("Wallpaper=/usr/share/backgrounds");
  Folders.Add("Windows=" + GetWinDir());
  Folders.Add("System=" + GetSysDir());
  Folders.Add("Temp=" + GetTempDir());

  // Each entry pairs a folder-name prefix with the number passed to GetSpecialFolder. All 29 are
  // appended in this table's order.
  static const std::pair<const char*, int> kSpecial[29] = {
      {"AppData=", 26},        {"CommonDesktopDir=", 25}, {"CommonAltStartUp=", 30}, {"RecycleBin=", 10},
      {"CommonPrograms=", 23}, {"CommonStartMenu=", 22},  {"CommonStartup=", 24},    {"CommonFavorites=", 31},
      {"Cookies=", 33},        {"Controls=", 3},          {"Desktop=", 0},           {"DesktopDir=", 16},
      {"Favorites=", 6},       {"Drives=", 17},           {"Fonts=", 20},            {"History=", 34},
      {"Internet=", 1},        {"InternetCache=", 32},    {"NetWork=", 18},          {"NetHood=", 19},
      {"MyDocuments=", 5},     {"PrintHood=", 27},        {"Printers=", 4},          {"Programs=", 2},
      {"Recent=", 8},          {"SendTo=", 9},            {"StartMenu=", 11},        {"StartUp=", 7},
      {"Templates=", 21}};
  for (const auto& [name, csidl] : kSpecial) Folders.Add(name + GetSpecialFolder(csidl));
  // the folder that holds the desktop folder
  const std::string desktop = GetSpecialFolder(0);
  // Drops the last path component: "/home/u/Desktop" gives "Profile=/home/u". A path with no slash
  // gives an empty value.
  const size_t slash = desktop.find_last_of('/');
  Folders.Add("Profile=" + (slash == std::string::npos ? std::string() : desktop.substr(0, slash)));

  GetEnvironment(Environment);
}
