// The smoker: patrol, chase, flight and following, puffs, rests and conversion.
#include <cmath>

#include "base/PasMath.h"
#include "base/Random.h"
#include "game/GameElements.h"
#include "game/GameGraphics.h"
#include "game/GameLogic.h"
#include "game/LevelData.h"
#include "game/LevelRules.h"
#include "game/Options.h"
#include "game/SmokeSystem.h"

// Drives one smoker through its steps. Think may set the alarm when the level spots the player,
// and it starts idle puffs. Update runs the cheer, stun, rest and puff timers, which decide
// whether the smoker may act. It then moves by State: patrol waypoints and wandering in 0, a chase
// of the player in 1, and a wander window shifted away from the player in 2 or toward it in 3,
// before handing movement to TGEWalkBot::Update. Hits change SmokeLevel through SetSmokeLevel,
// which converts the smoker at zero; SmokeLevel sets the speed, the colours and the drawn
// cigarette. PlanPathTo fills PathDirections, which movement consumes from PathIndex up to
// PathLength, and Render draws the body, shadow, eyes, cigarette and the hearts that Update
// spawns.
TGESmoker::TGESmoker(TGameLogic* game, const std::vector<uint32_t>& waypoints, uint8_t direction, int32_t y, int32_t x)
    : TGEWalkBot(game, direction, y, x), Waypoints(waypoints) {
  SmokeLevel = 1.0f;
  UpdateSpeed();
  WanderSize = 20;
  UpdateColours();
}

// The base is chosen by State, and up to 12 is taken off as SmokeLevel falls. Example: in state 1
// at SmokeLevel 0.5 this gives 25 - trunc(0.5*12) = 19.
void TGESmoker::UpdateSpeed() {
  static const int32_t kBase[4] = {30, 25, 20, 22};
  StepsPerCell = kBase[State & 3] - static_cast<int32_t>(PasTrunc((1.0f - SmokeLevel) * 12));
}

// All four corners get one colour pair. At SmokeLevel 1 the first colour is opaque (255,255,255)
// and the second is 0. At 0 they are (35,130,255) and (30,175,255), and the second has a zero
// alpha byte. Burn scales only the first colour, down to 20% at Burn 1.
void TGESmoker::UpdateColours() {
  const float s = SmokeLevel;
  float r = 220 * s + 35, g = 125 * s + 130, b = 255;
  if (Burn > 0) {
    const float k = 1 - 0.8f * Burn;
    r *= k;
    g *= k;
    b *= k;
  }
  const uint32_t a = 0xFF000000u | (static_cast<uint32_t>(PasTrunc(r)) << 16) | (static_cast<uint32_t>(PasTrunc(g)) << 8) |
                     static_cast<uint32_t>(PasTrunc(b));
  const uint32_t bb = (static_cast<uint32_t>(PasTrunc(30 - 30 * s)) << 16) | (static_cast<uint32_t>(PasTrunc(175 - 175 * s)) << 8) |
                      static_cast<uint32_t>(PasTrunc(255 - 255 * s));
  for (int i = 0; i < 4; ++i) {
    ColoursA[i] = a;
    ColoursB[i] = bb;
  }
}

// Speed depends on State, so it is recomputed only on a real change.
void TGESmoker::SetState(uint8_t s) {
  if (s == State) return;
  State = s;
  UpdateSpeed();
}

// A converted smoker keeps its level for good. A value at or below zero converts it: the level is
// pinned to 0, the state goes back to 0, a sound and score are given, and a 50-step cheer starts,
// during which Update spawns hearts and does not act. Values above 1 are capped. Every accepted
// value refreshes the speed and colours.
void TGESmoker::SetSmokeLevel(float v) {
  if (Converted) return;
  SmokeLevel = v;
  if (v <= 0) {
    SmokeLevel = 0;
    Converted = 1;
    SetState(0);
    Game->PlaySound(19);
    Game->AddScore(0, 0, this);
    CheerTimer = 50;
  } else if (v > 1) {
    SmokeLevel = 1.0f;
  }
  UpdateSpeed();
  UpdateColours();
}

// Turns each pair of successive planner points into a direction: 0 for +X, 2 for -X, 3 for +Y and
// 1 for -Y. A path of n points gives n-1 steps, cut to the capacity of PathDirections. On failure
// it returns before touching the old plan, so that plan stays.
bool TGESmoker::PlanPathTo(int32_t tx, int32_t ty) {
  TQVGameLevel* level = Game->Level.get();
  if (!level || !level->InGrid(tx, ty)) return false;
  if (level->FindPath({X, Y}, {tx, ty}) < 0) return false;
  // Start = goal is a found path of no steps.
  const TPath& path = level->Planner->Path();
  const int32_t n = path.Count();
  const int32_t len = std::clamp<int32_t>(n - 1, 0, static_cast<int32_t>(PathDirections.size()));
  for (int32_t i = 1; i <= len; ++i) {
    const TPathPoint a = path.GetPoint(i - 1), b = path.GetPoint(i);
    uint8_t d;
    if (a.X == b.X) d = b.Y > a.Y ? 3 : 1;
    else d = b.X > a.X ? 0 : 2;
    PathDirections[static_cast<size_t>(i - 1)] = d;
  }
  PathIndex = 0;
  PathLength = len;
  return true;
}

// Faces along the larger axis of the offset to the player; a tie goes to the X axis. Example:
// dx=-3, dy=2 gives 2.
void TGESmoker::FaceThePlayer() {
  TGEPlayer* p = Game->Player();
  if (!p) return;
  const int32_t dx = p->X - X, dy = p->Y - Y;
  if (std::abs(dx) >= std::abs(dy)) FacePlayer = dx >= 0 ? 0 : 2;
  else FacePlayer = dy >= 0 ? 3 : 1;
}

// Callers use this as a volume and skip the sound when it is not above 0, as it is with no player.
float TGESmoker::PlayerFalloff() const {
  TGEPlayer* p = Game->Player();
  if (!p) return 0;
  return FalloffOfVector(static_cast<float>(p->X - X), static_cast<float>(p->Y - Y));
}

// Refuses a step into a fire cell whose FireValue is below 30, and a step across a laser edge
// while LaserValue is below 20. Update checks walls separately with CanWalk.
bool TGESmoker::CanEnter(uint8_t d) const {
  const TQVGameLevel* level = Game->Level.get();
  if (!level) return false;
  const int32_t tx = X + kDirDX[d & 3], ty = Y + kDirDY[d & 3];
  if (level->GetCellAction(tx, ty) == caFire && level->FireValue(tx, ty) < 30) return false;
  if (!level->CrossesLaserEdge(X, Y, d)) return true;
  return level->LaserValue >= 20;
}

void TGESmoker::Think() {
  TQVGameLevel* level = Game->Level.get();
  if (!level) return;
  TGEPlayer* p = Game->Player();
  // Only an idle, unconverted smoker can spot the player, and not after the level has ended.
  if (State == 0 && !Converted && !Game->LevelEnded && p && level->SpotsPlayer(X, Y, p->X, p->Y)) SetState(1);
  OnFire = level->GetCellAction(X, Y) == caFire ? 1 : 0;
  // With chance 0.15 per call an idle smoker starts, or restarts, a 50-step puff. Clearing Exhaled
  // lets Update exhale once the timer falls below 25.
  if (!Converted && State == 0 && RandomFloat() < 0.15) {
    PuffTimer = 50;
    Exhaled = 0;
    const float f = PlayerFalloff();
    if (f > 0) Game->PlaySound(26, f);
  }
}

// Runs only when the plan is used up and WanderPause has gone negative; Update lowers it by one
// every step. The target is random within a WanderSize square around the smoker. Example in state
// 2 with WanderSize 20 and FacePlayer 0: cx = X - 10 - 9, so the square spans X-19..X+1, away from
// the player.
void TGESmoker::Wander() {
  TQVGameLevel* level = Game->Level.get();
  if (!level || PathIndex < PathLength || WanderPause >= 0) return;
  const int32_t half = WanderSize / 2;
  int32_t cx = X - half, cy = Y - half;
  if (State == 2) {
    cx -= kDirDX[FacePlayer] * (half - 1);
    cy -= kDirDY[FacePlayer] * (half - 1);
    WanderPause = 2;
  } else if (State == 3) {
    cx += kDirDX[FacePlayer] * (half - 1);
    cy += kDirDY[FacePlayer] * (half - 1);
    WanderPause = 2;
  } else {
    WanderPause = static_cast<int32_t>(Random(5)) + 2;
  }
  // Keeps the square cx..cx+WanderSize inside columns 1..Width-2 and rows 1..Height-2.
  if (cx < 1) cx = 1;
  if (cx > level->Width - 2 - WanderSize) cx = level->Width - 2 - WanderSize;
  if (cy < 1) cy = 1;
  if (cy > level->Height - 2 - WanderSize) cy = level->Height - 2 - WanderSize;
  const int32_t tx = cx + static_cast<int32_t>(Random(static_cast<uint32_t>(WanderSize + 1)));
  const int32_t ty = cy + static_cast<int32_t>(Random(static_cast<uint32_t>(WanderSize + 1)));
  // A failed plan halves WanderSize while it is at least 8, and a success doubles it while it is
  // below 17 and below half the level height. Example: from 20, two failures give 10 and then 5,
  // and two successes then give 10 and 20.
  if (!PlanPathTo(tx, ty)) {
    if (WanderSize >= 8) WanderSize /= 2;
  } else if (WanderSize < 17 && WanderSize < level->Height / 2) {
    WanderSize *= 2;
  }
}

// Allows at most one throw per 30 steps. The start point is the hand offset for the facing, turned
// from pixels into cells by 84. Render shows the cigarette in the last 10 steps before the next
// throw.
void TGESmoker::ThrowCigarette() {
  if (StepCount < NextThrowStep) return;
  NextThrowStep = StepCount + 30;
  const auto& h = TSmokeSystem::kHandOffsets[Direction & 3];
  Game->AddElement(5, new TGECigarette(Game, SmokeLevel, Direction, CenterY() + h[1] / 84.0f, CenterX() + h[0] / 84.0f, this));
}

// Works in a fixed order: state timeouts, relocation off unwalkable cells, the timers that set
// mayAct, movement by state, puff smoke, burn, fatigue, the base walk update, then tip smoke and
// heart expiry.
bool TGESmoker::Update() {
  TQVGameLevel* level = Game->Level.get();
  TGEPlayer* p = Game->Player();
  --WanderPause;
  switch (State) {
    case 0:
      // StepCount is 45 mod 60 once in every 60 steps, and then LookAround is re-rolled with
      // chance 0.4; Render uses it to sweep the head.
      if (StepCount % 15 == 0 && ((StepCount / 15) & 3) == 3) LookAround = RandomFloat() < 0.4 ? 1 : 0;
      break;
    case 1:
      if (Game->LevelEnded) SetState(0);
      break;
    case 2:
      // Ending the flight clears HitCount, so three more hits are needed to flee again.
      if (FleeUntil < StepCount || Game->LevelEnded) {
        HitCount = 0;
        SetState(0);
      }
      break;
    default:
      if (FollowUntil < StepCount || Game->LevelEnded) SetState(0);
      break;
  }
  if (level && !level->IsWalkable(X, Y)) {
    Relocate();
    PathLength = 0;
  }
  bool mayAct = true;
  if (Converted) {
    // While cheering, the converted smoker does nothing else. Each step it spawns a heart with
    // chance 0.3, placed inside its cell in pixels, drifting toward +X and -Y and expiring 100
    // steps later.
    if (CheerTimer > 0) {
      --CheerTimer;
      mayAct = false;
      if (RandomFloat() < 0.3) {
        TSimpleSprite* s = Hearts.Get(Hearts.Add());
        s->X = static_cast<float>(X * 84 + 12 + RandomFloat() * 60);
        s->Y = static_cast<float>(Y * 84 + 12 + RandomFloat() * 60);
        s->DX = static_cast<float>(80 + RandomFloat() * 60);
        s->DY = static_cast<float>(-100 - RandomFloat() * 50);
        s->Scale = static_cast<float>(0.2 + RandomFloat() * 0.3);
        s->Expiry = static_cast<float>(StepCount + 100);
      }
    }
  } else {
    // A stun runs beside the rest and the puff; only the puff waits for the rest.
    if (StunTimer > 0) {
      --StunTimer;
      if (State != 2) mayAct = false;
    }
    // A rest blocks acting and freezes the puff; the puff counts down only outside a rest. The
    // exhale fires once below 25 and gives SmokeTimer 100 steps.
    if (RestTimer > 0) {
      --RestTimer;
      mayAct = false;
    } else if (PuffTimer > 0) {
      --PuffTimer;
      mayAct = false;
      if (PuffTimer < 25 && !Exhaled) {
        Exhaled = 1;
        SmokeTimer = 100;
        const float f = PlayerFalloff();
        if (f > 0) Game->PlaySound(27, f);
      }
    }
  }
  if (mayAct && !Walking && level) {
    if (State == 0) {
      bool follow = false;
      // A converted idle smoker joins any neighbour that is in state 3, and follows for 200 steps.
      if (Converted)
        for (int d = 0; d < 4 && !follow; ++d) {
          auto* o = dynamic_cast<TGESmoker*>(level->GetOccupant(X + kDirDX[d], Y + kDirDY[d]));
          follow = o && o != this && o->State == 3;
        }
      if (follow) {
        FollowUntil = StepCount + 200;
        PathLength = 0;
        SetState(3);
        FaceThePlayer();
      } else {
        // Waypoints are visited in turn, and the index advances even when planning fails, so
        // Wander fills in. Example with 3 waypoints: 0, 1, 2, 0, and so on.
        if (PathIndex >= PathLength && !Waypoints.empty()) {
          const uint32_t w = Waypoints[static_cast<size_t>(WaypointIndex) % Waypoints.size()];
          PlanPathTo(PointX(w), PointY(w));
          WaypointIndex = (WaypointIndex + 1) % static_cast<int32_t>(Waypoints.size());
        }
        if (PathIndex >= PathLength) Wander();
        if (PathIndex < PathLength) {
          const uint8_t d = PathDirections[static_cast<size_t>(PathIndex)];
          // A step that CanWalk refuses turns the smoker and drops the plan, so the next step
          // replans. A step refused only by CanEnter (fire or laser) waits with the plan kept.
          if (!CanWalk(d)) {
            Turn(d);
            PathLength = 0;
          } else if (CanEnter(d)) {
            StartStep(d);
            ++PathIndex;
          }
        }
      }
    } else if (State == 1) {
      // The path to the player is rebuilt every step. If the player cannot be reached, the chase
      // goes on only while the player is within 2 cells (Manhattan) and walking. A one-step path
      // means the player is adjacent, and the player is hit.
      if (p && !PlanPathTo(p->X, p->Y)) {
        if (std::abs(p->X - X) + std::abs(p->Y - Y) > 2 || !p->Walking) SetState(0);
      } else if (p) {
        if (PathLength == 1) p->Hit(hkSmokeContact);
        if (PathIndex < PathLength) {
          const uint8_t d = PathDirections[static_cast<size_t>(PathIndex)];
          if (CanEnter(d) && CanWalk(d)) {
            StartStep(d);
            ++PathIndex;
          } else {
            Turn(d);
          }
        }
      }
      ThrowCigarette();
    } else {
      // In states 2 and 3, a blocked step turns the smoker toward the player and drops the plan.
      if (PathIndex >= PathLength) Wander();
      if (PathIndex < PathLength) {
        const uint8_t d = PathDirections[static_cast<size_t>(PathIndex)];
        if (CanWalk(d)) {
          if (CanEnter(d)) {
            StartStep(d);
            ++PathIndex;
          }
        } else {
          Turn(FacePlayer);
          PathLength = 0;
        }
      }
      // A fleeing smoker throws only when it already faces the player.
      if (State == 2 && Direction == FacePlayer) ThrowCigarette();
    }
  }
  RandSeed += 1;
  --SmokeTimer;
  bool cigSmoke = false;
  if (!Converted && p && Game->Smoke) {
    const bool cig = Game->SmokeTick && StepCount >= NextThrowStep - 10;
    // While SmokeTimer is positive, a puff comes on steps where SmokeDensity is above
    // SmokeTimer&3: density 4 gives one every step, density 1 one step in four. Nothing is emitted
    // unless the player is within 8 cells on each axis.
    const bool puff = SmokeTimer >= 1 && GameEnvironment.SmokeDensity > (SmokeTimer & 3);
    if ((cig || puff) && std::abs(p->X - X) < 8 && std::abs(p->Y - Y) < 8) {
      const auto& h = TSmokeSystem::kHandOffsets[Direction & 3];
      const float hx = h[0] + CenterX() * 84, hy = h[1] + CenterY() * 84;
      cigSmoke = cig;
      if (puff) {
        // j sweeps -7..7 with StepCount, which spreads the puffs across the facing, while their
        // speed is 2 along it.
        const int32_t j = StepCount % 15 - 7;
        const float dx = static_cast<float>(kDirDX[Direction]), dy = static_cast<float>(kDirDY[Direction]);
        Game->Smoke->Emit(hx + j * dy, hy + j * dx, 2 * dx, 2 * dy);
      }
    }
  }
  // Burn rises 0.04 per step, in about 25 steps, while the smoker is on a fire cell with a
  // negative FireValue. Otherwise it fades 0.004 per step, to 0 after 250 steps.
  if (level && OnFire && level->FireValue(X, Y) < 0) {
    if (Burn < 1.0f) {
      Burn += 0.04f;
      UpdateColours();
    }
  } else if (Burn > 0) {
    Burn -= 0.004f;
    if (Burn < 0) Burn = 0;
    UpdateColours();
  }
  if (!Converted && mayAct && Walking) {
    // Walking adds trunc(20*SmokeLevel), or 6* in state 2. Example: at full smoke it adds 20 per
    // step, so the total passes 5000 on the 251st walking step and forces a 60-step rest.
    Fatigue += static_cast<int32_t>(PasTrunc((State == 2 ? 6 : 20) * SmokeLevel));
    if (Fatigue > 5000) {
      RestTimer = 60;
      // RandSeed is saved and put back around the draw of the sound.
      const uint32_t seed = RandSeed;
      const uint8_t row = static_cast<uint8_t>(21 + Random(7));
      RandSeed = seed;
      const float f = PlayerFalloff();
      if (f > 0) Game->PlaySound(row, f);
      Fatigue = 0;
    }
  } else if (Fatigue > 0) {
    Fatigue -= 20;
  }
  TGEWalkBot::Update();
  // The tip's smoke leaves the cigarette where this step's frame draws it: after the walk and
  // the turn. It is only picture: the emission takes back its random draws.
  if (cigSmoke) {
    const TCigarettePose c = CigarettePose(CenterX() * 84, CenterY() * 84, StepCount, PuffFrame(),
                                           static_cast<int32_t>(PasTrunc((1 - SmokeLevel) * 9)), Angle);
    EmitCigaretteSmoke(*Game->Smoke, c.TipX, c.TipY, Angle);
  }
  // Hearts that have floated away are dropped here, not by the drawing.
  for (int32_t i = Hearts.Count() - 1; i >= 0; --i)
    if (Hearts.Get(i)->Expiry - static_cast<float>(StepCount) < 0) Hearts.Delete(i);
  return true;
}

// A converted smoker answers any hit by following for 50 steps. Kinds 1 to 3 stun it for 40 steps.
// The first two hits make it chase, and the third and later make it flee for 250 steps. A hit that
// converts ends in state 0, because SetSmokeLevel resets the state after SetState. hkHeart takes
// 1, which converts at once, and hkCigarette adds 0.2 up to the cap.
void TGESmoker::Hit(uint8_t kind) {
  if (Converted) {
    if (State != 3) {
      SetState(3);
      PathLength = 0;
      FaceThePlayer();
    }
    FollowUntil = StepCount + 50;
    Game->PlaySound(37);
    return;
  }
  if (kind >= 1 && kind <= 3) {
    StunTimer = 40;
    ++HitCount;
    if (HitCount < 3) {
      SetState(1);
    } else {
      FleeUntil = StepCount + 250;
      PathLength = 0;
      SetState(2);
      FaceThePlayer();
    }
    if (kind == hkOxygen) {
      SetSmokeLevel(SmokeLevel - 0.1430615164520744f);
      Game->AddScore(1, 0);
    } else if (kind == hkHeart) {
      SetSmokeLevel(SmokeLevel - 1.0f);
      Game->AddScore(2, 0);
    } else {
      SetSmokeLevel(SmokeLevel - 0.2506265664160401f);
      Game->AddScore(3, 0);
    }
  } else if (kind == hkCigarette) {
    SetSmokeLevel(SmokeLevel + 0.2f);
  }
}

// Nonzero only while puffing with no rest or stun. PuffTimer*18/50 maps 50 to 18 and 25 to 9
// before PingPong with 9.
int32_t TGESmoker::PuffFrame() const {
  return !Converted && RestTimer <= 0 && StunTimer <= 0 && PuffTimer > 0 ? PingPong(PuffTimer * 18 / 50, 9) : 0;
}

void TGESmoker::Render() {
  TGameGraphics* g = Game->Graphics.get();
  if (!g) return;
  const float px = (CenterX() - Game->CameraX) * 84, py = (CenterY() - Game->CameraY) * 84;
  // Skips a smoker whose centre lies more than 84 pixels outside the 800x600 view.
  if (px < -84 || px > 884 || py < -84 || py > 684) return;
  // The facing is Angle rounded, and rot turns the sprite by the remainder. Example: Angle 1.3
  // gives f=1 and rot=-0.15π, and Angle 1.7 gives f=2 and rot=+0.15π.
  const int32_t f = static_cast<int32_t>(PasTrunc(Angle + 0.5f)) % 4;
  const float fr = static_cast<float>(PasFrac(Angle));
  const float rot = fr <= 0.5f ? -static_cast<float>(M_PI) / 2 * fr : -static_cast<float>(M_PI) / 2 * (fr - 1);
  const int32_t key = Y * 2500 + 60000 - X * 10 - 2;
  const int32_t frame = PuffFrame();
  TzrVector2 scale{1, 1};
  if (!Converted && RestTimer > 0) {
    // The sine runs two cycles over the 60 rest steps, and it squashes the sprite only above 0.6.
    // The axis squashed most depends on whether f is even.
    const float w = std::sin(static_cast<float>(PasFrac(RestTimer * 2 / 60.0)) * 2 * static_cast<float>(M_PI)) - 0.6f;
    if (w > 0) scale = (f == 0 || f == 2) ? TzrVector2{1 - 0.25f * w, 1 - 0.7f * w} : TzrVector2{1 - 0.7f * w, 1 - 0.25f * w};
  }
  float sx = px, sy = py;
  if (!Converted && StunTimer > 0) {
    // StunTimer&0xFFFC changes once every 4 steps, so the shake moves in jumps of up to 2 pixels.
    sx += 2 * FastSin(static_cast<float>(StunTimer & 0xFFFC));
    sy += 2 * FastCos(static_cast<float>(StunTimer & 0xFFFC));
  }
  const bool nonSmoker = Converted && CheerTimer <= 18;
  if (Converted) {
    const float c = static_cast<float>(CheerTimer);
    // The converted sprite shrinks from 1 at CheerTimer 50 to about 0.52 at 19. From 18 down it is
    // drawn as the non-smoker sprite, growing from 0.5 back to 1 at 0.
    const float k = CheerTimer >= 19 ? 1 - (50 - c) * 0.5f / 32 : 1 - c * 0.5f / 18;
    scale = TzrVector2{k, k};
  }
  if (nonSmoker) {
    if (TzrD3DSprite* s = g->GetSprite(f + 9)) s->Draw(&scale, TzrVector2{sx, sy}, rot, Game->FadeColours, key);
  } else if (TzrD3DSprite* s = g->GetSmokerFrame(f, frame)) {
    // During a fade a single pass uses FadeColours. Otherwise ColoursA and then ColoursB are
    // drawn, on the next key.
    if (Game->Fade < 1.0f) {
      s->Draw(&scale, TzrVector2{sx, sy}, rot, Game->FadeColours, key);
    } else {
      s->Draw(&scale, TzrVector2{sx, sy}, rot, ColoursA, key);
      s->Draw(&scale, TzrVector2{sx, sy}, rot, ColoursB, key + 1);
    }
  }
  if (g->ShadowsEnabled) {
    const uint32_t sh[4] = {0xA0A0A0A0, 0xA0A0A0A0, 0xA0A0A0A0, 0xA0A0A0A0};
    const float ox = Converted ? 30.0f : 20.0f, oy = Converted ? -12.0f : -7.0f;
    if (TzrD3DSprite* s = g->GetSmokerShadow(frame))
      s->Draw(nullptr, TzrVector2{px + ox, py + oy}, rot - f * static_cast<float>(M_PI) / 2, sh, 0x7FFFFFFF);
  }
  if (!nonSmoker) {
    static const float kHead[4][2] = {{2, -3}, {2, -3}, {2, -4}, {3, -3}};
    static const float kBase[4][2] = {{22, -10}, {-2, -25}, {-21, 1}, {9, 19}};
    static const int32_t kNod[9] = {0, 1, 1, 2, 2, 3, 3, 4, 5};
    float h = 0;
    TGEPlayer* p = Game->Player();
    if (State == 1 && p) {
      // In a chase the head turns toward the player, relative to the body's angle, wrapped into
      // -π..π and clamped to ±π/2. Other states, or LookAround, use a PingPong sweep of π/2
      // centred on the body's facing.
      h = AngleOf(static_cast<float>(p->X - X), static_cast<float>(Y - p->Y)) - static_cast<float>(M_PI) * Angle / 2;
      while (h > static_cast<float>(M_PI)) h -= 2 * static_cast<float>(M_PI);
      while (h < -static_cast<float>(M_PI)) h += 2 * static_cast<float>(M_PI);
      h = std::clamp(h, -static_cast<float>(M_PI) / 2, static_cast<float>(M_PI) / 2);
    } else if (State != 0 || LookAround) {
      h = PingPong(StepCount, 30) * static_cast<float>(M_PI) / 60 - static_cast<float>(M_PI) / 4;
    }
    const float a = FastSin(h) * kHead[f][0] - kNod[frame], b = FastCos(h) * kHead[f][1];
    // The head point is rotated into the facing, moved to kBase, lowered by kNod with the puff
    // frame and scaled with the body. The second eye sits 12 pixels along direction (f+3)%4.
    const float hx = (a * kDirDX[f] - b * kDirDY[f] + kBase[f][0]) * scale.x;
    const float hy = (a * kDirDY[f] + b * kDirDX[f] + kBase[f][1]) * scale.y;
    if (TzrD3DSprite* eye = g->GetSprite(29)) {
      const uint8_t side = static_cast<uint8_t>((f + 3) % 4);
      eye->Draw(nullptr, TzrVector2{sx + hx, sy + hy}, rot, Game->FadeColours, key + 2);
      eye->Draw(nullptr, TzrVector2{sx + hx + 12.0f * kDirDX[side], sy + hy + 12.0f * kDirDY[side]}, rot, Game->FadeColours, key + 2);
    }
  }
  // Uses the same window as the tip smoke in Update: the last 10 steps before NextThrowStep.
  if (!Converted && StepCount >= NextThrowStep - 10)
    DrawCigarette(Game, px, py, StepCount, frame, static_cast<int32_t>(PasTrunc((1 - SmokeLevel) * 9)), Angle, CenterX(), CenterY());
  for (int32_t i = Hearts.Count() - 1; i >= 0; --i) {
    TSimpleSprite* h = Hearts.Get(i);
    // t falls from 1 to 0 over the 100 steps to Expiry, so a heart has moved its full DX and DY
    // when it is dropped.
    const float t = (h->Expiry - StepCount) / 100.0f;
    if (t < 0) continue;
    TzrVector2 sc{h->Scale, h->Scale};
    if (TzrD3DSprite* s = g->GetSprite(32))
      s->Draw(&sc, TzrVector2{h->X + (1 - t) * h->DX - Game->CameraX * 84, h->Y + (1 - t) * h->DY - Game->CameraY * 84}, 0,
              nullptr, 0x7FFFFFFF);
  }
}
