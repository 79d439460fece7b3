// A host name looked up where it cannot hold the caller: the system's look-up may wait seconds for a name server, and
// a game's frame or a server's pass must not wait with it. Numeric addresses are read at once.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

namespace meet {

class NameLookup {
   public:
    enum class State { kPending, kFound, kFailed };

    // Starts looking `name` up (ENet must be started): a dotted address at once, a name on a thread of its own,
    // which finishes by itself however long the system takes, after this object is gone too.
    explicit NameLookup(const std::string& name);
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    State state() const;
    // The address found (network order, as ENet's address holds it); 0 unless kFound.
    uint32_t host() const;

    struct Shared;

   private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace meet
