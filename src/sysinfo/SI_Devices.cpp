/*
 * Builds the device list of TDevices from the class folders under a /sys root and the sound card
 * names under a /proc root. FillFrom walks the classes in a fixed order: the machine, display
 * cards, sound cards, network interfaces, batteries, then block disks. ListDir gives each class's
 * device folders in name order. Every device found goes through one add step that numbers it
 * within its class and gives its type code, and the list is then ordered by class name. GetDevice
 * reads the filled list by index.
 */
#include "sysinfo/SI_Devices.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>

#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "sysinfo/Routines.h"

namespace {
// Type names indexed by the code DeviceTypeOf returns. Their order matters, since the first name
// that prefixes a class wins, and index 24, "Unknown", is the fallback.
const char* kTypeNames[37] = {
    "Battery", "Computer", "DiskDrive", "Display", "CDROM", "fdc", "FloppyDisk", "GPS", "HID",
    "hdc", "1394", "Image", "Infrared", "Keyboard", "MediumChanger", "MTD", "Mouse", "Modem",
    "Monitor", "MultiFunction", "MultiPortSerial", "Net", "LegacyDriver", "NtApm", "Unknown",
    "PCMCIA", "Ports", "Printer", "SCSIAdapter", "SmartCardReader", "MEDIA", "Volume", "System",
    "TapeDrive", "TapeController", "Tape", "USB"};

// The devices of a class folder: its sub-folders (in /sys links to them). Plain files such as
// net's "bonding_masters" are controls of the class, not devices.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // DirectoryExists drops plain files. The result is sorted so every walk in FillFrom goes in
    // name order, whatever order readdir gives.
    if (n != "." && n != ".." && DirectoryExists(dir + "/" + n)) out.push_back(n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::string LinkBase(const std::string& path) {
  char buf[PATH_MAX];
  // Reads at most PATH_MAX-1 bytes. A path that is not a link or does not exist gives "". Only the
  // last path component is returned, so a driver link yields the driver's folder name.
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string t(buf, static_cast<size_t>(n));
  size_t slash = t.find_last_of('/');
  return slash == std::string::npos ? t : t.substr(slash + 1);
}

std::string PciVendorName(const std::string& id) {
  static const std::map<std::string, std::string> kNames = {
      {"0x8086", "Intel"}, {"0x10de", "NVIDIA"}, {"0x1002", "AMD"}, {"0x1022", "AMD"},
      {"0x1af4", "Red Hat"}, {"0x1234", "QEMU"}, {"0x15ad", "VMware"}, {"0x80ee", "VirtualBox"},
      {"0x1013", "Cirrus Logic"}, {"0x102b", "Matrox"}, {"0x1a03", "ASPEED"}, {"0x14e4", "Broadcom"},
      {"0x10ec", "Realtek"}, {"0x1414", "Microsoft"}};
  // Ids are matched lower-cased, so "0x8086" and "0X8086" both give "Intel". An unknown id is
  // returned as read, and an empty one as "".
  auto it = kNames.find(LowerCase(id));
  return it == kNames.end() ? id : it->second;
}

}  // namespace

std::map<int, std::string> ParseSoundCards(const std::string& text) {
  std::map<int, std::string> out;
  for (const std::string& line : SplitLines(text)) {
    // the card's number leads the line; continuation lines start with blanks and a text
    const int64_t index = ParseLeadingInt(line, -1);
    const size_t bracket = line.find('[');
    // A card line such as "0 [PCH ]: HDA-Intel - HDA Intel PCH" gives 0 -> "HDA Intel PCH". Lines
    // without a number, with a number outside 0..255, or without a bracket are skipped.
    if (index < 0 || index > 255 || bracket == std::string::npos) continue;
    const size_t close = line.find(']', bracket);
    if (close == std::string::npos) continue;
    // The name is everything after the first " - " following the closing bracket. A later line
    // with the same index overwrites the earlier name.
    const size_t dash = line.find(" - ", close);
    if (dash == std::string::npos) continue;
    const std::string name = Trim(line.substr(dash + 3));
    if (!name.empty()) out[static_cast<int>(index)] = name;
  }
  return out;
}

uint8_t DeviceTypeOf(const std::string& className) {
  const std::string up = UpperCase(className);
  for (int i = 0; i < 37; ++i) {
    const std::string t = UpperCase(kTypeNames[i]);
    // A prefix match on upper-cased text: "TapeDrive" stops at index 33 before reaching "Tape",
    // while "Tapes" goes on to "Tape" at 35. A class that matches no name gets 24.
    if (up.compare(0, t.size(), t) == 0) return static_cast<uint8_t>(i);
  }
  return 24;
}

void TDevices::FillFrom(const std::string& sysRoot, const std::string& procRoot) {
  Devices.clear();
  std::map<std::string, int> instances;
  auto add = [&](TDevice d) {
    d.ClassName = Trim(d.ClassName);
    if (d.ClassName.empty()) return;
    d.ClassDescription = d.ClassName;
    // Instances are counted per trimmed class name, case kept, before sorting. So the third Net
    // device gets Driver "Net\0002" and keeps it after the stable sort.
    int n = instances[d.ClassName]++;
    d.Driver = d.ClassName + "\\" + Format("%4.4d", n);
    d.DeviceType = DeviceTypeOf(d.ClassName);
    Devices.push_back(std::move(d));
  };
  const std::string cls = sysRoot + "/class/";

  // the machine itself
  const std::string dmi = cls + "dmi/id/";
  std::string product = ReadSysLine(dmi + "product_name");
  // The machine entry is added only when the DMI product name reads non-empty. The vendor may be
  // empty, and Trim then leaves just the product.
  if (!product.empty()) {
    TDevice d;
    d.ClassName = "Computer";
    d.Manufacturer = ReadSysLine(dmi + "sys_vendor");
    d.Description = Trim(d.Manufacturer + " " + product);
    d.RegKey = dmi;
    add(d);
  }

  for (const std::string& card : ListDir(cls + "drm")) {
    // Keeps "card0" but drops connector folders such as "card0-HDMI-A-1", and also any folder not
    // starting with "card".
    if (card.rfind("card", 0) != 0 || card.find('-') != std::string::npos) continue;  // connectors
    const std::string dev = cls + "drm/" + card + "/device/";
    TDevice d;
    d.ClassName = "Display";
    d.Service = LinkBase(dev + "driver");
    d.Manufacturer = PciVendorName(ReadSysLine(dev + "vendor"));
    d.Description = Trim(d.Manufacturer + " " + (d.Service.empty() ? "display adapter" : d.Service));
    d.Location = LinkBase(cls + "drm/" + card + "/device");
    d.HardwareID = ReadSysLine(dev + "modalias");
    d.RegKey = cls + "drm/" + card;
    add(d);
  }

  std::string cards;
  // A failed read leaves cards empty, so every sound card then has an empty FriendlyName.
  ReadSysFile(procRoot + "/asound/cards", cards, 64 * 1024);
  auto cardNames = ParseSoundCards(cards);
  for (const std::string& card : ListDir(cls + "sound")) {
    if (card.rfind("card", 0) != 0) continue;
    // Only "cardN" folders count. The digits after "card" key the /proc name, so "card1" looks up
    // card 1.
    int64_t index = ParseLeadingInt(card.substr(4), -1);
    if (index < 0) continue;
    const std::string base = cls + "sound/" + card;
    TDevice d;
    d.ClassName = "MEDIA";
    auto it = cardNames.find(static_cast<int>(index));
    d.FriendlyName = it != cardNames.end() ? it->second : "";
    d.Description = ReadSysLine(base + "/id");
    d.Service = LinkBase(base + "/device/driver");
    d.Location = LinkBase(base + "/device");
    d.RegKey = base;
    add(d);
  }

  for (const std::string& nic : ListDir(cls + "net")) {
    // The loopback interface is skipped.
    if (nic == "lo") continue;
    const std::string base = cls + "net/" + nic;
    TDevice d;
    d.ClassName = "Net";
    d.Description = nic;
    d.Service = LinkBase(base + "/device/driver");
    d.Location = LinkBase(base + "/device");  // virtual interfaces have no bus location
    d.HardwareID = ReadSysLine(base + "/address");
    d.RegKey = base;
    add(d);
  }

  for (const std::string& ps : ListDir(cls + "power_supply")) {
    const std::string base = cls + "power_supply/" + ps;
    // Only supplies whose type file reads exactly "Battery" are kept; mains and other supplies are
    // skipped.
    if (ReadSysLine(base + "/type") != "Battery") continue;
    TDevice d;
    d.ClassName = "Battery";
    d.Manufacturer = ReadSysLine(base + "/manufacturer");
    d.Description = Trim(d.Manufacturer + " " + ReadSysLine(base + "/model_name"));
    if (d.Description.empty()) d.Description = ps;
    d.RegKey = base;
    add(d);
  }

  for (const std::string& blk : ListDir(cls + "block")) {
    const std::string base = cls + "block/" + blk;
    if (LinkBase(base + "/device").empty()) continue;  // partitions, loop and RAM disks
    TDevice d;
    // Names starting with "sr" become CDROM entries, and every other disk with a device link
    // becomes a DiskDrive.
    d.ClassName = blk.rfind("sr", 0) == 0 ? "CDROM" : "DiskDrive";
    d.Manufacturer = ReadSysLine(base + "/device/vendor");
    d.Description = Trim(d.Manufacturer + " " + ReadSysLine(base + "/device/model"));
    if (d.Description.empty()) d.Description = blk;
    d.Location = LinkBase(base + "/device");
    d.RegKey = base;
    add(d);
  }

  // A stable sort by upper-cased class name keeps each class's devices in their discovery order.
  // DeviceCount is then set from the final list.
  std::stable_sort(Devices.begin(), Devices.end(), [](const TDevice& a, const TDevice& b) {
    return UpperCase(a.ClassName) < UpperCase(b.ClassName);
  });
  DeviceCount = static_cast<int32_t>(Devices.size());
}

TDevice TDevices::GetDevice(int index) const {
  // Any out-of-range index, negative included, raises EListError naming the index. A valid index
  // returns a copy of the entry.
  if (index < 0 || index >= static_cast<int>(Devices.size()))
    throw EListError(Format("List index out of bounds (%d)", index));
  return Devices[static_cast<size_t>(index)];
}
