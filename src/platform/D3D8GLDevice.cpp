// The Direct3D 8 stand-in on SDL2 + OpenGL: the device, its surfaces, textures and buffers.
//
// Pixel centres: Direct3D puts them at integer coordinates, GL at half-integers, so every
// pre-transformed position moves by half a pixel on its way to GL. The back buffer is a
// framebuffer object drawn with Direct3D's top row at GL's top (high y); reads and copies flip
// rows at the boundary, so memory always holds rows top-down as Direct3D shows them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/D3D8GLInternal.h"

namespace d3dgl {
namespace {

// Rounds up to a multiple of 4. For example, 3 pixels of 2 bytes give 6, which becomes 8. Row
// pitches built with it match the unpack alignment of 4 that Send uses, so GL can find each row
// from the width alone.
int Align4(int v) { return (v + 3) & ~3; }

// Turns 16-bit pixels (alpha in the high byte, R3G3B2 in the low byte) into 4 bytes per pixel in
// B, G, R, A order. The output is tightly packed at w*4 bytes per row, so any source pitch padding
// is dropped. For example, p = 0xFFE3 gives r 7, g 0, b 3, which becomes bytes 255, 0, 255, 255.
std::vector<uint8_t> ExpandA8R3G3B2(const uint8_t* bits, int pitch, int w, int h) {
  std::vector<uint8_t> out(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t p;
      // Copied rather than cast, because a pixel's address need not be 2-byte aligned; the value
      // is read in native byte order.
      std::memcpy(&p, bits + y * pitch + x * 2, 2);
      uint8_t* o = &out[(size_t(y) * w + x) * 4];
      const int r = (p >> 5) & 7, g = (p >> 2) & 7, b = p & 3;
      // Scaling to 0..255 with rounding: b = 1 gives (255+1)/3 = 85, and g = 1 gives (255+3)/7 =
      // 36.
      o[0] = uint8_t((b * 255 + 1) / 3);  // rounded, as GL expands the packed types
      o[1] = uint8_t((g * 255 + 3) / 7);
      o[2] = uint8_t((r * 255 + 3) / 7);
      o[3] = uint8_t(p >> 8);
    }
  return out;
}

// Any blend factor not listed, including unknown values, becomes GL_ONE.
GLenum BlendOf(DWORD b) {
  switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    default: return GL_ONE;
  }
}

// D3DCMP_ALWAYS and any unlisted value both become GL_ALWAYS.
GLenum CompareOf(DWORD c) {
  switch (c) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
  }
}

// D3DTADDRESS_WRAP and any other unlisted mode become GL_REPEAT.
GLenum AddressOf(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
  }
}

// Takes pre-transformed screen positions. It adds the half pixel and maps x from 0..width to
// -1..1, and y from 0..height to 1..-1, so row 0 lands at GL's top. It maps z from 0..1 to -1..1;
// rhw is ignored and w is 1, so there is no perspective divide. Colour bytes arrive in memory
// order B, G, R, A, hence the .bgra swizzle. Point size is clamped to at least 1 and to
// uMaxPointSize.
const char* const kVertexShader = R"(#version 130
in vec4 aPos;
in vec4 aColor;
in vec2 aTex;
in float aSize;
uniform vec2 uTarget;
uniform bool uHasColor, uHasTex, uHasSize;
uniform float uPointSize, uMaxPointSize;
out vec4 vColor;
out vec2 vTex;
void main() {
  vec2 p = aPos.xy + vec2(0.5);
  gl_Position = vec4(p.x / uTarget.x * 2.0 - 1.0, 1.0 - p.y / uTarget.y * 2.0, aPos.z * 2.0 - 1.0, 1.0);
  vColor = uHasColor ? aColor.bgra : vec4(1.0);
  vTex = uHasTex ? aTex : vec2(0.0);
  gl_PointSize = clamp(uHasSize ? aSize : uPointSize, 1.0, uMaxPointSize);
}
)";

// Emulates texture stage 0 using raw D3DTA and D3DTOP values. In arg, the low 4 bits pick the
// texture (2) or the texture factor (3), and everything else picks the vertex colour. Bit 16
// complements the value and bit 32 replicates alpha. Op 1 passes the vertex colour through whole,
// ignoring the alpha op. Ops 2 to 10 select, modulate (1x, 2x, 4x), add, add signed or subtract.
// Any other op yields the vertex colour.
const char* const kFragmentShader = R"(#version 130
in vec4 vColor;
in vec2 vTex;
uniform sampler2D uTex;
uniform bool uHasTexture, uPointSprite;
uniform int uColorOp, uColorArg1, uColorArg2, uAlphaOp, uAlphaArg1, uAlphaArg2;
uniform vec4 uFactor;
vec4 arg(int a, vec4 tex) {
  int sel = a & 15;
  vec4 v = sel == 2 ? tex : (sel == 3 ? uFactor : vColor);
  if ((a & 16) != 0) v = vec4(1.0) - v;
  if ((a & 32) != 0) v = vec4(v.a);
  return v;
}
vec4 op(int o, vec4 a1, vec4 a2) {
  if (o == 2) return a1;
  if (o == 3) return a2;
  if (o == 4) return a1 * a2;
  if (o == 5) return clamp(2.0 * a1 * a2, 0.0, 1.0);
  if (o == 6) return clamp(4.0 * a1 * a2, 0.0, 1.0);
  if (o == 7) return clamp(a1 + a2, 0.0, 1.0);
  if (o == 8) return clamp(a1 + a2 - 0.5, 0.0, 1.0);
  if (o == 10) return clamp(a1 - a2, 0.0, 1.0);
  return vColor;
}
void main() {
  vec2 tc = uPointSprite ? gl_PointCoord : vTex;
  vec4 tex = uHasTexture ? texture(uTex, tc) : vec4(1.0);
  if (uColorOp == 1) {
    gl_FragColor = vColor;
    return;
  }
  vec3 rgb = op(uColorOp, arg(uColorArg1, tex), arg(uColorArg2, tex)).rgb;
  float a = uAlphaOp == 1 ? vColor.a : op(uAlphaOp, arg(uAlphaArg1, tex), arg(uAlphaArg2, tex)).a;
  gl_FragColor = vec4(rgb, a);
}
)";

class TGLDevice;

// Holds one pinned object and keeps it pinned until it is replaced or the holder dies. Copies are
// deleted so two holders never unpin the same pin twice.
template <class T>
class TPin {
public:
  TPin() = default;
  TPin(const TPin&) = delete;
  TPin& operator=(const TPin&) = delete;
  ~TPin() { Set(nullptr); }
  // Setting the same pointer again does nothing, so nothing is unpinned and re-pinned. The new
  // object is pinned first and P is updated before the old one is unpinned, so any code run by
  // Unpin already sees the new value.
  void Set(T* p) {
    if (p == P) return;
    if (p) p->Pin();
    T* old = P;
    P = p;
    if (old) old->Unpin();
  }
  T* Get() const { return P; }

private:
  T* P = nullptr;
};

// A resource of a device: keeps the device (and its GL context) alive while it exists.
template <class I>
class TGLResource : public TGLObject<I> {
public:
  TGLResource(TGLDevice* device, bool defaultPool);
  ~TGLResource() override;

protected:
  // Take the resource out of the device's default-pool count and put it back as the base object
  // reports it released or revived. Reset refuses while that count is above zero.
  void Released() override;
  void Revived() override;
  // The device outlives every resource: each one counts as a child, and the device is not deleted
  // while any child remains.
  TGLDevice* Device;
  bool DefaultPool;
};

class TGLSurface;
class TGLTexture;
class TGLVertexBuffer;
class TGLIndexBuffer;

// ---- device ---------------------------------------------------------------------------------
class TGLDevice : public TGLObject<IDirect3DDevice8> {
public:
  // The matching SDL_QuitSubSystem is in the destructor, so each device holds one reference on
  // SDL's video subsystem.
  explicit TGLDevice(HWND window) : Window(window) {
    SDL_InitSubSystem(SDL_INIT_VIDEO);
  }
  ~TGLDevice() override;

  // Makes the context, the back buffer and the shaders; false when GL cannot.
  HRESULT Init(const D3DPRESENT_PARAMETERS& pp);

  // Switches contexts only when another one is current, so the many calls made before GL work cost
  // little.
  void MakeCurrent() {
    if (SDL_GL_GetCurrentContext() != Context) SDL_GL_MakeCurrent(Window, Context);
  }
  // Resources keep the device (and its GL context) until the last one is gone.
  ULONG Release() override {
    // The pins are dropped while Dropping is set. Dropping the back buffer pin can destroy that
    // surface, whose ChildGone would otherwise delete the device in the middle of this method. The
    // deletion waits for the final DeleteWhenUnused instead.
    ULONG n = --Refs;
    if (n == 0) {
      Dropping = true;  // our holds go first; resources may go with them
      Tex0.Set(nullptr);
      Stream.Set(nullptr);
      Indices.Set(nullptr);
      BackBuffer.Set(nullptr);
      Dropping = false;
      DeleteWhenUnused();
    }
    return n;
  }
  // Counts live resources. The device is deleted only once both its reference count and this count
  // reach zero.
  void ChildBorn() { ++Children; }
  void ChildGone() {
    --Children;
    DeleteWhenUnused();
  }
  // Number of default-pool resources still held; Reset returns D3DERR_INVALIDCALL while it is
  // above zero.
  int LiveDefaultPool = 0;

  // Uploads rows (top-down, in the back buffer's format) to the back buffer at (x, y).
  void WriteBackBuffer(const uint8_t* bits, int pitch, int x, int y, int w, int h);
  // Fills caller memory with the rectangle's rows top-down, in the back buffer's format, at the
  // given pitch.
  void ReadBackBuffer(uint8_t* bits, int pitch, int x, int y, int w, int h);
  D3DFORMAT BackBufferFormat() const { return Params.BackBufferFormat; }
  UINT Width() const { return Params.BackBufferWidth; }
  UINT Height() const { return Params.BackBufferHeight; }

  // ---- IDirect3DDevice8 ----
  HRESULT TestCooperativeLevel() override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* pp) override;
  HRESULT Present(const RECT*, const RECT*, HWND, const void*) override;
  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** out) override;
  HRESULT CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT f, D3DPOOL pool,
                        IDirect3DTexture8** out) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                             IDirect3DVertexBuffer8** out) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT f, D3DPOOL pool,
                            IDirect3DIndexBuffer8** out) override;
  HRESULT CreateImageSurface(UINT w, UINT h, D3DFORMAT f, IDirect3DSurface8** out) override;
  HRESULT CopyRects(IDirect3DSurface8* src, const RECT* rects, UINT count, IDirect3DSurface8* dst,
                    const POINT* points) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  // Any non-null matrix is accepted and dropped; drawing never uses a transform.
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX* m) override {
    return m ? D3D_OK : D3DERR_INVALIDCALL;  // pre-transformed vertices only
  }
  // The raw value is only stored here; it takes effect when the next draw runs ApplyStates.
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    if (state >= D3DRS_MAX) return D3DERR_INVALIDCALL;
    RS[state] = value;
    return D3D_OK;
  }
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
    if (state >= D3DRS_MAX || !value) return D3DERR_INVALIDCALL;
    *value = RS[state];
    return D3D_OK;
  }
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* t) override;
  // All 8 stages are stored, but ApplyStates reads only stage 0.
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
    if (stage >= 8 || type >= D3DTSS_MAX) return D3DERR_INVALIDCALL;
    TS[stage][type] = value;
    return D3D_OK;
  }
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* b, UINT stride) override;
  HRESULT SetIndices(IDirect3DIndexBuffer8* b, UINT base) override;
  // The handle is taken as an FVF code; PrepareDraw reads the vertex layout from it.
  HRESULT SetVertexShader(DWORD handle) override {
    Fvf = handle;
    return D3D_OK;
  }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT prims) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                               UINT startIndex, UINT prims) override;

private:
  // Lost while a full-screen window is unfocused or minimized, and NotReset once it comes back,
  // until Apply sets Ok again.
  enum TLoss { Ok, Lost, NotReset };
  void DeleteWhenUnused() {
    if (Refs == 0 && Children == 0 && !Dropping) delete this;
  }
  bool Dropping = false;
  void UpdateLoss();
  HRESULT Apply(const D3DPRESENT_PARAMETERS& pp);
  void DefaultStates();
  bool MakeTargets();
  void FreeTargets();
  bool MakeProgram();
  HRESULT PrepareDraw(UINT vertexCount, UINT firstVertex, bool points);
  void ApplyStates(bool points);
  bool ScratchFor(int w, int h, const TUpload& u);

  HWND Window;
  SDL_GLContext Context = nullptr;
  // Records whether EnterFullscreen was called, so that Apply and the destructor leave full screen
  // only when it was entered.
  bool MadeFullscreen = false;
  D3DPRESENT_PARAMETERS Params;
  TLoss Loss = Ok;
  bool InScene = false;
  int Children = 0;

  // The off-screen back buffer: a framebuffer with a colour renderbuffer and an optional depth (or
  // depth-stencil) renderbuffer.
  GLuint Fbo = 0, ColorRb = 0, DepthRb = 0;
  // Staging texture and read framebuffer that WriteBackBuffer uploads through before blitting into
  // Fbo.
  GLuint ScratchFbo = 0, ScratchTex = 0;
  // Allocated size of the scratch texture; it only grows.
  int ScratchW = 0, ScratchH = 0;
  GLenum ScratchInternal = 0;
  GLuint Program = 0;
  // Uniform locations looked up once in MakeProgram.
  struct {
    GLint Target, HasColor, HasTex, HasSize, PointSize, MaxPointSize, Tex, HasTexture, PointSprite;
    GLint ColorOp, ColorArg1, ColorArg2, AlphaOp, AlphaArg1, AlphaArg2, Factor;
  } U{};

  // Raw render state values. Point sizes are float bit patterns, as Direct3D stores them.
  DWORD RS[D3DRS_MAX];
  DWORD TS[8][D3DTSS_MAX];
  // The pins keep the bound texture and buffers alive while the device uses them, even after the
  // caller releases its references.
  TPin<TGLTexture> Tex0;
  TPin<TGLVertexBuffer> Stream;
  UINT Stride = 0;
  TPin<TGLIndexBuffer> Indices;
  // Added to every index in DrawIndexedPrimitive by offsetting the attribute pointers.
  UINT BaseVertex = 0;
  DWORD Fvf = 0;
  TPin<TGLSurface> BackBuffer;
};

template <class I>
TGLResource<I>::TGLResource(TGLDevice* device, bool defaultPool)
    : Device(device), DefaultPool(defaultPool) {
  // Registers as a child so the device stays alive for the resource's lifetime. The back buffer
  // and default-pool objects also enter the count that blocks Reset.
  Device->ChildBorn();
  if (DefaultPool) ++Device->LiveDefaultPool;
}
template <class I>
TGLResource<I>::~TGLResource() {
  // Base destructors run after derived ones, so textures and buffers have already deleted their GL
  // names with the device's context current. ChildGone may then delete the device and its context.
  Device->ChildGone();
}
template <class I>
void TGLResource<I>::Released() {
  if (DefaultPool) --Device->LiveDefaultPool;
}
template <class I>
void TGLResource<I>::Revived() {
  if (DefaultPool) ++Device->LiveDefaultPool;
}

// ---- surfaces -------------------------------------------------------------------------------
// Image surfaces live in memory; the back buffer surface reads and writes the GL target.
class TGLSurface : public TGLResource<IDirect3DSurface8> {
public:
  // The back buffer counts as default pool. Pitch is padded to 4 bytes: for example, a width of
  // 641 at 2 bytes per pixel gives 1282, padded to 1284. Bits always holds the whole surface.
  TGLSurface(TGLDevice* d, bool backBuffer, UINT w, UINT h, D3DFORMAT f, bool lockable)
      : TGLResource(d, backBuffer), IsBackBuffer(backBuffer), Format(f), W(w), H(h),
        Pitch(Align4(int(w) * D3DFormatBytes(f))), Lockable(lockable), Bits(size_t(Pitch) * h) {}

  HRESULT GetDesc(D3DSURFACE_DESC* d) override {
    if (!d) return D3DERR_INVALIDCALL;
    *d = D3DSURFACE_DESC{};
    d->Format = Format;
    d->Type = D3DRTYPE_SURFACE;
    d->Usage = IsBackBuffer ? DWORD(D3DUSAGE_RENDERTARGET) : 0u;
    d->Pool = IsBackBuffer ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM;
    d->Size = UINT(Bits.size());
    d->Width = W;
    d->Height = H;
    return D3D_OK;
  }
  // Right and bottom are exclusive, and the rectangle must be non-empty and inside the surface.
  // Only one lock may be open at a time. For the back buffer, only the locked rectangle is
  // refreshed from GL; the rest of Bits keeps whatever it held before.
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
    RECT r = rect ? *rect : RECT{0, 0, LONG(W), LONG(H)};
    if (!locked || !Lockable || Locked || r.left < 0 || r.top < 0 || r.left >= r.right ||
        r.top >= r.bottom || r.right > LONG(W) || r.bottom > LONG(H))
      return D3DERR_INVALIDCALL;
    const int bpp = D3DFormatBytes(Format);
    // Points into the full-surface buffer, so the caller steps rows by the surface pitch rather
    // than by the rectangle's width.
    uint8_t* first = Bits.data() + size_t(r.top) * Pitch + size_t(r.left) * bpp;
    if (IsBackBuffer)
      Device->ReadBackBuffer(first, Pitch, r.left, r.top, r.right - r.left, r.bottom - r.top);
    Locked = true;
    LockedRect = r;
    LockFlags = flags;
    locked->Pitch = Pitch;
    locked->pBits = first;
    return D3D_OK;
  }
  HRESULT UnlockRect() override {
    if (!Locked) return D3DERR_INVALIDCALL;
    Locked = false;
    // Writes the rectangle back to GL unless the lock was read-only; memory surfaces need nothing,
    // because callers wrote straight into Bits.
    if (IsBackBuffer && !(LockFlags & D3DLOCK_READONLY)) {
      const RECT& r = LockedRect;
      Device->WriteBackBuffer(Bits.data() + size_t(r.top) * Pitch + size_t(r.left) * D3DFormatBytes(Format),
                              Pitch, r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    return D3D_OK;
  }

  bool IsBackBuffer;
  D3DFORMAT Format;
  UINT W, H;
  int Pitch;
  bool Lockable;
  std::vector<uint8_t> Bits;
  bool Locked = false;
  // Remembered so UnlockRect writes back exactly the rectangle that was locked.
  RECT LockedRect;
  DWORD LockFlags = 0;
};

// ---- textures -------------------------------------------------------------------------------
class TGLTexture : public TGLResource<IDirect3DTexture8> {
public:
  struct TLevel {
    UINT W, H;
    int Pitch;
    std::vector<uint8_t> Bits;
    bool Locked = false;
    DWORD Flags = 0;
  };
  // A levels value of 0 builds the full chain down to 1x1. For example, 256x64 gives 9 levels:
  // 256x64, 128x32, and so on to 4x1, 2x1, 1x1. A larger requested count also stops at 1x1. Each
  // level is zero-filled memory that is uploaded at once.
  TGLTexture(TGLDevice* d, UINT w, UINT h, UINT levels, D3DFORMAT f, D3DPOOL pool, const TUpload& u)
      : TGLResource(d, pool == D3DPOOL_DEFAULT), Format(f), Pool(pool), Upload(u) {
    for (UINT i = 0; levels == 0 || i < levels; ++i) {
      int pitch = Align4(int(w) * D3DFormatBytes(f));
      Levels.push_back(TLevel{w, h, pitch, std::vector<uint8_t>(size_t(pitch) * h)});
      if (w == 1 && h == 1) break;
      w = std::max(1u, w / 2);
      h = std::max(1u, h / 2);
    }
    Device->MakeCurrent();
    glGenTextures(1, &Name);
    glBindTexture(GL_TEXTURE_2D, Name);
    // Capping the highest level lets a texture with fewer levels than the full chain still count
    // as complete under mipmap filters.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(Levels.size()) - 1);
    for (UINT i = 0; i < Levels.size(); ++i) Send(i, true);
  }
  ~TGLTexture() override {
    Device->MakeCurrent();
    glDeleteTextures(1, &Name);
  }
  bool Ok() const { return Name != 0; }

  // Uploads one level from its memory.
  void Send(UINT level, bool allocate) {
    TLevel& l = Levels[level];
    glBindTexture(GL_TEXTURE_2D, Name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    std::vector<uint8_t> expanded;
    const void* data = l.Bits.data();
    if (Upload.Convert) {
      expanded = ExpandA8R3G3B2(l.Bits.data(), l.Pitch, int(l.W), int(l.H));
      data = expanded.data();
    }
    if (allocate)
      glTexImage2D(GL_TEXTURE_2D, GLint(level), GLint(Upload.Internal), GLsizei(l.W), GLsizei(l.H),
                   0, Upload.Format, Upload.Type, data);
    else
      glTexSubImage2D(GL_TEXTURE_2D, GLint(level), 0, 0, GLsizei(l.W), GLsizei(l.H), Upload.Format,
                      Upload.Type, data);
  }

  DWORD GetLevelCount() override { return DWORD(Levels.size()); }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* d) override {
    if (!d || level >= Levels.size()) return D3DERR_INVALIDCALL;
    *d = D3DSURFACE_DESC{};
    d->Format = Format;
    d->Type = D3DRTYPE_SURFACE;
    d->Pool = Pool;
    d->Size = UINT(Levels[level].Bits.size());
    d->Width = Levels[level].W;
    d->Height = Levels[level].H;
    return D3D_OK;
  }
  // Locks only touch memory, and each level has its own lock flag. The rectangle rules are the
  // same as for surfaces: non-empty, inside the level, right and bottom exclusive.
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
    if (!locked || level >= Levels.size() || Levels[level].Locked) return D3DERR_INVALIDCALL;
    TLevel& l = Levels[level];
    RECT r = rect ? *rect : RECT{0, 0, LONG(l.W), LONG(l.H)};
    if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom || r.right > LONG(l.W) ||
        r.bottom > LONG(l.H))
      return D3DERR_INVALIDCALL;
    l.Locked = true;
    l.Flags = flags;
    locked->Pitch = l.Pitch;
    locked->pBits = l.Bits.data() + size_t(r.top) * l.Pitch + size_t(r.left) * D3DFormatBytes(Format);
    return D3D_OK;
  }
  HRESULT UnlockRect(UINT level) override {
    if (level >= Levels.size() || !Levels[level].Locked) return D3DERR_INVALIDCALL;
    Levels[level].Locked = false;
    // Unless the lock was read-only, the entire level is uploaded again.
    if (!(Levels[level].Flags & D3DLOCK_READONLY)) {
      Device->MakeCurrent();
      Send(level, false);
    }
    return D3D_OK;
  }

  D3DFORMAT Format;
  D3DPOOL Pool;
  TUpload Upload;
  std::vector<TLevel> Levels;
  GLuint Name = 0;
  // Sampler state last applied to this texture.
  DWORD Mag = ~0u, Min = ~0u, Mip = ~0u, AddrU = ~0u, AddrV = ~0u;
};

// ---- buffers --------------------------------------------------------------------------------
// Memory the caller fills between Lock and Unlock; the unlocked range goes to a GL buffer.
template <class I, GLenum Target>
class TGLBuffer : public TGLResource<I> {
public:
  // The GL store gets the full length at once, filled from zeroed memory. Dynamic usage hints
  // GL_STREAM_DRAW; everything else hints GL_STATIC_DRAW.
  TGLBuffer(TGLDevice* d, UINT length, DWORD usage, DWORD fvfOrFormat, D3DPOOL pool)
      : TGLResource<I>(d, pool == D3DPOOL_DEFAULT), Usage(usage), FvfOrFormat(fvfOrFormat),
        Bits(length) {
    this->Device->MakeCurrent();
    gl.GenBuffers(1, &Name);
    gl.BindBuffer(Target, Name);
    gl.BufferData(Target, GLsizeiptr(length), Bits.data(),
                  (usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
  }
  ~TGLBuffer() override {
    this->Device->MakeCurrent();
    gl.DeleteBuffers(1, &Name);
  }
  HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override {
    // A size of 0 means up to the end. For example, a 1000-byte buffer with offset 200 locks 800
    // bytes. An offset of 1000 locks an empty range that Unlock does not upload, and an offset
    // past the end is rejected by the check below.
    if (size == 0) size = offset <= Bits.size() ? UINT(Bits.size()) - offset : 0;
    if (!data || Locked || uint64_t(offset) + size > Bits.size()) return D3DERR_INVALIDCALL;
    // Discard and no-overwrite locks are accepted only on dynamic buffers.
    if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(Usage & D3DUSAGE_DYNAMIC))
      return D3DERR_INVALIDCALL;
    Locked = true;
    LockOffset = offset;
    LockSize = size;
    LockFlags = flags;
    *data = Bits.data() + offset;
    return D3D_OK;
  }
  HRESULT Unlock() override {
    if (!Locked) return D3DERR_INVALIDCALL;
    Locked = false;
    // Only the locked range goes to GL; read-only and empty locks upload nothing.
    if (LockSize && !(LockFlags & D3DLOCK_READONLY)) {
      this->Device->MakeCurrent();
      gl.BindBuffer(Target, Name);
      // Discard: a fresh store, so no wait for draws still reading the old one; what lies
      // outside the locked range is undefined after a discard anyway.
      if (LockFlags & D3DLOCK_DISCARD)
        gl.BufferData(Target, GLsizeiptr(Bits.size()), nullptr, GL_STREAM_DRAW);
      gl.BufferSubData(Target, GLintptr(LockOffset), GLsizeiptr(LockSize), Bits.data() + LockOffset);
    }
    return D3D_OK;
  }
  DWORD Usage;
  DWORD FvfOrFormat;
  std::vector<uint8_t> Bits;
  GLuint Name = 0;
  bool Locked = false;
  UINT LockOffset = 0, LockSize = 0;
  DWORD LockFlags = 0;
};
// Uploads and draws bind vertex buffers to GL_ARRAY_BUFFER.
class TGLVertexBuffer : public TGLBuffer<IDirect3DVertexBuffer8, GL_ARRAY_BUFFER> {
public:
  using TGLBuffer::TGLBuffer;
};
// Index buffers bind to GL_ELEMENT_ARRAY_BUFFER; only 16-bit indices are created.
class TGLIndexBuffer : public TGLBuffer<IDirect3DIndexBuffer8, GL_ELEMENT_ARRAY_BUFFER> {
public:
  using TGLBuffer::TGLBuffer;
};

// ---- device implementation ------------------------------------------------------------------
HRESULT TGLDevice::Init(const D3DPRESENT_PARAMETERS& pp) {
  // Context attributes must be set before the context exists. GL functions can be loaded only once
  // the context is current, and the program is built before Apply makes the back buffer. On
  // failure, CreateDevice releases the half-built device.
  SetContextAttributes();
  Context = SDL_GL_CreateContext(Window);
  if (!Context) {
    SDL_LogError(SDL_LOG_CATEGORY_RENDER, "Direct3D stand-in: no GL context: %s", SDL_GetError());
    return D3DERR_NOTAVAILABLE;
  }
  MakeCurrent();
  if (!gl.Load() || !MakeProgram()) return D3DERR_NOTAVAILABLE;
  glDisable(GL_DITHER);
  // Program point size lets gl_PointSize take effect, and GL_POINT_SPRITE lets the fragment shader
  // read gl_PointCoord.
  glEnable(GL_PROGRAM_POINT_SIZE);
  glEnable(GL_POINT_SPRITE);
  // ReadBackBuffer sets this again itself; here it is the default for any other pixel reads.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  return Apply(pp);
}

TGLDevice::~TGLDevice() {
  // GL objects are deleted only if a context was ever made, and before that context is destroyed.
  if (Context) {
    MakeCurrent();
    FreeTargets();
    if (ScratchFbo) gl.DeleteFramebuffers(1, &ScratchFbo);
    if (ScratchTex) glDeleteTextures(1, &ScratchTex);
    if (Program) gl.DeleteProgram(Program);
    SDL_GL_MakeCurrent(Window, nullptr);
    SDL_GL_DeleteContext(Context);
  }
  if (MadeFullscreen) LeaveFullscreen(Window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void TGLDevice::UpdateLoss() {
  // A windowed device is never lost. In full screen, loss follows focus and minimization, and
  // regaining focus moves Lost to NotReset, never straight to Ok.
  if (Params.Windowed) return;
  TWindowState s = WindowState(Window);
  if (!s.Focused || s.Minimized) Loss = Lost;
  else if (Loss == Lost) Loss = NotReset;
}

void TGLDevice::DefaultStates() {
  // Refills RS and TS with their start values; it is told whether a depth buffer exists and the
  // largest point size GL allows.
  D3DDefaultStates(RS, TS, Params.EnableAutoDepthStencil != 0, GLInfo().MaxPointSize);
}

HRESULT TGLDevice::Apply(const D3DPRESENT_PARAMETERS& pp) {
  D3DPRESENT_PARAMETERS p = pp;
  // A windowed size of 0 takes the window's current size, with at least 1 pixel on each side.
  if (p.Windowed && (p.BackBufferWidth == 0 || p.BackBufferHeight == 0)) {
    int w = 0, h = 0;
    SDL_GetWindowSize(Window, &w, &h);
    if (p.BackBufferWidth == 0) p.BackBufferWidth = UINT(std::max(1, w));
    if (p.BackBufferHeight == 0) p.BackBufferHeight = UINT(std::max(1, h));
  }
  // A back buffer count of 0 is stored as 1; only one back buffer exists either way.
  if (p.BackBufferCount == 0) p.BackBufferCount = 1;
  Params = p;
  // Full screen is a desktop-sized window; the display mode stays as it is.
  if (!Params.Windowed && !MadeFullscreen) EnterFullscreen(Window);
  else if (Params.Windowed && MadeFullscreen) LeaveFullscreen(Window);
  MadeFullscreen = !Params.Windowed;
  // Vertical sync is on only in full screen.
  SDL_GL_SetSwapInterval(Params.Windowed ? 0 : 1);
  MakeCurrent();
  // On failure, Params already holds the new values, and the old back buffer surface and bindings
  // stay as they were.
  if (!MakeTargets()) return D3DERR_OUTOFVIDEOMEMORY;
  // The old back buffer surface is dropped before the new one is made. Reset has already refused
  // if a caller still held it.
  BackBuffer.Set(nullptr);
  auto* bb = new TGLSurface(this, true, Params.BackBufferWidth, Params.BackBufferHeight,
                            Params.BackBufferFormat,
                            (Params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
  BackBuffer.Set(bb);
  bb->Release();  // held by the device only; callers' references count as default pool
  DefaultStates();
  // Bindings, draw state, scene and loss all start over, as after a Direct3D reset.
  Tex0.Set(nullptr);
  Stream.Set(nullptr);
  Indices.Set(nullptr);
  Stride = BaseVertex = 0;
  Fvf = 0;
  InScene = false;
  Loss = Ok;
  return D3D_OK;
}

void TGLDevice::FreeTargets() {
  // Names are zeroed afterwards, so calling this twice or before any targets exist is harmless.
  if (Fbo) gl.DeleteFramebuffers(1, &Fbo);
  if (ColorRb) gl.DeleteRenderbuffers(1, &ColorRb);
  if (DepthRb) gl.DeleteRenderbuffers(1, &DepthRb);
  Fbo = ColorRb = DepthRb = 0;
}

// Rebuilds the framebuffer at the current back buffer size. D3DFMT_D24X8 gives 24-bit depth,
// D3DFMT_D24S8 a packed depth-stencil on the combined attachment, and any other format 16-bit
// depth. Fbo is left bound as the framebuffer, which draws rely on.
bool TGLDevice::MakeTargets() {
  FreeTargets();
  const GLsizei w = GLsizei(Params.BackBufferWidth), h = GLsizei(Params.BackBufferHeight);
  gl.GenFramebuffers(1, &Fbo);
  gl.BindFramebuffer(GL_FRAMEBUFFER, Fbo);
  gl.GenRenderbuffers(1, &ColorRb);
  gl.BindRenderbuffer(GL_RENDERBUFFER, ColorRb);
  // An R5G6B5 mode renders at 16 bits; X8R8G8B8 has no alpha to read.
  gl.RenderbufferStorage(GL_RENDERBUFFER, Params.BackBufferFormat == D3DFMT_R5G6B5 ? GL_RGB565 : GL_RGB8, w, h);
  gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, ColorRb);
  if (Params.EnableAutoDepthStencil) {
    GLenum internal = GL_DEPTH_COMPONENT16, attach = GL_DEPTH_ATTACHMENT;
    if (Params.AutoDepthStencilFormat == D3DFMT_D24X8) internal = GL_DEPTH_COMPONENT24;
    if (Params.AutoDepthStencilFormat == D3DFMT_D24S8) {
      internal = GL_DEPTH24_STENCIL8;
      attach = GL_DEPTH_STENCIL_ATTACHMENT;
    }
    gl.GenRenderbuffers(1, &DepthRb);
    gl.BindRenderbuffer(GL_RENDERBUFFER, DepthRb);
    gl.RenderbufferStorage(GL_RENDERBUFFER, internal, w, h);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, attach, GL_RENDERBUFFER, DepthRb);
  }
  if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  glViewport(0, 0, w, h);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClearColor(0, 0, 0, 1);
  glClearDepth(1);
  // Starts the new back buffer black, with depth at 1, the far plane.
  glClear(GL_COLOR_BUFFER_BIT | (DepthRb ? GL_DEPTH_BUFFER_BIT : 0));
  // Any pending GL error counts as failure, including one left by an earlier call.
  return glGetError() == GL_NO_ERROR;
}

bool TGLDevice::MakeProgram() {
  // Returns 0 after logging the compile log; the log is cut at 1023 characters.
  auto compile = [](GLenum type, const char* src) -> GLuint {
    GLuint s = gl.CreateShader(type);
    gl.ShaderSource(s, 1, &src, nullptr);
    gl.CompileShader(s);
    GLint ok = 0;
    gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[1024] = {};
      gl.GetShaderInfoLog(s, sizeof log, nullptr, log);
      SDL_LogError(SDL_LOG_CATEGORY_RENDER, "Direct3D stand-in: shader: %s", log);
      gl.DeleteShader(s);
      return 0;
    }
    return s;
  };
  GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
  GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
  if (!vs || !fs) return false;
  Program = gl.CreateProgram();
  gl.AttachShader(Program, vs);
  gl.AttachShader(Program, fs);
  // These locations must match the attribute indices PrepareDraw uses: 0 position, 1 colour, 2
  // texture coordinate, 3 point size. They take effect only because they are bound before linking.
  gl.BindAttribLocation(Program, 0, "aPos");
  gl.BindAttribLocation(Program, 1, "aColor");
  gl.BindAttribLocation(Program, 2, "aTex");
  gl.BindAttribLocation(Program, 3, "aSize");
  gl.LinkProgram(Program);
  // Shaders can be deleted once linked; the program keeps working.
  gl.DeleteShader(vs);
  gl.DeleteShader(fs);
  GLint ok = 0;
  gl.GetProgramiv(Program, GL_LINK_STATUS, &ok);
  if (!ok) return false;
  gl.UseProgram(Program);
  auto loc = [&](const char* n) { return gl.GetUniformLocation(Program, n); };
  U.Target = loc("uTarget");
  U.HasColor = loc("uHasColor");
  U.HasTex = loc("uHasTex");
  U.HasSize = loc("uHasSize");
  U.PointSize = loc("uPointSize");
  U.MaxPointSize = loc("uMaxPointSize");
  U.Tex = loc("uTex");
  U.HasTexture = loc("uHasTexture");
  U.PointSprite = loc("uPointSprite");
  U.ColorOp = loc("uColorOp");
  U.ColorArg1 = loc("uColorArg1");
  U.ColorArg2 = loc("uColorArg2");
  U.AlphaOp = loc("uAlphaOp");
  U.AlphaArg1 = loc("uAlphaArg1");
  U.AlphaArg2 = loc("uAlphaArg2");
  U.Factor = loc("uFactor");
  // The sampler reads unit 0, the unit ApplyStates activates before binding the stage 0 texture.
  gl.Uniform1i(U.Tex, 0);
  return true;
}

// Grows the scratch texture to the largest width and height asked for so far, and reallocates it
// when the internal format changes. For example, 100x50 followed by 40x200 leaves it at 100x200.
// Only the corner from (0,0) is used. The scratch framebuffer is left bound for reading, and the
// result is whether it is complete.
bool TGLDevice::ScratchFor(int w, int h, const TUpload& u) {
  if (!ScratchTex) {
    glGenTextures(1, &ScratchTex);
    gl.GenFramebuffers(1, &ScratchFbo);
  }
  glBindTexture(GL_TEXTURE_2D, ScratchTex);
  if (w > ScratchW || h > ScratchH || u.Internal != ScratchInternal) {
    ScratchW = std::max(w, ScratchW);
    ScratchH = std::max(h, ScratchH);
    ScratchInternal = u.Internal;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(u.Internal), ScratchW, ScratchH, 0, u.Format, u.Type, nullptr);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, ScratchFbo);
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, ScratchTex, 0);
  }
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, ScratchFbo);
  return gl.CheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void TGLDevice::WriteBackBuffer(const uint8_t* bits, int pitch, int x, int y, int w, int h) {
  MakeCurrent();
  TUpload u;
  UploadOf(Params.BackBufferFormat, u);
  // The internal format is forced to the renderbuffer's own format, so the blit copies between
  // matching colour formats.
  u.Internal = Params.BackBufferFormat == D3DFMT_R5G6B5 ? GL_RGB565 : GL_RGB8;
  if (ScratchFor(w, h, u)) {
    glBindTexture(GL_TEXTURE_2D, ScratchTex);
    // Byte alignment, with the row length set to the pitch in pixels, lets GL read rows at the
    // caller's stride. Pitches here are Align4 of whole pixels, so the division is exact for 2-
    // and 4-byte formats.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / D3DFormatBytes(Params.BackBufferFormat));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, u.Format, u.Type, bits);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // The scratch holds the top row at y 0; the target has it at the top.
    const GLint H = GLint(Params.BackBufferHeight);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, Fbo);
    // The destination y runs downward, so the blit flips rows. For example, with height 480, y =
    // 10 and h = 20, the destination runs from 470 to 450, so the first memory row becomes
    // Direct3D row 10.
    gl.BlitFramebuffer(0, 0, w, h, x, H - y, x + w, H - y - h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  // Rebinds Fbo for both reading and drawing, so later draws and reads hit the back buffer. This
  // happens even when the scratch was incomplete and nothing was written.
  gl.BindFramebuffer(GL_FRAMEBUFFER, Fbo);
}

void TGLDevice::ReadBackBuffer(uint8_t* bits, int pitch, int x, int y, int w, int h) {
  MakeCurrent();
  gl.BindFramebuffer(GL_FRAMEBUFFER, Fbo);
  const bool rgb565 = Params.BackBufferFormat == D3DFMT_R5G6B5;
  const int bpp = D3DFormatBytes(Params.BackBufferFormat);
  const GLint H = GLint(Params.BackBufferHeight);
  // Straight into the caller's rows (GL's bottom row first), then turned upside down in place:
  // the flush reads a pixel every frame, and the frame loop allocates nothing.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, pitch / bpp);
  // GL's bottom edge of the rectangle is H - y - h. For example, height 480, y = 10 and h = 20
  // give 450. X8R8G8B8 is read as BGRA bytes, its memory order on little-endian machines. The RGB8
  // renderbuffer has no alpha, so the fourth byte reads as 255.
  glReadPixels(x, H - y - h, w, h, rgb565 ? GL_RGB : GL_BGRA,
               rgb565 ? GL_UNSIGNED_SHORT_5_6_5 : GL_UNSIGNED_BYTE, bits);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  const size_t row = size_t(w) * bpp;
  // Swaps row r with row h-1-r, and only w*bpp bytes of each row. With an odd h, the middle row
  // stays put.
  for (int r = 0; r < h / 2; ++r) {
    uint8_t* a = bits + ptrdiff_t(r) * pitch;
    std::swap_ranges(a, a + row, bits + ptrdiff_t(h - 1 - r) * pitch);
  }
}

HRESULT TGLDevice::TestCooperativeLevel() {
  UpdateLoss();
  // Reports the loss state as the matching Direct3D code.
  return Loss == Ok ? D3D_OK : Loss == Lost ? D3DERR_DEVICELOST : D3DERR_DEVICENOTRESET;
}

HRESULT TGLDevice::Reset(D3DPRESENT_PARAMETERS* pp) {
  if (!pp || !IsBackBufferFormat(pp->BackBufferFormat)) return D3DERR_INVALIDCALL;
  UpdateLoss();
  // NotReset is allowed through, because a reset is what returns the device to Ok.
  if (Loss == Lost) return D3DERR_DEVICELOST;
  if (LiveDefaultPool > 0) return D3DERR_INVALIDCALL;  // default-pool resources still alive
  return Apply(*pp);
}

HRESULT TGLDevice::Present(const RECT*, const RECT*, HWND, const void*) {
  // Presenting inside a scene is refused. Both Lost and NotReset report D3DERR_DEVICELOST here.
  if (InScene) return D3DERR_INVALIDCALL;
  UpdateLoss();
  if (Loss != Ok) return D3DERR_DEVICELOST;
  MakeCurrent();
  int ww = 0, wh = 0;
  DrawableSize(Window, ww, wh);
  const int W = int(Params.BackBufferWidth), H = int(Params.BackBufferHeight);
  // Scaled to the window with the aspect kept; black bars fill the rest.
  const double scale = std::min(double(ww) / W, double(wh) / H);
  const int dw = int(W * scale + 0.5), dh = int(H * scale + 0.5);
  const int dx = (ww - dw) / 2, dy = (wh - dh) / 2;
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, Fbo);
  glViewport(0, 0, ww, wh);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Both rectangles run bottom to top, so orientation is kept and the back buffer's top row
  // reaches the window's top. Filtering is nearest only at 1:1.
  gl.BlitFramebuffer(0, 0, W, H, dx, dy, dx + dw, dy + dh, GL_COLOR_BUFFER_BIT,
                     dw == W && dh == H ? GL_NEAREST : GL_LINEAR);
  SDL_GL_SwapWindow(Window);
  // Restores the back buffer as the framebuffer and its viewport, both of which Present changed
  // for the window.
  gl.BindFramebuffer(GL_FRAMEBUFFER, Fbo);
  glViewport(0, 0, W, H);
  return D3D_OK;
}

HRESULT TGLDevice::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** out) {
  if (!out || index != 0 || type != D3DBACKBUFFER_TYPE_MONO) return D3DERR_INVALIDCALL;
  // The caller gets its own reference, which it must release. The device keeps holding the surface
  // through its pin.
  BackBuffer.Get()->AddRef();
  *out = BackBuffer.Get();
  return D3D_OK;
}

HRESULT TGLDevice::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT f,
                                 D3DPOOL pool, IDirect3DTexture8** out) {
  TUpload u;
  const UINT max = UINT(GLInfo().MaxTexture);
  // Dynamic is the only usage allowed. The pool must come no later than D3DPOOL_SYSTEMMEM in the
  // enumeration (default, managed or system memory). The format must have an upload description.
  if (!out || w == 0 || h == 0 || w > max || h > max || !UploadOf(f, u) || pool > D3DPOOL_SYSTEMMEM ||
      (usage & ~DWORD(D3DUSAGE_DYNAMIC)))
    return D3DERR_INVALIDCALL;
  auto* t = new TGLTexture(this, w, h, levels, f, pool, u);
  // Only an out-of-memory error counts. glGetError returns just one flag, so another pending error
  // can hide it. Release deletes the unwanted texture.
  if (!t->Ok() || glGetError() == GL_OUT_OF_MEMORY) {
    t->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *out = t;
  return D3D_OK;
}

HRESULT TGLDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                      IDirect3DVertexBuffer8** out) {
  // The fvf passed here is kept but not used for drawing; layouts come from SetVertexShader.
  if (!out || length == 0 || pool > D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  *out = new TGLVertexBuffer(this, length, usage, fvf, pool);
  return D3D_OK;
}

HRESULT TGLDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT f, D3DPOOL pool,
                                     IDirect3DIndexBuffer8** out) {
  // Only 16-bit indices are accepted, since DrawIndexedPrimitive reads 2 bytes per index.
  if (!out || length == 0 || f != D3DFMT_INDEX16 || pool > D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  *out = new TGLIndexBuffer(this, length, usage, f, pool);
  return D3D_OK;
}

HRESULT TGLDevice::CreateImageSurface(UINT w, UINT h, D3DFORMAT f, IDirect3DSurface8** out) {
  // Image surfaces are always lockable memory. The format must have a known byte size, and each
  // side may be at most 16384.
  if (!out || w == 0 || h == 0 || w > 16384 || h > 16384 || D3DFormatBytes(f) == 0)
    return D3DERR_INVALIDCALL;
  *out = new TGLSurface(this, false, w, h, f, true);
  return D3D_OK;
}

HRESULT TGLDevice::CopyRects(IDirect3DSurface8* src, const RECT* rects, UINT count,
                             IDirect3DSurface8* dst, const POINT* points) {
  // Both must be surfaces created by this device; nothing else is checked before the casts.
  auto* s = static_cast<TGLSurface*>(src);
  auto* d = static_cast<TGLSurface*>(dst);
  // Same format, from memory; into memory or the back buffer.
  if (!s || !d || s == d || s->IsBackBuffer || s->Format != d->Format || s->Locked || d->Locked)
    return D3DERR_INVALIDCALL;
  if (d->IsBackBuffer && d != BackBuffer.Get()) return D3DERR_INVALIDCALL;
  const RECT whole{0, 0, LONG(s->W), LONG(s->H)};
  // Without rects, the whole source goes to (0,0). Without points, each rectangle keeps its
  // position. For example, {10,20,30,25} copies 20x5 pixels to (10,20).
  if (!rects) count = 1;
  const int bpp = D3DFormatBytes(s->Format);
  // Every rectangle is checked before any is copied, so one bad rectangle leaves the destination
  // untouched.
  for (UINT i = 0; i < count; ++i) {
    const RECT r = rects ? rects[i] : whole;
    const POINT p = !rects ? POINT{0, 0} : points ? points[i] : POINT{r.left, r.top};
    const LONG w = r.right - r.left, h = r.bottom - r.top;
    if (r.left < 0 || r.top < 0 || w <= 0 || h <= 0 || r.right > LONG(s->W) || r.bottom > LONG(s->H) ||
        p.x < 0 || p.y < 0 || p.x + w > LONG(d->W) || p.y + h > LONG(d->H))
      return D3DERR_INVALIDCALL;
  }
  for (UINT i = 0; i < count; ++i) {
    const RECT r = rects ? rects[i] : whole;
    const POINT p = !rects ? POINT{0, 0} : points ? points[i] : POINT{r.left, r.top};
    const int w = r.right - r.left, h = r.bottom - r.top;
    const uint8_t* first = s->Bits.data() + size_t(r.top) * s->Pitch + size_t(r.left) * bpp;
    if (d->IsBackBuffer) {
      WriteBackBuffer(first, s->Pitch, p.x, p.y, w, h);
    } else {
      for (int y = 0; y < h; ++y)
        std::memcpy(d->Bits.data() + size_t(p.y + y) * d->Pitch + size_t(p.x) * bpp,
                    first + size_t(y) * s->Pitch, size_t(w) * bpp);
    }
  }
  return D3D_OK;
}

// No GL work here; the flag only gates draws and Present.
HRESULT TGLDevice::BeginScene() {
  if (InScene) return D3DERR_INVALIDCALL;
  InScene = true;
  return D3D_OK;
}

HRESULT TGLDevice::EndScene() {
  if (!InScene) return D3DERR_INVALIDCALL;
  InScene = false;
  MakeCurrent();
  // Sends queued commands to the GPU without waiting for them to finish.
  glFlush();
  return D3D_OK;
}

HRESULT TGLDevice::SetTexture(DWORD stage, IDirect3DBaseTexture8* t) {
  if (stage >= 8) return D3DERR_INVALIDCALL;
  // Stages 1 to 7 accept only null, which keeps the single-stage shader consistent.
  if (stage > 0) return t ? D3DERR_INVALIDCALL : D3D_OK;  // one texture stage
  // Assumes a 2D texture from this device. The pin keeps it alive while it is bound.
  Tex0.Set(static_cast<TGLTexture*>(static_cast<IDirect3DTexture8*>(t)));
  return D3D_OK;
}

HRESULT TGLDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* b, UINT stride) {
  if (stream != 0) return D3DERR_INVALIDCALL;
  // A stride of 0 is accepted here, but PrepareDraw refuses to draw with it.
  Stream.Set(static_cast<TGLVertexBuffer*>(b));
  Stride = stride;
  return D3D_OK;
}

HRESULT TGLDevice::SetIndices(IDirect3DIndexBuffer8* b, UINT base) {
  Indices.Set(static_cast<TGLIndexBuffer*>(b));
  BaseVertex = base;
  return D3D_OK;
}

// Runs on every draw and sets GL state from the stored values each time, except texture
// parameters, which are cached on the texture.
void TGLDevice::ApplyStates(bool points) {
  if (RS[D3DRS_ALPHABLENDENABLE]) {
    glEnable(GL_BLEND);
    glBlendFunc(BlendOf(RS[D3DRS_SRCBLEND]), BlendOf(RS[D3DRS_DESTBLEND]));
  } else {
    glDisable(GL_BLEND);
  }
  // Screen y grows downwards, GL's upwards: Direct3D's clockwise is GL's clockwise on screen,
  // so culling counter-clockwise triangles culls GL's front faces.
  switch (RS[D3DRS_CULLMODE]) {
    case D3DCULL_NONE: glDisable(GL_CULL_FACE); break;
    case D3DCULL_CW:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
      break;
    default:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_FRONT);
      break;
  }
  glFrontFace(GL_CCW);
  glPolygonMode(GL_FRONT_AND_BACK, RS[D3DRS_FILLMODE] == D3DFILL_POINT       ? GL_POINT
                                   : RS[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                                                            : GL_FILL);
  // Depth testing and depth writes need both the state and a depth buffer; without a depth buffer
  // both stay off whatever the state says.
  if (DepthRb && RS[D3DRS_ZENABLE]) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(CompareOf(RS[D3DRS_ZFUNC]));
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  glDepthMask(DepthRb && RS[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);

  float pointSize, maxPoint;
  // Direct3D stores point sizes as float bits in a DWORD, so the bits are copied rather than
  // converted.
  std::memcpy(&pointSize, &RS[D3DRS_POINTSIZE], 4);
  std::memcpy(&maxPoint, &RS[D3DRS_POINTSIZE_MAX], 4);
  gl.Uniform2f(U.Target, float(Params.BackBufferWidth), float(Params.BackBufferHeight));
  gl.Uniform1f(U.PointSize, pointSize);
  // The upper point size is clamped to between 1 and GL's own limit, so the shader's clamp always
  // has a valid range.
  gl.Uniform1f(U.MaxPointSize, std::max(1.0f, std::min(maxPoint, GLInfo().MaxPointSize)));
  // Point-sprite texturing applies to point primitives only.
  gl.Uniform1i(U.PointSprite, points && RS[D3DRS_POINTSPRITEENABLE] ? 1 : 0);
  // ARGB packed bytes become RGBA floats. For example, 0x80FF0000 gives (1, 0, 0, 0.502).
  const DWORD f = RS[D3DRS_TEXTUREFACTOR];
  gl.Uniform4f(U.Factor, ((f >> 16) & 0xFF) / 255.0f, ((f >> 8) & 0xFF) / 255.0f, (f & 0xFF) / 255.0f,
               (f >> 24) / 255.0f);
  // Stage 0's raw codes go straight to the shader, which uses the same numbers.
  const DWORD* ts = TS[0];
  gl.Uniform1i(U.ColorOp, GLint(ts[D3DTSS_COLOROP]));
  gl.Uniform1i(U.ColorArg1, GLint(ts[D3DTSS_COLORARG1]));
  gl.Uniform1i(U.ColorArg2, GLint(ts[D3DTSS_COLORARG2]));
  gl.Uniform1i(U.AlphaOp, GLint(ts[D3DTSS_ALPHAOP]));
  gl.Uniform1i(U.AlphaArg1, GLint(ts[D3DTSS_ALPHAARG1]));
  gl.Uniform1i(U.AlphaArg2, GLint(ts[D3DTSS_ALPHAARG2]));

  TGLTexture* t = Tex0.Get();
  gl.Uniform1i(U.HasTexture, t ? 1 : 0);
  gl.ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t ? t->Name : 0);
  if (t) {
    // Any filter other than point counts as linear.
    const DWORD mag = ts[D3DTSS_MAGFILTER], min = ts[D3DTSS_MINFILTER], mip = ts[D3DTSS_MIPFILTER];
    if (mag != t->Mag) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag == D3DTEXF_POINT ? GL_NEAREST : GL_LINEAR);
      t->Mag = mag;
    }
    // Example: a linear minification filter with a point mip filter gives
    // GL_LINEAR_MIPMAP_NEAREST. A single-level texture never uses a mipmap filter. The cache lives
    // on the texture because GL keeps these parameters per texture object.
    if (min != t->Min || mip != t->Mip) {
      GLint m;
      const bool lin = min != D3DTEXF_POINT;
      if (mip == D3DTEXF_NONE || t->Levels.size() == 1) m = lin ? GL_LINEAR : GL_NEAREST;
      else if (mip == D3DTEXF_POINT) m = lin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
      else m = lin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, m);
      t->Min = min;
      t->Mip = mip;
    }
    if (ts[D3DTSS_ADDRESSU] != t->AddrU) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(AddressOf(ts[D3DTSS_ADDRESSU])));
      t->AddrU = ts[D3DTSS_ADDRESSU];
    }
    if (ts[D3DTSS_ADDRESSV] != t->AddrV) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(AddressOf(ts[D3DTSS_ADDRESSV])));
      t->AddrV = ts[D3DTSS_ADDRESSV];
    }
  }
}

// Checks the stream and points the attributes at its vertices from `firstVertex` on.
HRESULT TGLDevice::PrepareDraw(UINT vertexCount, UINT firstVertex, bool points) {
  // Attributes start at firstVertex, so draw calls count vertices from 0. The buffer must not be
  // locked, and a scene must be open.
  TGLVertexBuffer* vb = Stream.Get();
  // Pre-transformed vertices only: nothing in this program draws others.
  if (!InScene || !vb || vb->Locked || Stride == 0 || !(Fvf & D3DFVF_XYZRHW) || vertexCount == 0)
    return D3DERR_INVALIDCALL;
  const UINT texCount = (Fvf >> 8) & 0xF;
  // Layout size in FVF order. For example, XYZRHW | DIFFUSE | TEX1 gives 16 + 4 + 8 = 28 bytes,
  // which the stride must cover. Each texture coordinate set counts as two floats.
  UINT size = 16 + ((Fvf & D3DFVF_PSIZE) ? 4 : 0) + ((Fvf & D3DFVF_DIFFUSE) ? 4 : 0) +
              ((Fvf & D3DFVF_SPECULAR) ? 4 : 0) + 8 * texCount;
  // The last vertex drawn must end inside the buffer; the product is computed in 64 bits.
  if (size > Stride || (uint64_t(firstVertex) + vertexCount) * Stride > vb->Bits.size())
    return D3DERR_INVALIDCALL;
  MakeCurrent();
  gl.BindFramebuffer(GL_FRAMEBUFFER, Fbo);
  gl.UseProgram(Program);
  ApplyStates(points);
  gl.BindBuffer(GL_ARRAY_BUFFER, vb->Name);
  // Buffer offsets are passed as pointers, as GL expects when a buffer is bound.
  auto at = [&](UINT offset) { return reinterpret_cast<const void*>(uintptr_t(firstVertex) * Stride + offset); };
  UINT offset = 0;
  gl.EnableVertexAttribArray(0);
  gl.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, GLsizei(Stride), at(offset));
  offset += 16;
  const bool hasSize = Fvf & D3DFVF_PSIZE;
  if (hasSize) {
    gl.EnableVertexAttribArray(3);
    gl.VertexAttribPointer(3, 1, GL_FLOAT, GL_FALSE, GLsizei(Stride), at(offset));
    offset += 4;
  } else {
    gl.DisableVertexAttribArray(3);
  }
  const bool hasColor = Fvf & D3DFVF_DIFFUSE;
  if (hasColor) {
    gl.EnableVertexAttribArray(1);
    gl.VertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, GLsizei(Stride), at(offset));
    offset += 4;
  } else {
    gl.DisableVertexAttribArray(1);
  }
  // The specular colour is skipped and only its bytes are counted. Only the first texture
  // coordinate set reaches the shader.
  if (Fvf & D3DFVF_SPECULAR) offset += 4;
  if (texCount > 0) {
    gl.EnableVertexAttribArray(2);
    gl.VertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, GLsizei(Stride), at(offset));
  } else {
    gl.DisableVertexAttribArray(2);
  }
  gl.Uniform1i(U.HasSize, hasSize);
  gl.Uniform1i(U.HasColor, hasColor);
  gl.Uniform1i(U.HasTex, texCount > 0);
  return D3D_OK;
}

// Converts a primitive count to a vertex count. For example, a triangle strip of 10 primitives
// needs 12 vertices. An unknown type gives mode 0 and 0 vertices, which callers reject.
GLenum ModeOf(D3DPRIMITIVETYPE type, UINT prims, UINT& vertices) {
  switch (type) {
    case D3DPT_POINTLIST: vertices = prims; return GL_POINTS;
    case D3DPT_LINELIST: vertices = prims * 2; return GL_LINES;
    case D3DPT_LINESTRIP: vertices = prims + 1; return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST: vertices = prims * 3; return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP: vertices = prims + 2; return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: vertices = prims + 2; return GL_TRIANGLE_FAN;
    default: vertices = 0; return 0;
  }
}

// Start is applied through the attribute offsets, which is why glDrawArrays begins at 0.
HRESULT TGLDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT prims) {
  UINT n = 0;
  GLenum mode = ModeOf(type, prims, n);
  if (prims == 0 || n == 0) return D3DERR_INVALIDCALL;
  HRESULT hr = PrepareDraw(n, start, mode == GL_POINTS);
  if (FAILED(hr)) return hr;
  glDrawArrays(mode, 0, GLsizei(n));
  return D3D_OK;
}

HRESULT TGLDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                        UINT startIndex, UINT prims) {
  UINT n = 0;
  GLenum mode = ModeOf(type, prims, n);
  TGLIndexBuffer* ib = Indices.Get();
  // Example: with startIndex 5 and n = 6, bytes 10 to 21 must lie inside the index buffer.
  if (prims == 0 || n == 0 || numVertices == 0 || !ib || ib->Locked ||
      (uint64_t(startIndex) + n) * 2 > ib->Bits.size())
    return D3DERR_INVALIDCALL;
  // Every index must fall inside the vertex range the caller named.
  const uint8_t* idx = ib->Bits.data() + size_t(startIndex) * 2;
  for (UINT i = 0; i < n; ++i) {
    uint16_t v;
    std::memcpy(&v, idx + size_t(i) * 2, 2);
    if (v < minIndex || v >= minIndex + numVertices) return D3DERR_INVALIDCALL;
  }
  // Indices count from BaseVertex. For example, BaseVertex 100, minIndex 4 and numVertices 6
  // require vertices 100 to 109 to fit, and allow indices 4 to 9.
  HRESULT hr = PrepareDraw(minIndex + numVertices, BaseVertex, mode == GL_POINTS);
  if (FAILED(hr)) return hr;
  // Bound after PrepareDraw, so this draw uses this index buffer.
  gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib->Name);
  gl.DrawRangeElements(mode, minIndex, minIndex + numVertices - 1, GLsizei(n), GL_UNSIGNED_SHORT,
                       reinterpret_cast<const void*>(uintptr_t(startIndex) * 2));
  return D3D_OK;
}

}  // namespace

HRESULT CreateDevice(HWND window, const D3DPRESENT_PARAMETERS& params, IDirect3DDevice8** out) {
  // The device is created first and then initialised. On failure, Release drops the only
  // reference, which deletes the device and everything Init made; out is written only on success.
  auto* d = new TGLDevice(window);
  HRESULT hr = d->Init(params);
  if (FAILED(hr)) {
    d->Release();
    return hr;
  }
  *out = d;
  return D3D_OK;
}

}  // namespace d3dgl
