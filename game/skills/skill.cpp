// Skill base, factory table and the common end.
#include "game/skills/skill.h"

#include "game/match/match.h"
#include "game/match/player.h"
#include "game/shell/loader.h"
#include "game/skills/skills_fiora.h"
#include "game/skills/skills_kessa.h"
#include "game/skills/skills_obren.h"
#include "game/skills/skills_pelun.h"
#include "game/skills/skills_quen.h"
#include "game/skills/skills_vellis.h"
#include "game/skills/skills_wix.h"
#include "runtime/runtime.h"

// The characters' skill classes by level.
SkillFactory skillClassTable[7][3] = {
    {makeSkillOrrant, makeSkillSaisen, makeSkillDorvel},    // 0 Kessa
    {makeSkillVintrel, makeSkillCorvane, makeSkillGrakel},  // 1 Pelun
    {makeSkillPobb, makeSkillSalk, makeSkillQuillow},       // 2 Fiora
    {makeSkillDoll, makeSkillTrick, makeSkillSquare},       // 3 Vellis
    {makeSkillTelvix, makeSkillOssive, makeSkillDoubles},   // 4 Obren
    {makeSkillWind, makeSkillCopy, makeSkillManbo},         // 5 Quen
    {makeSkillBaka, makeSkillIce, makeSkillDead},           // 6 Wix
};

// Only a weak link to the owner is kept, so the skill never keeps its player alive.
Skill::Skill(const std::shared_ptr<Player>& owner, std::shared_ptr<Loader> loader)
    : loader(std::move(loader)), owner_(owner) {}

Skill::~Skill() = default;

std::shared_ptr<Skill> makeSkillOfClass(int character, int level, const std::shared_ptr<Player>& owner,
                                        const std::shared_ptr<Loader>& loader) {
    // Levels are 1-based, so a cell is [character][level - 1]. For example, character 2 at level 3
    // reads skillClassTable[2][2]. A null owner, an out-of-range cell or an empty cell returns
    // null before any factory runs.
    if (!owner || !skillClassExists(character, level)) return nullptr;
    SkillFactory factory = skillClassTable[character][level - 1];
    std::shared_ptr<Skill> skill = factory(owner, loader);
    // The cell is recorded so classCharacter, classLevel and classFactory can report it later.
    if (skill) skill->setClassCell(character, level, factory);
    return skill;
}

std::shared_ptr<Skill> createSkill(const std::shared_ptr<Player>& owner, const std::shared_ptr<Loader>& loader) {
    if (!owner) return nullptr;
    // The owner's current character and skillLevel pick the class. Nothing is installed when no
    // skill was made.
    std::shared_ptr<Skill> skill = makeSkillOfClass(owner->character, owner->skillLevel, owner, loader);
    if (skill) owner->setSkill(skill);
    return skill;
}

void finishSkill(Skill& skill) {
    Player* owner = skill.owner();
    // An owner that is already gone leaves nothing to reset.
    if (owner == nullptr) return;
    owner->state = kStateSkillOverBoth;
    if (owner->face != kFaceGrave) owner->face = kFaceNormal;
    owner->faceFrame = 0;
}

// Without a Loader every entry reads as -1.
int skillImage(const std::shared_ptr<Loader>& loader, int entry) { return loader ? loader->image(entry) : -1; }

void playSkillSound(const std::shared_ptr<Loader>& loader, int entry) {
    // Silent when there is no Loader or when match effects are off.
    if (loader && !matchEffectsOff) PlaySoundHandle(loader->sound(entry), kSoundPlayBack, 1);
}

void setSkillFace(Player& player, int face) {
    if (player.face != kFaceGrave) player.face = face;
}

void endFallingRun(Player& owner) {
    // The flag is cleared on both paths, so no later frame treats the run as still going.
    owner.skillRunsWhileFalling = false;
    if (owner.state == kStateFalling) {
        owner.state = kStateSkillOverSelf;
        return;
    }
    owner.fadeSkillDecor();
}

bool skillClassExists(int character, int level) {
    // The range tests come before the index, so out-of-range input never reads the table. The last
    // test rejects an empty cell.
    return character >= 0 && character <= 6 && level >= 1 && level <= 3 && skillClassTable[character][level - 1];
}

SkillFactory replaceSkillClassForTesting(int character, int level, SkillFactory factory) {
    // Out of range, nothing is written and null comes back. A null return can also mean the cell
    // was empty.
    if (character < 0 || character > 6 || level < 1 || level > 3) return nullptr;
    SkillFactory old = skillClassTable[character][level - 1];
    skillClassTable[character][level - 1] = factory;
    return old;
}
