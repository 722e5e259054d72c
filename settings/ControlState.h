// What the core decides about a control of the main window, as plain data.
//
// The station settings and the product configuration decide which controls
// are shown, enabled, checked and where some of them sit. The core works this
// out without any widget; the window looks each entry up by the control's
// component name (its Qt objectName) and applies the fields that are set.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mp {

struct ControlState {
    std::string name; // component name, e.g. "CB_NotPowerOFF"
    std::optional<bool> visible;
    std::optional<bool> enabled;
    std::optional<bool> checked;
    std::optional<bool> readOnly;
    std::optional<int> left;
    std::optional<int> top;
    std::optional<std::string> caption; // e.g. the unit label of EDT_Sectors
};

class ControlStates {
public:
    // Entry of that control, created on first use; later calls refine it.
    ControlState& at(std::string_view name);
    const ControlState* find(std::string_view name) const;
    const std::vector<ControlState>& all() const { return states_; }

    // Shorthands for the common single-field decisions.
    void show(std::string_view name, bool visible) { at(name).visible = visible; }
    void enable(std::string_view name, bool enabled) { at(name).enabled = enabled; }
    void check(std::string_view name, bool checked) { at(name).checked = checked; }

private:
    std::vector<ControlState> states_;
};

} // namespace mp
