/*
 * Gathers the C library's socket version text, the machine's non-loopback IPv4 addresses, network
 * adapters with their MAC addresses, and the kernel's protocol families. FillFrom runs
 * WinSock.GetInfo under GuardedCall, splits the comma-joined addresses into IPAddresses, scans
 * devices afresh for PickAdapters, and then lists the protocol names.
 */
#include "sysinfo/SI_Network.h"

#include <arpa/inet.h>
#include <gnu/libc-version.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "base/SysUtils.h"
#include "sysinfo/Routines.h"
#include "sysinfo/SI_Devices.h"

void TWinsock::GetInfo() {
  const std::string v = gnu_get_libc_version();
  Description = "GNU C Library sockets " + v;
  Status = "Running";
  // For "2.35" this gives major 2 and minor 35. With no dot, the minor is 0.
  MajorVersion = static_cast<uint16_t>(ParseLeadingInt(v, 0));
  size_t dot = v.find('.');
  MinorVersion = static_cast<uint16_t>(dot == std::string::npos ? 0 : ParseLeadingInt(v.substr(dot + 1), 0));
}

// Returns the addresses joined by commas. It returns an empty string when getifaddrs fails or no
// IPv4 address outside 127.x.x.x exists.
std::string GetLocalIPs() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    // ntohl puts the address in host order, so the top byte is the first octet and every 127.x.x.x
    // loopback address is dropped.
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char buf[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) continue;
    if (!out.empty()) out += ",";
    out += buf;
  }
  freeifaddrs(list);
  return out;
}

void TNetwork::PickAdapters(const TDevices& devices) {
  Adapters.Clear();
  CardAdapterIndex = -1;
  MACAddresses.Clear();
  for (const TDevice& d : devices.Devices) {
    if (d.DeviceType != dtNet) continue;
    Adapters.Add(d.FriendlyName.empty() ? d.Description : d.FriendlyName);
    // The card adapter is the first one with a non-empty Location. MACs skip empty, all-zero and
    // repeated values, so MACAddresses need not line up with Adapters by index.
    if (CardAdapterIndex < 0 && !d.Location.empty()) CardAdapterIndex = Adapters.Count() - 1;
    const std::string& mac = d.HardwareID;
    if (!mac.empty() && mac != "00:00:00:00:00:00" && MACAddresses.IndexOf(mac) < 0) MACAddresses.Add(mac);
  }
}

void TNetwork::FillFrom(const std::string& sysRoot, const std::string& procRoot) {
  GuardedCall("TWinsock.GetInfo", ExceptionMode, [this] { WinSock.GetInfo(); });
  IPAddresses.Clear();
  std::string ips = GetLocalIPs();
  size_t pos = 0;
  while (!ips.empty() && pos <= ips.size()) {
    size_t comma = ips.find(',', pos);
    if (comma == std::string::npos) comma = ips.size();
    IPAddresses.Add(ips.substr(pos, comma - pos));
    pos = comma + 1;
  }
  TDevices devices;
  devices.FillFrom(sysRoot, procRoot);
  PickAdapters(devices);
  // protocol families the kernel offers; services and clients have no counterpart
  Protocols.Clear();
  Services.Clear();
  Clients.Clear();
  std::string text;
  ReadSysFile(procRoot + "/net/protocols", text, 256 * 1024);
  const std::vector<std::string> lines = SplitLines(text);
  for (size_t i = 1; i < lines.size(); ++i) {  // past the header line
    const std::string& line = lines[i];
    // The name is the text before the first space, or the whole trimmed line if it has none.
    // Repeated names are dropped.
    std::string name = Trim(line.substr(0, line.find(' ')));
    if (!name.empty() && Protocols.IndexOf(name) < 0) Protocols.Add(name);
  }
}
