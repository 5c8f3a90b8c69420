/*
 * Lists installed dpkg packages, each with an "apt-get remove" command in UninstallCommands at the
 * same index.
 */
#include "sysinfo/SI_Software.h"

#include "base/SysUtils.h"
#include "sysinfo/Routines.h"

void ParseDpkgStatus(const std::string& text, TStringList& products, TStringList& commands) {
  products.Clear();
  commands.Clear();
  std::string package, status;
  auto flush = [&] {
    // "install ok installed" counts as installed, while "deinstall ok config-files" and
    // "not-installed" states do not. Each call resets both fields for the next stanza.
    if (!package.empty() && status.size() >= 9 && status.compare(status.size() - 9, 9, "installed") == 0 &&
        status.find("not-installed") == std::string::npos) {
      products.Add(package);
      commands.Add("apt-get remove " + package);
    }
    package.clear();
    status.clear();
  };
  for (const std::string& line : SplitLines(text)) {
    if (Trim(line).empty()) {
      flush();
      continue;
    }
    if (line.rfind("Package:", 0) == 0) package = Trim(line.substr(8));
    else if (line.rfind("Status:", 0) == 0) status = Trim(line.substr(7));
  }
  // Flushes the last stanza, which may have no blank line after it.
  flush();
}

void TSoftware::GetInfo() {
  std::string text;
  ReadSysFile("/var/lib/dpkg/status", text, 64u << 20);
  ParseDpkgStatus(text, Products, UninstallCommands);
}
