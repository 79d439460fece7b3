// The picture rows: one per file, sizes and grids derived from where the game cuts and draws each picture. Where
// two entries share a file, the larger cut won. Every picture drawn mirrored as well as plain carries its turned
// copy: the figures, and the skills' pictures that stand where a figure stands (160 x 256 cells, whole or cut), a
// mirror row (twice the height); the skills' stacked frames a mirror column. Figure-high pictures that a skill draws
// whole are one cell wide, so that drawn mirrored from x -20 or -50 they stay beside the field. The knife and the
// arrow fly turned at any angle and the beam's ring turns, so they carry no words; the skills' other pictures are
// never mirrored. Effects laid over the fields (stars, crash marks, beam, gale, night) are small or open.
// The skill backgrounds that are drawn unturned from the screen's corner (Pelun's and Quen's scroll by a screen's
// height) cover the screen; the turning ones are field-sized. Pictures drawn whole where the game places them are
// sized to fit there: the pause portraits end above the pause rows and the screen's bottom, the cut-in banners
// leave the stage's labels clear.
#include "tools/resgen/picture_table.h"

#include <algorithm>
#include <cstring>

#include "game/match/block.h"

// Describes every picture the game loads and answers questions about it. A constant table gives
// each file its entry number, an optional second entry that reuses the same file, the full size,
// the cell size and its grid of columns and rows, a one-letter code and flag bits; FindPictureRow
// and FindPictureRowForEntry scan it in order by path or by entry. PictureCellColour gives each
// cell of a row one flat 0xRRGGBB colour. That colour comes from FixedColour's list for piece
// chips, previews and a few marks, and otherwise from HsvColour on a hue that steps with entry and
// cell, darker on field backdrops and conversation backgrounds. PictureSamplePoint picks one point
// per row, testing flags first and entries after, and uses PreviewGridOrigin to centre a shape's 4
// x 4 grid for previews. kKeyHintLines lists key-hint texts tied to entry ranges; everything here
// is constant data or a function of its arguments, with no shared state and no call order to keep.
const PictureRow kPictureRows[] = {
    {"res/BackGround/loading.jpg", 0, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Frame/loadingMark.png", 1, -1, 64, 64, 64, 64, 1, 1, 0, kPictureTransparent},
    {"res/Frame/loadingText.png", 2, -1, 200, 40, 200, 40, 1, 1, 0, kPictureTransparent},
    {"res/BackGround/stageKessa.png", 3, -1, 640, 480, 640, 480, 1, 1, 0, kPictureTransparent|kPictureFieldHoles},
    {"res/BackGround/stageKessaField1.png", 4, -1, 180, 420, 180, 420, 1, 1, 0, 0},
    {"res/BackGround/stageKessaField2.png", 5, -1, 180, 420, 180, 420, 1, 1, 0, 0},
    {"res/BackGround/stageKessaNextBlock.png", 6, -1, 60, 180, 60, 180, 1, 1, 0, 0},
    {"res/BackGround/stagePelun.png", 7, -1, 640, 480, 640, 480, 1, 1, 0, kPictureTransparent|kPictureFieldHoles},
    {"res/BackGround/stagePelunField1.png", 8, -1, 180, 420, 180, 420, 1, 1, 0, 0},
    {"res/BackGround/stagePelunField2.png", 9, -1, 180, 420, 180, 420, 1, 1, 0, 0},
    {"res/BackGround/stagePelunNextBlock.png", 10, -1, 60, 180, 60, 180, 1, 1, 0, 0},
    {"res/BackGround/stageFiora.png", 11, -1, 640, 480, 640, 480, 1, 1, 0, kPictureTransparent|kPictureFieldHoles},
    {"res/BackGround/stageFioraField1.png", 12, -1, 180, 420, 180, 420, 1, 1, 0, 0},
    {"res/BackGround/stageFioraField2.png", 13, -1, 180, 420, 180, 420, 1, 1, 0, 0},
    {"res/BackGround/stageFioraNextBlock.png", 14, -1, 60, 180, 60, 180, 1, 1, 0, 0},
    {"res/BackGround/stageVellis.png", 15, -1, 640, 480, 640, 480, 1, 1, 0, kPictureTransparent|kPictureFieldHoles},
    {"res/BackGround/stageVellisField1.png", 16, -1, 180, 420, 180, 420, 1, 1, 0, 0},
    {"res/BackGround/stageVellisField2.png", 17, -1, 180, 420, 180, 420, 1, 1, 0, 0},
    {"res/BackGround/stageVellisNextBlock.png", 18, -1, 60, 180, 60, 180, 1, 1, 0, 0},
    {"res/BackGround/stageObren.png", 19, -1, 640, 480, 640, 480, 1, 1, 0, kPictureTransparent|kPictureFieldHoles},
    {"res/BackGround/stageObrenField1.png", 20, -1, 180, 420, 180, 420, 1, 1, 0, 0},
    {"res/BackGround/stageObrenField2.png", 21, -1, 180, 420, 180, 420, 1, 1, 0, 0},
    {"res/BackGround/stageObrenNextBlock.png", 22, -1, 60, 180, 60, 180, 1, 1, 0, 0},
    {"res/BackGround/stageQuen.png", 23, -1, 640, 480, 640, 480, 1, 1, 0, kPictureTransparent|kPictureFieldHoles},
    {"res/BackGround/stageQuenField1.png", 24, -1, 180, 420, 180, 420, 1, 1, 0, 0},
    {"res/BackGround/stageQuenField2.png", 25, -1, 180, 420, 180, 420, 1, 1, 0, 0},
    {"res/BackGround/stageQuenNextBlock.png", 26, -1, 60, 180, 60, 180, 1, 1, 0, 0},
    {"res/BackGround/stageWix.png", 27, -1, 640, 480, 640, 480, 1, 1, 0, kPictureTransparent|kPictureFieldHoles},
    {"res/BackGround/stageWixField1.png", 28, -1, 180, 420, 180, 420, 1, 1, 0, 0},
    {"res/BackGround/stageWixField2.png", 29, -1, 180, 420, 180, 420, 1, 1, 0, 0},
    {"res/BackGround/stageWixNextBlock.png", 30, -1, 60, 180, 60, 180, 1, 1, 0, 0},
    {"res/BackGround/KessaBG.jpg", 31, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/BackGround/PelunBG.jpg", 32, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/BackGround/FioraBG.jpg", 33, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/BackGround/VellisBG.jpg", 34, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/BackGround/ObrenBG.jpg", 35, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/BackGround/QuenBG.jpg", 36, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/BackGround/pose.jpg", 37, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Frame/field.png", 38, -1, 180, 396, 180, 396, 1, 1, 0, kPictureTransparent},
    {"res/Frame/nextBlock.png", 39, -1, 60, 180, 60, 180, 1, 1, 0, kPictureTransparent},
    {"res/Frame/getBlock.png", 40, -1, 100, 40, 100, 40, 1, 1, 0, kPictureTransparent},
    {"res/Block/skillBall.png", 41, -1, 18, 18, 18, 18, 1, 1, 0, kPictureTransparent},
    {"res/Block/charge.png", 42, -1, 100, 20, 100, 20, 1, 1, 0, kPictureTransparent},
    {"res/Frame/ready.png", 43, -1, 320, 64, 64, 64, 5, 1, 'c', kPictureTransparent},
    {"res/Frame/start.png", 44, -1, 256, 64, 256, 64, 1, 1, 0, kPictureTransparent},
    {"res/Frame/winner.png", 45, -1, 180, 64, 180, 64, 1, 1, 0, kPictureTransparent},
    {"res/Frame/losser.png", 46, -1, 180, 64, 180, 64, 1, 1, 0, kPictureTransparent},
    {"res/Frame/winMark.png", 47, -1, 32, 32, 32, 32, 1, 1, 0, kPictureTransparent},
    {"res/Frame/fire.png", 48, -1, 512, 256, 256, 256, 2, 1, 'c', kPictureTransparent},
    {"res/Frame/Pose/backTitle.png", 49, -1, 200, 40, 200, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/Pose/backGame.png", 50, -1, 200, 40, 200, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/skillName.png", 51, -1, 180, 25, 180, 25, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/skillName_a_line.png", 52, -1, 176, 8, 176, 8, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Kessa/kessa1.png", 53, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Kessa/kessa2.png", 54, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Kessa/kessa3.png", 55, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Pelun/pelun1.png", 56, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Pelun/pelun2.png", 57, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Pelun/pelun3.png", 58, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Fiora/fio1.png", 59, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Fiora/fio2.png", 60, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Fiora/fio3.png", 61, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Vellis/vellis1.png", 62, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Vellis/vellis2.png", 63, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Vellis/vellis3.png", 64, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Obren/obren1.png", 65, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Obren/obren2.png", 66, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Obren/obren3.png", 67, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Quen/quen1.png", 68, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Quen/quen2.png", 69, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Quen/quen3.png", 70, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Wix/wix1.png", 71, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Wix/wix2.png", 72, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Wix/wix3.png", 73, -1, 160, 24, 160, 24, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Kessa/skillName_a_kessa1.png", 74, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Kessa/skillName_a_kessa2.png", 75, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Kessa/skillName_a_kessa3.png", 76, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Pelun/skillName_a_pelun1.png", 77, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Pelun/skillName_a_pelun2.png", 78, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Pelun/skillName_a_pelun3.png", 79, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Fiora/skillName_a_fio1.png", 80, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Fiora/skillName_a_fio2.png", 81, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Fiora/skillName_a_fio3.png", 82, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Vellis/skillName_a_vellis1.png", 83, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Vellis/skillName_a_vellis2.png", 84, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Vellis/skillName_a_vellis3.png", 85, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Obren/skillName_a_obren1.png", 86, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Obren/skillName_a_obren2.png", 87, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Obren/skillName_a_obren3.png", 88, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Quen/skillName_a_quen1.png", 89, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Quen/skillName_a_quen2.png", 90, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Quen/skillName_a_quen3.png", 91, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Wix/skillName_a_wix1.png", 92, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Wix/skillName_a_wix2.png", 93, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Frame/SkillName/Wix/skillName_a_wix3.png", 94, -1, 170, 40, 170, 40, 1, 1, 0, kPictureTransparent},
    {"res/Effect/SkillBack/Kessa/kessaSkillBackA.png", 95, -1, 180, 420, 180, 420, 1, 1, 0, kPictureTransparent},
    {"res/Effect/SkillBack/Kessa/kessaSkillBackB.png", 96, -1, 180, 420, 180, 420, 1, 1, 0, kPictureTransparent},
    {"res/Effect/SkillBack/Pelun/pelunSkillBackA.png", 97, -1, 640, 480, 640, 480, 1, 1, 0, kPictureTransparent},
    {"res/Effect/SkillBack/Pelun/pelunSkillBackB.png", 98, -1, 180, 420, 180, 420, 1, 1, 0, kPictureTransparent},
    {"res/Effect/SkillBack/Fiora/fioSkillBackA.png", 99, -1, 180, 420, 180, 420, 1, 1, 0, kPictureTransparent},
    {"res/Effect/SkillBack/Fiora/fioSkillBackB.png", 100, -1, 180, 420, 180, 420, 1, 1, 0, kPictureTransparent},
    {"res/Effect/SkillBack/Vellis/vellisSkillBackA.png", 101, -1, 180, 420, 180, 420, 1, 1, 0, kPictureTransparent},
    {"res/Effect/SkillBack/Vellis/vellisSkillBackB.png", 102, -1, 180, 420, 180, 420, 1, 1, 0, kPictureTransparent},
    {"res/Effect/SkillBack/Vellis/vellisSkillBackC.png", 103, -1, 180, 420, 180, 420, 1, 1, 0, kPictureTransparent},
    {"res/Effect/SkillBack/Obren/obrenSkillBackA.png", 104, -1, 640, 480, 640, 480, 1, 1, 0, kPictureTransparent},
    {"res/Effect/SkillBack/Obren/obrenSkillBackB.png", 105, -1, 180, 420, 180, 420, 1, 1, 0, kPictureTransparent},
    {"res/Effect/SkillBack/Obren/obrenSkillBackC.png", 106, -1, 180, 420, 180, 420, 1, 1, 0, kPictureTransparent},
    {"res/Effect/SkillBack/Quen/quenSkillBack.png", 107, -1, 640, 480, 640, 480, 1, 1, 0, kPictureTransparent},
    {"res/Effect/SkillBack/Wix/WixSkillBackA.png", 108, -1, 180, 420, 180, 420, 1, 1, 0, kPictureTransparent},
    {"res/Effect/SkillBack/Wix/WixSkillBackB.png", 109, -1, 180, 420, 180, 420, 1, 1, 0, kPictureTransparent},
    {"res/Block/nextLine.png", 110, -1, 60, 60, 60, 60, 1, 1, 0, kPictureTransparent},
    {"res/Block/nextBox.png", 111, -1, 60, 60, 60, 60, 1, 1, 0, kPictureTransparent},
    {"res/Block/nextS.png", 112, -1, 60, 60, 60, 60, 1, 1, 0, kPictureTransparent},
    {"res/Block/nextTurnS.png", 113, -1, 60, 60, 60, 60, 1, 1, 0, kPictureTransparent},
    {"res/Block/nextL.png", 114, -1, 60, 60, 60, 60, 1, 1, 0, kPictureTransparent},
    {"res/Block/nextTurnL.png", 115, -1, 60, 60, 60, 60, 1, 1, 0, kPictureTransparent},
    {"res/Block/nextDeko.png", 116, -1, 60, 60, 60, 60, 1, 1, 0, kPictureTransparent},
    {"res/Block/nextLineS.png", 117, -1, 60, 60, 60, 60, 1, 1, 0, kPictureTransparent},
    {"res/Block/nextBoxS.png", 118, -1, 60, 60, 60, 60, 1, 1, 0, kPictureTransparent},
    {"res/Block/nextSS.png", 119, -1, 60, 60, 60, 60, 1, 1, 0, kPictureTransparent},
    {"res/Block/nextTurnSS.png", 120, -1, 60, 60, 60, 60, 1, 1, 0, kPictureTransparent},
    {"res/Block/nextLS.png", 121, -1, 60, 60, 60, 60, 1, 1, 0, kPictureTransparent},
    {"res/Block/nextTurnLS.png", 122, -1, 60, 60, 60, 60, 1, 1, 0, kPictureTransparent},
    {"res/Block/nextDekoS.png", 123, -1, 60, 60, 60, 60, 1, 1, 0, kPictureTransparent},
    {"res/Block/line_chip.jpg", 124, -1, 18, 18, 18, 18, 1, 1, 0, 0},
    {"res/Block/box_chip.jpg", 125, -1, 18, 18, 18, 18, 1, 1, 0, 0},
    {"res/Block/s_chip.jpg", 126, -1, 18, 18, 18, 18, 1, 1, 0, 0},
    {"res/Block/s_turn_chip.jpg", 127, -1, 18, 18, 18, 18, 1, 1, 0, 0},
    {"res/Block/l_chip.jpg", 128, -1, 18, 18, 18, 18, 1, 1, 0, 0},
    {"res/Block/l_turn_chip.jpg", 129, -1, 18, 18, 18, 18, 1, 1, 0, 0},
    {"res/Block/deko_chip.jpg", 130, -1, 18, 18, 18, 18, 1, 1, 0, 0},
    {"res/Block/stopTime_chip.jpg", 131, -1, 18, 18, 18, 18, 1, 1, 0, 0},
    {"res/Block/1PChip.jpg", 132, -1, 18, 18, 18, 18, 1, 1, 0, 0},
    {"res/Block/2PChip.jpg", 133, -1, 18, 18, 18, 18, 1, 1, 0, 0},
    {"res/Block/1PSendChip.jpg", 134, -1, 18, 18, 18, 18, 1, 1, 0, 0},
    {"res/Block/2PSendChip.jpg", 135, -1, 18, 18, 18, 18, 1, 1, 0, 0},
    {"res/Frame/talkFrame.png", 136, -1, 640, 480, 640, 480, 1, 1, 0, kPictureTransparent},
    {"res/Frame/talkWindow.png", 137, -1, 384, 160, 384, 160, 1, 1, 0, kPictureTransparent},
    {"res/Talk/beforeBattle/KessaP.jpg", 138, -1, 360, 1540, 360, 140, 1, 11, 'p', 0},
    {"res/Talk/beforeBattle/KessaA.jpg", 139, -1, 360, 1400, 360, 140, 1, 10, 'p', 0},
    {"res/Talk/beforeBattle/KessaB.jpg", 140, -1, 360, 1400, 360, 140, 1, 10, 'p', 0},
    {"res/Talk/beforeBattle/KessaC.jpg", 141, -1, 360, 1540, 360, 140, 1, 11, 'p', 0},
    {"res/Talk/beforeBattle/KessaD.jpg", 142, -1, 360, 1400, 360, 140, 1, 10, 'p', 0},
    {"res/Talk/beforeBattle/PelunP.jpg", 143, -1, 360, 560, 360, 140, 1, 4, 'p', 0},
    {"res/Talk/beforeBattle/PelunA.jpg", 144, -1, 360, 1540, 360, 140, 1, 11, 'p', 0},
    {"res/Talk/beforeBattle/PelunB.jpg", 145, -1, 360, 1260, 360, 140, 1, 9, 'p', 0},
    {"res/Talk/beforeBattle/PelunC.jpg", 146, -1, 360, 1820, 360, 140, 1, 13, 'p', 0},
    {"res/Talk/beforeBattle/PelunD.jpg", 147, -1, 360, 980, 360, 140, 1, 7, 'p', 0},
    {"res/Talk/beforeBattle/FioraP.jpg", 148, -1, 360, 980, 360, 140, 1, 7, 'p', 0},
    {"res/Talk/beforeBattle/FioraA.jpg", 149, -1, 360, 1540, 360, 140, 1, 11, 'p', 0},
    {"res/Talk/beforeBattle/FioraB.jpg", 150, -1, 360, 1260, 360, 140, 1, 9, 'p', 0},
    {"res/Talk/beforeBattle/FioraC.jpg", 151, -1, 360, 1400, 360, 140, 1, 10, 'p', 0},
    {"res/Talk/beforeBattle/FioraD.jpg", 152, -1, 360, 1120, 360, 140, 1, 8, 'p', 0},
    {"res/Talk/beforeBattle/VellisP.jpg", 153, -1, 360, 840, 360, 140, 1, 6, 'p', 0},
    {"res/Talk/beforeBattle/VellisA.jpg", 154, -1, 360, 1400, 360, 140, 1, 10, 'p', 0},
    {"res/Talk/beforeBattle/VellisB.jpg", 155, -1, 360, 1400, 360, 140, 1, 10, 'p', 0},
    {"res/Talk/beforeBattle/VellisC.jpg", 156, -1, 360, 1540, 360, 140, 1, 11, 'p', 0},
    {"res/Talk/beforeBattle/VellisD.jpg", 157, -1, 360, 840, 360, 140, 1, 6, 'p', 0},
    {"res/Talk/beforeBattle/ObrenP.jpg", 158, -1, 360, 1400, 360, 140, 1, 10, 'p', 0},
    {"res/Talk/beforeBattle/ObrenA.jpg", 159, -1, 360, 1260, 360, 140, 1, 9, 'p', 0},
    {"res/Talk/beforeBattle/ObrenB.jpg", 160, -1, 360, 1260, 360, 140, 1, 9, 'p', 0},
    {"res/Talk/beforeBattle/ObrenC.jpg", 161, -1, 360, 1260, 360, 140, 1, 9, 'p', 0},
    {"res/Talk/beforeBattle/ObrenD.jpg", 162, -1, 360, 980, 360, 140, 1, 7, 'p', 0},
    {"res/Talk/beforeBattle/QuenP.jpg", 163, -1, 360, 1120, 360, 140, 1, 8, 'p', 0},
    {"res/Talk/beforeBattle/QuenA.jpg", 164, -1, 360, 1400, 360, 140, 1, 10, 'p', 0},
    {"res/Talk/beforeBattle/QuenB.jpg", 165, -1, 360, 1120, 360, 140, 1, 8, 'p', 0},
    {"res/Talk/beforeBattle/QuenC.jpg", 166, -1, 360, 1680, 360, 140, 1, 12, 'p', 0},
    {"res/Talk/beforeBattle/QuenD.jpg", 167, -1, 360, 1120, 360, 140, 1, 8, 'p', 0},
    {"res/Talk/chara/kessaNormal.png", 168, -1, 2080, 512, 160, 256, 13, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/kessaSkillWait.png", 169, -1, 1600, 512, 160, 256, 10, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/kessaCrisis.png", 170, -1, 2080, 512, 160, 256, 13, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/kessaLose.png", 171, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/kessaSub2.png", 172, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/harnNormal.png", 173, -1, 1600, 512, 160, 256, 10, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/pelunNormal.png", 174, -1, 1760, 512, 160, 256, 11, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/pelunCorvane.png", 175, -1, 480, 512, 160, 256, 3, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/pelunHouki.png", 176, -1, 1760, 512, 160, 256, 11, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/pelunLose.png", 177, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/fioNormal.png", 178, -1, 1920, 512, 160, 256, 12, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/fioCrisis.png", 179, -1, 160, 512, 160, 256, 1, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/fioLose.png", 180, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/pobbNormal.png", 181, -1, 2080, 512, 160, 256, 13, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/salkNormal.png", 182, -1, 1440, 512, 160, 256, 9, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/vellisNormal.png", 183, -1, 1760, 512, 160, 256, 11, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/vellisSkill1.png", 184, -1, 160, 512, 160, 256, 1, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/vellisLose.png", 185, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/vantreNormal.png", 186, -1, 1440, 512, 160, 256, 9, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/obrenNormal.png", 187, -1, 1440, 512, 160, 256, 9, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/obrenCrisis.png", 188, -1, 1600, 512, 160, 256, 10, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/obrenLose.png", 189, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/lomielNormal.png", 190, -1, 960, 512, 160, 256, 6, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/drevo.png", 191, -1, 160, 512, 160, 256, 1, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/quenNormal.png", 192, -1, 1760, 512, 160, 256, 11, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/quenSub.png", 193, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/quenCrisis.png", 194, -1, 960, 512, 160, 256, 6, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/quenLose.png", 195, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Talk/chara/np.png", 196, -1, 32, 32, 32, 32, 1, 1, 0, kPictureTransparent},
    {"res/Talk/chara/light.png", 197, -1, 320, 240, 320, 240, 1, 1, 0, kPictureTransparent},
    {"res/Talk/afterBattle/kessaAfter.jpg", 198, -1, 360, 1120, 360, 140, 1, 8, 'r', 0},
    {"res/Talk/afterBattle/pelunAfter.jpg", 199, -1, 360, 1120, 360, 140, 1, 8, 'r', 0},
    {"res/Talk/afterBattle/fioraAfter.jpg", 200, -1, 360, 1120, 360, 140, 1, 8, 'r', 0},
    {"res/Talk/afterBattle/vellisAfter.jpg", 201, -1, 360, 1120, 360, 140, 1, 8, 'r', 0},
    {"res/Talk/afterBattle/obrenAfter.jpg", 202, -1, 360, 1120, 360, 140, 1, 8, 'r', 0},
    {"res/Talk/afterBattle/quenAfter.jpg", 203, -1, 360, 1120, 360, 140, 1, 8, 'r', 0},
    {"res/Talk/afterBattle/wixAfter.jpg", 204, -1, 360, 1120, 360, 140, 1, 8, 'r', 0},
    {"res/Character/Kessa/normal.png", 205, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Kessa/sub.png", 206, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Kessa/sub2.png", 207, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Kessa/crisis.png", 208, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Kessa/skillWait.png", 209, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Kessa/skill.png", 210, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Kessa/saisen.png", 211, 330, 480, 512, 160, 256, 3, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Kessa/allowHit.png", 212, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Kessa/stopTime.png", 213, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Kessa/windHit.png", 214, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Kessa/cold.png", 215, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Kessa/lose.png", 216, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Pelun/normal.png", 217, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Pelun/sub.png", 218, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Pelun/sub2.png", 219, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Pelun/crisis.png", 220, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Pelun/skillWait.png", 221, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Pelun/skill.png", 222, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Pelun/corvane.png", 223, 341, 640, 512, 160, 256, 4, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Pelun/allowHit.png", 224, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Pelun/stopTime.png", 225, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Pelun/windHit.png", 226, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Pelun/cold.png", 227, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Pelun/lose.png", 228, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Fiora/normal.png", 229, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Fiora/sub.png", 230, 231, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Fiora/crisis.png", 232, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Fiora/skillWait.png", 233, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Fiora/skill.png", 234, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Fiora/help.png", 235, 351, 160, 512, 160, 256, 1, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Fiora/allowHit.png", 236, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Fiora/stopTime.png", 237, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Fiora/windHit.png", 238, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Fiora/cold.png", 239, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Fiora/lose.png", 240, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Vellis/normal.png", 241, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Vellis/sub.png", 242, 243, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Vellis/crisis.png", 244, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Vellis/skillWait.png", 245, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Vellis/skill.png", 246, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Vellis/help.png", 247, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Vellis/allowHit.png", 248, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Vellis/stopTime.png", 249, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Vellis/windHit.png", 250, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Vellis/cold.png", 251, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Vellis/lose.png", 252, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Obren/normal.png", 253, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Obren/sub.png", 254, 255, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Obren/crisis.png", 256, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Obren/skillWait.png", 257, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Obren/skill.png", 258, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Obren/brandel.png", 259, -1, 160, 512, 160, 256, 1, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Obren/allowHit.png", 260, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Obren/stopTime.png", 261, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Obren/windHit.png", 262, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Obren/cold.png", 263, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Obren/lose.png", 264, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Quen/normal.png", 265, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Quen/sub.png", 266, 267, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Quen/crisis.png", 268, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Quen/skillWait.png", 269, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Quen/skill.png", 270, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Quen/help.png", 271, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Quen/allowHit.png", 272, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Quen/stopTime.png", 273, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Quen/windHit.png", 274, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Quen/cold.png", 275, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Quen/lose.png", 276, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Wix/normal.png", 277, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Wix/sub.png", 278, 279, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Wix/crisis.png", 280, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Wix/skillWait.png", 281, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Wix/skill.png", 282, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Wix/help.png", 283, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Wix/allowHit.png", 284, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Wix/stopTime.png", 285, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Wix/windHit.png", 286, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Wix/cold.png", 287, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Wix/lose.png", 288, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/haka.png", 289, -1, 160, 512, 160, 256, 1, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Character/Obren/drevo.png", 290, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Frame/Pose/Kessa/poseKessa0.jpg", 291, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Kessa/poseKessa1.jpg", 292, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Kessa/poseKessa2.jpg", 293, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Kessa/poseKessa3.jpg", 294, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Pelun/posePelun0.jpg", 295, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Pelun/posePelun1.jpg", 296, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Pelun/posePelun2.jpg", 297, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Pelun/posePelun3.jpg", 298, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Fiora/poseFio0.jpg", 299, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Fiora/poseFio1.jpg", 300, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Fiora/poseFio2.jpg", 301, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Fiora/poseFio3.jpg", 302, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Vellis/poseVellis0.jpg", 303, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Vellis/poseVellis1.jpg", 304, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Vellis/poseVellis2.jpg", 305, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Vellis/poseVellis3.jpg", 306, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Obren/poseObren0.jpg", 307, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Obren/poseObren1.jpg", 308, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Obren/poseObren2.jpg", 309, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Obren/poseObren3.jpg", 310, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Quen/poseQuen0.jpg", 311, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Quen/poseQuen1.jpg", 312, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Quen/poseQuen2.jpg", 313, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Quen/poseQuen3.jpg", 314, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Wix/poseWix0.jpg", 315, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Wix/poseWix1.jpg", 316, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Wix/poseWix2.jpg", 317, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/Wix/poseWix3.jpg", 318, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"res/Frame/Pose/dead.jpg", 319, -1, 200, 176, 200, 176, 1, 1, 0, 0},
    {"add/bgmNameKessa.png", 320, -1, 300, 30, 300, 30, 1, 1, 0, kPictureTransparent},
    {"res/Frame/BgmName/bgmNamePelun.png", 321, -1, 300, 30, 300, 30, 1, 1, 0, kPictureTransparent},
    {"res/Frame/BgmName/bgmNameFio.png", 322, -1, 300, 30, 300, 30, 1, 1, 0, kPictureTransparent},
    {"res/Frame/BgmName/bgmNameVellis.png", 323, -1, 300, 30, 300, 30, 1, 1, 0, kPictureTransparent},
    {"res/Frame/BgmName/bgmNameObren.png", 324, -1, 300, 30, 300, 30, 1, 1, 0, kPictureTransparent},
    {"res/Frame/BgmName/bgmNameQuen.png", 325, -1, 300, 30, 300, 30, 1, 1, 0, kPictureTransparent},
    {"res/Frame/BgmName/bgmNameWix.png", 326, -1, 300, 30, 300, 30, 1, 1, 0, kPictureTransparent},
    {"res/Character/Pelun/kinoko.png", 327, -1, 128, 128, 128, 128, 1, 1, 0, kPictureTransparent},
    {"res/Character/Kessa/orrant.png", 328, -1, 160, 512, 160, 256, 1, 2, 0, kPictureTransparent|kPictureMirrorRow},
    {"res/Effect/orrant.png", 329, -1, 128, 128, 128, 128, 1, 1, 0, kPictureTransparent},
    {"res/Effect/saisenPlease.png", 331, -1, 128, 128, 128, 128, 1, 1, 0, kPictureTransparent},
    {"res/Effect/saisenGet.png", 332, -1, 128, 128, 128, 128, 1, 1, 0, kPictureTransparent},
    {"res/Effect/saisenMiss.png", 333, -1, 128, 128, 128, 128, 1, 1, 0, kPictureTransparent},
    {"res/Effect/tarnu.png", 334, -1, 128, 128, 128, 128, 1, 1, 0, kPictureTransparent},
    {"res/Effect/vintrel.png", 335, -1, 640, 480, 640, 480, 1, 1, 0, kPictureTransparent},
    {"res/Effect/star1.png", 336, -1, 24, 24, 24, 24, 1, 1, 0, kPictureTransparent},
    {"res/Effect/star2.png", 337, -1, 24, 24, 24, 24, 1, 1, 0, kPictureTransparent},
    {"res/Effect/star3.png", 338, -1, 24, 24, 24, 24, 1, 1, 0, kPictureTransparent},
    {"res/Effect/star4.png", 339, -1, 24, 24, 24, 24, 1, 1, 0, kPictureTransparent},
    {"res/Effect/star5.png", 340, -1, 24, 24, 24, 24, 1, 1, 0, kPictureTransparent},
    {"res/Effect/corvaneBall.png", 342, -1, 128, 128, 128, 128, 1, 1, 0, kPictureTransparent},
    {"res/Effect/corvaneBeam.png", 343, -1, 128, 128, 128, 128, 1, 1, 0, kPictureTransparent},
    {"res/Effect/corvaneBeamTurn.png", 344, -1, 128, 128, 128, 128, 1, 1, 0, kPictureTransparent},
    {"res/Effect/corvaneRing.png", 345, -1, 380, 864, 380, 288, 1, 3, 'r', kPictureTransparent},
    {"res/Character/Pelun/houki.png", 346, -1, 160, 512, 160, 256, 1, 2, 0, kPictureTransparent|kPictureMirrorRow},
    {"res/Effect/pobbHop.png", 347, -1, 160, 512, 160, 256, 1, 2, 0, kPictureTransparent|kPictureMirrorRow},
    {"res/Effect/pobbStand.png", 348, -1, 320, 512, 160, 256, 2, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Effect/curtain.png", 349, -1, 280, 204, 70, 204, 4, 1, 'c', kPictureTransparent},
    {"res/Effect/help.png", 350, -1, 128, 128, 128, 128, 1, 1, 0, kPictureTransparent},
    {"res/Effect/salk.png", 352, -1, 480, 512, 160, 256, 3, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Effect/allow.png", 353, -1, 128, 128, 128, 128, 1, 1, 0, kPictureTransparent},
    {"res/Effect/eye.png", 354, -1, 128, 128, 128, 128, 1, 1, 0, kPictureTransparent},
    {"res/Effect/knife.png", 355, -1, 128, 128, 128, 128, 1, 1, 0, kPictureTransparent},
    {"res/Effect/knifeVellis.png", 356, -1, 480, 512, 160, 256, 3, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Effect/crash.png", 357, -1, 48, 48, 48, 48, 1, 1, 0, kPictureTransparent},
    {"res/Effect/blind.png", 358, -1, 128, 128, 128, 128, 1, 1, 0, kPictureTransparent},
    {"res/Effect/vellisLv2.png", 359, -1, 160, 512, 160, 256, 1, 2, 0, kPictureTransparent|kPictureMirrorRow},
    {"res/Effect/vellisLv3.png", 360, -1, 160, 512, 160, 256, 1, 2, 0, kPictureTransparent|kPictureMirrorRow},
    {"res/Effect/telvix.png", 361, -1, 640, 800, 320, 160, 2, 5, 'r', kPictureTransparent|kPictureMirrorColumn},
    {"res/Effect/ossivo.png", 362, -1, 306, 480, 102, 480, 3, 1, 'c', kPictureTransparent},
    {"res/Effect/obrenLv2.png", 363, -1, 128, 128, 128, 128, 1, 1, 0, kPictureTransparent},
    {"res/Effect/wind.png", 364, -1, 160, 512, 160, 256, 1, 2, 0, kPictureTransparent|kPictureMirrorRow},
    {"res/Effect/quenLv1.png", 365, -1, 480, 512, 160, 256, 3, 2, 'c', kPictureTransparent|kPictureMirrorRow},
    {"res/Effect/photo.png", 366, -1, 128, 128, 128, 128, 1, 1, 0, kPictureTransparent},
    {"res/Effect/quenLv2.png", 367, -1, 160, 512, 160, 256, 1, 2, 0, kPictureTransparent|kPictureMirrorRow},
    {"res/Effect/quenLv3Wind.png", 368, -1, 768, 382, 256, 382, 3, 1, 'c', kPictureTransparent},
    {"res/Effect/quenLv3.png", 369, -1, 640, 480, 320, 160, 2, 3, 'r', kPictureTransparent|kPictureMirrorColumn},
    {"res/Delphy/delphy.png", 370, -1, 160, 200, 160, 200, 1, 1, 0, kPictureTransparent},
    {"res/Delphy/kittle.png", 371, -1, 160, 200, 160, 200, 1, 1, 0, kPictureTransparent},
    {"res/Delphy/staff1.png", 372, -1, 160, 200, 160, 200, 1, 1, 0, kPictureTransparent},
    {"res/Delphy/staff2.png", 373, -1, 160, 200, 160, 200, 1, 1, 0, kPictureTransparent},
    {"res/Delphy/staff3.png", 374, -1, 160, 200, 160, 200, 1, 1, 0, kPictureTransparent},
    {"res/Delphy/window.png", 375, -1, 300, 248, 300, 248, 1, 1, 0, 0},
    {"res/Delphy/window2.png", 376, -1, 300, 248, 300, 248, 1, 1, 0, 0},
    {"res/Delphy/back.jpg", 377, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Delphy/cg/01.jpg", 378, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Delphy/cg/02.jpg", 379, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Delphy/cg/03.jpg", 380, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Delphy/cg/04.jpg", 381, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Delphy/cg/05.jpg", 382, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Delphy/cg/06.jpg", 383, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Delphy/cg/07.jpg", 384, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Delphy/cg/08.jpg", 385, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Delphy/cg/09.jpg", 386, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Delphy/cg/10.jpg", 387, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Delphy/cg/11.jpg", 388, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Delphy/cg/12.jpg", 389, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Delphy/cg/13.jpg", 390, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Delphy/textwindow.png", 391, -1, 472, 88, 472, 88, 1, 1, 0, kPictureTransparent},
    {"res/Delphy/delphyBefore.png", 392, -1, 460, 336, 460, 84, 1, 4, 'r', kPictureTransparent},
    {"res/Delphy/delphyA.png", 393, -1, 460, 84, 460, 84, 1, 1, 'r', kPictureTransparent},
    {"res/Delphy/delphyB.png", 394, -1, 460, 84, 460, 84, 1, 1, 'r', kPictureTransparent},
    {"res/Delphy/delphyCA.png", 395, -1, 460, 840, 460, 84, 1, 10, 'r', kPictureTransparent},
    {"res/Delphy/delphyCB.png", 396, -1, 460, 924, 460, 84, 1, 11, 'r', kPictureTransparent},
    {"res/Delphy/delphyCC.png", 397, -1, 460, 336, 460, 84, 1, 4, 'r', kPictureTransparent},
    {"add/delphyD.png", 398, -1, 460, 1008, 460, 84, 1, 12, 'r', kPictureTransparent},
    {"res/Delphy/delphyE.png", 399, -1, 460, 1092, 460, 84, 1, 13, 'r', kPictureTransparent},
    {"res/Delphy/delphyF.png", 400, -1, 460, 924, 460, 84, 1, 11, 'r', kPictureTransparent},
    {"res/Delphy/delphyG.png", 401, -1, 460, 84, 460, 84, 1, 1, 'r', kPictureTransparent},
    {"res/Delphy/delphyAfter.png", 402, -1, 460, 84, 460, 84, 1, 1, 'r', kPictureTransparent},
    {"res/Delphy/chara.png", 403, -1, 200, 420, 200, 420, 1, 1, 0, kPictureTransparent},
    {"res/Delphy/bar.png", 404, -1, 512, 32, 512, 32, 1, 1, 0, kPictureTransparent},
    {"add/music.png", 405, -1, 640, 480, 640, 480, 1, 1, 0, kPictureTransparent},
    {"res/Delphy/select.png", 406, -1, 160, 200, 160, 200, 1, 1, 0, kPictureTransparent},
    {"res/Delphy/quorra.png", 407, -1, 56, 80, 56, 80, 1, 1, 0, kPictureTransparent},
    {"add/title.png", 408, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Frame/menu.png", 409, -1, 256, 312, 256, 52, 1, 6, 'r', kPictureTransparent},
    {"res/Frame/cursol.png", 410, -1, 64, 64, 64, 64, 1, 1, 0, kPictureTransparent},
    {"res/Choice/CharacterSelectFrame.png", 411, -1, 640, 480, 640, 480, 1, 1, 0, kPictureTransparent|kPictureChoiceHoles},
    {"res/Choice/CharacterSelect1Pside.png", 412, -1, 210, 342, 210, 342, 1, 1, 0, 0},
    {"res/Choice/CharacterSelect2Pside.png", 413, -1, 210, 342, 210, 342, 1, 1, 0, 0},
    {"res/Choice/CharacterSelect1PsideChara.png", 414, -1, 1470, 328, 210, 328, 7, 1, 'c', kPictureTransparent},
    {"res/Choice/CharacterSelect2PsideChara.png", 415, -1, 1470, 656, 210, 328, 7, 2, 'c', kPictureTransparent},
    {"res/Choice/CharacterSelectStory.png", 416, -1, 1260, 328, 210, 328, 6, 1, 'c', kPictureTransparent},
    {"res/Choice/CharacterSelectName.png", 417, -1, 174, 300, 174, 50, 1, 6, 'r', kPictureTransparent},
    {"res/Choice/select.png", 418, -1, 64, 64, 64, 64, 1, 1, 0, kPictureTransparent},
    {"res/Choice/plaerselectA.png", 419, -1, 176, 64, 176, 64, 1, 1, 0, kPictureTransparent},
    {"res/Choice/plaerselectB.png", 420, -1, 176, 64, 176, 64, 1, 1, 0, kPictureTransparent},
    {"res/Option/optionBG.jpg", 421, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Option/option.png", 422, -1, 640, 40, 640, 40, 1, 1, 0, kPictureTransparent},
    {"res/Option/1.png", 423, -1, 64, 32, 64, 32, 1, 1, 0, kPictureTransparent},
    {"res/Option/2.png", 424, -1, 64, 32, 64, 32, 1, 1, 0, kPictureTransparent},
    {"res/Option/3.png", 425, -1, 64, 32, 64, 32, 1, 1, 0, kPictureTransparent},
    {"res/Option/full.png", 426, -1, 128, 34, 128, 34, 1, 1, 0, kPictureTransparent},
    {"res/Option/window.png", 427, -1, 128, 32, 128, 32, 1, 1, 0, kPictureTransparent},
    {"res/Option/rand.png", 428, -1, 128, 32, 128, 32, 1, 1, 0, kPictureTransparent},
    {"res/Option/oneFives.png", 429, -1, 128, 37, 128, 37, 1, 1, 0, kPictureTransparent},
    {"res/Option/on.png", 430, -1, 64, 32, 64, 32, 1, 1, 0, kPictureTransparent},
    {"res/Option/off.png", 431, -1, 64, 32, 64, 32, 1, 1, 0, kPictureTransparent},
    {"res/Option/volPalm.png", 432, -1, 8, 8, 8, 8, 1, 1, 0, kPictureTransparent},
    {"res/Talk/end/staff.png", 433, -1, 640, 2280, 640, 40, 1, 57, 'y', kPictureTransparent},
    {"res/Talk/end/endroleBG.jpg", 434, -1, 640, 960, 640, 960, 1, 1, 0, 0},
    {"res/Talk/end/KessaEpilogue.jpg", 435, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Talk/end/kessaEp.png", 436, -1, 528, 640, 528, 80, 1, 8, 'r', kPictureTransparent},
    {"res/Talk/end/PelunEpilogue.jpg", 437, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Talk/end/pelunEp.png", 438, -1, 528, 560, 528, 80, 1, 7, 'r', kPictureTransparent},
    {"res/Talk/end/FioraEpilogue.jpg", 439, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Talk/end/fioraEp.png", 440, -1, 528, 640, 528, 80, 1, 8, 'r', kPictureTransparent},
    {"res/Talk/end/VellisEpilogue.jpg", 441, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Talk/end/vellisEp.png", 442, -1, 528, 640, 528, 80, 1, 8, 'r', kPictureTransparent},
    {"res/Talk/end/ObrenEpilogue.jpg", 443, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Talk/end/obrenEp.png", 444, -1, 528, 560, 528, 80, 1, 7, 'r', kPictureTransparent},
    {"res/Talk/end/QuenEpilogue.jpg", 445, -1, 640, 480, 640, 480, 1, 1, 0, 0},
    {"res/Talk/end/quenEp.png", 446, -1, 528, 640, 528, 80, 1, 8, 'r', kPictureTransparent},
    {"res/Choice/keys2P.png", 447, -1, 280, 44, 280, 44, 1, 1, 0, 0},
};

// The count comes from the array's size, so it follows any row added or removed. In the rows, the
// two numbers after the cell size are the cell columns and rows, for example kessaNormal's 2080 x
// 512 sheet in 160 x 256 cells is 13 x 2 and staff.png's 640 x 2280 in 640 x 40 cells is 1 x 57.
const int kPictureRowCount = static_cast<int>(sizeof(kPictureRows) / sizeof(kPictureRows[0]));

// Looks a file up by its exact path, comparing byte for byte with strcmp, so case and separators
// must match the table. path must point to a NUL-terminated string; the result points into the
// static table and stays valid for the program's whole run.
const PictureRow* FindPictureRow(const char* path) {
    // Linear scan over the few hundred rows in table order; the first row whose path compares
    // equal is returned.
    for (const PictureRow& row : kPictureRows) {
        if (std::strcmp(row.path, path) == 0) return &row;
    }
    // No row has this path; callers must check for nullptr before reading the row.
    return nullptr;
}

// Finds the row that serves an entry number, matching either the row's own entry or its second
// entry, so an entry that shares a file with another gets that file's row. For example 330 has no
// row of its own and returns Kessa's saisen.png row, whose second entry it is; 231 likewise
// returns Fiora's sub.png.
const PictureRow* FindPictureRowForEntry(int entry) {
    for (const PictureRow& row : kPictureRows) {
        // The first match in table order wins, whichever of the two columns it came from.
        if (row.entry == entry || row.otherEntry == entry) return &row;
    }
    // No row names this entry in either column, for instance 448, past the table's last entry 447.
    return nullptr;
}

namespace {

// Blocks read as blocks only when every piece kind keeps one colour the eye knows it by: line, box, S, turned S,
// L, turned L, T. Locked cells take their side's quieter colour, so a falling piece stands out against them.
const uint32_t kPieceKindColours[7] = {0x30C8E8, 0xE8D030, 0x40C850, 0xE04848, 0xE89030, 0x4870E8, 0xB050D8};

// Colours fixed by what the picture shows rather than by the hue walk; false when the entry has none.
bool FixedColour(int entry, int cell, uint32_t* colour) {
    // The chip entries run in the same order as kPieceKindColours, so entry minus 124 indexes the
    // array directly: 126, s_chip, takes index 2 and 0x40C850, and 130, deko_chip, takes index 6,
    // the last.
    if (entry >= 124 && entry <= 130) {  // cell chips of the seven shapes
        *colour = kPieceKindColours[entry - 124];
        return true;
    }
    // The fourteen previews 110-123 pass their index 0-13 to baseKind from block.h, whose result
    // must lie in 0-6 to index the seven colours; entry 117 hands it 7, the first of the second
    // run of previews.
    if (entry >= 110 && entry <= 123) {  // previews, in their shape's colour
        *colour = kPieceKindColours[baseKind(entry - 110)];
        return true;
    }
    // Single entries with a colour of their own; an entry neither in the two ranges above nor
    // listed here reaches default, and the caller then falls back to the hue walk.
    switch (entry) {
        case 41: *colour = 0xFFD040; return true;   // skill chip mark: gold
        case 42: *colour = 0xF0E060; return true;   // level lamp
        case 131: *colour = 0xA8D8F0; return true;  // stopped-time chip: ice
        case 197: *colour = 0xFFF0A0; return true;  // the prologue's light
        case 137: *colour = 0xF0F0E8; return true;  // the talk window: a white balloon round the coloured pages
        case 196: *colour = 0xC87838; return true;  // the thrown parcel
        case 406: *colour = 0xFFE040; return true;  // the music room's pointer, bright on any backdrop
        case 37: *colour = 0x384058; return true;   // the pause: a calm slate round its light band
        case 49:
        // The two rows fall through to one shared case, so both always get the same colour.
        case 50: *colour = 0xF0D860; return true;   // the pause rows: bright, so subtracted they come out dark
        case 132: *colour = 0x8098B8; return true;  // side 0's locked cells
        case 133: *colour = 0xB89880; return true;  // side 1's locked cells
        case 134: *colour = 0x9CA0A8; return true;  // side 0's pending garbage
        case 135: *colour = 0xA8A09C; return true;  // side 1's pending garbage
        default: break;
    }
    (void)cell;
    // On false *colour is left as the caller set it; PictureCellColour does not read it in that
    // case.
    return false;
}

// Turns a hue in degrees, with saturation and value between 0 and 1, into a packed 0xRRGGBB word
// by the usual HSV-to-RGB steps: chroma, the 60-degree sector, the middle channel, then a lift of
// v - c on all three channels. hue must be 0-359 so that h stays below 6 and picks one of the six
// sectors.
uint32_t HsvColour(int hue, double s, double v) {
    // Chroma, the spread between the strongest and weakest channel: s 0.7 and v 0.9 give 0.63.
    const double c = v * s;
    // Position on the hue circle in sixths: hue 148 gives about 2.467, which is sector 2.
    const double h = hue / 60.0;
    // x = c * (1 - |h mod 2 - 1|), the mod taken by truncating h / 2 to an int and the absolute
    // value by the conditional. For h 2.467 the inner value is 2.467 - 2 - 1 = -0.533, so x =
    // 0.467 c; at a sector's edge x is 0 and at its middle x equals c.
    const double x = c * (1 - (h - 2 * static_cast<int>(h / 2) - 1 < 0 ? -(h - 2 * static_cast<int>(h / 2) - 1)
                                                                         : h - 2 * static_cast<int>(h / 2) - 1));
    double r = 0, g = 0, b = 0;
    // The integer part of h chooses which channel carries c and which carries x; the third stays 0
    // until m is added.
    switch (static_cast<int>(h)) {
        case 0: r = c, g = x; break;
        case 1: r = x, g = c; break;
        case 2: g = c, b = x; break;
        case 3: g = x, b = c; break;
        case 4: r = x, b = c; break;
        // Sector 5, hue 300-359: red holds c and blue falls from c back towards 0 as the hue nears
        // 360.
        default: r = c, b = x; break;
    }
    // m lifts every channel so the largest ends at v and the smallest at v - c; with v 0.9 and c
    // 0.63, m is 0.27.
    const double m = v - c;
    // Scales a channel to 0-255 and rounds half up: 0.27 becomes 68.85, then 69.35, truncated to
    // 69.
    auto channel = [m](double value) { return static_cast<uint32_t>((value + m) * 255.0 + 0.5); };
    // Red in bits 16-23, green 8-15, blue 0-7. Traced for hue 0, s 0.7, v 0.9: c 0.63 and x 0, so
    // red is 0.9 times 255 rounded, 230, green and blue 69 each, giving 0xE64545.
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

}  // namespace

// A conversation figure: true only when the cell is 160 x 256 and the path starts with the
// 15-character prefix res/Talk/chara/. np.png and light.png from that folder, whose cells differ,
// fail the test, and so do the in-match figures under res/Character/ that share the cell size.
bool PictureIsTalkPortrait(const PictureRow& row) {
    return row.cellWidth == 160 && row.cellHeight == 256 && std::strncmp(row.path, "res/Talk/chara/", 15) == 0;
}

// True for the three pictures that follow each stage's full-screen picture. The stage pictures sit
// at 3, 7, 11 and so on up to 27, each one less than a multiple of four, so the test keeps 4-30
// but drops those: 7, stagePelun, fails, while its two fields 8 and 9 and its next-piece column 10
// pass.
bool PictureIsFieldBackdrop(const PictureRow& row) {
    return row.entry >= 4 && row.entry <= 30 && row.entry % 4 != 3;
}

// Gives one flat colour for a cell of a picture, a fixed one when FixedColour names it and
// otherwise a hue that depends on entry and cell, with saturation and value set by the row's
// group. entry and cell must be non-negative so that the % below yields 0-359, as HsvColour needs.
uint32_t PictureCellColour(const PictureRow& row, int cell) {
    uint32_t fixed = 0;
    if (FixedColour(row.entry, cell, &fixed)) return fixed;
    // Hue steps: 37 degrees between rows, 97 between cells; saturation and value fixed high, so no channel set
    // is near black and a 16-bit screen still tells cells apart.
    const int hue = (row.entry * 37 + cell * 97) % 360;
    // What lies behind the fields and the next-piece column stays dark, so the blocks on it read at a glance;
    // the conversations' backgrounds are dimmed, so the portraits and the window stand out on them.
    if (PictureIsFieldBackdrop(row)) return HsvColour(hue, 0.5, 0.32);
    // The six conversation backgrounds 31-36 sit between the two other groups: dimmer than most
    // pictures but brighter than the fields' backdrops. For the backdrops, entry 4, cell 0 takes
    // hue 148, and s 0.5, v 0.32 give 0x29523C.
    if (row.entry >= 31 && row.entry <= 36) return HsvColour(hue, 0.45, 0.55);
    // Every other row: the hue walk at s 0.7, v 0.9; entry 3, cell 0 takes hue 111, and entry 0,
    // cell 1 hue 97.
    return HsvColour(hue, 0.7, 0.9);
}

// Writes into *x and *y one point of the picture, in its pixels. The tests run top to bottom and
// the first match returns, so flag tests come before entry tests and a row's place in this chain
// decides which rule it gets. A row that matches nothing takes three quarters across and down one
// cell: a 128 x 128 cell gives (96, 96), the 70 x 204 curtain cell (52, 153).
void PictureSamplePoint(const PictureRow& row, int* x, int* y) {
    // Only the seven stage pictures carry this flag, all 640 x 480, so the point is given in fixed
    // pixels rather than from the cell size.
    if (row.flags & kPictureFieldHoles) {
        // Left of the first field, below the top edge: no hole there.
        *x = 40;
        *y = 440;
        return;
    }
    // keys2P.png is 280 x 44, so the point falls at (274, 22).
    if (row.entry == 447) {  // the second player's keys: right of the words
        *x = row.width - 6;
        *y = row.height / 2;
        return;
    }
    // Only the character choice frame, entry 411, carries this flag; its point is fixed in its 640
    // x 480 pixels.
    if (row.flags & kPictureChoiceHoles) {
        // Below the left portrait and the name list.
        *x = 20;
        *y = 440;
        return;
    }
    // From here on every test uses the entry number; the flag tests above have already taken the
    // stage pictures and the choice frame.
    const int e = row.entry;
    // 38 and 39 take half the cell's height, 198 in the 396-high field frame and 90 in the
    // 180-high next-piece frame; 40's frame is only 40 high and takes y 12.
    if (e == 38 || e == 39 || e == 40) {
        // Frames are open inside: a point on the left border.
        *x = 1;
        *y = e == 40 ? 12 : row.cellHeight / 2;
        return;
    }
    // The 18 x 18 skill ball gives (9, 11) and the 32 x 32 win mark (16, 18), two pixels below
    // each middle.
    if (e == 41 || e == 47) {  // round marks: the middle, below the shine
        *x = row.cellWidth / 2;
        *y = row.cellHeight / 2 + 2;
        return;
    }
    // The talk frame is 640 x 480, so the point is (4, 240), four pixels inside its left edge.
    if (e == 136) {  // the talk frame is open inside: a point on its left rim
        *x = 4;
        *y = row.height / 2;
        return;
    }
    // Fixed pixels inside the first 256 x 256 cell of the two-cell flash; 108 is the middle of the
    // 216 columns named here.
    if (e == 48) {  // the flash's bursts keep to a half's left 216 columns: below their middle
        *x = 108;
        *y = 210;
        return;
    }
    // light.png is a single 320 x 240 cell, giving (160, 200).
    if (e == 197) {  // the burst: straight below the middle, clear of the words
        *x = row.cellWidth / 2;
        *y = row.cellHeight * 5 / 6;
        return;
    }
    // Both rows are 200 x 40; (166, 33) lies within each of them.
    if (e == 49 || e == 50) {  // the pause rows: right of the words, on the plate
        *x = 166;
        *y = 33;
        return;
    }
    // The banners are 170 x 40 cells, so every one of the 21 gets (158, 20).
    if (e >= 74 && e <= 94) {  // cut-in banners: right of the skill's name
        *x = row.cellWidth - 12;
        *y = row.cellHeight / 2;
        return;
    }
    // Both banners are 176 x 64 and take x 163; 419 uses the upper half at y 16 and 420 the lower
    // at y 48.
    if (e == 419 || e == 420) {  // the choice banners: right of the word, in the banner's own half
        *x = row.width - 13;
        *y = e == 419 ? 16 : 48;
        return;
    }
    // Comes after the banners and marks, so it covers the 28 figures 168-195; the point is the
    // same (120, 240) in each one's first 160 x 256 cell.
    if (PictureIsTalkPortrait(row)) {  // the figure stands low in the cell: below its words
        *x = 120;
        *y = 240;
        return;
    }
    // Fixed pixels in the 56 x 80 chime.
    if (e == 407) {  // the chime: its bell, below the words
        *x = 44;
        *y = 62;
        return;
    }
    // The 64 x 64 cursor gives (32, 32).
    if (e == 410) {  // the star cursor: its round middle
        *x = row.cellWidth / 2;
        *y = row.cellHeight / 2;
        return;
    }
    // Fixed pixels in the 64 x 64 badge.
    if (e == 418) {  // the select badge: right of its word
        *x = 50;
        *y = 12;
        return;
    }
    // Fixed pixels on the 640 x 480 list.
    if (e == 405) {  // the music list: its panel, right of the track names
        *x = 440;
        *y = 300;
        return;
    }
    // Fixed pixels near the top left of the 160 x 200 pointer; 406 also has a fixed colour in
    // FixedColour.
    if (e == 406) {  // the music room's pointer
        *x = 8;
        *y = 14;
        return;
    }
    // The skill names are 160 x 24 cells, so all 21 get (150, 12).
    if (e >= 53 && e <= 73) {  // skill names: right of the words
        *x = row.cellWidth - 10;
        *y = row.cellHeight / 2;
        return;
    }
    // The gale's cells are 256 x 382, so x is 232.
    if (e == 368) {  // the gale's plate, right of its words
        *x = row.cellWidth - 24;
        *y = 28;
        return;
    }
    // Fixed pixels on the 640 x 480 night picture.
    if (e == 335) {  // one of the night's lights
        *x = 60;
        *y = 300;
        return;
    }
    // The 24 x 24 stars give (12, 12) and the 48 x 48 crash (24, 24).
    if ((e >= 336 && e <= 340) || e == 357) {  // a star's middle, the crash's middle
        *x = row.cellWidth / 2;
        *y = row.cellHeight / 2;
        return;
    }
    // The middle of the 128 x 128 beam pictures, the same point for the straight one and the
    // turned one.
    if (e == 343 || e == 344) {  // the beam's core
        *x = 64;
        *y = 64;
        return;
    }
    // The ring's cell is 380 x 288, so 190 is its middle column and 160 further right gives x 350;
    // y 144 is half the cell's height.
    if (e == 345) {  // the ring, on its right-hand side
        *x = 190 + 160;
        *y = 144;
        return;
    }
    // Both are 128 x 128 and sampled on the middle row; the arrow takes x 70, the knife x 60.
    if (e == 353 || e == 355) {  // the arrow's shaft, the knife's blade
        *x = e == 353 ? 70 : 60;
        *y = 64;
        return;
    }
    // (50, 10) is the middle of the 100 x 20 lamp picture.
    if (e == 42) {  // the lamp: right of its word
        *x = 50;
        *y = 10;
        return;
    }
    // The point is found from the shape itself, so a change to a piece's cells in block.h moves it
    // with no edit here.
    if (e >= 110 && e <= 123) {  // a preview: the middle of its first plain block in reading order
        // The preview index 0-13 goes to pieceCell and PreviewGridOrigin unchanged; FixedColour
        // hands the same index to baseKind.
        const int kind = e - 110;
        int gx = 0, gy = 0;
        // Origin of the shape's 4 x 4 grid inside the 60 x 60 preview, as PreviewGridOrigin
        // centres it.
        PreviewGridOrigin(kind, &gx, &gy);
        // Cells in reading order, i / 4 the row and i % 4 the column: i = 6 is row 1, column 2,
        // whose middle lies at gx + 2.5 blocks, gy + 1.5 blocks.
        for (int i = 0; i < 16; ++i) {
            // Only kCellBlock counts and the first one found gives the point. If the shape has
            // none, the loop ends without writing and the tests below, then the three-quarter
            // default, decide.
            if (pieceCell(kind, 0, i / 4, i % 4) != kCellBlock) continue;
            *x = gx + (i % 4) * kPreviewBlock + kPreviewBlock / 2;
            *y = gy + (i / 4) * kPreviewBlock + kPreviewBlock / 2;
            return;
        }
    }
    // Both menu windows are 300 x 248 and take the same point.
    if (e == 375 || e == 376) {  // the menu windows: left of the rows (right of the heading stand the keys)
        *x = 12;
        *y = 200;
        return;
    }
    // Fixed pixels on the 640 x 480 title.
    if (e == 408) {  // the title: bottom left, clear of the menu, its cursor and the heading
        *x = 60;
        *y = 420;
        return;
    }
    // Menu cells are 256 x 52, so the point is (236, 42).
    if (e == 409) {  // menu items: right of the word
        *x = row.cellWidth - 20;
        *y = row.cellHeight - 10;
        return;
    }
    // The three choice strips have 210 x 328 cells, so the point is (105, 306), 22 rows above each
    // cell's bottom.
    if (e >= 414 && e <= 416) {  // character portraits: the band below the figure
        *x = row.cellWidth / 2;
        *y = 306;
        return;
    }
    *x = row.cellWidth * 3 / 4;
    *y = row.cellHeight * 3 / 4;
}

// Writes the pixel offset where a shape's 4 x 4 grid must start so that the bounding box of its
// filled cells is centred. kind is the preview index 0-13 as pieceCell takes it. For a shape
// filling row 1, columns 0-3, the box is 4 wide, 1 high, at top 1 and left 0, so with B =
// kPreviewBlock, x = 20 - 2B and y = 30 - B/2 - B, where B/2 uses integer division.
void PreviewGridOrigin(int kind, int* x, int* y) {
    // The shape's bounding box in its grid, centred on (20, 30): the preview is drawn 10 pixels right of the
    // next-piece column's left edge, so its middle falls on the column's middle.
    int top = 4, bottom = -1, left = 4, right = -1;
    // Reads the grid with 0 as pieceCell's second argument, as the sample point does, so both work
    // on the same cell layout.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Any non-empty cell widens the box, not only kCellBlock, so the box can take in cells
            // the sample point passes over.
            if (pieceCell(kind, 0, r, c) == kCellEmpty) continue;
            // top and left start at 4, bottom and right at -1, just past either end of 0-3, so the
            // first filled cell sets all four bounds.
            top = std::min(top, r), bottom = std::max(bottom, r);
            left = std::min(left, c), right = std::max(right, c);
        }
    }
    *x = 20 - (right - left + 1) * kPreviewBlock / 2 - left * kPreviewBlock;
    *y = 30 - (bottom - top + 1) * kPreviewBlock / 2 - top * kPreviewBlock;
}

// Key hints to write over pictures. Each line names a first and last entry and a step, so 3-27
// step 4 covers the seven stage pictures 3, 7, and so on to 27, and 436-446 step 2 covers the six
// epilogue text sheets 436, 438 and so on to 446, leaving out the epilogue backdrops at the odd
// entries between them. Then come the text and an x, y. Where a range has several lines, they are
// stacked by y: 16 pixels apart on the title and the music list, 10 on the stages.
const KeyHintLine kKeyHintLines[] = {
    // The title: left of where the menu's cursor turns (x 288 and on).
    {408, 408, 1, "UP/DOWN: CHOOSE  Z: START", 140, 140, 1, true},
    {408, 408, 1, "ESC: QUIT THE GAME", 140, 156, 1, true},
    // The character choice's frame: under 1P's side, left of where the second player's keys stand (x 325 and on)
    // and above the screen log's last row, where a network session says what it is (y 464 and on).
    {411, 411, 1, "LEFT/RIGHT: CHOOSE   Z: DECIDE   X: BACK", 175, 438, 1, true},
    // The options: below the rows and the line saying that full screen is not available.
    {421, 421, 1, "UP/DOWN: ROW   LEFT/RIGHT: CHANGE   Z ON BACK: TITLE", 320, 440, 1, true},
    // The stages: between the two level plates (x 290-350), under the fields; either side's pause key.
    {3, 27, 4, "PAUSE", 320, 457, 1, false},
    {3, 27, 4, "1P:C 2P:L", 320, 467, 1, false},
    // The pause's page: right of the figures, under the two rows.
    {37, 37, 1, "LEFT/RIGHT: CHOOSE   Z: DECIDE", 370, 280, 1, true},
    // The conversations: in the talk frame's bottom rim, where no portrait or window reaches.
    {136, 136, 1, "Z: NEXT PAGE", 56, 470, 1, false},
    // The endings' pages and the extra room's texts: each row's bottom left.
    {436, 446, 2, "Z: NEXT PAGE", 52, 59, 1, true},
    {392, 397, 1, "Z: NEXT PAGE", 52, 63, 1, true},
    {401, 402, 1, "Z: NEXT PAGE", 52, 63, 1, true},
    {399, 399, 1, "Z: PICTURE  X: BACK", 72, 63, 1, true},
    {400, 400, 1, "Z: BACK TO THE MENU", 72, 63, 1, true},
    // The extra room's gallery pictures, drawn over the whole screen: bottom left.
    {378, 390, 1, "Z: NEXT  X: BACK", 60, 458, 1, true},
    // The extra room's menus: right of the window's heading, above its rows.
    {375, 376, 1, "UP/DOWN: CHOOSE  Z: DECIDE", 212, 12, 1, true},
    // The music room's list, drawn over the whole screen: left of the list and its pointer (x 148 on).
    {405, 405, 1, "UP/DOWN: CHOOSE", 74, 40, 1, true},
    {405, 405, 1, "Z: PLAY", 74, 56, 1, true},
    {405, 405, 1, "X: BACK", 74, 72, 1, true},
};
// Counted from the array's size, like kPictureRowCount, so a hint line added above is picked up
// with no other change.
const int kKeyHintLineCount = static_cast<int>(sizeof(kKeyHintLines) / sizeof(kKeyHintLines[0]));
