// What the service's clock discipline needs to know of this machine: who it
// is (a cloned disk image must not trust a learned rate of another machine),
// whether a domain keeps its time, and where the learned state is kept.
#pragma once

#include <string>

namespace zeto::win {

// The machine's MachineGuid (set when Windows is installed or a clone is
// prepared); empty when it cannot be read.
std::string MachineGuid();

// True when the machine is a domain member. Where the system cannot tell, it
// counts as one: a domain's time is never fought over.
bool IsDomainMember();

// The discipline's learned state in the service's data folder; empty when
// there is none or it cannot be read.
std::string LoadDisciplineState();
// Replaces the stored state as a whole (a half-written file is never read).
void StoreDisciplineState(const std::string& state);

}  // namespace zeto::win
