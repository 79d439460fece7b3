// The input poll: the source table from the pad count, and the previous/current shift of each side's word.
#include "game/shell/input_poll.h"

#include "runtime/runtime.h"

int inputCurrent[2] = {0, 0};
int inputPrevious[2] = {0, 0};
bool cpuInputIgnored = false;

namespace {

const InputDevices kRuntimeDevices = {&GetJoypadCount, &GetJoypadState};
const InputDevices* devices = &kRuntimeDevices;

std::shared_ptr<InputSource> activeSource;  // null: the devices
DeviceInputSource deviceSource;

}  // namespace

int inputSourceFor(int side, int padCount) {
    if (padCount <= 0) return side == 0 ? kJoypadWithKeyboard : 3;  // side 1 has no source: pad 3 gives no bits
    if (padCount == 1) return side == 0 ? 1 : kJoypadWithKeyboard;
    // Two pads, and also three or more: each side its own pad. (Reading the keyboard on both sides there would
    // leave every pad unread and tie the two sides together.)
    return side == 0 ? 1 : 2;
}

void DeviceInputSource::read(int words[2]) {
    for (int side = 0; side < 2; ++side) words[side] = devices->padState(inputSourceFor(side, devices->padCount()));
}

std::shared_ptr<InputSource> setInputSource(std::shared_ptr<InputSource> replacement) {
    std::shared_ptr<InputSource> old = std::move(activeSource);
    activeSource = std::move(replacement);
    return old;
}

void pollInput() {
    int words[2] = {0, 0};
    if (activeSource)
        activeSource->read(words);
    else
        deviceSource.read(words);
    for (int side = 0; side < 2; ++side) {
        inputPrevious[side] = inputCurrent[side];
        inputCurrent[side] = words[side];
    }
    if (cpuInputIgnored) {
        inputCurrent[1] = 0;
        inputPrevious[1] = 0;
    }
}

void setInputDevicesForTest(const InputDevices* replacement) {
    devices = replacement != nullptr ? replacement : &kRuntimeDevices;
}

void resetInput() {
    inputCurrent[0] = inputCurrent[1] = 0;
    inputPrevious[0] = inputPrevious[1] = 0;
    cpuInputIgnored = false;
}
