// The system summary and the other area figures read from small /sys, /proc and /etc trees made
// here: each tree holds one kind of machine that the readers once got wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "base/SysUtils.h"
#include "platform/Screen.h"
#include "support/TestSupport.h"
#include "sysinfo/Routines.h"
#include "sysinfo/SysInfo.h"

namespace {
void Put(const std::string& path, const std::string& text) {
  ForceDirectories(ExtractFilePath(path));
  WriteAll(path, text);
}
void Link(const std::string& target, const std::string& path) {
  ForceDirectories(ExtractFilePath(path));
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

struct Tree {
  std::string root, sys, proc, etc;
  explicit Tree(const std::string& dir) : root(dir), sys(dir + "sys"), proc(dir + "proc"), etc(dir + "etc") {
    ForceDirectories(sys);
    ForceDirectories(proc);
    ForceDirectories(etc);
    Put(proc + "/meminfo", "MemTotal: 8388608 kB\nMemAvailable: 4194304 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n"
                           "CommitLimit: 4194304 kB\nCommitted_AS: 1000000 kB\n");
    Put(proc + "/uptime", "3600.40 100.00\n");
  }
  void PutSys(const std::string& rel, const std::string& text) const { Put(sys + rel, text); }
  void PutEtc(const std::string& rel, const std::string& text) const { Put(etc + rel, text); }
  // A PCI graphics card with one connected screen, and one that is not.
  void GraphicsCard(const std::string& vendor, const std::string& driver, const std::string& modes) {
    const std::string dev = sys + "/devices/pci0000:00/0000:03:00.0";
    Put(dev + "/vendor", vendor + "\n");
    ForceDirectories(sys + "/bus/pci/drivers/" + driver);
    Link(sys + "/bus/pci/drivers/" + driver, dev + "/driver");
    Link(dev, sys + "/class/drm/card0/device");
    Put(sys + "/class/drm/card0-DP-1/status", "disconnected\n");
    Put(sys + "/class/drm/card0-DP-2/status", "connected\n");
    Put(sys + "/class/drm/card0-DP-2/modes", modes);
    Put(sys + "/class/drm/version", "drm 1.1.0 20060810\n");  // a plain file beside the cards
  }
  void Supply(const std::string& name, const std::string& type, const std::string& online) {
    Put(sys + "/class/power_supply/" + name + "/type", type + "\n");
    Put(sys + "/class/power_supply/" + name + "/online", online + "\n");
  }
  void Battery(const std::string& status, int capacity) {
    Put(sys + "/class/power_supply/BAT0/type", "Battery\n");
    Put(sys + "/class/power_supply/BAT0/status", status + "\n");
    Put(sys + "/class/power_supply/BAT0/capacity", IntToStr(capacity) + "\n");
  }
  void Led(const std::string& name, int brightness) {
    Put(sys + "/class/leds/" + name + "/brightness", IntToStr(brightness) + "\n");
  }
  void Disk(const std::string& name, bool removable) {
    Put(sys + "/block/" + name + "/removable", removable ? "1\n" : "0\n");
  }
};

// Sets (or, given nullptr, clears) an environment variable for one scope.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : Name(name) {
    const char* old = std::getenv(name);
    Had = old != nullptr;
    if (Had) Old = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (Had)
      setenv(Name.c_str(), Old.c_str(), 1);
    else
      unsetenv(Name.c_str());
  }

private:
  std::string Name, Old;
  bool Had = false;
};

const char* PowerText(TPowerStatus s) { return s == psOnline ? "online" : s == psOffline ? "offline" : "unknown"; }

// What the areas report, one line per figure: the trace log's summary lines first, then lines
// for the figures that the summary does not print.
std::vector<std::string> Report(const Tree& t) {
  // the user's own printer choice must not reach into the tree's
  ScopedEnv printer("PRINTER", nullptr), lpdest("LPDEST", nullptr), home("HOME", t.root.c_str());
  TSysInfo info(siMachine | siDisplay | siMedia | siMemory | siNetwork | siAPM | siPrinters | siDirectX);
  TSystemRoots roots;
  roots.Sys = t.sys;
  roots.Proc = t.proc;
  roots.Etc = t.etc;
  roots.WindowSystem = false;
  info.SetRoots(roots);
  info.SetExceptionMode(emRaise);
  info.Refresh();
  std::vector<std::string> lines = SystemSummary(info);
  lines.push_back(Format("Page File: %lld MB (%lld MB free)", static_cast<long long>(info.Memory->PageFileTotal >> 20),
                         static_cast<long long>(info.Memory->PageFileFree >> 20)));
  lines.push_back(std::string("Power: ") + PowerText(info.APM->ACPowerStatus) +
                  (info.APM->BatteryChargeStatus == bsNoBattery ? ", no battery" : ""));
  std::string adapters;
  for (const std::string& a : info.Network->Adapters.Strings) adapters += (adapters.empty() ? "" : ",") + a;
  lines.push_back("Adapters: " + adapters);
  lines.push_back(Format("Lock Keys: caps %d num %d scroll %d", info.Machine->CapsLock, info.Machine->NumLock,
                         info.Machine->ScrollLock));
  for (int i = 0; i < info.Printers->Names.Count(); ++i)
    lines.push_back("Printer: " + info.Printers->Names[i] + " at " + info.Printers->Ports[i] +
                    (i == info.Printers->DefaultIndex ? " (default)" : ""));
  std::string mounts;
  ReadSysFile(t.proc + "/self/mounts", mounts);
  static const char* kKinds[] = {"unknown", "none", "removable", "fixed", "remote", "CD-ROM", "RAM disk"};
  for (const TMountEntry& m : ParseMounts(mounts))
    lines.push_back("Volume " + m.MountPoint + ": " + kKinds[MediaTypeOf(m, t.sys)]);
  return lines;
}
}  // namespace

TEST(SystemTrees, SummaryAndFiguresOfOddMachines) {
  struct Case {
    const char* name;
    std::function<void(Tree&)> build;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"DRM screen without a frame-buffer console",
       [](Tree& t) { t.GraphicsCard("0x1002", "amdgpu", "2560x1440\n1920x1080\n"); },
       {"System Up Time: 1 Hour, 0 Minutes, 0 Seconds.", "Memory: 8192 MB (4194304 KB free)", "Memory Load: 50%",
        "Video: AMD amdgpu (2560 x 1440 - 32 bit)", "DirectX: ", "Page File: 8192 MB (4096 MB free)"}},
      {"frame-buffer console beside DRM",
       [](Tree& t) {
         t.GraphicsCard("0x8086", "i915", "3840x2160\n");
         t.PutSys("/class/graphics/fb0/virtual_size", "1920,1080\n");
         t.PutSys("/class/graphics/fb0/bits_per_pixel", "16\n");
       },
       {"Video: Intel i915 (1920 x 1080 - 16 bit)"}},
      {"no screen at all", [](Tree&) {}, {"Video:  (0 x 0 - 0 bit)"}},
      {"desktop with an offline USB-C port",
       [](Tree& t) { t.Supply("ucsi-source-psy-USBC000:001", "USB", "0"); },
       {"Power: online, no battery"}},
      {"laptop on battery with a charging USB device",
       [](Tree& t) {
         t.Supply("AC", "Mains", "0");
         t.Supply("ucsi-source-psy-USBC000:002", "USB", "1");
         t.Battery("Discharging", 64);
       },
       {"Power: offline"}},
      {"laptop that lists no adapter, on battery",
       [](Tree& t) {
         t.Supply("ucsi-source-psy-USBC000:001", "USB", "0");
         t.Battery("Discharging", 64);
       },
       {"Power: offline"}},
      {"laptop that lists no adapter, charging",
       [](Tree& t) { t.Battery("Charging", 64); },
       {"Power: online"}},
      {"bonding driver loaded",
       [](Tree& t) {
         t.PutSys("/class/net/bonding_masters", "bond0\n");
         t.PutSys("/class/net/eth0/address", "00:1a:2b:3c:4d:5e\n");
         t.PutSys("/class/net/lo/address", "00:00:00:00:00:00\n");
       },
       {"Adapters: eth0"}},
      {"keyboard LEDs, two keyboards",
       [](Tree& t) {
         t.Led("input3::capslock", 1);
         t.Led("input3::numlock", 0);
         t.Led("input3::scrolllock", 0);
         t.Led("input9::numlock", 1);
         t.Led("tpacpi::power", 1);
       },
       {"Lock Keys: caps 1 num 1 scroll 0"}},
      {"no keyboard LEDs", [](Tree&) {}, {"Lock Keys: caps 0 num 0 scroll 0"}},
      {"NVMe, SD card and USB stick",
       [](Tree& t) {
         t.Disk("nvme0n1", false);
         t.Disk("mmcblk0", true);
         t.Disk("sda", false);
         t.Disk("sdb", true);
         // sysfs puts a partition inside its disk's folder
         t.PutSys("/devices/platform/mmc0/block/mmcblk0/mmcblk0p1/partition", "1\n");
         Link(t.sys + "/devices/platform/mmc0/block/mmcblk0/mmcblk0p1", t.sys + "/class/block/mmcblk0p1");
         Put(t.proc + "/self/mounts",
             "/dev/nvme0n1p2 / ext4 rw 0 0\n/dev/mmcblk0p1 /media/card vfat rw 0 0\n"
             "/dev/sda1 /data ext4 rw 0 0\n/dev/sdb1 /media/stick vfat rw 0 0\n"
             "/dev/nvme0n1 /whole ext4 rw 0 0\n");
       },
       {"Volume /: fixed", "Volume /media/card: removable", "Volume /data: fixed", "Volume /media/stick: removable",
        "Volume /whole: fixed"}},
      {"print server queues and printcap",
       [](Tree& t) {
         t.PutEtc("/cups/printers.conf",
                "# written by the print server\n<Printer Inkjet>\nInfo Desk\n"
                "DeviceURI usb://Maker/Inkjet?serial=42\n</Printer>\n<DefaultPrinter Office>\n"
                "DeviceURI ipp://alice:secret@10.0.0.5/ipp/print\n</DefaultPrinter>\n<Class All>\n</Class>\n");
         t.PutEtc("/printcap", "Office|Office laser:rm=host:\nPlotter:\n");
       },
       {"Printer: Inkjet at usb://Maker/Inkjet?serial=42", "Printer: Office at ipp://10.0.0.5/ipp/print (default)",
        "Printer: Plotter at "}},
      {"sound card", [](Tree& t) {
         const std::string dev = t.sys + "/devices/pci0000:00/0000:00:1f.3";
         ForceDirectories(dev);
         Link(dev, t.sys + "/class/sound/card0/device");
         Put(t.sys + "/class/sound/card0/id", "PCH\n");
         Put(t.proc + "/asound/cards", " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
                                       "                      HDA Intel PCH at 0xf7f10000 irq 32\n");
       },
       {"Sound: HDA Intel PCH"}},
  };
  const std::string base = TestDir();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t(base + IntToStr(n++) + "/");
    c.build(t);
    const std::vector<std::string> lines = Report(t);
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    for (const std::string& e : c.expected)
      EXPECT_NE(std::find(lines.begin(), lines.end(), e), lines.end()) << "missing: " << e << "\nreport:\n" << all;
  }
}

TEST(SystemTrees, SecondRefreshFollowsTheScreen) {
  Tree t(TestDir());
  t.GraphicsCard("0x8086", "i915", "1920x1080\n1280x720\n");
  TSysInfo info(siDisplay);
  TSystemRoots roots;
  roots.Sys = t.sys;
  roots.Proc = t.proc;
  roots.WindowSystem = false;
  info.SetRoots(roots);
  info.Refresh();
  EXPECT_EQ(SystemSummary(info)[0], "Video: Intel i915 (1920 x 1080 - 32 bit)");
  ASSERT_EQ(info.Display->Modes.Count(), 2);
  EXPECT_EQ(info.Display->Modes[1], "1280 x 720 - 32 bit");

  WriteAll(t.sys + "/class/drm/card0-DP-2/modes", "3840x2160\n");
  info.Refresh();
  EXPECT_EQ(SystemSummary(info)[0], "Video: Intel i915 (3840 x 2160 - 32 bit)");
  EXPECT_EQ(info.Display->Modes.Count(), 1);

  WriteAll(t.sys + "/class/drm/card0-DP-2/status", "disconnected\n");
  info.Refresh();
  EXPECT_EQ(SystemSummary(info)[0], "Video: Intel i915 (0 x 0 - 0 bit)");  // nothing stale
}

// The desktop mode the program tells (from its window system, at start) is the one the summary
// reports, over the frame buffer's; told that there is none (a headless platform), the frame
// buffer's figures stand, as without any window system.
TEST(SystemTrees, TheToldDesktopModeIsTheOneReported) {
  struct Case {
    const char* name;
    bool known;
    int w, h, bits;
    const char* expected;
  } cases[] = {
      {"a desktop", true, 2560, 1440, 32, "Video: Intel i915 (2560 x 1440 - 32 bit)"},
      {"a 16-bit desktop", true, 1024, 768, 16, "Video: Intel i915 (1024 x 768 - 16 bit)"},
      {"headless", false, 0, 0, 0, "Video: Intel i915 (1920 x 1080 - 16 bit)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t(TestDir() + c.name + "/");
    t.GraphicsCard("0x8086", "i915", "3840x2160\n");
    t.PutSys("/class/graphics/fb0/virtual_size", "1920,1080\n");
    t.PutSys("/class/graphics/fb0/bits_per_pixel", "16\n");
    SetKnownDesktopScreenMode(c.known, c.w, c.h, c.bits);
    TSysInfo info(siDisplay);
    TSystemRoots roots;
    roots.Sys = t.sys;
    roots.Proc = t.proc;
    roots.WindowSystem = true;  // asks for the desktop's mode
    info.SetRoots(roots);
    info.Refresh();
    ForgetKnownDesktopScreenMode();
    EXPECT_EQ(SystemSummary(info)[0], c.expected);
  }
}
