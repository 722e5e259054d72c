/*
 * Looks up control entries by component name with a linear scan. at() adds an entry the first time
 * a name is used, while find() only reads.
 */
#include "settings/ControlState.h"

#include <utility>

namespace mp {

ControlState& ControlStates::at(std::string_view name) {
    for (auto& s : states_)
        if (s.name == name) return s;
    ControlState s;
    s.name = std::string(name);
    // Adding to the vector can move the existing entries, so a reference returned by an earlier
    // at() must not be kept across a later at().
    states_.push_back(std::move(s));
    return states_.back();
}

const ControlState* ControlStates::find(std::string_view name) const {
    for (const auto& s : states_)
        if (s.name == name) return &s;
    return nullptr;
}

} // namespace mp
