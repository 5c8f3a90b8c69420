// The Direct3D 8 stand-in on SDL2 + OpenGL: the runtime, the Direct3D object (adapters are SDL
// displays) and the window state that drives device loss. The device is in D3D8GLDevice.cpp.
#include "platform/D3D8GL.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <map>
#include <vector>

#include "platform/D3D8GLInternal.h"

namespace d3dgl {

// Window state, keyed by SDL window. An entry is made the first time operator[] writes to it and
// is removed only by D3DWindowClosed.
std::map<HWND, TWindowState>& WindowStates() {
  static std::map<HWND, TWindowState> states;
  return states;
}
// Returns a copy; a window with no entry gets a default-constructed state.
TWindowState WindowState(HWND w) {
  auto it = WindowStates().find(w);
  return it == WindowStates().end() ? TWindowState{} : it->second;
}

TGL gl;

// The window's own framebuffer gets no depth or stencil buffer. The probe window and every device
// window both call this, so they are made with the same attributes.
void SetContextAttributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

// Probes once per process, through a hidden 16 x 16 window and a throwaway context. probed is set
// before the probe, so a failed probe is cached and never tried again.
const TGLInfo& GLInfo() {
  static TGLInfo info;
  static bool probed = false;
  if (probed) return info;
  probed = true;
  SDL_Window* oldWindow = SDL_GL_GetCurrentWindow();
  SDL_GLContext oldContext = SDL_GL_GetCurrentContext();
  SetContextAttributes();
  SDL_Window* w = SDL_CreateWindow("probe", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (w) {
    if (SDL_GLContext c = SDL_GL_CreateContext(w)) {
      auto str = [](GLenum e) {
        const GLubyte* s = glGetString(e);
        return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
      };
      info.Vendor = str(GL_VENDOR);
      info.Renderer = str(GL_RENDERER);
      info.Version = str(GL_VERSION);
      // A version such as "4.6.0 Mesa" gives Major 4 and Minor 6. When nothing parses, both keep
      // their initial values.
      std::sscanf(info.Version.c_str(), "%d.%d", &info.Major, &info.Minor);
      glGetIntegerv(GL_MAX_TEXTURE_SIZE, &info.MaxTexture);
      float range[2] = {1, 1};
      glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, range);
      info.MaxPointSize = range[1];
      // Usable only with GL 3 or later and a positive texture limit; a "2.1" context fails here.
      info.Ok = info.Major >= 3 && info.MaxTexture > 0;
      SDL_GL_DeleteContext(c);
    }
    SDL_DestroyWindow(w);
  }
  // The earlier context is restored only if there was one; otherwise none is current once the
  // probe context is deleted.
  if (oldContext) SDL_GL_MakeCurrent(oldWindow, oldContext);
  return info;
}

bool IsBackBufferFormat(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5; }
bool IsDepthFormat(D3DFORMAT f) { return f == D3DFMT_D16 || f == D3DFMT_D24X8 || f == D3DFMT_D24S8; }

// Maps a Direct3D format to a GL internal format, a source format and a type, and returns false
// for formats it cannot upload. The last field is true only for A8R3G3B2, whose rows become B, G,
// R, A bytes before upload.
bool UploadOf(D3DFORMAT f, TUpload& u) {
  switch (f) {
    case D3DFMT_R8G8B8: u = {GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, false}; return true;
    case D3DFMT_A8R8G8B8: u = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, false}; return true;
    // The BGRA source keeps the byte layout, and the RGB8 internal format drops the unused byte,
    // so alpha reads as one.
    case D3DFMT_X8R8G8B8: u = {GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, false}; return true;
    // GL's 5_6_5 type puts red in the top bits of the 16-bit word, as R5G6B5 does.
    case D3DFMT_R5G6B5: u = {GL_RGB8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, false}; return true;
    case D3DFMT_X1R5G5B5: u = {GL_RGB8, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, false}; return true;
    case D3DFMT_A1R5G5B5: u = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, false}; return true;
    case D3DFMT_A4R4G4B4: u = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, false}; return true;
    case D3DFMT_X4R4G4B4: u = {GL_RGB8, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, false}; return true;
    case D3DFMT_R3G3B2: u = {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE_3_3_2, false}; return true;
    case D3DFMT_A8: u = {GL_ALPHA8, GL_ALPHA, GL_UNSIGNED_BYTE, false}; return true;
    case D3DFMT_A8R3G3B2: u = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, true}; return true;
    default: return false;
  }
}

// A8R3G3B2 rows to B, G, R, A bytes.

}  // namespace d3dgl

namespace {
using namespace d3dgl;

// Only the bit depth is checked: 24 and 32 bits give X8R8G8B8 and 16 bits give R5G6B5. A 15-bit
// mode, like any other depth, gives UNKNOWN and is left out.
D3DFORMAT FormatOfSDL(Uint32 format) {
  switch (SDL_BITSPERPIXEL(format)) {
    case 24:
    case 32: return D3DFMT_X8R8G8B8;
    case 16: return D3DFMT_R5G6B5;
    default: return D3DFMT_UNKNOWN;
  }
}

// ---- Direct3D object ------------------------------------------------------------------------
class TGLDirect3D : public TGLObject<IDirect3D8> {
public:
  // Each object holds its own reference on SDL's video subsystem. SDL counts these, so destroying
  // one object does not stop video for the others.
  TGLDirect3D() { SDL_InitSubSystem(SDL_INIT_VIDEO); }
  ~TGLDirect3D() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

  bool Valid(UINT a) const { return int(a) < SDL_GetNumVideoDisplays(); }

  // The display's modes in the two formats we render, plus 800 x 600 in both.
  std::vector<D3DDISPLAYMODE> Modes(UINT a) const {
    std::vector<D3DDISPLAYMODE> modes;
    if (!Valid(a)) return modes;
    // The list is built again on every call, so the count and each EnumAdapterModes index agree
    // only while the display's modes stay the same.
    for (int i = 0, n = SDL_GetNumDisplayModes(int(a)); i < n; ++i) {
      SDL_DisplayMode m;
      if (SDL_GetDisplayMode(int(a), i, &m) != 0) continue;
      D3DFORMAT f = FormatOfSDL(m.format);
      if (f != D3DFMT_UNKNOWN) modes.push_back({UINT(m.w), UINT(m.h), UINT(m.refresh_rate), f});
    }
    for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}) {
      bool listed = std::any_of(modes.begin(), modes.end(), [f](const D3DDISPLAYMODE& m) {
        return m.Width == 800 && m.Height == 600 && m.Format == f;
      });
      // 800 x 600 is added at 60 Hz in any format the display lacks. Full screen never changes the
      // display mode, so this size works on any display.
      if (!listed) modes.push_back({800, 600, 60, f});
    }
    return modes;
  }
  D3DFORMAT DesktopFormat(UINT a) const {
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(int(a), &m) != 0) return D3DFMT_X8R8G8B8;
    D3DFORMAT f = FormatOfSDL(m.format);
    return f == D3DFMT_UNKNOWN ? D3DFMT_X8R8G8B8 : f;
  }

  // SDL returns a negative count on error, and that becomes zero adapters.
  UINT GetAdapterCount() override { return UINT(std::max(0, SDL_GetNumVideoDisplays())); }
  HRESULT GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER8* id) override {
    if (!id || !Valid(a)) return D3DERR_INVALIDCALL;
    const TGLInfo& info = GLInfo();
    if (!info.Ok) return D3DERR_NOTAVAILABLE;
    *id = D3DADAPTER_IDENTIFIER8{};
    const char* driver = SDL_GetCurrentVideoDriver();
    std::snprintf(id->Driver, sizeof id->Driver, "SDL %s / OpenGL %s", driver ? driver : "?",
                  info.Version.c_str());
    std::snprintf(id->Description, sizeof id->Description, "%s", info.Renderer.c_str());
    // Major goes in the top 16 bits and Minor in the next 16; for example GL 4.6 gives
    // 0x0004000600000000.
    id->DriverVersion = int64_t(uint64_t(info.Major) << 48 | uint64_t(info.Minor) << 32);
    // A stable identifier from the renderer's name.
    uint64_t h = 1469598103934665603ull;
    for (char c : info.Vendor + "/" + info.Renderer) h = (h ^ uint8_t(c)) * 1099511628211ull;
    id->DeviceIdentifier.Data1 = uint32_t(h >> 32);
    id->DeviceIdentifier.Data2 = uint16_t(h >> 16);
    id->DeviceIdentifier.Data3 = uint16_t(h);
    for (int i = 0; i < 8; ++i) id->DeviceIdentifier.Data4[i] = uint8_t(h >> (i * 8)) ^ uint8_t(a);
    return D3D_OK;
  }
  UINT GetAdapterModeCount(UINT a) override { return UINT(Modes(a).size()); }
  HRESULT EnumAdapterModes(UINT a, UINT mode, D3DDISPLAYMODE* out) override {
    std::vector<D3DDISPLAYMODE> modes = Modes(a);
    if (!out || mode >= modes.size()) return D3DERR_INVALIDCALL;
    *out = modes[mode];
    return D3D_OK;
  }
  HRESULT GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* out) override {
    SDL_DisplayMode m;
    if (!out || !Valid(a) || SDL_GetDesktopDisplayMode(int(a), &m) != 0) return D3DERR_INVALIDCALL;
    *out = D3DDISPLAYMODE{UINT(m.w), UINT(m.h), UINT(m.refresh_rate), DesktopFormat(a)};
    return D3D_OK;
  }
  // Windowed, the display format must equal the desktop format; full screen, the back buffer must
  // equal the display format. On a 32-bit desktop, windowed X8R8G8B8 with an R5G6B5 back buffer
  // passes, but a windowed R5G6B5 display format fails.
  HRESULT CheckDeviceType(UINT a, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back, BOOL windowed) override {
    if (!Valid(a)) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || !GLInfo().Ok) return D3DERR_NOTAVAILABLE;
    if (!IsBackBufferFormat(display) || !IsBackBufferFormat(back)) return D3DERR_NOTAVAILABLE;
    if (windowed ? display != DesktopFormat(a) : display != back) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }
  HRESULT CheckDeviceFormat(UINT a, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                            D3DRESOURCETYPE rt, D3DFORMAT check) override {
    if (!Valid(a)) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || !GLInfo().Ok || !IsBackBufferFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
    TUpload u;
    // Depth-stencil usage is checked first, so a request that also asks for render target is
    // judged as depth only.
    if (usage & D3DUSAGE_DEPTHSTENCIL)
      return rt == D3DRTYPE_SURFACE && IsDepthFormat(check) ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (usage & D3DUSAGE_RENDERTARGET)
      return rt == D3DRTYPE_SURFACE && IsBackBufferFormat(check) ? D3D_OK : D3DERR_NOTAVAILABLE;
    // With any other usage, a texture or surface passes in every format UploadOf can upload.
    if ((rt == D3DRTYPE_TEXTURE || rt == D3DRTYPE_SURFACE) && UploadOf(check, u)) return D3D_OK;
    return D3DERR_NOTAVAILABLE;
  }
  // Any back-buffer format pairs with any depth format. Unlike the other checks, this one does not
  // ask GLInfo.
  HRESULT CheckDepthStencilMatch(UINT a, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT rt,
                                 D3DFORMAT depth) override {
    if (!Valid(a)) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || !IsBackBufferFormat(adapterFormat) || !IsBackBufferFormat(rt) ||
        !IsDepthFormat(depth))
      return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }
  HRESULT GetDeviceCaps(UINT a, D3DDEVTYPE type, D3DCAPS8* caps) override {
    if (!caps || !Valid(a)) return D3DERR_INVALIDCALL;
    const TGLInfo& info = GLInfo();
    if (type != D3DDEVTYPE_HAL || !info.Ok) return D3DERR_NOTAVAILABLE;
    *caps = D3DCAPS8{};
    D3DCAPS8& c = *caps;
    c.DeviceType = D3DDEVTYPE_HAL;
    c.AdapterOrdinal = a;
    c.Caps2 = D3DCAPS2_CANRENDERWINDOWED;
    c.PresentationIntervals = 0x80000000u | 1;  // immediate, one
    c.DevCaps = D3DDEVCAPS_DRAWPRIMTLVERTEX;
    c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
    c.ZCmpCaps = 0xFF;
    c.SrcBlendCaps = 0x7FF;   // ZERO .. SRCALPHASAT
    c.DestBlendCaps = 0x3FF;  // ZERO .. INVDESTCOLOR
    c.ShadeCaps = 0x8 | 0x4000;  // Gouraud colour and alpha
    c.TextureCaps = D3DPTEXTURECAPS_ALPHA;
    c.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                          D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    c.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                           D3DPTADDRESSCAPS_BORDER;
    // The aspect-ratio limit equals the edge limit, so any shape fits within the largest texture
    // size.
    c.MaxTextureWidth = c.MaxTextureHeight = c.MaxTextureAspectRatio = DWORD(info.MaxTexture);
    c.MaxTextureRepeat = 8192;
    c.MaxVertexW = 1.0f;  // rhw is not used for perspective
    c.FVFCaps = D3DFVFCAPS_PSIZE | 1;
    c.TextureOpCaps = D3DTEXOPCAPS_DISABLE | D3DTEXOPCAPS_SELECTARG1 | D3DTEXOPCAPS_SELECTARG2 |
                      D3DTEXOPCAPS_MODULATE | D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATE4X |
                      D3DTEXOPCAPS_ADD | D3DTEXOPCAPS_ADDSIGNED | D3DTEXOPCAPS_SUBTRACT;
    c.MaxTextureBlendStages = c.MaxSimultaneousTextures = 1;
    c.MaxPointSize = info.MaxPointSize;
    c.MaxPrimitiveCount = 0xFFFFF;
    // Indices are limited to 16 bits.
    c.MaxVertexIndex = 0xFFFF;
    c.MaxStreams = 1;
    c.MaxStreamStride = 255;
    return D3D_OK;
  }
  // Monitor handles are the display index plus one, the same numbering MonitorFromRect uses, so 0
  // stays "no monitor".
  HMONITOR GetAdapterMonitor(UINT a) override { return Valid(a) ? HMONITOR(a + 1) : 0; }
  HRESULT CreateDevice(UINT a, D3DDEVTYPE type, HWND focus, DWORD behavior,
                       D3DPRESENT_PARAMETERS* pp, IDirect3DDevice8** out) override {
    if (!out || !pp || !Valid(a)) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (type != D3DDEVTYPE_HAL || !GLInfo().Ok) return D3DERR_NOTAVAILABLE;
    // Vertices are processed on the CPU side only: no hardware transform, no pure device.
    const DWORD vp = behavior & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                 D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_PUREDEVICE);
    // Only plain software vertex processing passes. No flag, a mix of flags, or SOFTWARE together
    // with PUREDEVICE all give INVALIDCALL.
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING) return D3DERR_INVALIDCALL;
    // hDeviceWindow is used first, and the focus window only when it is null.
    HWND window = pp->hDeviceWindow ? pp->hDeviceWindow : focus;
    if (!window || !(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL)) return D3DERR_INVALIDCALL;
    // The swap effect must lie in the DISCARD..COPY range, with one back buffer at most and no
    // multisampling.
    if (!IsBackBufferFormat(pp->BackBufferFormat) || pp->MultiSampleType != D3DMULTISAMPLE_NONE ||
        pp->BackBufferCount > 1 || pp->SwapEffect < D3DSWAPEFFECT_DISCARD || pp->SwapEffect > D3DSWAPEFFECT_COPY)
      return D3DERR_INVALIDCALL;
    if (pp->EnableAutoDepthStencil && !IsDepthFormat(pp->AutoDepthStencilFormat)) return D3DERR_INVALIDCALL;
    // A full-screen size and format must be among Modes, which include the added 800 x 600. The
    // refresh rate is not compared.
    if (!pp->Windowed) {
      std::vector<D3DDISPLAYMODE> modes = Modes(a);
      bool listed = std::any_of(modes.begin(), modes.end(), [&](const D3DDISPLAYMODE& m) {
        return m.Width == pp->BackBufferWidth && m.Height == pp->BackBufferHeight && m.Format == pp->BackBufferFormat;
      });
      if (!listed) return D3DERR_INVALIDCALL;
    }
    return d3dgl::CreateDevice(window, *pp, out);
  }
};

// ---- runtime --------------------------------------------------------------------------------
class TGLRuntime : public ID3D8Runtime {
public:
  bool RuntimeLoaded() override { return true; }
  bool DebugRuntimeLoadable() override { return false; }
  IDirect3D8* Direct3DCreate8(UINT sdkVersion) override {
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    // If video cannot start, no object is made. The object's constructor takes its own reference,
    // so this one is dropped right after.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    auto* d = new TGLDirect3D;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);  // the object holds its own
    return d;
  }
  // Video must already be started. Without a device name, index n names adapter
  // "\\.\DISPLAY<n+1>". With one, its single monitor is index 0.
  bool EnumDisplayDevices(const char* device, DWORD index, DISPLAY_DEVICE* out) override {
    if (!out || !SDL_WasInit(SDL_INIT_VIDEO)) return false;
    *out = DISPLAY_DEVICE{};
    const int n = SDL_GetNumVideoDisplays();
    if (!device) {
      if (int(index) >= n) return false;
      std::snprintf(out->DeviceName, sizeof out->DeviceName, "\\\\.\\DISPLAY%u", index + 1);
      const TGLInfo& info = GLInfo();
      std::snprintf(out->DeviceString, sizeof out->DeviceString, "%s",
                    info.Renderer.empty() ? "OpenGL display adapter" : info.Renderer.c_str());
      // Display 0 is reported as the primary device.
      out->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (index == 0 ? DWORD(DISPLAY_DEVICE_PRIMARY_DEVICE) : 0u);
      return true;
    }
    const int display = DisplayOf(device);
    if (display < 0 || index != 0) return false;
    std::snprintf(out->DeviceName, sizeof out->DeviceName, "%s\\Monitor0", device);
    const char* name = SDL_GetDisplayName(display);
    std::snprintf(out->DeviceString, sizeof out->DeviceString, "%s", name ? name : "Monitor");
    out->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    return true;
  }
  bool EnumDisplaySettings(const char* deviceName, DWORD mode, DEVMODE* out) override {
    // Only the current settings are served. The position comes from the display bounds and the bit
    // depth from the mode's pixel format.
    if (!out || !deviceName || mode != ENUM_CURRENT_SETTINGS || !SDL_WasInit(SDL_INIT_VIDEO)) return false;
    const int display = DisplayOf(deviceName);
    SDL_DisplayMode m;
    SDL_Rect r;
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &m) != 0 || SDL_GetDisplayBounds(display, &r) != 0)
      return false;
    *out = DEVMODE{{r.x, r.y}, DWORD(SDL_BITSPERPIXEL(m.format)), DWORD(m.w), DWORD(m.h), DWORD(m.refresh_rate)};
    return true;
  }
  // Picks the display that overlaps the rectangle most. The math is 64-bit so the area cannot
  // overflow. For a rectangle from x 1800 to 2100 across displays at 0..1920 and 1920..3840, the
  // overlaps are 120 and 180 wide, so the second display wins. On a tie the lower index wins, and
  // with no overlap the result is 0.
  HMONITOR MonitorFromRect(const RECT* rect, DWORD) override {
    if (!rect || !SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    HMONITOR best = 0;
    int64_t bestArea = 0;
    for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n; ++i) {
      SDL_Rect r;
      if (SDL_GetDisplayBounds(i, &r) != 0) continue;
      int64_t w = std::min<int64_t>(rect->right, r.x + r.w) - std::max<int64_t>(rect->left, r.x);
      int64_t h = std::min<int64_t>(rect->bottom, r.y + r.h) - std::max<int64_t>(rect->top, r.y);
      if (w > 0 && h > 0 && w * h > bestArea) {
        bestArea = w * h;
        best = HMONITOR(i + 1);
      }
    }
    return best;
  }

private:
  // Turns "\\.\DISPLAY<n>", n from 1 to the display count, into a 0-based index; "\\.\DISPLAY2"
  // gives 1. Text after the number is ignored, so "\\.\DISPLAY2\Monitor0" also gives 1. Anything
  // else gives -1.
  static int DisplayOf(const char* deviceName) {
    unsigned n = 0;
    if (std::sscanf(deviceName, "\\\\.\\DISPLAY%u", &n) != 1 || n == 0 || int(n) > SDL_GetNumVideoDisplays())
      return -1;
    return int(n) - 1;
  }
};

}  // namespace

ID3D8Runtime& D3D8GLRuntime() {
  static TGLRuntime runtime;
  return runtime;
}

HWND D3DCreateDeviceWindow(const char* title, int width, int height, uint32_t flags) {
  // Stays initialised for the program: windows must not vanish with a Direct3D object.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  SetContextAttributes();
  return SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                          SDL_WINDOW_OPENGL | flags);
}

// operator[] makes an entry for a window not seen before.
void D3DWindowFocusChanged(HWND window, bool focused) { WindowStates()[window].Focused = focused; }

void D3DWindowMinimizedChanged(HWND window, bool minimized) {
  WindowStates()[window].Minimized = minimized;
}

void D3DWindowClosed(HWND window) { WindowStates().erase(window); }

namespace d3dgl {

// Records the window to return to, then makes the window borderless and fixed-size, lays it over
// its display, and asks for desktop full screen. The display mode itself never changes.
void EnterFullscreen(HWND window) {
  TWindowState& s = WindowStates()[window];
  const uint32_t flags = SDL_GetWindowFlags(window);
  // A window made borderless for full screen from the start keeps the desktop window its owner
  // made it for (SetDesktopWindow); a maximised one keeps its own size from before.
  if (!(flags & SDL_WINDOW_BORDERLESS) || s.Windowed.w <= 0) {
    s.WindowedMaximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    if (!s.WindowedMaximized || s.Windowed.w <= 0) {
      SDL_GetWindowPosition(window, &s.Windowed.x, &s.Windowed.y);
      SDL_GetWindowSize(window, &s.Windowed.w, &s.Windowed.h);
    }
  }
  // The frame sizes are kept so LeaveFullscreen can place a window by its frame. When SDL cannot
  // report them they are 0.
  if (!(flags & SDL_WINDOW_BORDERLESS) && SDL_GetWindowBordersSize(window, &s.FrameTop, &s.FrameLeft, nullptr, nullptr) != 0)
    s.FrameTop = s.FrameLeft = 0;
  // Cancels any settling still pending from an earlier LeaveFullscreen.
  s.SettlePasses = 0;
  SDL_SetWindowResizable(window, SDL_FALSE);
  SDL_SetWindowBordered(window, SDL_FALSE);
  // Without a window manager nobody acts on the full-screen request, yet SDL takes the window
  // for display-sized: cover the display ourselves first, so both agree with or without one.
  SDL_Rect display;
  const int index = SDL_GetWindowDisplayIndex(window);
  if (index >= 0 && SDL_GetDisplayBounds(index, &display) == 0) {
    SDL_SetWindowPosition(window, display.x, display.y);
    SDL_SetWindowSize(window, display.w, display.h);
  }
  SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// Full screen is left first, then border and resizing come back, then the recorded size and place.
void LeaveFullscreen(HWND window) {
  TWindowState& s = WindowStates()[window];
  SDL_SetWindowFullscreen(window, 0);
  SDL_SetWindowBordered(window, SDL_TRUE);
  SDL_SetWindowResizable(window, SDL_TRUE);
  // SDL would bring back the display-sized window of EnterFullscreen.
  if (s.Windowed.w > 0 && s.Windowed.h > 0) {
    SDL_SetWindowSize(window, s.Windowed.w, s.Windowed.h);
    // Until the frame is back a move places the frame, not the client area; a maximised window
    // is not moved again later, so it is moved by the frame it had (the place it goes back to
    // when the player unmaximises it).
    int top = 0, left = 0;
    // The frame counts as known only when SDL reports a non-zero border, which means the window
    // manager has framed the window again.
    const bool frameKnown = SDL_GetWindowBordersSize(window, &top, &left, nullptr, nullptr) == 0 && (top > 0 || left > 0);
    // For example, a maximised window recorded at (100, 130) with a 30-pixel title bar, whose
    // frame is not back yet, is moved to (100, 100), so its frame lands where it was.
    const bool byFrame = s.WindowedMaximized && !frameKnown;
    SDL_SetWindowPosition(window, s.Windowed.x - (byFrame ? s.FrameLeft : 0), s.Windowed.y - (byFrame ? s.FrameTop : 0));
  }
  if (s.WindowedMaximized) {
    SDL_MaximizeWindow(window);
  } else {
    // The window manager frames the window again in its own time, and a move made before that
    // places the frame where the client area was: the window would creep down by its title bar
    // at each round trip. So the move is made again once the frame is back.
    s.SettlePasses = kSettlePasses;
  }
}

}  // namespace d3dgl

// Only records the window. EnterFullscreen uses it when the window is already borderless.
void D3DSetDesktopWindow(HWND window, int x, int y, int width, int height, bool maximized) {
  TWindowState& s = WindowStates()[window];
  s.Windowed = SDL_Rect{x, y, width, height};
  s.WindowedMaximized = maximized;
}

// Each pass without a frame uses up one of SettlePasses. The first pass that sees a frame ends the
// countdown and moves the window back once, unless it is maximised or full screen. If the passes
// run out first, the window is not moved.
void D3DSettleWindow(HWND window) {
  auto it = WindowStates().find(window);
  if (it == WindowStates().end() || it->second.SettlePasses <= 0) return;
  TWindowState& s = it->second;
  --s.SettlePasses;
  int top = 0, left = 0;
  if (SDL_GetWindowBordersSize(window, &top, &left, nullptr, nullptr) != 0 || (top <= 0 && left <= 0)) return;
  s.SettlePasses = 0;
  if (SDL_GetWindowFlags(window) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP))
    return;
  SDL_SetWindowPosition(window, s.Windowed.x, s.Windowed.y);
}

// Restored, maximised and shown all mean the window is no longer minimised. Other window events
// are left to the caller.
bool D3DHandleWindowEvent(const SDL_Event& event) {
  if (event.type != SDL_WINDOWEVENT) return false;
  SDL_Window* w = SDL_GetWindowFromID(event.window.windowID);
  if (!w) return false;
  switch (event.window.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED: D3DWindowFocusChanged(w, true); return true;
    case SDL_WINDOWEVENT_FOCUS_LOST: D3DWindowFocusChanged(w, false); return true;
    case SDL_WINDOWEVENT_MINIMIZED: D3DWindowMinimizedChanged(w, true); return true;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_SHOWN: D3DWindowMinimizedChanged(w, false); return true;
    default: return false;
  }
}

// Asks GLX or EGL for the context that is really current, since SDL's own record can be stale
// after other GL code ran.
void D3DReclaimGLContext() {
  SDL_Window* window = SDL_GL_GetCurrentWindow();
  SDL_GLContext context = SDL_GL_GetCurrentContext();
  if (!window || !context) return;
  // the context really current on this thread, from GLX on X11 and from EGL elsewhere
  using TGetCurrent = void* (*)();
  // The function is looked up once per process, so the video driver at the first call decides
  // between GLX and EGL.
  static const TGetCurrent getCurrent = [] {
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* name = driver && std::strcmp(driver, "x11") == 0 ? "glXGetCurrentContext" : "eglGetCurrentContext";
    void* f = dlsym(RTLD_DEFAULT, name);
    // If the symbol is not among the loaded global symbols, SDL's loader is tried.
    if (!f) f = SDL_GL_GetProcAddress(name);
    return reinterpret_cast<TGetCurrent>(f);
  }();
  // If no function was found, the context is always switched in two steps.
  if (getCurrent && getCurrent() == context) return;
  SDL_GL_MakeCurrent(window, nullptr);  // SDL switches only when it sees a change
  SDL_GL_MakeCurrent(window, context);
}
