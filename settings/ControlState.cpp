#include "settings/ControlState.h"

namespace mp {

ControlState& ControlStates::at(std::string_view name) {
    for (auto& s : states_)
        if (s.name == name) return s;
    states_.push_back(ControlState{std::string(name)});
    return states_.back();
}

const ControlState* ControlStates::find(std::string_view name) const {
    for (const auto& s : states_)
        if (s.name == name) return &s;
    return nullptr;
}

} // namespace mp
