// The extra story scene (see scene_delphy.h).
#include "story/scene_delphy.h"

#include "game/shell/input_poll.h"
#include "game/shell/loader.h"
#include "game/shell/options.h"
#include "graphics/graphics.h"
#include "runtime/runtime.h"
#include "story/scene_title.h"
#include "story/story_sound.h"

namespace {

constexpr int kFigurePictures = 370;  // 370 + figure picture
constexpr int kMenuWindow = 375;
constexpr int kSubMenuWindow = 376;
constexpr int kBackground = 377;
constexpr int kGalleryPictures = 378;  // 378 + picture
constexpr int kTextWindow = 391;
constexpr int kFigure = 403;
constexpr int kStrip = 404;
constexpr int kTrackList = 405;
constexpr int kTrackCursor = 406;
constexpr int kChimeSprite = 407;

constexpr int kTitleMusic = 0;
constexpr int kSceneMusic = 11;
constexpr int kCursorSound = 12;
constexpr int kDecideSound = 13;
constexpr int kCancelSound = 14;
constexpr int kPageSound = 15;
constexpr int kChimeSound = 46;

// Text rows are cut kRowWidth by kRowHeight from a sheet, with page n starting at y n * 84.
constexpr int kTrackCount = 11;
constexpr int kGalleryCount = 13;
constexpr int kRowWidth = 460;
constexpr int kRowHeight = 84;

// A text state's sheet, its page count (one row each), and the state entered once the last page is
// passed.
struct TextState {
    int state;
    int pages;
    int sheet;
    int after;
};

// Each state listed here advances through stepText() from update()'s default branch. kText7 alone
// leads to kFadeOut and so to the title.
constexpr TextState kTextStates[] = {
    {SceneDelphy::kOpening, 4, 392, SceneDelphy::kMenu},   {SceneDelphy::kText0, 1, 393, SceneDelphy::kMenu},
    {SceneDelphy::kText1, 1, 394, SceneDelphy::kMenu},     {SceneDelphy::kText6, 1, 401, SceneDelphy::kMenu},
    {SceneDelphy::kText7, 1, 402, SceneDelphy::kFadeOut},  {SceneDelphy::kSubText0, 10, 395, SceneDelphy::kSubMenu},
    {SceneDelphy::kSubText1, 11, 396, SceneDelphy::kSubMenu}, {SceneDelphy::kSubText2, 4, 397, SceneDelphy::kSubMenu},
};

const TextState* findText(int state) {
    for (const TextState& text : kTextStates) {
        if (text.state == state) return &text;
    }
    return nullptr;
}

}  // namespace

// The music room, gallery, chime game and fade-out have a sheet but are not in the table, so
// textPages() gives 0 for them. The fade-out shares kText7's sheet, and any other state gives -1.
int SceneDelphy::textSheet(int state) {
    if (const TextState* text = findText(state)) return text->sheet;
    switch (state) {
        case kMusicRoom: return 398;
        case kGallery: return 399;
        case kChimeGame: return 400;
        case kFadeOut: return 402;
        default: return -1;
    }
}

int SceneDelphy::textPages(int state) {
    const TextState* text = findText(state);
    return text ? text->pages : 0;
}

SceneDelphy::SceneDelphy(std::shared_ptr<Loader> loader) : Scene(std::move(loader)) {}

SceneDelphy::~SceneDelphy() = default;

void SceneDelphy::loadResources(bool release) { loader_->loadExtraScene(release); }

// The scene music is kept going only while no music-room track plays. draw() runs after the state
// step, so each frame shows the state just entered.
void SceneDelphy::update() {
    const int music = loader_->sound(kSceneMusic);
    if (playingTrack_ == kNoTrack) keepMusicPlaying(music);

    switch (state_) {
        // fade_ climbs 3 a frame: from 0 it reaches 255 after 85 frames, and the opening text
        // starts on the next.
        case kFadeIn:
            if (fade_ > 254) {
                state_ = kOpening;
            } else {
                fade_ += 3;
                SetSoundHandleVolume(fadedVolume(fade_), music);
            }
            break;
        case kMenu:
            if (inputPressed(0, kButtonUp)) {
                // Eight rows wrap: up from 0 gives (0 + 7) % 8 = 7.
                menuCursor_ = (menuCursor_ + 7) % 8;
                playEffect(loader_->sound(kCursorSound));
            }
            if (inputPressed(0, kButtonDown)) {
                menuCursor_ = (menuCursor_ + 1) % 8;
                playEffect(loader_->sound(kCursorSound));
            }
            if (inputPressed(0, kButtonFirst)) {
                // The row number becomes the state itself, so the first eight State values must be
                // the menu rows' destinations, in row order.
                state_ = menuCursor_;
                playEffect(loader_->sound(kDecideSound));
            }
            break;
        case kSubMenu:
            if (inputPressed(0, kButtonUp)) {
                subCursor_ = (subCursor_ + 3) % 4;
                playEffect(loader_->sound(kCursorSound));
            }
            if (inputPressed(0, kButtonDown)) {
                subCursor_ = (subCursor_ + 1) % 4;
                playEffect(loader_->sound(kCursorSound));
            }
            if (inputPressed(0, kButtonFirst)) {
                playEffect(loader_->sound(kDecideSound));
                // Row 3 returns to the menu. Rows 0 to 2 open kSubText0 onward, so those three
                // states must be consecutive.
                if (subCursor_ == 3) {
                    state_ = kMenu;
                    subCursor_ = 0;
                } else {
                    state_ = kSubText0 + subCursor_;
                }
            }
            break;
        case kMusicRoom:
            stepMusicRoom();
            break;
        case kGallery:
            stepGallery();
            break;
        case kChimeGame:
            stepChimeGame();
            break;
        case kFadeOut:
            // Fade-out steps by 3, clamped at 0, and once at 0 the title scene is set a single
            // time (the nextScene_ check).
            if (fade_ >= 1) {
                fade_ -= 3;
                if (fade_ < 0) fade_ = 0;
                SetSoundHandleVolume(fadedVolume(fade_), music);
            } else if (!nextScene_) {
                StopSoundHandle(music);
                setNextScene(std::make_shared<SceneTitle>(loader_));
            }
            break;
        default:
            if (findText(state_)) stepText();
            break;
    }
    draw();
}

// Called only for states in the table, so text is never null here. One press turns one page: with
// 4 pages, the fourth press brings page_ to 4 and enters text->after with page_ reset.
void SceneDelphy::stepText() {
    const TextState* text = findText(state_);
    if (inputPressed(0, kButtonFirst)) {
        ++page_;
        playEffect(loader_->sound(kPageSound));
    }
    // drawFigures() resets figurePicture_ after each draw, so the opening's second-page picture is
    // set again every frame.
    if (state_ == kOpening && page_ == 1) figurePicture_ = 1;
    if (page_ >= text->pages) {
        state_ = text->after;
        page_ = 0;
    }
}

void SceneDelphy::stopTrack() {
    // The Loader owns the track's entry: releasing through it leaves the entry empty, so nothing is released
    // twice when the same entry is loaded again.
    if (playingTrack_ != kNoTrack) loader_->loadSound(playingTrack_, true);
    playingTrack_ = kNoTrack;
}

// page_ doubles as the row of the music-room sheet: kNoTrack while nothing plays, the playing
// track otherwise. While a track plays, the scene music is stopped each frame and the strip
// scrolls 2 pixels a frame, wrapping at 512.
void SceneDelphy::stepMusicRoom() {
    if (playingTrack_ == kNoTrack) {
        page_ = kNoTrack;
    } else {
        StopSoundHandle(loader_->sound(kSceneMusic));
        stripOffset_ = (stripOffset_ + 2) % 512;
    }
    if (inputPressed(0, kButtonUp)) {
        // Eleven tracks wrap: up from 0 gives 10.
        musicCursor_ = (musicCursor_ + kTrackCount - 1) % kTrackCount;
        playEffect(loader_->sound(kCursorSound));
    }
    if (inputPressed(0, kButtonDown)) {
        musicCursor_ = (musicCursor_ + 1) % kTrackCount;
        playEffect(loader_->sound(kCursorSound));
    }
    // The tracks are the loader's sound entries 0 to 10, numbered as musicCursor_. The previous
    // track is released before the chosen one loads.
    if (inputPressed(0, kButtonFirst)) {
        if (playingTrack_ == kNoTrack) StopSoundHandle(loader_->sound(kSceneMusic));
        stopTrack();
        // A fresh load (volume from the master volume), played from the top.
        loader_->loadSound(musicCursor_, false);
        PlaySoundHandle(loader_->sound(musicCursor_), 3, 1);
        playingTrack_ = musicCursor_;
        page_ = musicCursor_;
    }
    if (inputPressed(0, kButtonSecond)) {
        state_ = kMenu;
        page_ = 0;
        stopTrack();
        // stopTrack() may have released entry 0, which is also the title music's, so it is loaded
        // again here.
        loader_->loadSound(kTitleMusic, false);
        keepMusicPlaying(loader_->sound(kSceneMusic));
        playEffect(loader_->sound(kCancelSound));
    }
}

void SceneDelphy::stepGallery() {
    // Back to the menu at any picture, as from the music room; without it leaving takes a press per page.
    if (inputPressed(0, kButtonSecond)) {
        state_ = kMenu;
        page_ = 0;
        frameCounter_ = 0;
        playEffect(loader_->sound(kCancelSound));
        return;
    }
    if (!inputPressed(0, kButtonFirst)) return;
    // Each page takes two presses. The first (frameCounter_ 1) shows the page's picture full
    // screen, and the second shows the next page's text row. After page 12, the menu.
    frameCounter_ = (frameCounter_ + 1) % 2;
    if (frameCounter_ == 0) ++page_;
    if (page_ >= kGalleryCount) {
        state_ = kMenu;
        page_ = 0;
        frameCounter_ = 0;
    }
}

// While here the scene music is held at 30 × masterVolume. Nothing advances while the decide sound
// still plays.
void SceneDelphy::stepChimeGame() {
    const int music = loader_->sound(kSceneMusic);
    SetSoundHandleVolume(static_cast<int>(30 * masterVolume), music);
    // A target chime count is drawn once per visit, -1 meaning none yet.
    if (chimeTarget_ == -1) chimeTarget_ = RandomInt(10);
    if (soundIsPlaying(loader_->sound(kDecideSound))) return;
    // A new chime starts only when the last has stopped and the target is not yet met. Otherwise
    // frameCounter_ counts the frames since the last chime began.
    if (soundIsPlaying(loader_->sound(kChimeSound)) || chimesRung_ >= chimeTarget_) {
        ++frameCounter_;
    } else {
        playEffect(loader_->sound(kChimeSound));
        ++chimesRung_;
        ++page_;
        frameCounter_ = 0;
    }
    // Leaving is accepted only once every chime has rung; the music volume is then put back to the
    // master level.
    if (inputPressed(0, kButtonFirst) && chimesRung_ == chimeTarget_) {
        state_ = kMenu;
        chimeTarget_ = -1;
        chimesRung_ = 0;
        page_ = 0;
        frameCounter_ = 0;
        playEffect(loader_->sound(kPageSound));
        SetSoundHandleVolume(masterVolumeLevel(), music);
    }
}

// figurePicture_ is reset after every draw. A sub text's picture, set in drawTextRow after this
// runs, therefore shows from the following frame on.
void SceneDelphy::drawFigures() {
    SetDrawColorScale(fade_, fade_, fade_);
    DrawGraphAt(220, 32, loader_->image(kFigure), 1);
    DrawGraphAt(8, 268, loader_->image(kFigurePictures + figurePicture_), 1);
    figurePicture_ = 0;
    SetDrawColorScale(255, 255, 255);
}

// The alpha moves by highlightStep_ and turns back on reaching 100 or falling to 60. Rows are 26
// pixels apart from y 149.
void SceneDelphy::drawHighlight(int cursor) {
    highlightAlpha_ += highlightStep_;
    if (highlightAlpha_ >= 100 || highlightAlpha_ <= 60) highlightStep_ = -highlightStep_;
    const int colour = RgbToScreenPixel(50, 150, 100);
    SetBlendMode(1, highlightAlpha_);
    DrawRectangle(194, 149 + 26 * cursor, 446, 171 + 26 * cursor, colour, 1);
    SetBlendMode(0, 255);
    // The pulsing fill alone is a faint tint: a solid rim marks the chosen row on any window.
    DrawRectangle(194, 149 + 26 * cursor, 446, 171 + 26 * cursor, colour, 0);
    DrawRectangle(195, 150 + 26 * cursor, 445, 170 + 26 * cursor, colour, 0);
}

void SceneDelphy::drawTextRow(bool withRow) {
    if (state_ == kSubText0 || state_ == kSubText1 || state_ == kSubText2) figurePicture_ = 2 + state_ - kSubText0;
    SetDrawColorScale(fade_, fade_, fade_);
    DrawGraphAt(168, 392, loader_->image(kTextWindow), 1);
    // Drawn from the sheet directly, so no cut graph is left behind.
    if (withRow) {
        DrawGraphPart(168, 392, 0, page_ * kRowHeight, kRowWidth, kRowHeight, loader_->image(textSheet(state_)), 1,
                      0);
    }
    SetDrawColorScale(255, 255, 255);
}

void SceneDelphy::drawMusicRoom() {
    // The strip is drawn twice, 512 pixels apart (at 148 and -364), inside the viewport. As
    // stripOffset_ wraps at 512, one copy fills the gap the other leaves. The viewport is then
    // restored to the full 640 × 480 screen.
    SetViewportRect(148, 358, 490, 364);
    const int strip = loader_->image(kStrip);
    DrawGraphAt(stripOffset_ + 148, 358, strip, 1);
    DrawGraphAt(stripOffset_ - 364, 358, strip, 1);
    SetViewportRect(0, 0, 640, 480);
    DrawGraphAt(0, 0, loader_->image(kTrackList), 1);
    DrawGraphAt(148, 32 + 28 * musicCursor_, loader_->image(kTrackCursor), 1);
}

void SceneDelphy::drawChimes() {
    const int sprite = loader_->image(kChimeSprite);
    // The rung chimes are spread evenly across 640 pixels: with 3 rung, at x 160, 320 and 480. The
    // sprite's second frame shows once more than 45 frames have passed since the last chime.
    for (int i = 1; i <= chimesRung_; ++i) {
        DrawGraphRotated(640 / (chimesRung_ + 1) * i, 240, 1.0, 0.0, sprite, 1, frameCounter_ > 45 ? 1 : 0);
    }
}

void SceneDelphy::draw() {
    SetDrawColorScale(fade_, fade_, fade_);
    DrawGraphAt(0, 0, loader_->image(kBackground), 0);
    SetDrawColorScale(255, 255, 255);
    switch (state_) {
        case kFadeIn:
            drawFigures();
            break;
        case kMenu:
            drawFigures();
            DrawGraphAt(170, 116, loader_->image(kMenuWindow), 0);
            drawHighlight(menuCursor_);
            break;
        case kSubMenu:
            drawFigures();
            DrawGraphAt(170, 116, loader_->image(kSubMenuWindow), 1);
            drawHighlight(subCursor_);
            break;
        case kMusicRoom:
            drawMusicRoom();
            drawTextRow(true);
            break;
        case kGallery:
            if (frameCounter_ == 1) {
                DrawGraphRotated(320, 240, 1.0, 0.0, loader_->image(kGalleryPictures + page_), 0, 0);
            } else {
                drawTextRow(true);
            }
            break;
        case kChimeGame: {
            drawChimes();
            // The text row stays hidden while a chime sounds or more remain to ring.
            const bool ringing = soundIsPlaying(loader_->sound(kChimeSound)) || chimesRung_ < chimeTarget_;
            drawTextRow(!ringing);
            break;
        }
        default:
            drawFigures();
            drawTextRow(true);
            break;
    }
}
