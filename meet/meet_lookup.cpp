// The look-up's thread and what it shares with the asker: the asker may go before the system answers.
#include "meet/meet_lookup.h"

#include <enet/enet.h>

#include <atomic>
#include <thread>

namespace meet {

struct NameLookup::Shared {
    std::string name;
    std::atomic<int> state{(int)State::kPending};
    std::atomic<uint32_t> host{0};
};

NameLookup::NameLookup(const std::string& name) : shared_(std::make_shared<Shared>()) {
    shared_->name = name;
    ENetAddress address;
    if (!name.empty() && enet_address_set_host_ip(&address, name.c_str()) == 0) {
        shared_->host = address.host;
        shared_->state = (int)State::kFound;
        return;
    }
    if (name.empty()) {
        shared_->state = (int)State::kFailed;
        return;
    }
    std::shared_ptr<Shared> shared = shared_;
    try {
        std::thread([shared] {
            ENetAddress found;
            if (enet_address_set_host(&found, shared->name.c_str()) == 0) {
                shared->host = found.host;
                shared->state = (int)State::kFound;
            } else {
                shared->state = (int)State::kFailed;
            }
        }).detach();
    } catch (const std::exception&) {
        shared_->state = (int)State::kFailed;  // no thread to be had: as a name that does not resolve
    }
}

NameLookup::~NameLookup() = default;

NameLookup::State NameLookup::state() const { return (State)shared_->state.load(); }

uint32_t NameLookup::host() const { return state() == State::kFound ? shared_->host.load() : 0; }

}  // namespace meet
