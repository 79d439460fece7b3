// The input poll: the source table from the pad count, and the previous/current shift of each side's word.
#include "game/shell/input_poll.h"

#include "runtime/runtime.h"

int inputCurrent[2] = {0, 0};
int inputPrevious[2] = {0, 0};
bool cpuInputIgnored = false;

namespace {

const InputDevices kRuntimeDevices = {&GetJoypadCount, &GetJoypadState};
const InputDevices* devices = &kRuntimeDevices;
int lastSource[2] = {0, 0};

std::shared_ptr<InputSource> activeSource;  // null: the devices
DeviceInputSource deviceSource;

}  // namespace

int inputSourceFor(int side, int padCount) {
    // Without pads the two sides share the keyboard, each with a key set of its own. (Side 1 had no source here
    // at all, which left a versus match without a second player.)
    if (padCount <= 0) return side == 0 ? kJoypadWithKeyboard : kJoypadWithSecondKeys;
    if (padCount == 1) return side == 0 ? 1 : kJoypadWithKeyboard;
    // Two pads, and also three or more: each side its own pad. (Reading the keyboard on both sides there would
    // leave every pad unread and tie the two sides together.)
    return side == 0 ? 1 : 2;
}

void DeviceInputSource::read(int words[2]) {
    for (int side = 0; side < 2; ++side) {
        const int source = inputSourceFor(side, devices->padCount());
        lastSource[side] = source;
        words[side] = devices->padState(source);
    }
}

std::shared_ptr<InputSource> setInputSource(std::shared_ptr<InputSource> replacement) {
    std::shared_ptr<InputSource> old = std::move(activeSource);
    activeSource = std::move(replacement);
    return old;
}

void pollInput() {
    int words[2] = {0, 0};
    if (activeSource) {
        activeSource->read(words);
        // The words came from elsewhere (a record, the other machine): no side is at the second keys, whatever
        // the source read of the devices on the way.
        lastSource[0] = lastSource[1] = 0;
    } else {
        deviceSource.read(words);
    }
    for (int side = 0; side < 2; ++side) {
        inputPrevious[side] = inputCurrent[side];
        inputCurrent[side] = words[side];
    }
    if (cpuInputIgnored) {
        inputCurrent[1] = 0;
        inputPrevious[1] = 0;
    }
}

bool inputFromSecondKeys(int side) { return lastSource[side] == kJoypadWithSecondKeys; }

void setInputDevicesForTest(const InputDevices* replacement) {
    devices = replacement != nullptr ? replacement : &kRuntimeDevices;
}

void resetInput() {
    inputCurrent[0] = inputCurrent[1] = 0;
    inputPrevious[0] = inputPrevious[1] = 0;
    cpuInputIgnored = false;
}
