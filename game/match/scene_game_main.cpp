// The match scene: the per-frame steps of a round and its drawing, the music title, and the story's table of
// opponents. Rules run in update; draw only reads, so a match plays the same with drawing switched off.
#include "game/match/scene_game_main.h"

#include "game/match/block.h"
#include "game/match/cpu.h"
#include "game/match/match.h"
#include "game/match/match_state.h"
#include "game/match/next_piece_queue.h"
#include "game/match/player.h"
#include "game/match/player_processer.h"
#include "game/match/scene_after_match.h"
#include "game/shell/input_poll.h"
#include "game/shell/loader.h"
#include "game/shell/options.h"
#include "game/skills/facing.h"
#include "game/skills/skill.h"
#include "game/skills/skill_back.h"
#include "game/skills/skill_name.h"
#include "runtime/runtime.h"

// musicLevel is scaled by masterVolume when it is applied in step. Each new round's scene sets it
// back to 40.
int musicLevel = 40;

namespace {

// The skill chips' glow moves by this step and turns at the ends of 10-255; it carries over between scenes.
int pulseStep = 4;

// Each field is 10 × 18 = 180 pixels wide and 22 × 18 = 396 tall, so it ends at 56 + 396 = 452.
// The piece clip and the garbage gauge both use that bottom edge.
constexpr int kFieldX[2] = {110, 350};
constexpr int kFieldTop = 56;
constexpr int kCell = 18;

// musicLevel rises by one each intro frame from 40 to 240, then jumps to 255 at frame 200.
constexpr int kIntroFrames = 200;
// The start sound plays at frame 123. drawReady shows the start image until frame 171, and play
// begins at 172.
constexpr int kReadyEnd = 172;
// The result screen lasts 500 frames; drawResult dims the field by 500 − resultCount_.
constexpr int kResultFrames = 500;

enum Image {
    kImagePause = 37,
    kImageFieldFrame = 38,
    kImageNextFrame = 39,
    kImageGetFrame = 40,
    kImageSkillBall = 41,
    kImageLamp = 42,
    kImageReady = 43,
    kImageStart = 44,
    kImageWinner = 45,
    kImageLoser = 46,
    kImageWinMark = 47,
    kImageBackTitle = 49,
    kImageBackGame = 50,
    kImageLevelPlate = 51,
    kImagePreview = 110,
    kImageCellChip = 124,
    kImageStopTimeChip = 131,
    kImageSideChip = 132,
    kImageSendChip = 134,
    kImageBalloon = 137,
    kImageResult = 198,
    kImageFigure = 205,
    kImageGrave = 289,
    kImageSpirit = 290,
    kImagePosePortrait = 291,
    kImageDeadPortrait = 319,
    kImageBgmName = 320,
};

enum Sound {
    kSoundBattleMusic = 1,
    kSoundCursor = 12,
    kSoundDecide = 13,
    kSoundStart = 18,
    kSoundWinMark = 20,
};

constexpr int kFigureWidth = 160;
constexpr int kFigureHeight = 256;
constexpr int kObren = 4;

// One 160 x 256 figure cell of a sheet, cut for drawing plain or mirrored. A sheet twice as tall holds every cell
// again below, with its words turned, for mirrored drawing; a sheet of one row gives the same cell either way.
// The caller releases the cell (-1 when the sheet is missing).
int figureCell(int sheet, int column, bool mirrored) {
    // The figure cell is cut at column × 160 from the top row of the sheet.
    return DeriveFacingFrame(sheet, kFigureWidth * column, 0, kFigureWidth, kFigureHeight, mirrored,
                             TurnedCopy::kBelow);
}

// Every round's scene gets its own number; 0 is never given.
uint32_t lastRoundId = 0;

// Each resetNextQueue advances four times, so two calls push eight new pieces through the queue
// before forcing is cleared.
void resetQueueOnLeaving() {
    resetNextQueue();
    resetNextQueue();
    forcedPieceCount = 0;
    forcedNextKind = kNoPieceKind;
}

}  // namespace

// The table has one row per character and one column per stage 1 to 4. For example, character 2 at
// stage 3 meets 5. Any input out of range returns the character itself.
int storyOpponent(int stage, int character) {
    static const int kOpponents[6][4] = {
        {1, 4, 3, 5}, {2, 5, 0, 3}, {0, 1, 5, 4}, {5, 2, 4, 0}, {3, 0, 1, 2}, {4, 3, 2, 1},
    };
    if (stage < 1 || stage > 4 || character < 0 || character > 5) return character;
    return kOpponents[character][stage - 1];
}

void BgmName::update() {
    // Phase 0 rises 2 pixels and brightens by 5 each frame until alpha reaches 200. Phase 1 runs
    // 60 frames and then sets alpha to 255. After that the title fades by 5 and rises 2 each
    // frame.
    switch (phase) {
        case 0:
            if (alpha < 200) {
                y -= 2;
                alpha += 5;
            } else {
                phase = 1;
            }
            break;
        case 1:
            if (counter < 60) {
                alpha += 5;
                y -= 1;
                ++counter;
            } else {
                phase = 2;
                alpha = 255;
            }
            break;
        default:
            alpha -= 5;
            y -= 2;
            break;
    }
}

void BgmName::walkState(MatchStateVisitor& v) {
    v.held("phase", phase);
    v.held("y", y);
    v.held("counter", counter);
    v.held("alpha", alpha);
}

void BgmName::draw() {
    SetBlendMode(1, alpha);
    DrawGraphRotated(320, y, 1.0, 0.0, loader->image(kImageBgmName + track), 1, 0);
    SetBlendMode(0, 255);
}

// This form starts round one with no wins and no computer on side 0.
SceneGameMain::SceneGameMain(std::shared_ptr<Match> match, std::shared_ptr<Loader> loader)
    : SceneGameMain(std::move(match), 0, 0, std::move(loader), false) {}

// Story mode (versus false) always has a computer on side 1, whatever cpu says.
SceneGameMain::SceneGameMain(int character0, int character1, int roundWins0, int roundWins1, bool versus, bool cpu,
                             int stage, std::shared_ptr<Loader> loader)
    : SceneGameMain(
          Match::start(MatchSettings::fromOptionValues(character0, character1, versus, cpu || !versus, stage)),
          roundWins0, roundWins1, std::move(loader), false) {}

SceneGameMain::SceneGameMain(std::shared_ptr<Match> match, int roundWins0, int roundWins1,
                             std::shared_ptr<Loader> loader, bool cpuOnSide0)
    : Scene(loader),
      match_(std::move(match)),
      roundId_(++lastRoundId == 0 ? ++lastRoundId : lastRoundId),
      rules_(std::make_shared<PlayerProcesser>(loader)),
      bgmName_(std::make_shared<BgmName>(loader, match_->settings().character[1])),
      stage_(match_->settings().stage),
      versus_(match_->settings().versus),
      cpu_(match_->settings().computer),
      cpuOnSide0_(cpuOnSide0) {
    const MatchSettings& settings = match_->settings();
    SkillName::setLoader(loader);
    if (cpuOnSide0_)
        players_[0] = Cpu::makeOnSideForTesting(settings.character[0], roundWins0, 0);
    else
        players_[0] = std::make_shared<Player>(settings.character[0], 0, roundWins0);
    if (!settings.computer) {
        players_[1] = std::make_shared<Player>(settings.character[1], 1, roundWins1);
    } else {
        players_[1] = std::make_shared<Cpu>(settings.character[1], roundWins1);
        // Only a computer side 1 sets this flag; leaveMatch clears it when the match is left.
        cpuInputIgnored = true;
    }
    // Each side holds the other weakly; players_ owns both.
    players_[0]->setEnemy(players_[1]);
    players_[1]->setEnemy(players_[0]);
    forcedNextKind = kNoPieceKind;
    // The kinds are emptied first, and resetNextQueue then refills all four with forcing cleared.
    for (NextPieceEntry& e : nextPieceQueue.entry) e.kind = kNoPieceKind;
    resetNextQueue();
    musicLevel = 40;
}

std::shared_ptr<SceneGameMain> SceneGameMain::makeComputerOnBothSidesForTesting(int character0, int character1,
                                                                              int roundWins0, int roundWins1,
                                                                              int stage,
                                                                              std::shared_ptr<Loader> loader) {
    std::shared_ptr<Match> match = Match::start(MatchSettings::fromOptionValues(character0, character1, false, true,
                                                                                stage));
    return std::shared_ptr<SceneGameMain>(
        new SceneGameMain(std::move(match), roundWins0, roundWins1, std::move(loader), true));
}

// These handles were made in drawReady and stepRoundEnd; −1 and 0 mean none was made.
SceneGameMain::~SceneGameMain() {
    for (int& strip : readyStrips_)
        if (strip != -1) ReleaseGraph(strip, 0);
    if (resultImage_ > 0) ReleaseGraph(resultImage_, 0);
    players_[0].reset();
    players_[1].reset();
    bgmName_.reset();
    rules_.reset();
}

// The round values are visited first and then the music title. The pulse, its step and musicLevel
// are reported as held.
void SceneGameMain::walkState(MatchStateVisitor& v) {
    v.rule("round state", state_, kIntro, kLeave);
    v.rule("round count", count_);
    v.rule("fade", fade_);
    v.rule("result count", resultCount_);
    v.rule("pause choice", pauseChoice_);
    v.rule("garbage for", garbageFor_);
    v.held("pulse", pulse_);
    v.held("pulse step", pulseStep);
    v.held("music level", musicLevel);
    v.enter("music title", -1);
    bgmName_->walkState(v);
    v.leave();
}

void SceneGameMain::loadResources(bool release) {
    loader_->loadBattle(release, *players_[0], *players_[1]);
}

void SceneGameMain::update() {
    // Mostly one frame. A playback may play several in one update (the frames before the last unseen and unheard;
    // each reads its own words) or none (then the frame only draws).
    const int frames = match_->pace();
    bool lastUnseen = false;
    // Frames after the first stop early when a scene change is pending, the match has ended, or
    // the match refuses another frame. Each of those frames polls its own input.
    for (int k = 0; k < frames; ++k) {
        if (k > 0) {
            if (getNextScene() || match_->ended() || !match_->furtherFrameRuns(*this)) break;
            pollInput();
        }
        // Every frame except the last of the batch is unseen, and matchEffectsOff mutes its
        // sounds.
        unseen_ = k + 1 < frames;
        matchEffectsOff = unseen_;
        match_->beginFrame();
        step();
        match_->endFrame(*this);
        lastUnseen = unseen_;
    }
    unseen_ = false;
    matchEffectsOff = false;
    // No frame, or the update stopped before its last: the frame last run is what shows.
    if ((frames <= 0 || lastUnseen) && drawing_) draw();
}

bool SceneGameMain::nextFrameMayLeave() const {
    if (nextScene_ || match_->ended()) return true;
    switch (state_) {
        case kPause:
        case kLeave: return true;
        // A round end can leave only after the fade has passed 254, when stepRoundEnd counts wins
        // and picks the next scene.
        case kRoundEnd: return fade_ > 254;
        default: return false;
    }
}

void SceneGameMain::playEffect(int soundEntry) {
    if (!matchEffectsOff) PlaySoundHandle(loader_->sound(soundEntry), kSoundPlayBack, 1);
}

void SceneGameMain::step() {
    // In testing with a computer on both sides, side 0's input is wiped so that only its computer
    // steers it.
    if (cpuOnSide0_) inputCurrent[0] = inputPrevious[0] = 0;
    int music = loader_->sound(kSoundBattleMusic + players_[1]->character);
    if (!matchEffectsOff) {
        // Volume is applied every frame, so changes to musicLevel in the steps below take effect
        // on the next frame.
        SetSoundHandleVolume(static_cast<int>(musicLevel * masterVolume), music);
        if (IsSoundHandlePlaying(music) != 1) PlaySoundHandle(music, kSoundPlayLoop, 1);
    }

    switch (state_) {
        case kIntro:
            ++musicLevel;
            if (++count_ == kIntroFrames) {
                count_ = 0;
                musicLevel = 255;
                state_ = kReady;
            }
            break;
        case kReady:
            bgmName_->update();
            ++count_;
            if (count_ == 123) playEffect(kSoundStart);
            if (drawing_ && !unseen_) draw();
            if (count_ >= kReadyEnd) state_ = kPlay;
            // The ready step draws for itself and returns, so the draw at the end of step does not
            // run twice.
            return;
        case kPlay: stepPlay(); break;
        case kPause: stepPause(); break;
        case kRoundEnd: stepRoundEnd(); break;
        case kResult: stepResult(); break;
        case kLeave: stepLeave(); break;
        default: break;
    }
    if (drawing_ && !unseen_) draw();
}

// Pause, garbage delivery and danger run for both sides before either side's rules. Garbage stored
// in garbageFor_ therefore lands a frame after the clear that sent it.
void SceneGameMain::stepPlay() {
    for (int side = 0; side < 2; ++side) {
        Player& p = *players_[side];
        if (inputPressed(side, kButtonThird)) state_ = kPause;  // the frame still runs to its end
        if (garbageFor_[side] > 0) {
            p.pendingGarbage += garbageFor_[side];
            garbageFor_[side] = 0;
        }
        p.checkDanger();
    }
    for (int side = 0; side < 2; ++side) {
        // Side 0's rules and update run before side 1's, and each process call overwrites the
        // other side's slot for the next frame.
        garbageFor_[1 - side] = rules_->process(*players_[side]);
        if (players_[side]->update()) state_ = kRoundEnd;
    }
    if (SkillName::current()) SkillName::step();
    if (state_ == kPlay)
        for (const std::shared_ptr<Player>& p : players_)
            if (p->skill && (p->state == kStateSkillRunning || p->skillRunsWhileFalling)) p->skill->animate();
    pulse_ += pulseStep;
    // For example, 252 + 4 = 256 passes 255, so the step flips and the next frame's pulse is 252.
    if (pulse_ < 10 || pulse_ > 255) pulseStep = -pulseStep;
}

void SceneGameMain::stepPause() {
    musicLevel = 20;
    for (int side = 0; side < 2; ++side) {
        // Either side can move the choice or confirm it; confirming with choice 0 resumes play.
        if (inputPressed(side, kButtonLeft | kButtonRight)) {
            pauseChoice_ ^= 1;
            playEffect(kSoundCursor);
        }
        if (!inputPressed(side, kButtonFirst)) continue;
        playEffect(kSoundDecide);
        musicLevel = 255;
        if (pauseChoice_ == 0) {
            state_ = kPlay;
        } else {
            StopSoundHandle(loader_->sound(kSoundBattleMusic + players_[1]->character));
            // The match ends with −1 for an abandoned match, unlike stepLeave's 0 or 1.
            setNextScene(match_->sceneAfter(loader_, false));
            match_->end(-1);
            leaveMatch();
        }
    }
}

// leaveMatch frees the result picture, drops the banner, hands input back from the computer, and
// restores the colour scale left by dimmed drawing.
void SceneGameMain::leaveMatch() {
    if (resultImage_ > 0) ReleaseGraph(resultImage_, 0);
    resultImage_ = 0;
    SkillName::setCurrent(nullptr);
    cpuInputIgnored = false;
    resetQueueOnLeaving();
    SetDrawColorScale(255, 255, 255);
}

void SceneGameMain::stepRoundEnd() {
    // The fade goes from 0 to 255 in steps of 2, which is 128 frames. Music follows 293 − fade, so
    // it falls from 293 toward 38.
    if (fade_ <= 254) {
        musicLevel = 293 - fade_;
        fade_ += 2;
        return;
    }
    for (const std::shared_ptr<Player>& p : players_)
        if (p->state == kStateWinner) ++p->roundsWon;
    // Side 1 is checked first. A match ends at two round wins; otherwise a new round scene
    // follows.
    int winner = players_[1]->roundsWon >= 2 ? 1 : players_[0]->roundsWon >= 2 ? 0 : -1;
    if (winner >= 0) {
        state_ = kResult;
        int loser = 1 - winner;
        int y = 0;
        // This draw comes from the runtime generator, not the match's, so it does not change the
        // piece sequence. It picks the row of the result sheet at 140 × (loser's character + 1).
        if (RandomInt(1) == 1) y = 140 * (players_[loser]->character + 1);  // a look
        // A round put back from a snapshot to before this frame makes the picture again.
        if (resultImage_ > 0) ReleaseGraph(resultImage_, 0);
        resultImage_ = DeriveSubGraph(0, y, 360, 140, loader_->image(kImageResult + players_[winner]->character));
    } else {
        // The next round shares the match, carries both win counts and the testing flag, and keeps
        // the current drawing setting.
        std::shared_ptr<SceneGameMain> next(new SceneGameMain(match_, players_[0]->roundsWon, players_[1]->roundsWon,
                                                              loader_, cpuOnSide0_));
        next->drawing_ = drawing_;
        setNextScene(next);
        loader_->setKeepFlag(true);
        musicLevel = 40;
        SkillName::clearCurrent();
        // cpuInputIgnored stays set: the next round's computer must not be steered by side 1's source.
        resetQueueOnLeaving();
    }
    for (int side = 0; side < 2; ++side) playEffect(kSoundWinMark);
}

// Music falls by one every 8 frames, from 40 to about −22 at frame 500, and is then set back to 40
// when leaving starts.
void SceneGameMain::stepResult() {
    if (resultCount_ < kResultFrames) {
        ++resultCount_;
        musicLevel = 40 - resultCount_ / 8;
    }
    if (resultCount_ >= kResultFrames) {
        state_ = kLeave;
        musicLevel = 40;
    }
}

void SceneGameMain::stepLeave() {
    // Once a next scene is set, later frames in this state do nothing, so the match ends only
    // once.
    if (getNextScene()) return;
    StopSoundHandle(loader_->sound(kSoundBattleMusic + players_[1]->character));
    // Only story mode counts a win for side 0 as a story win.
    bool storyWin = !versus_ && players_[0]->roundsWon >= 2;
    setNextScene(match_->sceneAfter(loader_, storyWin));
    match_->end(players_[1]->roundsWon >= 2 ? 1 : 0);
    leaveMatch();
}

// Drawing.

void SceneGameMain::draw() {
    switch (state_) {
        case kIntro:
            SetDrawColorScale(155, 155, 155);
            drawMatchScreen();
            drawFigures();
            SetDrawColorScale(255, 255, 255);
            break;
        case kReady: drawReady(); break;
        case kPlay:
            drawMatchScreen();
            drawFigures();
            for (const std::shared_ptr<Player>& p : players_)
                if (p->skill && (p->state == kStateSkillRunning || p->skillRunsWhileFalling)) {
                    p->skill->draw();
                    if (afterSkillDraw_) afterSkillDraw_(*p);
                }
            SkillName::draw();
            break;
        case kPause: drawPause(); break;
        case kRoundEnd:
            drawMatchScreen();
            drawFigures();
            drawWinMark();
            break;
        case kResult: drawResult(); break;
        default: break;
    }
}


// The stage pictures are picked by side 1's character, four images per character.
void SceneGameMain::drawMatchScreen() {
    Loader& l = *loader_;
    const int c1 = players_[1]->character;
    DrawGraphAt(110, 32, l.image(4 + 4 * c1), 1);
    DrawGraphAt(350, 32, l.image(5 + 4 * c1), 1);
    DrawGraphAt(290, 20, l.image(6 + 4 * c1), 1);
    for (int side = 0; side < 2; ++side) {
        DrawGraphAt(kFieldX[side], kFieldTop, l.image(kImageFieldFrame), 1);
        DrawGraphAt(kFieldX[side] + 46, 32, l.image(kImageGetFrame), 1);
    }
    DrawGraphAt(0, 0, l.image(3 + 4 * c1), 1);

    // One skill background: the one that started later.
    int r, g, b;
    // The caller's colour scale is saved so that a dimmed intro or ready screen still draws the
    // skill background at full colour, and then resumes dimming.
    GetDrawColorScale(&r, &g, &b);
    SetDrawColorScale(255, 255, 255);
    // A background that is off draws nothing.
    if (SkillBack* back = skillBackToDraw(players_[0]->skillBack.get(), players_[1]->skillBack.get()))
        back->draw(loader_);
    SetDrawColorScale(r, g, b);

    // Next-piece previews; the fourth slides out of the column and is clipped to it.
    for (int i = 0; i < 4; ++i) {
        const NextPieceEntry& e = nextPieceQueue.entry[i];
        if (e.kind < 0 || e.kind >= kPieceKinds) continue;
        if (i == 3) SetViewportRect(290, 20, 350, 200);
        DrawGraphAt(300 + e.x, 28 + 60 * i + e.y, l.image(kImagePreview + e.kind), 1);
        if (i == 3) SetViewportRect(0, 0, 640, 480);
    }

    // Falling pieces, in two clip areas that do not overlap: the fields, and the window above each field.
    static const int kClips[2][2][4] = {
        {{110, 56, 530, 452}, {110 + 46, 32, 110 + 134, 56}},
        {{110, 56, 530, 452}, {350 + 46, 32, 350 + 134, 56}},
    };
    for (int side = 0; side < 2; ++side) {
        const Player& p = *players_[side];
        // No piece is drawn while a side clears, raises garbage or waits for its next piece.
        if (p.state == kStateClearing || p.state == kStateGarbage || p.state == kStateNextPiece) continue;
        const Block& piece = *p.piece;
        int image = l.image(p.stopTime ? kImageStopTimeChip : kImageCellChip + baseKind(piece.kind));
        SetBlendMode(1, piece.alpha);
        // Each piece is drawn once per clip. Rows inside the field appear in the first clip and
        // rows above it in the 24-pixel window, so no cell is drawn twice.
        for (const auto& clip : kClips[side]) {
            SetViewportRect(clip[0], clip[1], clip[2], clip[3]);
            for (int r0 = 0; r0 < 4; ++r0) {
                for (int c0 = 0; c0 < 4; ++c0) {
                    int cell = pieceCell(piece.kind, piece.angle, r0, c0);
                    if (cell == kCellEmpty) continue;
                    int x = kFieldX[side] + kCell * (piece.column + c0);
                    // fallSub / 10 lowers the piece smoothly; 180 gives a full 18-pixel cell.
                    int y = kFieldTop + kCell * (piece.row + r0) + p.fallSub / 10;
                    DrawGraphAt(x, y, image, 1);
                    if (cell == kCellChip) DrawGraphAt(x, y, l.image(kImageSkillBall), 1);
                }
            }
        }
        SetBlendMode(0, 255);
        SetViewportRect(0, 0, 640, 480);
    }

    // Level plates with the name of the skill the level would cast.
    for (int side = 0; side < 2; ++side) {
        const Player& p = *players_[side];
        DrawGraphAt(kFieldX[side], 455, l.image(kImageLevelPlate), 1);
        // This picks the name image for levels 1 to 3, three per character.
        if (p.skillLevel > 0) DrawGraphAt(kFieldX[side], 455, l.image(52 + 3 * p.character + p.skillLevel), 1);
    }

    // Field cells, row by row: a chip's glow reaches into its neighbours, so the cells after it cover that part
    // of it and the cells before it do not; the order stays as it is.
    for (int side = 0; side < 2; ++side) {
        const Player& p = *players_[side];
        int chip = l.image(p.stopTime ? kImageStopTimeChip : kImageSideChip + side);
        // clearFrames 0 to 17 gives k from 0 to 5, so a marked cell shrinks from 17 to 7 pixels
        // about its centre.
        int k = p.clearFrames / 3;
        for (int row = 0; row < kFieldRows; ++row) {
            for (int column = 0; column < kFieldColumns; ++column) {
                int x = kFieldX[side] + kCell * column;
                int y = kFieldTop + kCell * row;
                switch (p.cells[row][column]) {
                    case kCellBlock: DrawGraphAt(x, y, chip, 1); break;
                    case kCellChip:
                        DrawGraphAt(x, y, chip, 1);
                        SetBlendMode(1, 180);
                        DrawGraphAt(x, y, l.image(kImageSkillBall), 1);
                        // The stretched glow is 23 pixels square, which reaches 3 pixels into each
                        // neighbour, and uses the pulse as its blend value.
                        SetBlendMode(2, pulse_);
                        DrawGraphStretched(x - 3, y - 3, x + 20, y + 20, l.image(kImageSkillBall), 1);
                        SetBlendMode(0, 0);
                        break;
                    case kCellMarked: DrawGraphStretched(x + k, y + k, x - k + 17, y - k + 17, chip, 1); break;
                    default: break;
                }
            }
        }
    }

    // Gauges: pending garbage, level lamps, round wins.
    for (int side = 0; side < 2; ++side) {
        const Player& p = *players_[side];
        int send = l.image(kImageSendChip + side);
        // Pending garbage is stacked upward from the field bottom, one cell per row.
        for (int i = 0; i < p.pendingGarbage; ++i) DrawGraphAt(side ? 332 : 290, 452 - kCell * (i + 1), send, 1);
        for (int level = 1; level <= 3; ++level) {
            SetBlendMode(1, p.skillLevel >= level ? 255 : 64);
            DrawGraphAt(side ? 560 : 40, 240 - 60 * level, l.image(kImageLamp), 1);
        }
        SetBlendMode(0, 255);
        // At most two win marks are shown, matching the two wins that end a match.
        for (int i = 0; i < p.roundsWon && i < 2; ++i)
            DrawGraphAt(side ? 320 : 290, 300 + 30 * i, l.image(kImageWinMark), 1);
    }
    DrawGraphAt(290, 20, l.image(kImageNextFrame), 1);
}

void SceneGameMain::drawFigures() {
    for (int side = 0; side < 2; ++side) drawFigure(side);
}

void SceneGameMain::drawFigure(int side) {
    Loader& l = *loader_;
    const Player& p = *players_[side];
    std::shared_ptr<Player> rival = p.getEnemy();
    int face = p.face;
    // A rival with stop time hides this figure, unless the figure is the grave.
    if (rival && rival->stopTime && face != kFaceGrave) face = kFaceHidden;
    if (face == kFaceHidden) return;
    const Point pos = p.getPosition();
    const int x = 520 * side + pos.x - 20;
    const int y = pos.y + 220;
    auto put = [](int px, int py, int graph, bool mirrored) {
        if (mirrored)
            DrawGraphMirrored(px, py, graph, 1);
        else
            DrawGraphAt(px, py, graph, 1);
    };

    // Side 0's figures face the other way: mirrored, cut from the row that is ready for it.
    const bool mirrored = side == 0;
    // The face picks the sheet (twelve per character) and faceFrame picks the column within it;
    // the grave always uses column 0.
    const int figure = face == kFaceGrave
                           ? figureCell(l.image(kImageGrave), 0, mirrored)
                           : figureCell(l.image(kImageFigure + 12 * p.character + face), p.faceFrame, mirrored);

    // Double attack adds a see-through copy of the figure at the screen edge.
    if (p.doubleAttack && face != kFaceGrave) {
        SetBlendMode(1, 200);
        put(side ? 530 : -50, y, figure, mirrored);
        SetBlendMode(0, 255);
    }

    int spirit = -1;
    bool afterFigure = false;
    // The spirit bobs with draw-only state. Its speed drops by 0.01 each draw from 1.0, and the
    // direction flips when speed reaches 0. That is about 100 draws and roughly 50 pixels per
    // swing, whatever the rules do.
    if (p.character == kObren) {
        if (p.state == kStateSkillWait) {
            // Drawn after the figure, turned the other way.
            spirit = figureCell(l.image(kImageSpirit), 1, !mirrored);
            afterFigure = true;
        } else if (!p.doubleAttack) {
            spirit = figureCell(l.image(kImageSpirit), p.stopTime ? 1 : 0, mirrored);
            spiritOffset_[side] += spiritRising_[side] ? -spiritSpeed_[side] : spiritSpeed_[side];
            spiritSpeed_[side] -= 0.01;
            if (spiritSpeed_[side] <= 0.0) {
                spiritSpeed_[side] = 1.0;
                spiritRising_[side] = !spiritRising_[side];
            }
            put(x, y + static_cast<int>(spiritOffset_[side]), spirit, mirrored);
        }
    }

    put(x, y, figure, mirrored);
    if (afterFigure) put(x, y + 100, spirit, !mirrored);
    // Both cut cells are freed every draw, because figureCell makes new ones on each call.
    if (spirit != -1) ReleaseGraph(spirit, 0);
    if (figure != -1) ReleaseGraph(figure, 0);
}

void SceneGameMain::drawReady() {
    Loader& l = *loader_;
    if (readyStrips_[0] == -1)
        for (int i = 0; i < 5; ++i) readyStrips_[i] = DeriveSubGraph(64 * i, 0, 64, 64, l.image(kImageReady));
    SetDrawColorScale(155, 155, 155);
    drawMatchScreen();
    drawFigures();
    SetDrawColorScale(255, 255, 255);
    bgmName_->draw();
    if (count_ < 90) {
        for (int i = 0; i < 5; ++i) {
            // Strip i appears at frame 15i + 16 with scale 15 / since. For example, strip 0 at
            // frame 16 has since 1 and scale 15, and reaches scale 1 at frame 30.
            int since = count_ - 15 * i - 15;
            if (since <= 0) continue;
            double scale = 15.0 / since;
            if (scale < 1.0) scale = 1.0;
            DrawGraphRotated(192 + 64 * i, 100, scale, 0.0, readyStrips_[i], 1, 0);
        }
    } else if (count_ <= 121) {
        for (int i = 0; i < 5; ++i)
            DrawGraphStretched(160 + 64 * i, 2 * count_ - 112, 224 + 64 * i, 132, readyStrips_[i], 1);
    } else if (count_ <= 171) {
        DrawGraphAt(160, 68, l.image(kImageStart), 1);
    }
}

void SceneGameMain::drawWinMark() {
    // At fade 0 the mark would be infinitely large (and invisible): nothing to draw yet.
    if (fade_ <= 0) return;
    int b = players_[1]->state == kStateWinner ? 1 : 0;
    SetBlendMode(1, fade_);
    // The scale 255 / fade shrinks from 127.5 at fade 2 to 1 at 255. The mark lands beside the
    // winner's column, in the slot of its new win.
    DrawGraphRotated(305 + 30 * b, 315 + 30 * players_[b]->roundsWon, 255.0 / fade_, 0.0,
                     loader_->image(kImageWinMark), 1, 0);
    SetBlendMode(0, 255);
}

void SceneGameMain::drawPause() {
    Loader& l = *loader_;
    SetDrawColorScale(255, 255, 255);
    DrawGraphAt(0, 0, l.image(kImagePause), 1);
    static const int kSkillFigure[2][2] = {{20, -40}, {460, 200}};
    static const int kPortrait[2][2] = {{208, 44}, {48, 282}};
    for (int side = 0; side < 2; ++side) {
        const Player& p = *players_[side];
        bool grave = p.face == kFaceGrave;
        int figure = figureCell(l.image(grave ? kImageGrave : 210 + 12 * p.character), 0, side == 0);
        if (side == 0)
            DrawGraphMirrored(kSkillFigure[side][0], kSkillFigure[side][1], figure, 1);
        else
            DrawGraphAt(kSkillFigure[side][0], kSkillFigure[side][1], figure, 1);
        if (figure != -1) ReleaseGraph(figure, 0);
        int portrait = grave ? kImageDeadPortrait : kImagePosePortrait + 4 * p.character + p.skillLevel;
        DrawGraphAt(kPortrait[side][0], kPortrait[side][1], l.image(portrait), 0);
    }
    // The chosen button is drawn plain and the other is dimmed with blend mode 3 at 200.
    SetBlendMode(pauseChoice_ == 0 ? 0 : 3, pauseChoice_ == 0 ? 255 : 200);
    DrawGraphAt(0, 221, l.image(kImageBackGame), 1);
    SetBlendMode(pauseChoice_ == 1 ? 0 : 3, pauseChoice_ == 1 ? 255 : 200);
    DrawGraphAt(320, 221, l.image(kImageBackTitle), 1);
    SetBlendMode(0, 255);
    SetDrawColorScale(255, 255, 255);
}

void SceneGameMain::drawResult() {
    Loader& l = *loader_;
    int scale = kResultFrames - resultCount_;
    SetDrawColorScale(scale, scale, scale);
    drawMatchScreen();
    // Only the dimmed field shows for the first 50 result frames.
    if (resultCount_ <= 50) return;
    // This is the same side test as stepRoundEnd: side 1 if it has two wins, otherwise side 0.
    int winner = players_[1]->roundsWon >= 2 ? 1 : 0;
    for (int side = 0; side < 2; ++side) {
        const Player& p = *players_[side];
        bool won = side == winner;
        int figure = figureCell(l.image((won ? 210 : 216) + 12 * p.character), 0, side == 0);
        if (side == 0)
            DrawGraphMirrored(100, 170, figure, 1);
        else
            DrawGraphAt(380, 170, figure, 1);
        if (figure != -1) ReleaseGraph(figure, 0);
        DrawGraphAt(460 * side, 360, l.image(won ? kImageWinner : kImageLoser), 1);
    }
    if (winner == 1)
        DrawGraphMirrored(128, 64, l.image(kImageBalloon), 1);
    else
        DrawGraphAt(128, 64, l.image(kImageBalloon), 1);
    if (resultImage_ > 0) DrawGraphAt(140, 69, resultImage_, 1);
}
