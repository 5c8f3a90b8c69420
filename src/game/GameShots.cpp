// Shots of the player and the smokers' cigarettes.
#include <cmath>

#include "base/PasMath.h"
#include "game/GameElements.h"
#include "game/GameGraphics.h"
#include "game/GameLogic.h"
#include "game/LevelData.h"
#include "game/LevelRules.h"
#include "game/SmokeSystem.h"

namespace {
// Cigarette length in pixels by BurnIndex, from 0 (fresh) to 9 (almost burnt down).
const int32_t kCigaretteLength[10] = {40, 38, 33, 29, 25, 21, 17, 12, 6, 2};
// Pixel offsets per direction added where a shot is drawn; they do not move the hit test.
const float kShotOffset[4][2] = {{0, 20}, {-3, 0}, {0, 3}, {-19, 0}};

float Frac(float v) { return static_cast<float>(PasFrac(v)); }
}  // namespace

TGEAmmo::TGEAmmo(TGameLogic* game, uint8_t direction, float doorMargin, float wallMargin, float speed, float y, float x)
    : TGEBot(game), X(x), Y(y), Speed(speed), WallMargin(wallMargin), DoorMargin(doorMargin), Direction(direction & 3) {}

bool TGEAmmo::Update() {
  TGEBot::Update();
  // The shot moves Speed cells per step along the direction's unit step.
  X += static_cast<float>(kDirDX[Direction]) * Speed;
  Y += static_cast<float>(kDirDY[Direction]) * Speed;
  const TQVGameLevel* level = Game->Level.get();
  if (!level) return false;
  // The cell under the shot's point; a shot that leaves the grid is removed.
  const int32_t cx = static_cast<int32_t>(std::floor(X)), cy = static_cast<int32_t>(std::floor(Y));
  // A shot leaving the grid ends; inside, Trunc and floor agree.
  if (!level->InGrid(cx, cy)) return false;
  const uint8_t code = level->GetCellAction(cx, cy);
  // A cell that does not stop shots, an open door among them, lets the shot go on.
  if (!StopsSightAndShots(code, DoorOpen(level->Cell(cx, cy).StateCounter))) return true;
  // Otherwise the shot may reach into the stopping cell up to the margin before it ends. Cases 0
  // and 3 measure the fraction from the cell's low edge, and 1 and 2 from its high edge. With a
  // player shot's wall margin of 0.3 in case 0, X at 5.25 goes on and 5.35 ends.
  const float m = code == caWall ? WallMargin : DoorMargin;
  switch (Direction) {
    case 0: return !(Frac(X) > m);
    case 1: return !(Frac(Y) < 1 - m);
    case 2: return !(Frac(X) < 1 - m);
    default: return !(Frac(Y) > m);
  }
}

// Player shots stop 0.3 into a wall and 0.4 into a closed door.
TGEPlayerAmmo::TGEPlayerAmmo(TGameLogic* game, uint8_t direction, float speed, float y, float x)
    : TGEAmmo(game, direction, 0.4f, 0.3f, speed, y, x) {}

bool TGEPlayerAmmo::Update() {
  if (!TGEAmmo::Update()) return false;
  // A shot that has already hit still moves and is ended by walls, but it hits nothing more.
  if (!Live) return true;
  auto& smokers = Game->GetList(1);
  // The first smoker within 0.4 cells on both axes, scanning from the end of list 1, takes the
  // hit, so each shot hits at most once.
  for (size_t i = smokers.size(); i-- > 0;) {
    auto* s = static_cast<TGEWalkBot*>(smokers[i].get());
    if (std::fabs(s->CenterX() - X) < 0.4f && std::fabs(s->CenterY() - Y) < 0.4f) {
      HitTarget(s);
      Live = 0;
      return false;
    }
  }
  return true;
}

TGEOxygen::TGEOxygen(TGameLogic* game, uint8_t direction, float y, float x) : TGEPlayerAmmo(game, direction, 0.2f, y, x) {
  Game->PlaySound(10);
}
bool TGEOxygen::Update() {
  // When the shot ends, by a wall or a hit, it leaves an oxygen effect where it stopped.
  if (TGEPlayerAmmo::Update()) return true;
  Game->AddElement(7, new TGEFXOxygen(Game, Direction, Y, X));
  return false;
}
void TGEOxygen::Hit(uint8_t) { Live = 0; }
void TGEOxygen::HitTarget(TGEBot* bot) { bot->Hit(hkOxygen); }

TGEHeart::TGEHeart(TGameLogic* game, uint8_t direction, float y, float x) : TGEPlayerAmmo(game, direction, 0.22f, y, x) {
  Game->PlaySound(11);
}
bool TGEHeart::Update() {
  if (TGEPlayerAmmo::Update()) return true;
  // The burst effect appears only for a heart that converted nobody.
  if (!ConvertedOne) Game->AddElement(7, new TGEFXHeartDestroy(Game, Y, X));
  return false;
}
void TGEHeart::Hit(uint8_t) { Live = 0; }
void TGEHeart::HitTarget(TGEBot* bot) {
  auto* s = static_cast<TGESmoker*>(bot);
  // Only a smoker not yet converted gets the convert effect; Hit(hkHeart) is sent either way.
  if (!s->Converted) {
    Game->AddElement(7, new TGEFXHeartConvert(Game, s));
    ConvertedOne = 1;
  }
  bot->Hit(hkHeart);
}

TGESuperWeapon::TGESuperWeapon(TGameLogic* game, uint8_t direction, float y, float x)
    : TGEPlayerAmmo(game, direction, 0.32f, y, x) {
  // One step's travel in pixels (speed times 84 per cell), pointing backwards; Render draws the
  // trail images this far apart.
  TrailX = -static_cast<float>(kDirDX[Direction]) * 0.32f * 84;
  TrailY = -static_cast<float>(kDirDY[Direction]) * 0.32f * 84;
  Game->PlaySound(12);
}
bool TGESuperWeapon::Update() {
  // On its end the shot stays in the list with Live 0 and stops moving while it fades; it is kept
  // for nine more updates and removed on the tenth.
  if (Live) {
    if (!TGEPlayerAmmo::Update()) {
      Live = 0;
      Game->AddElement(7, new TGEFXSuperWeapon(Game, Y, X));
    }
    return true;
  }
  return ++FadeSteps < 10;
}
// A hit on this shot changes nothing, so it stays live.
void TGESuperWeapon::Hit(uint8_t) {}
void TGESuperWeapon::HitTarget(TGEBot* bot) { bot->Hit(hkSuperWeapon); }

TGECigarette::TGECigarette(TGameLogic* game, float smokeLevel, uint8_t direction, float y, float x, TGESmoker* thrower)
    : TGEAmmo(game, direction, 0.1f, 0.0f, 0.16f, y, x), Thrower(thrower) {
  // A fuller smoke level means a longer cigarette. A level of 1 gives index 0 (40 px), 0.5 gives
  // PasTrunc(4.5) = 4 (25 px), and 0 gives 9 (2 px); the clamp keeps any other level in range.
  BurnIndex = std::clamp(static_cast<int32_t>(PasTrunc((1 - smokeLevel) * 9)), 0, 9);
  const auto& h = TSmokeSystem::kHandOffsets[Direction];
  // The tip's offset from X,Y in cells is the length along the direction plus the hand offset,
  // divided by 84 pixels per cell.
  TipX = static_cast<float>(kCigaretteLength[BurnIndex] * kDirDX[Direction] + h[0]) / 84;
  TipY = static_cast<float>(kCigaretteLength[BurnIndex] * kDirDY[Direction] + h[1]) / 84;
}

bool TGECigarette::Update() {
  if (!TGEAmmo::Update()) return false;
  // Hits are tested at the tip, not at X,Y.
  const float tx = X + TipX, ty = Y + TipY;
  auto near = [tx, ty](float cx, float cy) { return std::fabs(cx - tx) < 0.4f && std::fabs(cy - ty) < 0.4f; };
  auto& smokers = Game->GetList(1);
  // The order is other smokers (never the thrower), then the player, then live player shots in
  // list 6. The first one within 0.4 cells on both axes ends the cigarette.
  for (size_t i = smokers.size(); i-- > 0;) {
    auto* s = static_cast<TGESmoker*>(smokers[i].get());
    if (s == Thrower) continue;
    if (near(s->CenterX(), s->CenterY())) {
      s->Hit(hkCigarette);
      return false;
    }
  }
  if (TGEPlayer* p = Game->Player())
    if (near(p->CenterX(), p->CenterY())) {
      p->Hit(hkCigarette);
      return false;
    }
  auto& shots = Game->GetList(6);
  for (size_t i = shots.size(); i-- > 0;) {
    auto* s = static_cast<TGEPlayerAmmo*>(shots[i].get());
    if (s->Live && std::fabs(s->X - tx) < 0.4f && std::fabs(s->Y - ty) < 0.4f) {
      s->Hit(hkCigarette);
      return false;
    }
  }
  if (Game->SmokeTick && Game->Smoke) {
    // From the tip as it is drawn (the hit test's tip, TipX and TipY, stays as the game plays it).
    const TCigarettePose c = CigarettePose(X * 84, Y * 84, 0, 0, BurnIndex, static_cast<float>(Direction));
    EmitCigaretteSmoke(*Game->Smoke, c.TipX, c.TipY, static_cast<float>(Direction));
  }
  return true;
}
void TGECigarette::Hit(uint8_t) {}

namespace {
void DrawShot(TGameLogic* g, const TGEAmmo& a, TzrD3DSprite* s, float scale) {
  if (!s) return;
  // Cells become screen pixels at 84 per cell, relative to the camera, plus the per-direction
  // offset.
  const float px = (a.X - g->CameraX) * 84 + kShotOffset[a.Direction][0];
  const float py = (a.Y - g->CameraY) * 84 + kShotOffset[a.Direction][1];
  // The Draw key grows by 2500 per row and falls by 10 per column, then adds 3 for directions 0
  // and 1 or subtracts 1 otherwise. For Y 3.6, X 2.2 and direction 0: 7500 + 60000 - 20 + 3 =
  // 67483.
  const int32_t key = static_cast<int32_t>(PasTrunc(a.Y)) * 2500 + 60000 - static_cast<int32_t>(PasTrunc(a.X)) * 10 +
                      (a.Direction <= 1 ? 3 : -1);
  TzrVector2 sc{scale, scale};
  s->Draw(&sc, TzrVector2{px, py}, 0, g->FadeColours, key);
}
}  // namespace

void TGEOxygen::Render() {
  if (Game->Graphics) DrawShot(Game, *this, Game->Graphics->GetSprite(20), 1.0f);
}
void TGEHeart::Render() {
  if (Game->Graphics) DrawShot(Game, *this, Game->Graphics->GetSetFrame(2, 0), 0.5f);
}
void TGESuperWeapon::Render() {
  TGameGraphics* g = Game->Graphics.get();
  if (!g) return;
  TzrD3DSprite* s = g->GetSprite(21);
  float px = (X - Game->CameraX) * 84 + kShotOffset[Direction][0], py = (Y - Game->CameraY) * 84 + kShotOffset[Direction][1];
  // Draws up to ten images from the head backwards, each one trail step further back and 25 greys
  // darker. A young shot (StepCount under 10) starts at 0.5 + 0.05 per step and shrinks further
  // back, and no image is drawn for steps before its first. While fading, FadeSteps 4 gives greys
  // 155, 130, 105, 80, 55 and 30: six images before grey drops under 26.
  int32_t a = StepCount, grey = 255 - 25 * FadeSteps;
  float sc = a < 10 ? 0.5f + 0.05f * a : 1.0f;
  for (int i = 0; i < 10 && a >= 0 && grey >= 26; ++i) {
    // The grey byte is copied into all four bytes of the colour.
    const uint32_t c = static_cast<uint32_t>(grey) * 0x01010101u;
    const uint32_t cols[4] = {c, c, c, c};
    TzrVector2 v{sc, sc};
    if (s) s->Draw(&v, TzrVector2{px, py}, 0, cols, 0x7FFFFFFF);
    px += TrailX;
    py += TrailY;
    --a;
    if (a < 10) sc -= 0.05f;
    grey -= 25;
  }
}
void TGECigarette::Render() {
  // The still pose (t 0, frame 0), the same one Update's smoke starts from.
  DrawCigarette(Game, (X - Game->CameraX) * 84, (Y - Game->CameraY) * 84, 0, 0, BurnIndex, static_cast<float>(Direction), X, Y);
}

TCigarettePose CigarettePose(float px, float py, int32_t t, int32_t frame, int32_t burnIndex, float angle) {
  // How many pixels each puff frame pulls the cigarette back.
  static const int32_t kPull[9] = {0, 1, 1, 1, 1, 2, 2, 2, 3};
  burnIndex = std::clamp(burnIndex, 0, 9);
  frame = std::clamp(frame, 0, 8);
  // A fractional angle blends the hand offsets of the two neighbouring directions: 1.5 lies
  // halfway between those of 1 and 2, and 3.5 blends 3 with 0.
  const int32_t a0 = static_cast<int32_t>(PasTrunc(angle)) & 3, a1 = (a0 + 1) & 3;
  const float f = static_cast<float>(PasFrac(angle));
  const auto& h = TSmokeSystem::kHandOffsets;
  px += h[a0][0] + (h[a1][0] - h[a0][0]) * f;
  py += h[a0][1] + (h[a1][1] - h[a0][1]) * f;
  // A quarter turn per angle unit, plus two small cosine wobbles driven by t.
  const float r = -static_cast<float>(M_PI) * angle / 2 + static_cast<float>(M_PI) * FastCos(t * 0.0628318530717959f) / 80 +
                  static_cast<float>(M_PI) * FastCos(t * 0.0628318530717959f * 2.3f) / 200;
  const float ax = std::cos(r), ay = std::sin(r);
  // A puff draws the cigarette back along its own line, towards the mouth behind the filter.
  px -= kPull[frame] * ax;
  py -= kPull[frame] * ay;
  const float len = static_cast<float>(kCigaretteLength[burnIndex]);
  // Returns the filter end (px, py), the rotation, and the burning end, which lies the length plus
  // 19 px further along the line.
  return {px, py, r, px + (len + 19) * ax, py + (len + 19) * ay};
}

void DrawCigarette(TGameLogic* game, float px, float py, int32_t t, int32_t frame, int32_t burnIndex, float angle,
                   float cellX, float cellY) {
  TGameGraphics* g = game->Graphics.get();
  if (!g) return;
  burnIndex = std::clamp(burnIndex, 0, 9);
  // Uses the same row and column terms as DrawShot's key, minus 1.
  const int32_t key = static_cast<int32_t>(PasTrunc(cellY)) * 2500 + 60000 - static_cast<int32_t>(PasTrunc(cellX)) * 10 - 1;
  const TCigarettePose c = CigarettePose(px, py, t, frame, burnIndex, angle);
  const float len = static_cast<float>(kCigaretteLength[burnIndex]);
  const float r = c.Rotation;
  if (TzrD3DSprite* s = g->GetSprite(18)) s->Draw(nullptr, TzrVector2{c.FilterX, c.FilterY}, r, game->FadeColours, key);
  // The paper reaches back from its end to the filter; the tip glows at that end.
  const TzrVector2 q{c.TipX, c.TipY};
  TzrVector2 sc{-len, 1.0f};
  if (TzrD3DSprite* s = g->GetSprite(19)) s->Draw(&sc, q, r, game->FadeColours, key);
  // Tip sprites are numbered from 1, so burn index 0 uses tip 1.
  if (TzrD3DSprite* s = g->GetCigaretteTip(burnIndex + 1)) s->Draw(nullptr, q, r, game->FadeColours, key);
  if (g->ShadowsEnabled) {
    static const uint32_t kShadow[4] = {0xA0A0A0A0, 0xA0A0A0A0, 0xA0A0A0A0, 0xA0A0A0A0};
    // The shadow sits 20 px right of and 7 px above the filter end, with a fixed colour and a
    // fixed key.
    if (TzrD3DSprite* s = g->GetCigaretteShadow(burnIndex))
      s->Draw(nullptr, TzrVector2{c.FilterX + 20, c.FilterY - 7}, r, kShadow, 46001);
  }
}
